/*
 * The plain Object node: the base class takes the common fields from the AddNodes record, and this
 * part adds EventNotifier, read and written under the node's lock.
 */
#include "uasdk/nodes/Object.h"

#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/nodes/BaseObjectType.h"

namespace Opc::Ua {

CObject::CObject(const CAddNodesItem& item) : CNode(item) {
    const std::shared_ptr<IEncodeable> body = item.NodeAttributes.GetEncodeable();
    // Absent attributes or a body of another type give null here, which leaves EventNotifier at 0.
    // The local body keeps the pointed-to attributes alive meanwhile.
    const auto* attributes = dynamic_cast<const CObjectAttributes*>(body.get());
    if (attributes != nullptr && (attributes->SpecifiedAttributes & NodeAttributesMask_EventNotifier) != 0)
        m_eventNotifier = attributes->EventNotifier;
}

CObject::~CObject() = default;

std::shared_ptr<IType> CObject::GetTypeDefinition() { return CBaseObjectType::CurrentInstance(); }

std::shared_ptr<INode> CObject::GetChild(const std::wstring&) { return {}; }

uint8_t CObject::get_EventNotifier() const {
    // The mutex is recursive, so a thread already holding this node's lock may call in.
    NodeMutexGuard guard(this);
    return m_eventNotifier;
}

void CObject::set_EventNotifier(uint8_t eventNotifier) {
    NodeMutexGuard guard(this);
    m_eventNotifier = eventNotifier;
}

void CObject::dispatch_notification_event(const utils::notification_param&) {}

}  // namespace Opc::Ua
