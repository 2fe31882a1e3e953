// CUaEventTypeHandler: one walk through a server's event type tree, from
// BaseEventType down its HasSubtype references, that registers every type it
// meets in the emulated model, server types below their base types. Made
// for one browse on the event subscription's thread and dropped after it.
//
// A server's answers steer the walk, so it is bounded: a subtype the model
// cannot hold is skipped with its branch, a type met again on its own path
// (a loop in the references) and a path deeper than MaxDepth end there, and
// continuation points are followed for at most MaxBrowseNext pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/generated/ReferenceDescription.h"

namespace Opc::Ua {
class IObjectType;
}
namespace Opc::Ua::Sdk::Client {
class ISession;
}

namespace QvDAS {

class CEventTypeBrowser {
public:
    using NamespaceTable = Opc::Ua::BuiltInArray<std::wstring>;
    using References = std::vector<Opc::Ua::CReferenceDescription>;

    static constexpr uint32_t BaseEventTypeId = 2041;
    static constexpr uint32_t HasSubtypeId = 45;
    static constexpr int32_t BrowseForward = 0;
    // Far beyond any type hierarchy a server defines.
    static constexpr size_t MaxDepth = 64;
    // Continuation points followed per type.
    static constexpr size_t MaxBrowseNext = 1000;

    explicit CEventTypeBrowser(const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session);

    // One Browse of the server (with its continuation points); false, with
    // the references empty, when it failed.
    bool Browse(References& references, const Opc::Ua::CNodeId& nodeId, const Opc::Ua::CNodeId& referenceTypeId,
                int32_t browseDirection);
    // Registers the subtypes of the type and, depth first, theirs.
    void BrowseSubtypes(const std::shared_ptr<Opc::Ua::IObjectType>& type);

    // HasSubtype references met so far.
    uint32_t Count() const { return m_count; }

protected:
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> m_pSession;
    uint32_t m_count = 0;
    NamespaceTable m_serverNamespaces;

private:
    // The type's NodeId as the server numbers it.
    Opc::Ua::CNodeId ServerNodeId(const Opc::Ua::IObjectType& type);

    // The model's types from the start down to the type browsed now.
    std::vector<Opc::Ua::CNodeId> m_path;
};

class CUaEventTypeHandler : public CEventTypeBrowser {
public:
    using CEventTypeBrowser::Browse;
    using CEventTypeBrowser::CEventTypeBrowser;

    // Browses the session's event type tree into the emulated model.
    // std::runtime_error without a session.
    void Browse();
};

}  // namespace QvDAS
