// A where clause against one event, and an event filter: its where clause,
// then its select clauses.
#include "uasdk/encoding/generated/ContentFilter.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/generated/EventFieldList.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/nodes/IEvent.h"

namespace Opc::Ua {

bool CContentFilter::Evaluate(const FilterContext& context, const FilterEvent& event) const {
    // Only the elements that element operands reach from the root are
    // evaluated.
    if (Elements.empty())
        return true;
    return Elements[0].Evaluate(Elements, 0, context, event);
}

bool CEventFilter::EvaluateWhereClause(const FilterContext& context, const FilterEvent& event) const {
    try {
        return WhereClause.Evaluate(context, event);
    } catch (const CStatusCodeException&) {
        // The event fails the test; the exception wrote its trace line when
        // it was made.
        return false;
    }
}

bool CEventFilter::Evaluate(const FilterContext& context, const FilterEvent& event, CEventFieldList& fields,
                            bool skipWhereClause) const {
    if (!skipWhereClause && !EvaluateWhereClause(context, event))
        return false;
    // Collected aside and handed over whole, so a failing field leaves the
    // caller's list as it was.
    BuiltInArray<CVariant> values(static_cast<size_t>(SelectClauses.size()));
    if (event) {
        for (size_t i = 0; i < values.size(); ++i) {
            // Always handed an empty value: events that clear it and events
            // that only write the fields they know then agree.
            event->GetFieldValue(SelectClauses[i], values[i]);
        }
    }
    fields.EventFields.MoveAssign(values);
    return true;
}

}  // namespace Opc::Ua
