// The service handler parts a namespace object carries. Each knows its
// namespace and, while it is built, adds the service numbers it answers
// (the bits of uasdk/stack/ServiceList.h) to the namespace's supported
// services. The services themselves come with the server's service sets.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/server/ServiceContext.h"

namespace Opc::Ua {
class CCallMethodRequest;
class CCallMethodResult;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Server {

class CNamespaceRoot;

// Service numbers as bits of a service mask.
constexpr uint64_t ServiceBit(unsigned serviceNumber) { return uint64_t{1} << serviceNumber; }

class CNamespaceHandlerPart {
protected:
    CNamespaceHandlerPart(CNamespaceRoot* ns, uint64_t services, const wchar_t* className);
    // Virtual, so a namespace deleted through any of its handler parts goes
    // as a whole.
    virtual ~CNamespaceHandlerPart();
    CNamespaceHandlerPart(const CNamespaceHandlerPart&) = delete;
    CNamespaceHandlerPart& operator=(const CNamespaceHandlerPart&) = delete;

    CNamespaceRoot* Namespace() const { return m_namespace; }

private:
    CNamespaceRoot* m_namespace;
    const wchar_t* m_className;
};

// Browse (13), BrowseNext (14), TranslateBrowsePathsToNodeIds (15),
// RegisterNodes (16), UnregisterNodes (17).
class CNamespace_View : public CNamespaceHandlerPart, public ISvcSetView {
public:
    static constexpr uint64_t Services =
        ServiceBit(13) | ServiceBit(14) | ServiceBit(15) | ServiceBit(16) | ServiceBit(17);
    explicit CNamespace_View(CNamespaceRoot* ns);
    uint64_t GetSupportedServices() const { return Services; }

    // A status exception of one item becomes that item's status; any other
    // exception leaves the call.
    void Browse(const std::shared_ptr<IServiceContext>& context) override;
    void BrowseNext(const std::shared_ptr<IServiceContext>& context) override;
    void TranslateBrowsePathsToNodeIds(const std::shared_ptr<IServiceContext>& context) override;
    // A null NodeId of this namespace ends the loop with the service result
    // BadNodeIdInvalid.
    void RegisterNodes(const std::shared_ptr<IServiceContext>& context) override;
    void UnregisterNodes(const std::shared_ptr<IServiceContext>& context) override;
};

// Read (20), HistoryRead (21), Write (22), HistoryUpdate (23).
class CNamespace_Attribute : public CNamespaceHandlerPart, public ISvcSetAttribute {
public:
    static constexpr uint64_t Services = ServiceBit(20) | ServiceBit(21) | ServiceBit(22) | ServiceBit(23);
    explicit CNamespace_Attribute(CNamespaceRoot* ns);
    uint64_t GetSupportedServices() const { return Services; }

    // A status exception of one item becomes that item's status; any other
    // exception leaves the call.
    void Read(const std::shared_ptr<IServiceContext>& context) override;
    void Write(const std::shared_ptr<IServiceContext>& context) override;
    // No history here: the response stays as given.
    void HistoryRead(const std::shared_ptr<IServiceContext>& context) override;
    void HistoryUpdate(const std::shared_ptr<IServiceContext>& context) override;
};

// What a ConditionRefresh reaches in a namespace.
class IConditionRefreshHandler {
public:
    virtual ~IConditionRefreshHandler() = default;
};

// CreateMonitoredItems (25), SetMonitoringMode (27), SetTriggering (28),
// DeleteMonitoredItems (29); ModifyMonitoredItems (26) is not among them.
class CNamespace_MonitoredItems_DA : public CNamespaceHandlerPart, public IConditionRefreshHandler {
public:
    static constexpr uint64_t Services = ServiceBit(25) | ServiceBit(27) | ServiceBit(28) | ServiceBit(29);
    explicit CNamespace_MonitoredItems_DA(CNamespaceRoot* ns);
    ~CNamespace_MonitoredItems_DA() override;
    uint64_t GetSupportedServices() const { return Services; }
};

// Call (24).
class CNamespace_Method : public CNamespaceHandlerPart, public ISvcSetMethod {
public:
    static constexpr uint64_t Services = ServiceBit(24);
    explicit CNamespace_Method(CNamespaceRoot* ns);

    // The items whose ObjectId and MethodId are set and whose MethodId is of
    // this namespace; a status exception becomes the item's status.
    void Call(const std::shared_ptr<IServiceContext>& context) override;

protected:
    // BadMethodInvalid when the MethodId names no Method.
    virtual void CallMethod(const std::shared_ptr<IServiceContext>& context, const CCallMethodRequest& item,
                            CCallMethodResult& result);
};

}  // namespace Opc::Ua::Sdk::Server
