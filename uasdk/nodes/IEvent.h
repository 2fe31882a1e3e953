// IEvent: an event as the content-filter evaluation sees it, its type and
// the value of any field a select clause names. The events of the in-memory
// information model and the events received from servers both answer it, so
// where and select clauses are evaluated alike on either. Events are held
// through shared pointers to the implementing object; the interface owns
// nothing.
//
// The select clauses both kinds of event answer in GetFieldValue:
// - empty browse path, TypeDefinitionId ns=0;i=2782 (ConditionType),
//   AttributeId 1 (NodeId), empty IndexRange: the ConditionId, the NodeId of
//   the condition the event belongs to;
// - a non-empty browse path with AttributeId 13 (Value): the value of the
//   field the path reaches (EventId; ActiveState then Id). The browse
//   names are matched by their names; namespace indexes are not compared.
#pragma once

#include <memory>

namespace Opc::Ua {

class CEventFieldList;
class CEventFilter;
class CSimpleAttributeOperand;
class CVariant;
class INodeMgt;
class IType;

class IEvent {
public:
    virtual ~IEvent() = default;

    // Checks the filter's where clause unless skipWhereClause is set, then
    // fills result with one value per select clause; true when the event
    // passes.
    virtual bool ApplyFilter(const std::shared_ptr<INodeMgt>& context, const CEventFilter& filter,
                             CEventFieldList& result, bool skipWhereClause) = 0;
    // The event's type node; empty when the type cannot be found (every
    // OfType test on the event is then false).
    virtual std::shared_ptr<IType> get_Type() = 0;
    // Writes the field the select clause names into value, which the filter
    // evaluation always hands over empty. Other clauses leave value as the
    // implementation's own rule says.
    virtual void GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) = 0;
};

}  // namespace Opc::Ua
