// CBaseEvent: the node of a BaseEventType instance, and the event the
// content-filter evaluation sees (IEvent). The event fields, Initialize and
// reporting belong here and come with the event runtime; until then the
// class answers the filter through its type and leaves every field empty.
#pragma once

#include <memory>

#include "uasdk/model/generated/events/BaseEventType.h"
#include "uasdk/nodes/IEvent.h"

namespace Opc::Ua {

class CBaseEvent : public CBaseEventGenerated, public IEvent {
public:
    explicit CBaseEvent(const CAddNodesItem& item);
    ~CBaseEvent() override;

    // The event filter's evaluation of this event, under the event's own
    // mutex for the whole evaluation.
    bool ApplyFilter(const std::shared_ptr<INodeMgt>& context, const CEventFilter& filter, CEventFieldList& result,
                     bool skipWhereClause) override;
    // The most derived class's type definition.
    std::shared_ptr<IType> get_Type() override;
    // Leaves value empty: the event's fields are not read yet.
    void GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) override;

    // Whether reporting the event goes ahead: always for an event; the
    // conditions answer by their state.
    virtual bool IsReportable();
    // The node the event is about, without taking the mutex; empty until
    // the event is initialised with a source.
    virtual std::shared_ptr<INode> GetSourceObject() const;

protected:
    std::shared_ptr<INode> m_sourceObject;
};

}  // namespace Opc::Ua
