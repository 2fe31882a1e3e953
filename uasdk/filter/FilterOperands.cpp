// The values of the filter operands. The operand classes carry no virtual
// operation of their own (their vtables belong to the encoding library), so
// the base class's Evaluate dispatches to the operand's own class.
#include "uasdk/encoding/generated/FilterOperand.h"

#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/ContentFilterElement.h"
#include "uasdk/encoding/generated/ElementOperand.h"
#include "uasdk/encoding/generated/LiteralOperand.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/IEvent.h"

namespace Opc::Ua {

// Tries the concrete classes in turn. Each has its own Evaluate, which hides this one, so the
// calls below do not come back here.
CVariant CFilterOperand::Evaluate(const FilterElements& elements, uint32_t elementIndex, const FilterContext& context,
                                  const FilterEvent& event) const {
    if (const auto* literal = dynamic_cast<const CLiteralOperand*>(this))
        return literal->Evaluate(elements, elementIndex, context, event);
    if (const auto* attribute = dynamic_cast<const CSimpleAttributeOperand*>(this))
        return attribute->Evaluate(elements, elementIndex, context, event);
    if (const auto* element = dynamic_cast<const CElementOperand*>(this))
        return element->Evaluate(elements, elementIndex, context, event);
    if (const auto* attribute = dynamic_cast<const CAttributeOperand*>(this))
        return attribute->Evaluate(elements, elementIndex, context, event);
    // An operand of no known kind gives a default variant instead of an exception; Validate throws
    // in the same case.
    return CVariant();
}

CVariant CLiteralOperand::Evaluate(const FilterElements&, uint32_t, const FilterContext&, const FilterEvent&) const {
    return Value;
}

// The operand itself tells the event which field to read. Without an event the value stays as
// default-constructed.
CVariant CSimpleAttributeOperand::Evaluate(const FilterElements&, uint32_t, const FilterContext&,
                                           const FilterEvent& event) const {
    CVariant value;
    if (event)
        event->GetFieldValue(*this, value);
    return value;
}

// Index comes with the filter, so it is checked before use: with 3 elements, Index 3 gives a
// default variant. The element referred to is evaluated under its own Index, not that of the
// element holding this operand, because its operands belong to that position.
CVariant CElementOperand::Evaluate(const FilterElements& elements, uint32_t, const FilterContext& context,
                                   const FilterEvent& event) const {
    if (Index >= static_cast<uint32_t>(elements.size()))
        return CVariant();
    return elements[Index].EvaluateAsValue(elements, Index, context, event);
}

// Yields a default variant whatever the filter or event; Validate refuses this operand kind as
// well.
CVariant CAttributeOperand::Evaluate(const FilterElements&, uint32_t, const FilterContext&, const FilterEvent&) const {
    return CVariant();
}

}  // namespace Opc::Ua
