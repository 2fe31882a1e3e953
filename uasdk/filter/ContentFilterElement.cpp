// The evaluation of one content-filter element against one event: the truth
// and value dispatches over the eighteen FilterOperators and the operators
// themselves.
#include "uasdk/encoding/generated/ContentFilterElement.h"

#include <compare>
#include <cstddef>
#include <memory>
#include <optional>

#include "uasdk/base/BuiltInType.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/ElementOperand.h"
#include "uasdk/encoding/generated/FilterOperand.h"
#include "uasdk/nodes/IEvent.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/filter/ElementEvaluationScope.h"
#include "uasdk/filter/FilterValues.h"
#include "uasdk/filter/LikePatternTranslator.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// The numbers are those OPC UA uses for FilterOperator on the wire, so they must not be
// renumbered. The operator is handled as a plain 32-bit number that may lie outside this list,
// hence the default in each switch over it.
enum FilterOperatorValue : int32_t {
    Op_Equals = 0,
    Op_IsNull = 1,
    Op_GreaterThan = 2,
    Op_LessThan = 3,
    Op_GreaterThanOrEqual = 4,
    Op_LessThanOrEqual = 5,
    Op_Like = 6,
    Op_Not = 7,
    Op_Between = 8,
    Op_InList = 9,
    Op_And = 10,
    Op_Or = 11,
    Op_Cast = 12,
    Op_InView = 13,
    Op_OfType = 14,
    Op_RelatedTo = 15,
    Op_BitwiseAnd = 16,
    Op_BitwiseOr = 17,
};

// The arguments every operation hands on to the operands it evaluates.
struct Arguments {
    // Only references are held, so an Arguments object must not outlive the evaluation call that
    // made it.
    const FilterElements& elements;
    uint32_t elementIndex;
    const FilterContext& context;
    const FilterEvent& event;
};

// The value of operand i. A slot that holds no filter operand leaves the
// operator without its operand: the filter is malformed, which fails as a
// bad operand rather than letting the event pass or drop silently.
CVariant OperandValue(const CContentFilterElement& element, uint32_t index, const Arguments& args) {
    const CFilterOperand* operand = element.GetOperand(index);
    if (!operand)
        ThrowStatusCode(StatusCodes::BadFilterOperandInvalid, "filter operand missing");
    // The index handed on is that of the element asking, not the slot of the operand.
    return operand->Evaluate(args.elements, args.elementIndex, args.context, args.event);
}

// The count must match exactly: a surplus operand fails the test just as a missing one does. The
// operators that use it then answer false without evaluating anything.
bool HasOperandCount(const CContentFilterElement& element, size_t count) {
    return element.FilterOperands.size() == count;
}

// Both operands evaluated in order, then handed to the operator.
template <class Operation>
bool WithTwoOperands(const CContentFilterElement& element, const Arguments& args, Operation operation) {
    if (!HasOperandCount(element, 2))
        return false;
    // Both values are fetched before the operation looks at either, so a failing second operand
    // throws whatever the first one holds.
    const CVariant left = OperandValue(element, 0, args);
    const CVariant right = OperandValue(element, 1, args);
    return operation(left, right);
}

// Operands without an order fail each test passed in here, because
// std::partial_ordering::unordered compared with 0 is false for ==, <, >, <= and >= alike. The
// answer is then a plain false; ComparisonTruth is the variant that keeps it apart as unknown.
template <class Test>
bool CompareOperands(const CContentFilterElement& element, const Arguments& args, Test test) {
    return WithTwoOperands(element, args, [&test](const CVariant& left, const CVariant& right) {
        return test(CompareFilterValues(left, right));
    });
}

CVariant BooleanValue(bool value) {
    CVariant result;
    result.SetBoolean(value);
    return result;
}

// A truth that may be unknown: a comparison of operands without an order
// (a text that holds no number against a number) is neither true nor false,
// and neither is what is built on it with Not, And or Or, so that no event
// passes a negated comparison it could not make.
using Truth = std::optional<bool>;

// An unknown truth leaves an element as an empty variant, and TruthOf turns that back into an
// unknown for the element that uses it.
CVariant TruthValue(const Truth& truth) { return truth ? BooleanValue(*truth) : CVariant(); }

// Selects the operators that ComparisonTruth can answer. It also protects Holds, which does not
// check the number it is given.
bool IsComparison(int32_t op) {
    return op == Op_Equals || op == Op_GreaterThan || op == Op_LessThan || op == Op_GreaterThanOrEqual ||
           op == Op_LessThanOrEqual;
}

bool Holds(int32_t op, std::partial_ordering order) {
    switch (op) {
        case Op_Equals:
            return order == 0;
        case Op_GreaterThan:
            return order > 0;
        case Op_LessThan:
            return order < 0;
        case Op_GreaterThanOrEqual:
            return order >= 0;
        // Stands for LessThanOrEqual. Any other number would be taken for it too, so the operator
        // must have passed IsComparison first.
        default:
            return order <= 0;
    }
}

// A comparison's truth as a value: unknown when its operands have no order.
Truth ComparisonTruth(const CContentFilterElement& element, const Arguments& args) {
    if (!HasOperandCount(element, 2))
        return false;
    const CVariant left = OperandValue(element, 0, args);
    const CVariant right = OperandValue(element, 1, args);
    const std::partial_ordering order = CompareFilterValues(left, right);
    // Without this test Holds would answer false and a Not above would make it true. For "abc" > 5
    // there is no order, so the result is unknown, Not keeps it unknown, and Evaluate at the root
    // finally answers false.
    if (order == std::partial_ordering::unordered)
        return std::nullopt;
    return Holds(element.FilterOperator, order);
}

// The truth of an operand's value. An element that answered no value (an
// unknown truth) stays unknown; any other value that is no truth fails as
// before.
Truth TruthOf(const CContentFilterElement& element, uint32_t index, const CVariant& value) {
    // Both conditions are needed: an empty value that comes from another kind of operand is not an
    // unknown truth and goes on to IsFilterValueTrue.
    if (value.IsEmpty() && dynamic_cast<const CElementOperand*>(element.GetOperand(index)))
        return std::nullopt;
    return IsFilterValueTrue(value);
}

// Not, And and Or over truths that may be unknown. Both of And's and Or's
// operands are evaluated; the second's truth is taken only when the first
// does not decide.
Truth NotTruth(const CContentFilterElement& element, const Arguments& args) {
    if (!HasOperandCount(element, 1))
        return false;
    const Truth operand = TruthOf(element, 0, OperandValue(element, 0, args));
    // The outer test asks whether the truth is known, the inner dereference reads it; negating the
    // optional itself would turn unknown into true.
    return operand ? Truth(!*operand) : std::nullopt;
}

// A known false decides, whatever the other side is: unknown And false is false, while unknown And
// true stays unknown.
Truth AndTruth(const CContentFilterElement& element, const Arguments& args) {
    if (!HasOperandCount(element, 2))
        return false;
    const CVariant left = OperandValue(element, 0, args);
    const CVariant right = OperandValue(element, 1, args);
    const Truth first = TruthOf(element, 0, left);
    // An empty optional does not equal false, so only a known false returns here. An unknown first
    // operand goes on, since the second may still decide.
    if (first == false)
        return false;
    const Truth second = TruthOf(element, 1, right);
    if (second == false)
        return false;
    // This asks whether both truths are known, not whether they are true. A false on either side
    // has returned already, so two known truths are two trues.
    return first && second ? Truth(true) : std::nullopt;
}

// The mirror image of And, with a known true deciding: unknown Or true is true, unknown Or false
// stays unknown.
Truth OrTruth(const CContentFilterElement& element, const Arguments& args) {
    if (!HasOperandCount(element, 2))
        return false;
    const CVariant left = OperandValue(element, 0, args);
    const CVariant right = OperandValue(element, 1, args);
    const Truth first = TruthOf(element, 0, left);
    if (first == true)
        return true;
    const Truth second = TruthOf(element, 1, right);
    if (second == true)
        return true;
    // As in And, the test is for known truths; a true has returned already, so two known ones are
    // both false.
    return first && second ? Truth(false) : std::nullopt;
}

// The operators that answer a truth value (0 to 6, 8 to 11, OfType,
// RelatedTo); false for any other, operators beyond BitwiseOr among them.
bool OperatorTruth(const CContentFilterElement& element, const Arguments& args) {
    // These names refer to the fields of args without copying, in the order Arguments declares
    // them. Reordering that structure would change what each name means here.
    const auto& [elements, index, context, event] = args;
    switch (element.FilterOperator) {
        case Op_Equals:
            return element.EvaluateEquals(elements, index, context, event);
        case Op_IsNull:
            return element.EvaluateIsNull(elements, index, context, event);
        case Op_GreaterThan:
            return element.EvaluateGreaterThan(elements, index, context, event);
        case Op_LessThan:
            return element.EvaluateLessThan(elements, index, context, event);
        case Op_GreaterThanOrEqual:
            return element.EvaluateGreaterThanOrEqual(elements, index, context, event);
        case Op_LessThanOrEqual:
            return element.EvaluateLessThanOrEqual(elements, index, context, event);
        case Op_Like:
            return element.EvaluateLike(elements, index, context, event);
        case Op_Between:
            return element.EvaluateBetween(elements, index, context, event);
        case Op_InList:
            return element.EvaluateInList(elements, index, context, event);
        case Op_And:
            return element.EvaluateAnd(elements, index, context, event);
        case Op_Or:
            return element.EvaluateOr(elements, index, context, event);
        case Op_OfType:
            return element.EvaluateOfType(elements, index, context, event);
        case Op_RelatedTo:
            return element.EvaluateRelatedTo(elements, index, context, event);
        // Both callers deal with Not, Cast, InView and the two bitwise operators themselves, so
        // what arrives here is a number outside 0 to 17.
        default:
            return false;
    }
}

// Being noreturn, it lets the bool methods below consist of this call alone, without a return
// statement.
[[noreturn]] void ThrowUnsupportedOperator() {
    ThrowStatusCode(StatusCodes::BadFilterOperatorUnsupported, "filter operator not supported");
}

}  // namespace

// Answers null for an index past the end and, through the dynamic_cast, for a body that is some
// other type. OperandValue turns that null into an error, so operators should read operands
// through it. The pointer is borrowed and must not be deleted.
CFilterOperand* CContentFilterElement::GetOperand(uint32_t index) const {
    if (index >= FilterOperands.size())
        return nullptr;
    // The extension object keeps its own reference: the operand lives as
    // long as the element.
    return dynamic_cast<CFilterOperand*>(FilterOperands[index].GetEncodeable().get());
}

// Gives the plain yes or no. An unknown truth counts as false here, whereas EvaluateAsValue passes
// it on as an empty value. An operator handled specially in one of the two switches needs a
// matching case in the other.
bool CContentFilterElement::Evaluate(const FilterElements& elements, uint32_t elementIndex,
                                     const FilterContext& context, const FilterEvent& event) const {
    // A named object, so it lasts until the method returns and spans the evaluation of the
    // operands; an unnamed temporary would end on this line.
    const ElementEvaluationScope scope(this);
    // Decided before the operator and its operand count are looked at: Equals with no operand
    // answers true, Equals with one answers false.
    if (FilterOperands.empty())
        return true;
    // Fetched before anything else: an undecoded body fails here, whatever
    // the operator.
    GetOperand(0);
    switch (FilterOperator) {
        case Op_Not:
            // The unknown is dropped only after the negation. Dropping it on the operand first
            // would make Not answer true.
            return NotTruth(*this, Arguments{elements, elementIndex, context, event}).value_or(false);
        // Answered without evaluating an operand.
        case Op_Cast:
        case Op_BitwiseAnd:
        case Op_BitwiseOr:
            return true;
        case Op_InView:
            // Ends in an exception, unlike the three operators above, which are answered with
            // true.
            return EvaluateInView(elements, elementIndex, context, event);
        default:
            return OperatorTruth(*this, Arguments{elements, elementIndex, context, event});
    }
}

// The same dispatch for a caller that needs the answer as a value. Not, And, Or and the
// comparisons go to the Truth functions, because the bool methods would already have turned an
// unknown into false.
CVariant CContentFilterElement::EvaluateAsValue(const FilterElements& elements, uint32_t elementIndex,
                                                const FilterContext& context, const FilterEvent& event) const {
    const ElementEvaluationScope scope(this);
    if (FilterOperands.empty())
        return BooleanValue(true);
    GetOperand(0);  // As in Evaluate.
    switch (FilterOperator) {
        case Op_Not:
            return EvaluateNot(elements, elementIndex, context, event);
        case Op_Cast:
            return BooleanValue(true);
        case Op_InView:
            return BooleanValue(EvaluateInView(elements, elementIndex, context, event));
        case Op_BitwiseAnd:
        // The value is the Int32 1 and not a Boolean, where Evaluate answers true for the same
        // operators.
        case Op_BitwiseOr: {
            CVariant one;
            one.SetInt32(1);
            return one;
        }
        case Op_And:
            return TruthValue(AndTruth(*this, Arguments{elements, elementIndex, context, event}));
        case Op_Or:
            return TruthValue(OrTruth(*this, Arguments{elements, elementIndex, context, event}));
        default:
            // Tested before OperatorTruth, which knows the comparisons as well but can only answer
            // true or false for them.
            if (IsComparison(FilterOperator))
                return TruthValue(ComparisonTruth(*this, Arguments{elements, elementIndex, context, event}));
            return BooleanValue(OperatorTruth(*this, Arguments{elements, elementIndex, context, event}));
    }
}

bool CContentFilterElement::EvaluateEquals(const FilterElements& elements, uint32_t elementIndex,
                                           const FilterContext& context, const FilterEvent& event) const {
    return CompareOperands(*this, Arguments{elements, elementIndex, context, event},
                           [](std::partial_ordering order) { return order == 0; });
}

bool CContentFilterElement::EvaluateIsNull(const FilterElements& elements, uint32_t elementIndex,
                                           const FilterContext& context, const FilterEvent& event) const {
    if (!HasOperandCount(*this, 1))
        return false;
    // An unknown truth from another element arrives as an empty value too, so it counts as null
    // here.
    return OperandValue(*this, 0, Arguments{elements, elementIndex, context, event}).IsEmpty();
}

bool CContentFilterElement::EvaluateGreaterThan(const FilterElements& elements, uint32_t elementIndex,
                                                const FilterContext& context, const FilterEvent& event) const {
    return CompareOperands(*this, Arguments{elements, elementIndex, context, event},
                           [](std::partial_ordering order) { return order > 0; });
}

bool CContentFilterElement::EvaluateLessThan(const FilterElements& elements, uint32_t elementIndex,
                                             const FilterContext& context, const FilterEvent& event) const {
    return CompareOperands(*this, Arguments{elements, elementIndex, context, event},
                           [](std::partial_ordering order) { return order < 0; });
}

bool CContentFilterElement::EvaluateGreaterThanOrEqual(const FilterElements& elements, uint32_t elementIndex,
                                                       const FilterContext& context, const FilterEvent& event) const {
    // This is not the negation of LessThan: for operands without an order both answer false.
    return CompareOperands(*this, Arguments{elements, elementIndex, context, event},
                           [](std::partial_ordering order) { return order >= 0; });
}

bool CContentFilterElement::EvaluateLessThanOrEqual(const FilterElements& elements, uint32_t elementIndex,
                                                    const FilterContext& context, const FilterEvent& event) const {
    return CompareOperands(*this, Arguments{elements, elementIndex, context, event},
                           [](std::partial_ordering order) { return order <= 0; });
}

bool CContentFilterElement::EvaluateLike(const FilterElements& elements, uint32_t elementIndex,
                                         const FilterContext& context, const FilterEvent& event) const {
    // The order matters: operand 0 is the value tested and operand 1 the pattern it is matched
    // against.
    return WithTwoOperands(*this, Arguments{elements, elementIndex, context, event},
                           [](const CVariant& value, const CVariant& pattern) {
                               return LikePatternTranslator::Instance().Match(value, pattern);
                           });
}

// The one operator method that returns a variant, so that an unknown truth can show as an empty
// value. Evaluate takes NotTruth directly, since it needs a bool.
CVariant CContentFilterElement::EvaluateNot(const FilterElements& elements, uint32_t elementIndex,
                                            const FilterContext& context, const FilterEvent& event) const {
    return TruthValue(NotTruth(*this, Arguments{elements, elementIndex, context, event}));
}

bool CContentFilterElement::EvaluateBetween(const FilterElements& elements, uint32_t elementIndex,
                                            const FilterContext& context, const FilterEvent& event) const {
    if (!HasOperandCount(*this, 3))
        return false;
    const Arguments args{elements, elementIndex, context, event};
    // All three operands are evaluated before the first comparison, so a bound that fails to
    // evaluate throws even if the other bound already rules the value out.
    const CVariant value = OperandValue(*this, 0, args);
    const CVariant low = OperandValue(*this, 1, args);
    const CVariant high = OperandValue(*this, 2, args);
    // Both bounds are included: 5 passes for 5 to 10, and so does 10. Bounds given the wrong way
    // round, 10 to 5, let no number through, and a bound without an order to the value gives
    // false.
    return CompareFilterValues(value, low) >= 0 && CompareFilterValues(value, high) <= 0;
}

bool CContentFilterElement::EvaluateInList(const FilterElements& elements, uint32_t elementIndex,
                                           const FilterContext& context, const FilterEvent& event) const {
    // At least two operands, the value and one entry; unlike the other operators there is no upper
    // limit.
    if (FilterOperands.size() < 2)
        return false;
    const Arguments args{elements, elementIndex, context, event};
    const CVariant value = OperandValue(*this, 0, args);
    for (uint32_t i = 1; i < FilterOperands.size(); ++i) {
        // Entries are evaluated one at a time and the first match ends the search. For 3 in the
        // list 1, 3, 5 the last entry is never evaluated, so it cannot fail either. An entry
        // without an order to the value is passed over.
        if (CompareFilterValues(value, OperandValue(*this, i, args)) == 0)
            return true;
    }
    return false;
}

bool CContentFilterElement::EvaluateAnd(const FilterElements& elements, uint32_t elementIndex,
                                        const FilterContext& context, const FilterEvent& event) const {
    // For callers that need a plain bool; an element whose answer is used as a value goes through
    // AndTruth in EvaluateAsValue instead and keeps the unknown.
    return AndTruth(*this, Arguments{elements, elementIndex, context, event}).value_or(false);
}

bool CContentFilterElement::EvaluateOr(const FilterElements& elements, uint32_t elementIndex,
                                       const FilterContext& context, const FilterEvent& event) const {
    return OrTruth(*this, Arguments{elements, elementIndex, context, event}).value_or(false);
}

// Reached only by a direct call: both dispatch methods answer Cast themselves. The same holds for
// the two bitwise methods below.
bool CContentFilterElement::EvaluateCast(const FilterElements&, uint32_t, const FilterContext&,
                                         const FilterEvent&) const {
    ThrowUnsupportedOperator();
}

bool CContentFilterElement::EvaluateBitwiseAnd(const FilterElements&, uint32_t, const FilterContext&,
                                               const FilterEvent&) const {
    ThrowUnsupportedOperator();
}

bool CContentFilterElement::EvaluateBitwiseOr(const FilterElements&, uint32_t, const FilterContext&,
                                              const FilterEvent&) const {
    ThrowUnsupportedOperator();
}

// Unlike Cast and the bitwise methods, this one is called by both dispatch methods, so an element
// with InView and at least one operand fails with the unsupported status.
bool CContentFilterElement::EvaluateInView(const FilterElements&, uint32_t, const FilterContext&,
                                           const FilterEvent&) const {
    ThrowUnsupportedOperator();
}

bool CContentFilterElement::EvaluateOfType(const FilterElements& elements, uint32_t elementIndex,
                                           const FilterContext& context, const FilterEvent& event) const {
    if (!HasOperandCount(*this, 1))
        return false;
    // Evaluated before the event is looked at, so a bad operand throws even when there is no
    // event.
    const CVariant typeId = OperandValue(*this, 0, Arguments{elements, elementIndex, context, event});
    // A value of another type answers false instead of throwing, and GetNodeId below is reached
    // only for node ids.
    if (typeId.GetBuiltInType() != BuiltInType_NodeId)
        return false;
    // The event may be null and so may its type; either way there is nothing to compare and the
    // test is false.
    const std::shared_ptr<IType> type = event ? event->get_Type() : nullptr;
    if (!type)
        return false;
    // A NodeId array fails here with "Invalid type".
    return type->IsSubtypeOf(typeId.GetNodeId());
}

bool CContentFilterElement::EvaluateRelatedTo(const FilterElements&, uint32_t, const FilterContext&,
                                              const FilterEvent&) const {
    return true;
}

}  // namespace Opc::Ua
