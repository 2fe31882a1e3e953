// CObject: the Object node, base of the object instance classes. It is an
// observer and a notifier; the notifier's observer list is guarded by the
// node's own mutex, and its observers are called without it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Notifier.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

class CObject : public CNode<CObject, IObject>, public utils::tobserver<CObject>, public utils::tnotifier<CObject> {
public:
    // The node fields as the record gives them (CNode), EventNotifier from
    // CObjectAttributes that specify it, else 0. The object is registered
    // nowhere. A throwing step leaves nothing behind.
    explicit CObject(const CAddNodesItem& item);
    // The notifier part drops its observers without notifying them, then
    // the node part goes.
    ~CObject() override;

    // BaseObjectType as it is: empty while it is not made.
    std::shared_ptr<IType> GetTypeDefinition() override;
    // A plain object holds no child of its own.
    std::shared_ptr<INode> GetChild(const std::wstring& browseName) override;

    uint8_t get_EventNotifier() const override;
    void set_EventNotifier(uint8_t eventNotifier) override;

    // A plain object ignores what it observes; instance classes that react
    // override this.
    void dispatch_notification_event(const utils::notification_param& param) override;

private:
    uint8_t m_eventNotifier = 0;
};

}  // namespace Opc::Ua
