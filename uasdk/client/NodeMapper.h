// INodeMapper: translates namespace indexes between a client's and a
// server's namespace tables, in node ids, in node ids given with a
// namespace URI and inside event filters. URIs are kept as they were
// given; a URI is found by its exact letters first, and without regard to
// case only where the other table has no URI of exactly those letters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/SharedObject.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/NodeId.h"

namespace Opc::Ua {
class CMonitoringParameters;
}

namespace Opc::Ua::Sdk::Client {

// An index that the other table does not list.
inline constexpr uint16_t UnmappedNamespaceIndex = 0xFFFF;

class INodeMapper {
public:
    virtual ~INodeMapper() = default;
    // Element i is client index i + 1 (index 0 is the OPC UA namespace).
    virtual BuiltInArray<std::wstring> get_ClientNamespaces() = 0;
    virtual void set_ClientNamespaces(const BuiltInArray<std::wstring>& namespaces) = 0;
    // The server's NamespaceArray: element i is server index i.
    virtual BuiltInArray<std::wstring> get_ServerNamespaces() = 0;
    virtual bool MapToClient(CNodeId& nodeId, const std::wstring& namespaceUri) = 0;
    virtual bool MapToClient(CNodeId& nodeId) = 0;
    virtual bool MapToClient(CMonitoringParameters& parameters) = 0;
    virtual bool MapToServer(CNodeId& nodeId, const std::wstring& namespaceUri) = 0;
    virtual bool MapToServer(CNodeId& nodeId) = 0;
    virtual bool MapToServer(CMonitoringParameters& parameters) = 0;
};

class CNodeMapper : public INodeMapper, public utils::tshared_object<CNodeMapper> {
public:
    BuiltInArray<std::wstring> get_ClientNamespaces() override;
    void set_ClientNamespaces(const BuiltInArray<std::wstring>& namespaces) override;
    BuiltInArray<std::wstring> get_ServerNamespaces() override;
    bool MapToClient(CNodeId& nodeId, const std::wstring& namespaceUri) override;
    bool MapToClient(CNodeId& nodeId) override;
    bool MapToClient(CMonitoringParameters& parameters) override;
    bool MapToServer(CNodeId& nodeId, const std::wstring& namespaceUri) override;
    bool MapToServer(CNodeId& nodeId) override;
    bool MapToServer(CMonitoringParameters& parameters) override;
    virtual void set_ServerNamespaces(const BuiltInArray<std::wstring>& namespaces);

    bool MapIndexToClient(uint16_t& index);
    bool MapIndexToServer(uint16_t& index);
    void CalculateMappingData();

private:
    bool MapIndex(uint16_t& index, bool toServer);
    bool MapNodeId(CNodeId& nodeId, bool toServer);
    bool MapUri(CNodeId& nodeId, const std::wstring& namespaceUri, bool toServer);
    bool MapFilter(CMonitoringParameters& parameters, bool toServer);
    bool SetNamespaces(const BuiltInArray<std::wstring>& namespaces, bool client);

    BuiltInArray<std::wstring> m_clientNamespaces;
    BuiltInArray<std::wstring> m_serverNamespaces;
    std::vector<uint16_t> m_toServer;
    std::vector<uint16_t> m_toClient;
    // Keyed by the URI in lower case (the first of equal ones).
    std::map<std::wstring, uint16_t> m_clientIndexes;
    std::map<std::wstring, uint16_t> m_serverIndexes;
    // Keyed by the URI as given.
    std::map<std::wstring, uint16_t> m_clientExactIndexes;
    std::map<std::wstring, uint16_t> m_serverExactIndexes;
};

}  // namespace Opc::Ua::Sdk::Client
