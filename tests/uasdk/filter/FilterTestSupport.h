// Values, operands, elements, a fake event and a fake type chain for the
// content-filter tests and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/ContentFilter.h"
#include "uasdk/encoding/generated/ElementOperand.h"
#include "uasdk/encoding/generated/EventFieldList.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/LiteralOperand.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/IEvent.h"

namespace Opc::Ua::test {

// Standard event type ids: OffNormalAlarm below Discrete, Alarm,
// Acknowledgeable, Condition and BaseEvent; Audit beside them.
inline constexpr uint32_t BaseEventTypeId = 2041;
inline constexpr uint32_t AuditEventTypeId = 2052;
inline constexpr uint32_t ConditionTypeId = 2782;
inline constexpr uint32_t AcknowledgeableConditionTypeId = 2881;
inline constexpr uint32_t AlarmConditionTypeId = 2915;
inline constexpr uint32_t DiscreteAlarmTypeId = 10523;
inline constexpr uint32_t OffNormalAlarmTypeId = 10637;

// FilterOperator values.
enum Operator : int32_t {
    // The enumerators count up from here without gaps, so their order carries their values:
    // BitwiseOr comes out as 17, and 18 is the first number with no operator. Inserting or moving
    // one would renumber those after it.
    Equals = 0,
    IsNull,
    GreaterThan,
    LessThan,
    GreaterThanOrEqual,
    LessThanOrEqual,
    Like,
    Not,
    Between,
    InList,
    And,
    Or,
    Cast,
    InView,
    OfType,
    RelatedTo,
    BitwiseAnd,
    BitwiseOr,
};

// Calls the given CVariant setter on an empty variant. The wrappers below fix the argument type,
// so UInt16(500) and Int32(500) hold the same number under different built-in types, which the
// comparison tests rely on.
template <class Setter, class T>
CVariant MakeVariant(Setter setter, T value) {
    CVariant variant;
    (variant.*setter)(value);
    return variant;
}
inline CVariant Bool(bool v) { return MakeVariant(&CVariant::SetBoolean, v); }
inline CVariant SByte(int8_t v) { return MakeVariant(&CVariant::SetSByte, v); }
inline CVariant Byte(uint8_t v) { return MakeVariant(&CVariant::SetByte, v); }
inline CVariant Int16(int16_t v) { return MakeVariant(&CVariant::SetInt16, v); }
inline CVariant UInt16(uint16_t v) { return MakeVariant(&CVariant::SetUInt16, v); }
inline CVariant Int32(int32_t v) { return MakeVariant(&CVariant::SetInt32, v); }
inline CVariant UInt32(uint32_t v) { return MakeVariant(&CVariant::SetUInt32, v); }
inline CVariant Int64(int64_t v) { return MakeVariant(&CVariant::SetInt64, v); }
inline CVariant UInt64(uint64_t v) { return MakeVariant(&CVariant::SetUInt64, v); }
inline CVariant Float(float v) { return MakeVariant(&CVariant::SetFloat, v); }
inline CVariant Double(double v) { return MakeVariant(&CVariant::SetDouble, v); }
inline CVariant String(const std::wstring& v) {
    CVariant variant;
    variant.SetString(v);
    return variant;
}
// Takes raw ticks, so tests can pick exact times without parsing a date.
inline CVariant Time(int64_t ticks) { return MakeVariant(&CVariant::SetDateTime, DateTimeFromTicks(ticks)); }
inline CVariant NodeIdValue(uint32_t id) { return MakeVariant(&CVariant::SetNodeId, CNodeId(0, id)); }

template <class Operand>
CExtensionObject OperandObject(std::shared_ptr<Operand> operand) {
    CExtensionObject object;
    object.SetEncodeable(std::move(operand));
    return object;
}

// Wraps any variant, including an empty one, which is how the tests supply an operand without a
// value.
inline CExtensionObject Literal(const CVariant& value) {
    auto operand = std::make_shared<CLiteralOperand>();
    operand->Value = value;
    return OperandObject(operand);
}

// The select clause of a BaseEventType field by its browse name.
inline std::shared_ptr<CSimpleAttributeOperand> SelectClause(const std::wstring& name) {
    auto operand = std::make_shared<CSimpleAttributeOperand>();
    operand->TypeDefinitionId = CNodeId(0, BaseEventTypeId);
    // A path of one name, which is the part FakeEvent looks at when it searches for a field.
    operand->BrowsePath.push_back(CQualifiedName(0, name));
    operand->AttributeId = 13;
    return operand;
}
inline CExtensionObject Field(const std::wstring& name) { return OperandObject(SelectClause(name)); }

// The index is not checked against any filter. Tests use that to point past the end, or back at an
// element that is already being evaluated.
inline CExtensionObject ElementRef(uint32_t index) {
    auto operand = std::make_shared<CElementOperand>();
    operand->Index = index;
    return OperandObject(operand);
}

// Takes a plain int32_t and not the enum, so tests can also build operators such as 18 and -1. The
// order of the operands is kept and matters: for Between and InList the first one is the value
// being tested.
inline CContentFilterElement Element(int32_t filterOperator, std::initializer_list<CExtensionObject> operands) {
    CContentFilterElement element;
    element.FilterOperator = filterOperator;
    for (const CExtensionObject& operand : operands)
        element.FilterOperands.push_back(operand);
    return element;
}

// The position in the list becomes the index that ElementRef uses, and the first element is the
// root of the where clause.
inline CContentFilter Filter(std::initializer_list<CContentFilterElement> elements) {
    CContentFilter filter;
    for (const CContentFilterElement& element : elements)
        filter.Elements.push_back(element);
    return filter;
}

// A type node whose IsSubtypeOf walks its super types, as the model's types
// do.
class ChainedType : public TestObjectType {
public:
    // Only the id and the super type matter to the filter tests, so the other node attributes are
    // left empty or zero.
    ChainedType(uint32_t id, std::shared_ptr<IType> superType)
        : TestObjectType(uint16_t{0}, id, uint16_t{0}, L"", L"", L"", L"", L"", uint32_t{0}),
          m_superType(std::move(superType)) {}

    std::shared_ptr<IType> GetSuperType() override { return m_superType; }
    // The walk starts at this type itself, so a type counts as its own subtype. From
    // OffNormalAlarm, asking for AlarmCondition compares 10637, then 10523, then 2915 and returns
    // true. Asking for the audit type runs past BaseEvent to the null super type and returns
    // false.
    bool IsSubtypeOf(const CNodeId& typeId) override {
        // The raw pointer outlives the temporary shared_ptr it is taken from, because each node in
        // the chain owns its super type and this node holds the first link.
        for (IType* type = this; type; type = type->GetSuperType().get()) {
            if (type->get_NodeId() == typeId)
                return true;
        }
        return false;
    }

private:
    // Null at the root, which ends the walk. Ownership runs from subtype to super type only, so
    // holding the last type keeps the whole chain alive without a reference cycle.
    std::shared_ptr<IType> m_superType;
};

// The type with the last id, each type the subtype of the one before.
inline std::shared_ptr<IType> TypeChain(std::initializer_list<uint32_t> idsFromRoot) {
    // Stays null for the first id, which makes that type the root. An empty list therefore returns
    // null.
    std::shared_ptr<IType> type;
    for (uint32_t id : idsFromRoot)
        type = MakeNode<ChainedType>(id, type);
    return type;
}

// Builds a new chain on every call. AuditEventTypeId is left out of it, which is what makes that
// type unrelated in the OfType tests.
inline std::shared_ptr<IType> OffNormalAlarmType() {
    return TypeChain({BaseEventTypeId, ConditionTypeId, AcknowledgeableConditionTypeId, AlarmConditionTypeId,
                      DiscreteAlarmTypeId, OffNormalAlarmTypeId});
}

// An event with named fields (matched by the first browse name of a select
// clause) and a type. Like some real events, it leaves the value alone for
// a field it does not have; it counts the fields asked for.
class FakeEvent : public IEvent, public std::enable_shared_from_this<FakeEvent> {
public:
    FakeEvent(std::map<std::wstring, CVariant> fields, std::shared_ptr<IType> type)
        : m_fields(std::move(fields)), m_type(std::move(type)) {}

    // Needs an event that a shared_ptr already owns, since shared_from_this throws
    // std::bad_weak_ptr otherwise. Create events with std::make_shared, not on the stack.
    bool ApplyFilter(const std::shared_ptr<INodeMgt>& context, const CEventFilter& filter, CEventFieldList& result,
                     bool skipWhereClause) override {
        return filter.Evaluate(context, shared_from_this(), result, skipWhereClause);
    }
    std::shared_ptr<IType> get_Type() override { return m_type; }
    void GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) override {
        // Counted before the lookup, so asking for a missing field is a read too, as the IsNull
        // row for a missing field expects.
        ++fieldReads;
        // Without this return the index 0 below would reach into an empty path.
        if (selectClause.BrowsePath.empty())
            return;
        // Matches the name alone: the namespace index, later path entries and the type definition
        // of the clause play no part.
        const auto field = m_fields.find(selectClause.BrowsePath[0].GetName());
        if (field != m_fields.end())
            value = field->second;
    }

    // Public so that tests can check it and derived events can act on it. It is a plain int
    // without synchronisation, so an event must not be read by several threads at once.
    int fieldReads = 0;

private:
    std::map<std::wstring, CVariant> m_fields;
    // May be null, which gives an event without a type; OfType then rejects it.
    std::shared_ptr<IType> m_type;
};

// Severity UInt16 500, Message "Tank high" (as a String, so Like can read
// it), Time, type OffNormalAlarm.
inline std::shared_ptr<FakeEvent> TankEvent(std::shared_ptr<IType> type = OffNormalAlarmType()) {
    // The default type is built anew for each call, so two events never share a chain. Passing
    // nullptr explicitly replaces that default and gives the untyped event.
    return std::make_shared<FakeEvent>(
        std::map<std::wstring, CVariant>{
            {L"Severity", UInt16(500)}, {L"Message", String(L"Tank high")}, {L"Time", Time(17'040'000'000'000'000)}},
        std::move(type));
}

}  // namespace Opc::Ua::test
