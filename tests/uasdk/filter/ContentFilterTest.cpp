// Where clauses against one event: the operators and operands of the
// elements, both dispatches, and the guard against elements that refer to
// themselves.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::test {
namespace {

// Runs where clauses built from small tables against one event and compares what comes back with
// an expected outcome. A filter is a flat list of elements: evaluation starts at element 0 and
// reaches the others through operands that hold their index. Evaluate turns the result or the
// status-code exception into an Outcome, so one table can expect truth values and error codes
// alike, while WhereClausePasses takes the route of an event filter, where a failure is just
// false. The later tests read elements as typed values, push the nesting depth, and share filters
// between threads.
constexpr uint32_t BadTypeMismatch = 0x80740000;
constexpr uint32_t BadFilterOperandInvalid = 0x80490000;
constexpr uint32_t BadFilterOperatorUnsupported = 0x80C20000;

// What an evaluation gave: a truth value or the code of a status-code
// exception.
struct Outcome {
    // Decides which of the other two fields counts. The one that does not count stays at false or
    // 0, so that outcomes of the same kind compare equal.
    bool thrown;
    bool result;
    uint32_t code;
    // Compares all three fields, so a failure with another status code is a mismatch, and a
    // rejection never equals a failure even though both hold result false.
    bool operator==(const Outcome&) const = default;
};
constexpr Outcome Passes{false, true, 0};
constexpr Outcome Rejects{false, false, 0};
constexpr Outcome Fails(uint32_t code) { return {true, false, code}; }

// GoogleTest finds this operator through the namespace of Outcome and uses it to print both sides
// of a failed comparison. The switch to hex would stick to the stream, hence the return to decimal
// after the code.
std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
    if (outcome.thrown)
        return stream << "exception 0x" << std::hex << outcome.code << std::dec;
    return stream << (outcome.result ? "true" : "false");
}

// Only status-code exceptions become an outcome. Any other exception leaves this function and
// fails the test that called it, so it can't pass for an expected failure.
Outcome Evaluate(const CContentFilter& filter, const FilterEvent& event) {
    try {
        return {false, filter.Evaluate(nullptr, event), 0};
    } catch (const CStatusCodeException& error) {
        return Fails(error.GetStatusCode());
    }
}

// The where clause as an event filter checks it: false for any failure.
bool WhereClausePasses(const CContentFilter& filter, const FilterEvent& event) {
    CEventFilter eventFilter;
    eventFilter.WhereClause = filter;
    return eventFilter.EvaluateWhereClause(nullptr, event);
}

// An extension object that holds raw bytes and no decoded structure. The bytes are arbitrary; the
// row that uses it expects BadTypeMismatch even under Cast, which otherwise answers without
// evaluating its operands.
CExtensionObject Undecoded() {
    CExtensionObject object;
    object.SetBinaryBody(std::make_shared<CByteString>(CByteString{1, 2, 3}));
    return object;
}

// Holds a structure, but one that is not an operand class. It therefore separates a wrong kind of
// structure from a body that was not decoded and from an empty slot.
CExtensionObject NotAnOperand() {
    CExtensionObject object;
    object.SetEncodeable(std::make_shared<CEventFieldList>());
    return object;
}

// A default-built attribute operand. The IsNull row expects it to count as an empty value without
// a field read on the event.
CExtensionObject AttributeOperand() { return OperandObject(std::make_shared<CAttributeOperand>()); }

// One NodeId inside an array. The id is one the tank event's type does derive from, so the
// mismatch the row expects comes from the array and not from the id.
CVariant NodeIdArray() {
    CVariant value;
    value.SetContainer(BuiltInArray<CNodeId>{CNodeId(0, AlarmConditionTypeId)});
    return value;
}

// Not(Not(...(Equals(true, true)))) with `nots` Nots, one element each.
CContentFilter NotChain(uint32_t nots) {
    CContentFilter filter;
    // Element i points at element i + 1. With two Nots the chain runs 0, 1, 2, and index 2 is the
    // Equals appended after the loop, so the Equals has to be added last.
    for (uint32_t i = 0; i < nots; ++i)
        filter.Elements.push_back(Element(Not, {ElementRef(i + 1)}));
    filter.Elements.push_back(Element(Equals, {Literal(Bool(true)), Literal(Bool(true))}));
    return filter;
}

// Each row goes through both entry points. The fields decide the first three rows, the type chain
// decides the OfType rows, and the remaining rows cover an unsupported operator, cycles and empty
// filters.
TEST(ContentFilter, JudgesTheTankAlarmByFieldsTypeAndOperatorSupport) {
    const auto tank = TankEvent();
    // Same fields as the tank event but a null type, so an OfType row that differs between the two
    // depends on the type alone.
    const auto untyped = TankEvent(nullptr);
    // Serves as element 0 of the first three filters, so each of them must put its severity test
    // at index 1 and its message test at index 2.
    const CContentFilterElement severityAndMessage = Element(And, {ElementRef(1), ElementRef(2)});
    struct Row {
        const char* what;
        CContentFilter filter;
        FilterEvent event;
        Outcome expected;
    };
    // The event has Severity 500 and Message "Tank high". Raising the limit from 400 to 600 breaks
    // only the first condition, and "Pump%" breaks only the second. For OfType, a String that
    // spells a node id merely rejects, while a NodeId array is an error. The last cycle runs 0, 1,
    // 2, 1 and never returns to the root, so a check that watched only for element 0 would miss
    // it.
    const Row rows[] = {
        {"Severity >= 400 and Message like 'Tank%'",
         Filter({severityAndMessage, Element(GreaterThanOrEqual, {Field(L"Severity"), Literal(Int32(400))}),
                 Element(Like, {Field(L"Message"), Literal(String(L"Tank%"))})}),
         tank, Passes},
        {"Severity >= 600 and Message like 'Tank%'",
         Filter({severityAndMessage, Element(GreaterThanOrEqual, {Field(L"Severity"), Literal(Int32(600))}),
                 Element(Like, {Field(L"Message"), Literal(String(L"Tank%"))})}),
         tank, Rejects},
        {"Severity >= 400 and Message like 'Pump%'",
         Filter({severityAndMessage, Element(GreaterThanOrEqual, {Field(L"Severity"), Literal(Int32(400))}),
                 Element(Like, {Field(L"Message"), Literal(String(L"Pump%"))})}),
         tank, Rejects},
        {"OfType AlarmCondition", Filter({Element(OfType, {Literal(NodeIdValue(AlarmConditionTypeId))})}), tank,
         Passes},
        {"OfType its own type", Filter({Element(OfType, {Literal(NodeIdValue(OffNormalAlarmTypeId))})}), tank, Passes},
        {"OfType BaseEvent", Filter({Element(OfType, {Literal(NodeIdValue(BaseEventTypeId))})}), tank, Passes},
        {"OfType an unrelated type", Filter({Element(OfType, {Literal(NodeIdValue(AuditEventTypeId))})}), tank,
         Rejects},
        {"OfType with a String", Filter({Element(OfType, {Literal(String(L"i=2915"))})}), tank, Rejects},
        {"OfType of an event without type", Filter({Element(OfType, {Literal(NodeIdValue(BaseEventTypeId))})}), untyped,
         Rejects},
        {"OfType with a NodeId array", Filter({Element(OfType, {Literal(NodeIdArray())})}), tank,
         Fails(BadTypeMismatch)},
        {"InView", Filter({Element(InView, {Literal(NodeIdValue(85))})}), tank, Fails(BadFilterOperatorUnsupported)},
        {"element referring to itself", Filter({Element(Not, {ElementRef(0)})}), tank, Fails(BadFilterOperandInvalid)},
        {"two elements in a cycle",
         Filter(
             {Element(And, {ElementRef(1), Literal(Bool(true))}), Element(Or, {Literal(Bool(false)), ElementRef(0)})}),
         tank, Fails(BadFilterOperandInvalid)},
        {"cycle below the root",
         Filter({Element(Not, {ElementRef(1)}), Element(Not, {ElementRef(2)}), Element(Not, {ElementRef(1)})}), tank,
         Fails(BadFilterOperandInvalid)},
        {"no elements", CContentFilter(), tank, Passes},
        {"no elements, no type", CContentFilter(), untyped, Passes},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Evaluate(row.filter, row.event), row.expected) << row.what;
        // Comparing with Passes folds the other outcomes into false: a rejection and a status-code
        // failure look the same through an event filter.
        EXPECT_EQ(WhereClausePasses(row.filter, row.event), row.expected == Passes) << row.what;
    }
}

// Each row checks the outcome together with the number of fields read, since the count tells
// whether an operand was evaluated or skipped. A wrong number of operands rejects without an
// exception, whereas an element with no operands passes.
TEST(ContentFilter, OperatorsFollowTheirOperandRules) {
    struct Row {
        const char* what;
        CContentFilter filter;
        Outcome expected;
        // Calls of GetFieldValue during one evaluation. 0 shows that no field operand was reached.
        int fieldReads;  // -1: not counted
    };
    // Also works as a probe: evaluating it adds one field read. Placed behind the matching 3 in
    // the InList row, it shows with a count of 0 that the search stopped there.
    const CExtensionObject severity = Field(L"Severity");
    const CExtensionObject empty = Literal(CVariant());
    // Element 1 fails whenever it is evaluated.
    const CContentFilterElement failing = Element(InView, {Literal(Int32(1))});
    // "high" can't be read as a number, so comparing it with 100 is neither true nor false. At the
    // root that counts as a rejection, and so does a Not around it.
    const CContentFilterElement unordered = Element(Equals, {Literal(String(L"high")), Literal(Int32(100))});
    // The counterpart to the one above: "50" reads as a number and differs from 100, a definite
    // false that Not turns into true.
    const CContentFilterElement ordered = Element(Equals, {Literal(String(L"50")), Literal(Int32(100))});
    // Unknown and empty differ. With an unknown comparison, And with false is false, so the Not
    // around it passes; Or with false stays unknown, so the Not around it rejects. An empty value
    // raises BadTypeMismatch instead, unless the other operand settles the result, as 0 does for
    // And and true for Or. And still evaluates its second operand after a 0, hence one field read.
    // Between 0, 1 and a NodeId stops at the low end and never compares with the NodeId.
    const Row rows[] = {
        {"Equals with one operand", Filter({Element(Equals, {severity})}), Rejects, 0},
        {"Equals with three operands", Filter({Element(Equals, {severity, severity, severity})}), Rejects, 0},
        {"Equals of Int32 5 and a Double 5.0 field", Filter({Element(Equals, {Literal(Int32(5)), Field(L"Level")})}),
         Passes, 1},
        {"IsNull of a missing field", Filter({Element(IsNull, {Field(L"Missing")})}), Passes, 1},
        {"IsNull of a field with a value", Filter({Element(IsNull, {severity})}), Rejects, 1},
        {"IsNull of an attribute operand", Filter({Element(IsNull, {AttributeOperand()})}), Passes, 0},
        {"GreaterThan", Filter({Element(GreaterThan, {severity, Literal(UInt16(499))})}), Passes, 1},
        {"LessThan", Filter({Element(LessThan, {severity, Literal(UInt16(500))})}), Rejects, 1},
        {"LessThanOrEqual", Filter({Element(LessThanOrEqual, {severity, Literal(Double(500.0))})}), Passes, 1},
        {"Between 5, 1, 10", Filter({Element(Between, {Literal(Int32(5)), Literal(Int32(1)), Literal(Int32(10))})}),
         Passes, 0},
        {"Between 0, 1, 10", Filter({Element(Between, {Literal(Int32(0)), Literal(Int32(1)), Literal(Int32(10))})}),
         Rejects, 0},
        {"Between 11, 1, 10", Filter({Element(Between, {Literal(Int32(11)), Literal(Int32(1)), Literal(Int32(10))})}),
         Rejects, 0},
        {"Between 10, 1, 10", Filter({Element(Between, {Literal(Int32(10)), Literal(Int32(1)), Literal(Int32(10))})}),
         Passes, 0},
        {"Between below the low end skips the comparison with the high end",
         Filter({Element(Between, {Literal(Int32(0)), Literal(Int32(1)), Literal(NodeIdValue(1))})}), Rejects, 0},
        {"Between with two operands", Filter({Element(Between, {Literal(Int32(5)), Literal(Int32(1))})}), Rejects, 0},
        {"InList 3 in 1, 2, 3, stopping at the match",
         Filter(
             {Element(InList, {Literal(Int32(3)), Literal(Int32(1)), Literal(Int32(2)), Literal(Int32(3)), severity})}),
         Passes, 0},
        {"InList 4 in 1, 2, 3",
         Filter({Element(InList, {Literal(Int32(4)), Literal(Int32(1)), Literal(Int32(2)), Literal(Int32(3))})}),
         Rejects, 0},
        {"InList with one operand", Filter({Element(InList, {Literal(Int32(4))})}), Rejects, 0},
        {"And of Int32 0 and an empty value", Filter({Element(And, {Literal(Int32(0)), empty})}), Rejects, 0},
        {"And evaluates its second operand", Filter({Element(And, {Literal(Int32(0)), severity})}), Rejects, 1},
        {"And of true and an empty value", Filter({Element(And, {Literal(Bool(true)), empty})}), Fails(BadTypeMismatch),
         0},
        {"Or of true and an empty value", Filter({Element(Or, {Literal(Bool(true)), empty})}), Passes, 0},
        {"Or of false and an empty value", Filter({Element(Or, {Literal(Bool(false)), empty})}), Fails(BadTypeMismatch),
         0},
        {"Not of 'true'", Filter({Element(Not, {Literal(String(L"true"))})}), Rejects, 0},
        {"Not of 'TRUE'", Filter({Element(Not, {Literal(String(L"TRUE"))})}), Passes, 0},
        {"Not with two operands", Filter({Element(Not, {Literal(Bool(false)), Literal(Bool(false))})}), Rejects, 0},
        {"Not of an empty value", Filter({Element(Not, {empty})}), Fails(BadTypeMismatch), 0},
        // A text that holds no number makes a comparison with a number
        // unknown, and what is built on it too, unless the rest decides.
        {"Not of a comparison without an order", Filter({Element(Not, {ElementRef(1)}), unordered}), Rejects, 0},
        {"Not of a comparison with an order", Filter({Element(Not, {ElementRef(1)}), ordered}), Passes, 0},
        {"And of true and a comparison without an order",
         Filter({Element(And, {Literal(Bool(true)), ElementRef(1)}), unordered}), Rejects, 0},
        {"Not of an And of false and a comparison without an order",
         Filter({Element(Not, {ElementRef(1)}), Element(And, {ElementRef(2), Literal(Bool(false))}), unordered}),
         Passes, 0},
        {"Or of true and a comparison without an order",
         Filter({Element(Or, {ElementRef(1), Literal(Bool(true))}), unordered}), Passes, 0},
        {"Not of an Or of false and a comparison without an order",
         Filter({Element(Not, {ElementRef(1)}), Element(Or, {Literal(Bool(false)), ElementRef(2)}), unordered}),
         Rejects, 0},
        {"Cast answers without its operands", Filter({Element(Cast, {ElementRef(1)}), failing}), Passes, 0},
        {"BitwiseAnd answers without its operands", Filter({Element(BitwiseAnd, {ElementRef(1)}), failing}), Passes, 0},
        {"BitwiseOr answers without its operands", Filter({Element(BitwiseOr, {ElementRef(1)}), failing}), Passes, 0},
        {"RelatedTo answers without its operands", Filter({Element(RelatedTo, {ElementRef(1)}), failing}), Passes, 0},
        {"operator 18", Filter({Element(18, {severity})}), Rejects, 0},
        {"operator -1", Filter({Element(-1, {severity})}), Rejects, 0},
        {"element without operands", Filter({Element(Equals, {})}), Passes, 0},
        {"element operand past the end", Filter({Element(IsNull, {ElementRef(7)})}), Passes, 0},
        {"elements no operand reaches", Filter({Element(Equals, {Literal(Int32(1)), Literal(Int32(1))}), failing}),
         Passes, 0},
        {"DateTime field against Int32", Filter({Element(Equals, {Field(L"Time"), Literal(Int32(1))})}),
         Fails(BadTypeMismatch), 1},
        {"Like with a list left open", Filter({Element(Like, {Field(L"Message"), Literal(String(L"[Tank"))})}),
         Fails(BadFilterOperandInvalid), 1},
        {"undecoded operand, even for Cast", Filter({Element(Cast, {Undecoded()})}), Fails(BadTypeMismatch), 0},
        {"empty operand slot", Filter({Element(Equals, {CExtensionObject(), severity})}),
         Fails(BadFilterOperandInvalid), 0},
        {"structure that is no operand", Filter({Element(IsNull, {NotAnOperand()})}), Fails(BadFilterOperandInvalid),
         0},
    };
    for (const Row& row : rows) {
        // A new event per row starts the read count at 0. Level is here to compare a Double with
        // an Int32, Time to give a DateTime, and "Missing" is deliberately not among the fields.
        auto event = std::make_shared<FakeEvent>(std::map<std::wstring, CVariant>{{L"Severity", UInt16(500)},
                                                                                  {L"Level", Double(5.0)},
                                                                                  {L"Message", String(L"Tank high")},
                                                                                  {L"Time", Time(1000)}},
                                                 nullptr);
        // Evaluated once per row only, because a second run on the same event would double the
        // count checked below.
        EXPECT_EQ(Evaluate(row.filter, event), row.expected) << row.what;
        if (row.fieldReads >= 0) {
            EXPECT_EQ(event->fieldReads, row.fieldReads) << row.what;
        }
    }
}

// Reads an element's result as a value for another element, not as the outcome of the whole
// filter. No event is passed, so the rows use literals only.
TEST(ContentFilter, ElementsGiveTheirValuesToElementOperands) {
    struct Row {
        const char* what;
        // Placed at index 1, where the Equals at index 0 refers to it.
        CContentFilterElement target;
        // Both the value and the built-in type matter: the bitwise rows expect an Int32, the
        // others a Boolean.
        CVariant expected;
    };
    const Row rows[] = {
        {"Cast", Element(Cast, {Literal(Int32(1))}), Bool(true)},
        {"BitwiseAnd", Element(BitwiseAnd, {Literal(Int32(6)), Literal(Int32(3))}), Int32(1)},
        {"BitwiseOr", Element(BitwiseOr, {Literal(Int32(6)), Literal(Int32(3))}), Int32(1)},
        {"Not with two operands", Element(Not, {Literal(Bool(true)), Literal(Bool(true))}), Bool(false)},
        {"Not of 0", Element(Not, {Literal(Int32(0))}), Bool(true)},
        {"Equals", Element(Equals, {Literal(Int32(2)), Literal(Double(2.0))}), Bool(true)},
        {"OfType without event type", Element(OfType, {Literal(NodeIdValue(BaseEventTypeId))}), Bool(false)},
        {"RelatedTo", Element(RelatedTo, {Literal(Int32(1))}), Bool(true)},
        {"operator 18", Element(18, {Literal(Int32(1))}), Bool(false)},
        {"no operands", Element(LessThan, {}), Bool(true)},
    };
    for (const Row& row : rows) {
        // Through an element operand...
        const CContentFilter filter = Filter({Element(Equals, {ElementRef(1), Literal(row.expected)}), row.target});
        // Equals converts between numeric types, as the row with Int32 2 and Double 2.0 shows. A
        // pass here proves the value but not its type, so the type is checked separately below.
        EXPECT_EQ(Evaluate(filter, nullptr), Passes) << row.what;
        // ...and with the exact type.
        const CVariant value = filter.Elements[1].EvaluateAsValue(filter.Elements, 1, nullptr, nullptr);
        EXPECT_EQ(value.GetBuiltInType(), row.expected.GetBuiltInType()) << row.what;
    }
    // InView has no value to hand over, so this dispatch must throw just as the truth-value
    // dispatch does.
    const CContentFilter inView = Filter({Element(InView, {Literal(Int32(1))})});
    EXPECT_THROW(inView.Elements[0].EvaluateAsValue(inView.Elements, 0, nullptr, nullptr), CStatusCodeException);
}

TEST(ContentFilter, LongElementChainsStopBeforeTheStackRunsOut) {
    // Within the depth limit the chain is evaluated: an even number of Nots
    // keeps the innermost truth.
    EXPECT_EQ(Evaluate(NotChain(200), nullptr), Passes);
    // One more Not flips the result. Together with the even chain this shows that the Nots are
    // really applied and not cut off somewhere along the way.
    EXPECT_EQ(Evaluate(NotChain(201), nullptr), Rejects);
    // Has no cycle, so it is the nesting depth alone that must end the evaluation with a status
    // code before the recursion uses up the stack.
    EXPECT_EQ(Evaluate(NotChain(100000), nullptr), Fails(BadFilterOperandInvalid));
    EXPECT_FALSE(WhereClausePasses(NotChain(100000), nullptr));
    // A failed evaluation leaves nothing behind on the thread.
    EXPECT_EQ(Evaluate(NotChain(200), nullptr), Passes);
}

// Four threads evaluate the same two const filters without a lock. Valid and cyclic evaluations
// alternate on each thread, so state left over from a failure, or shared between threads, would
// show up as a mismatch in a later round.
TEST(ContentFilter, ThreadsEvaluateOneFilterIndependently) {
    const CContentFilter tankFilter = Filter({Element(And, {ElementRef(1), ElementRef(2)}),
                                              Element(GreaterThanOrEqual, {Field(L"Severity"), Literal(Int32(400))}),
                                              Element(Like, {Field(L"Message"), Literal(String(L"Tank%"))})});
    const CContentFilter cycle = Filter({Element(Not, {ElementRef(1)}), Element(Not, {ElementRef(0)})});
    // One counter per thread, sized before the threads start: no two threads write the same
    // element, and the vector never reallocates while they run. The assertions stay on the main
    // thread.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the thread runs. The
        // rest is captured by reference and outlives the threads, as they are joined before the
        // function ends.
        threads.emplace_back([&, t] {
            // Each thread needs an event of its own, since a field read increments a plain int in
            // the event.
            const auto event = TankEvent();
            for (int i = 0; i < 500; ++i) {
                // The comparison adds 0 or 1, so a counter can reach at most 1000 after 500 rounds
                // of two checks.
                mismatches[t] += Evaluate(tankFilter, event) != Passes;
                mismatches[t] += Evaluate(cycle, event) != Fails(BadFilterOperandInvalid);
            }
        });
    }
    // The counters may be read only after the joins, which also make the writes of the threads
    // visible here.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace Opc::Ua::test
