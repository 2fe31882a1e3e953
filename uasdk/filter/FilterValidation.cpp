// The checks a server runs on an event filter before it accepts it: which
// operators and operand kinds it takes, how many operands each operator
// needs, and whether select clauses and field operands resolve in the
// address space. Findings are status codes in the result structures; the
// evaluation does not depend on them.
#include "uasdk/filter/FilterValidation.h"

#include <cstddef>

#include "uasdk/base/BuiltInType.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCode.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/ContentFilter.h"
#include "uasdk/encoding/generated/ContentFilterElement.h"
#include "uasdk/encoding/generated/ContentFilterElementResult.h"
#include "uasdk/encoding/generated/ContentFilterResult.h"
#include "uasdk/encoding/generated/ElementOperand.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/EventFilterResult.h"
#include "uasdk/encoding/generated/FilterOperand.h"
#include "uasdk/encoding/generated/LiteralOperand.h"
#include "uasdk/encoding/generated/RelativePathElement.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// Numeric identifiers in namespace 0. They matter only in the fallback for operands whose browse
// path finds no node.
constexpr uint32_t BaseEventTypeId = 2041;
constexpr uint32_t ConditionTypeId = 2782;

// Neither bad nor uncertain.
bool IsGoodCode(uint32_t code) { return (code & 0xC0000000u) == 0; }

// The downcast and the index are unchecked, so elementIndex must be a position within elements.
// CContentFilter::Validate guarantees this by passing its loop index down to the operands.
const CContentFilterElement& HoldingElement(const FilterElements& elements, uint32_t elementIndex) {
    return *static_cast<const CContentFilterElement*>(elements.element(elementIndex));
}

// The element sizes the operand statuses before it asks its operands; an
// operand checked on its own finds its slot all the same.
CStatusCode& OperandStatus(CContentFilterElementResult& result, uint32_t operandIndex) {
    // Grows the array just far enough: operand 2 on an empty array makes three slots. When the
    // call comes through CContentFilterElement::Validate the array already has its full size and
    // nothing is resized.
    if (operandIndex >= result.OperandStatusCodes.size())
        result.OperandStatusCodes.resize(operandIndex + 1);
    return result.OperandStatusCodes[operandIndex];
}

// Sets the status of the whole element, not of one operand, and returns false so that a check can
// end with a single return statement. A later failure overwrites an earlier one.
bool Fail(CContentFilterElementResult& result, uint32_t status) {
    result.StatusCode = status;
    return false;
}

bool HasOperands(const CContentFilterElement& element, size_t count) { return element.FilterOperands.size() == count; }

// Operands 1 to n-1 of the element, every one of them, each by its own
// check; an empty slot or one that holds no operand is an invalid operand.
bool ValidateFurtherOperands(const FilterElements& elements, uint32_t elementIndex,
                             const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterElementResult& result,
                             bool withDiagnostics) {
    const CContentFilterElement& element = HoldingElement(elements, elementIndex);
    bool valid = true;
    // Starts at 1 because operand 0 is the one that calls this function. The loop goes on after a
    // failure so that the remaining operands still get their own status; the element status then
    // holds the last failure recorded.
    for (uint32_t i = 1; i < static_cast<uint32_t>(element.FilterOperands.size()); ++i) {
        const CFilterOperand* operand = element.GetOperand(i);
        if (operand == nullptr) {
            valid = Fail(result, StatusCodes::BadFilterOperandInvalid);
            continue;
        }
        if (!operand->Validate(elements, elementIndex, i, nodeMgt, result, withDiagnostics))
            valid = false;
    }
    return valid;
}

// The operand count each accepted operator needs; false for an operator
// that takes no part in validation.
bool OperandCountFits(int32_t filterOperator, size_t count) {
    // Only the count is judged here; whether an operand kind suits the operator is left to the
    // operands themselves.
    switch (filterOperator) {
        case FilterOperator_Equals:
        case FilterOperator_GreaterThan:
        case FilterOperator_LessThan:
        case FilterOperator_GreaterThanOrEqual:
        case FilterOperator_LessThanOrEqual:
        case FilterOperator_Like:
        case FilterOperator_And:
        case FilterOperator_Or:
            return count == 2;
        case FilterOperator_IsNull:
        case FilterOperator_Not:
        case FilterOperator_OfType:
            return count == 1;
        case FilterOperator_Between:
            return count == 3;
        // The value to look for plus at least one candidate: 2 or 5 operands fit, 1 does not.
        case FilterOperator_InList:
            return count >= 2;
        default:
            return false;
    }
}

}  // namespace

// Turns the operand into a browse path from its type node, lets the node manager resolve it and
// checks the attribute on the node found. The status is written only when there is something to
// report, and the return value is read back from it, so the caller must pass in a status that is
// still good. nodeMgt must not be null.
bool ValidateSimpleAttributeOperand(const std::shared_ptr<INodeMgt>& nodeMgt, const CSimpleAttributeOperand& operand,
                                    CStatusCode& status, bool) {
    try {
        CBrowsePath path;
        path.StartingNode = operand.TypeDefinitionId;
        // One path element per browse name, in order, so two names make a path of two steps; an
        // empty BrowsePath adds none.
        for (const CQualifiedName& name : operand.BrowsePath) {
            // A null reference type follows any reference, forward or inverse.
            CRelativePathElement element;
            element.IsInverse = false;
            element.IncludeSubtypes = false;
            element.TargetName = name;
            path.RelativePath.Elements.push_back(element);
        }
        CBrowsePathResult pathResult;
        const std::shared_ptr<INode> target = nodeMgt->TranslateBrowsePath(path, pathResult);
        if (target) {
            // The attribute is checked first, so an operand with both a bad attribute and an index
            // range reports the attribute. An index range is accepted only together with the Value
            // attribute.
            if (!target->IsAttributeValid(operand.AttributeId))
                status = StatusCodes::BadAttributeIdInvalid;
            else if (!operand.IndexRange.empty() && operand.AttributeId != AttributeIds::Value)
                status = StatusCodes::BadTypeMismatch;
        } else {
            // No node was found, which is not yet a failure. A type of 2041 is accepted with any
            // browse path and attribute; 2782 is accepted only with an empty path and the NodeId
            // attribute, so 2782 with one browse name is still refused.
            bool accepted = false;
            // The namespace is tested before the number because the same number in another
            // namespace names a different type. It also keeps GetNumeric away from identifiers of
            // other namespaces, which need not be numeric.
            if (operand.TypeDefinitionId.GetNamespaceIndex() == 0) {
                // "Invalid type" for a non-numeric identifier of namespace 0.
                const uint32_t typeId = operand.TypeDefinitionId.GetNumeric();
                // Fields of the base type and the ConditionId are answered by
                // every event, whether or not the model declares them.
                accepted = typeId == BaseEventTypeId || (typeId == ConditionTypeId && operand.BrowsePath.empty() &&
                                                         operand.AttributeId == AttributeIds::NodeId);
            }
            // A path without a match is reported as a bad browse name, since that is what the
            // client can correct; any other code of the translation is passed on unchanged.
            if (!accepted)
                status = pathResult.StatusCode == StatusCodes::BadNoMatch ? StatusCodes::BadBrowseNameInvalid
                                                                          : pathResult.StatusCode;
        }
    } catch (const CStatusCodeException& e) {
        // Status-code exceptions from the lookup or from GetNumeric become the finding for this
        // operand, so one bad clause does not end the validation of the others. Other exception
        // types pass through.
        status = e.GetStatusCode();
    }
    // Uncertain codes count as failures too, because either of the two top bits is enough:
    // 0x80600000 masked with 0xC0000000 leaves 0x80000000, which is not zero.
    return IsGoodCode(status.GetCode());
}

// Checks the select clauses first and the where clause only if at least one of them is usable. The
// return value tells whether the filter can be accepted; single bad select clauses show up only in
// the result.
bool CEventFilter::Validate(const std::shared_ptr<INodeMgt>& nodeMgt, CEventFilterResult& result,
                            bool withDiagnostics) const {
    const size_t count = static_cast<size_t>(SelectClauses.size());
    // One status per select clause, in the same order, so the result at position i belongs to
    // clause i. The diagnostic entries are only allocated here; the clause check does not fill
    // them.
    result.SelectClauseResults = BuiltInArray<CStatusCode>(count);
    if (withDiagnostics)
        result.SelectClauseDiagnosticInfos = BuiltInArray<CDiagnosticInfo>(count);
    size_t failed = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!ValidateSimpleAttributeOperand(nodeMgt, SelectClauses[i], result.SelectClauseResults[i], withDiagnostics))
            ++failed;
    }
    // Refuses the filter only when no select clause is usable: with 3 clauses, 2 failures go on to
    // the where clause and 3 do not. An empty select list is refused as well, since 0 >= 0 holds.
    if (failed >= count)
        return false;
    return WhereClause.Validate(nodeMgt, result.WhereClauseResult, withDiagnostics);
}

bool CContentFilter::Validate(const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterResult& result,
                              bool withDiagnostics) const {
    // A filter without a where clause is valid, and the result is left untouched.
    if (Elements.empty())
        return true;
    const auto count = static_cast<uint32_t>(Elements.size());
    // Replacing the array before sizing it drops entries from an earlier use of the result, so
    // each element starts from a fresh one.
    result.ElementResults = CEncodeableArray<CContentFilterElementResult>();
    result.ElementResults.resize(count);
    if (withDiagnostics)
        result.ElementDiagnosticInfos = BuiltInArray<CDiagnosticInfo>(count);
    // Stops at the first element that fails. The entries after it keep their initial values, so a
    // good status there does not mean that the element was checked.
    for (uint32_t i = 0; i < count; ++i) {
        if (!Elements[i].Validate(Elements, i, nodeMgt, result.ElementResults[i], withDiagnostics))
            return false;
    }
    return true;
}

// Returns the one type named by an OfType element, or a null id when there is no such element or
// more than one. Types are not compared, so two elements naming the same type also give a null id.
CNodeId CContentFilter::GetEventType() const {
    CNodeId eventType;
    for (const CContentFilterElement& element : Elements) {
        if (element.FilterOperator != FilterOperator_OfType)
            continue;
        if (!eventType.IsNull())
            return CNodeId();  // More than one type: none of them restricts.
        // Throws when the OfType element does not hold exactly one literal, so callers should
        // expect a status-code exception for a filter that has not been validated.
        eventType = element.GetOfTypeNodeId();
    }
    return eventType;
}

// Goes from the cheap checks on the element itself to the operands, and the first failing check
// decides the status. The result arrays are sized only after operator and count have passed.
bool CContentFilterElement::Validate(const FilterElements& elements, uint32_t elementIndex,
                                     const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterElementResult& result,
                                     bool withDiagnostics) const {
    if (FilterOperands.empty())
        return Fail(result, StatusCodes::BadFilterOperandCountMismatch);
    // Separates numbers outside the enumeration from operators that exist but are not supported:
    // FilterOperator_BitwiseOr passes this test and is refused by the switch below, while the next
    // higher number is already invalid here.
    if (FilterOperator < FilterOperator_Equals || FilterOperator > FilterOperator_BitwiseOr)
        return Fail(result, StatusCodes::BadFilterOperatorInvalid);
    switch (FilterOperator) {
        case FilterOperator_Cast:
        case FilterOperator_InView:
        case FilterOperator_RelatedTo:
        case FilterOperator_BitwiseAnd:
        case FilterOperator_BitwiseOr:
            return Fail(result, StatusCodes::BadFilterOperatorUnsupported);
        default:
            break;
    }
    const auto count = static_cast<uint32_t>(FilterOperands.size());
    if (!OperandCountFits(FilterOperator, count))
        return Fail(result, StatusCodes::BadFilterOperandCountMismatch);
    // Sized before any operand is asked, so that each operand has a slot even if the check ends
    // early.
    result.OperandStatusCodes = BuiltInArray<CStatusCode>(count);
    if (withDiagnostics)
        result.OperandDiagnosticInfos = BuiltInArray<CDiagnosticInfo>(count);
    const CFilterOperand* first = GetOperand(0);
    if (first == nullptr)
        return Fail(result, StatusCodes::BadFilterOperandInvalid);
    // Only operand 0 is asked here. A field or element operand in that slot then checks the
    // remaining ones through ValidateFurtherOperands, while a literal there decides by operator
    // and operand count, and for OfType by its value.
    return first->Validate(elements, elementIndex, 0, nodeMgt, result, withDiagnostics);
}

// Never returns a substitute: another operator, a count other than one, an empty slot or an
// operand that is not a literal all end in the exception. An empty slot gets there because
// dynamic_cast of a null pointer gives null.
CNodeId CContentFilterElement::GetOfTypeNodeId() const {
    if (FilterOperator == FilterOperator_OfType && FilterOperands.size() == 1) {
        if (const auto* literal = dynamic_cast<const CLiteralOperand*>(GetOperand(0)))
            return literal->Value.GetNodeId();
    }
    ThrowStatusCode(StatusCodes::BadFilterOperandInvalid, "no OfType element with one literal");
}

// Dispatches by concrete class in the same way as Evaluate. An unknown kind throws instead of
// recording a finding, and the validation functions above do not catch it, so the exception
// reaches the caller of the filter's Validate. A new operand class needs a branch in both
// functions.
bool CFilterOperand::Validate(const FilterElements& elements, uint32_t elementIndex, uint32_t operandIndex,
                              const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterElementResult& result,
                              bool withDiagnostics) const {
    if (const auto* literal = dynamic_cast<const CLiteralOperand*>(this))
        return literal->Validate(elements, elementIndex, operandIndex, nodeMgt, result, withDiagnostics);
    if (const auto* attribute = dynamic_cast<const CSimpleAttributeOperand*>(this))
        return attribute->Validate(elements, elementIndex, operandIndex, nodeMgt, result, withDiagnostics);
    if (const auto* element = dynamic_cast<const CElementOperand*>(this))
        return element->Validate(elements, elementIndex, operandIndex, nodeMgt, result, withDiagnostics);
    if (const auto* attribute = dynamic_cast<const CAttributeOperand*>(this))
        return attribute->Validate(elements, elementIndex, operandIndex, nodeMgt, result, withDiagnostics);
    ThrowStatusCode(StatusCodes::BadFilterOperatorUnsupported, "filter operand of no known kind");
}

bool CSimpleAttributeOperand::Validate(const FilterElements& elements, uint32_t elementIndex, uint32_t operandIndex,
                                       const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterElementResult& result,
                                       bool withDiagnostics) const {
    // Field operands are taken only under these operators. Like, Between, InList, Not and OfType
    // pass the count check of the element but are refused here.
    switch (HoldingElement(elements, elementIndex).FilterOperator) {
        case FilterOperator_Equals:
        case FilterOperator_IsNull:
        case FilterOperator_GreaterThan:
        case FilterOperator_LessThan:
        case FilterOperator_GreaterThanOrEqual:
        case FilterOperator_LessThanOrEqual:
        case FilterOperator_And:
        case FilterOperator_Or:
            break;
        default:
            return Fail(result, StatusCodes::BadFilterOperatorUnsupported);
    }
    // The precise cause, such as a bad browse name, goes into the slot of this operand, while the
    // element as a whole reports an invalid operand.
    if (!ValidateSimpleAttributeOperand(nodeMgt, *this, OperandStatus(result, operandIndex), withDiagnostics))
        return Fail(result, StatusCodes::BadFilterOperandInvalid);
    // Only slot 0 may start the check of the others. ValidateFurtherOperands calls this function
    // again for slots 1 and up, and without the test a field in slot 1 would start the same loop
    // over and over. For Equals with a field and a literal, slot 0 checks the field and then has
    // the literal checked as operand 1.
    if (operandIndex == 0)
        return ValidateFurtherOperands(elements, elementIndex, nodeMgt, result, withDiagnostics);
    return true;
}

bool CElementOperand::Validate(const FilterElements& elements, uint32_t elementIndex, uint32_t operandIndex,
                               const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterElementResult& result,
                               bool withDiagnostics) const {
    const int32_t filterOperator = HoldingElement(elements, elementIndex).FilterOperator;
    // Already settled when the call comes through CContentFilterElement::Validate; the test
    // matters for an operand that is validated directly.
    if (filterOperator < FilterOperator_Equals || filterOperator > FilterOperator_BitwiseOr)
        return Fail(result, StatusCodes::BadFilterOperatorInvalid);
    // The result of another element can be combined only by And and Or, so Not applied to an
    // element operand is refused here.
    if (filterOperator != FilterOperator_And && filterOperator != FilterOperator_Or)
        return Fail(result, StatusCodes::BadFilterOperatorUnsupported);
    // The element it refers to is checked in its own turn; references back
    // or to itself are accepted here (the evaluation guards against cycles).
    if (Index >= static_cast<uint32_t>(elements.size()))
        return Fail(result, StatusCodes::BadFilterOperandCountMismatch);
    if (operandIndex == 0)
        return ValidateFurtherOperands(elements, elementIndex, nodeMgt, result, withDiagnostics);
    return true;
}

bool CLiteralOperand::Validate(const FilterElements& elements, uint32_t elementIndex, uint32_t,
                               const std::shared_ptr<INodeMgt>& nodeMgt, CContentFilterElementResult& result,
                               bool) const {
    // The operator of the holding element decides what is asked of the literal; its value is
    // examined only for OfType.
    const CContentFilterElement& element = HoldingElement(elements, elementIndex);
    switch (element.FilterOperator) {
        case FilterOperator_Equals:
        case FilterOperator_GreaterThan:
        case FilterOperator_LessThan:
        case FilterOperator_GreaterThanOrEqual:
        case FilterOperator_LessThanOrEqual:
            // Fail runs only when the count is wrong, since the left side otherwise ends the
            // expression with true. A literal that passes here leaves the other operands unasked.
            return HasOperands(element, 2) || Fail(result, StatusCodes::BadFilterOperandCountMismatch);
        case FilterOperator_IsNull:
        case FilterOperator_Not:
            return HasOperands(element, 1) || Fail(result, StatusCodes::BadFilterOperandCountMismatch);
        case FilterOperator_OfType:
            break;
        // A literal under Like, Between, InList, And or Or ends here, even when the operand count
        // fits the operator.
        default:
            return Fail(result, StatusCodes::BadFilterOperandCountMismatch);
    }
    if (!HasOperands(element, 1))
        return Fail(result, StatusCodes::BadFilterOperandCountMismatch);
    // The literal must be one single NodeId; an array of NodeIds is refused just like a string or
    // a number.
    if (Value.GetBuiltInType() != BuiltInType_NodeId || Value.GetArrayType() != ArrayKind_Scalar)
        return Fail(result, StatusCodes::BadFilterLiteralInvalid);
    std::shared_ptr<INode> type;
    // FindNode can report a missing node by throwing or by returning null; both give the same
    // finding.
    try {
        type = nodeMgt->FindNode(Value.GetNodeId());
    } catch (const CStatusCodeException&) {
        return Fail(result, StatusCodes::BadFilterLiteralInvalid);
    }
    if (!type)
        return Fail(result, StatusCodes::BadFilterLiteralInvalid);
    // A node of another class is refused without a finding of its own.
    const int32_t nodeClass = type->get_NodeClass();
    // Callers must go by the return value, not by the status: a literal naming an ordinary object
    // node returns false while the element status keeps its earlier value.
    return nodeClass == NodeClass_ObjectType || nodeClass == NodeClass_VariableType;
}

// Refuses in every case and leaves the result untouched, so an element whose check reaches such an
// operand fails without a status from here.
bool CAttributeOperand::Validate(const FilterElements&, uint32_t, uint32_t, const std::shared_ptr<INodeMgt>&,
                                 CContentFilterElementResult&, bool) const {
    return false;
}

}  // namespace Opc::Ua
