// The event filter made from a host monitored item: its select clauses and
// their index, the compiled filter of each host filter, the where clause
// sent to the server, the local test of received events and the traces.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/winapi/Text.h"
#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/UaEventHandler.h"
#include "service/core/NodeText.h"
#include "service/core/ValueConversion.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "uasdk/encoding/generated/ElementOperand.h"
#include "uasdk/encoding/generated/LiteralOperand.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CContentFilter;
using Opc::Ua::CContentFilterElement;
using Opc::Ua::CEventFilter;
using Opc::Ua::CNodeId;
using Opc::Ua::CVariant;

// One condition of a host filter, short enough for a test to write as a single row. The key is its
// slot in the host's condition map, and the value is the text the host would pass, even where the
// field is a number.
struct Condition {
    uint32_t key;
    std::wstring field;
    // This is the host's own numbering, not that of OPC UA: the tests use 1 for "not equal" and 7
    // for a range, where the OPC UA numbers 1 and 7 mean IsNull and Not.
    uint32_t op;
    std::wstring value;
    // Needed to compare whole condition lists, which is how the empty host filter is recognised
    // among the cases further down.
    bool operator==(const Condition&) const = default;
};

std::shared_ptr<OPCUAQDX::MonitoredItemFilter> HostFilter(const std::vector<Condition>& conditions) {
    auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
    for (const Condition& c : conditions) {
        auto condition = std::make_shared<OPCUAQDX::FilterCondition>();
        condition->FieldName = c.field;
        condition->Operator = c.op;
        condition->Value = c.value;
        // Conditions sit in a map, so two rows with the same key leave only the later one. Give
        // each condition of a filter its own key.
        filter->Conditions[c.key] = condition;
    }
    return filter;
}

// Host filters get the keys 10, 11, 12 and so on in the order given. Starting away from zero keeps
// a key from passing as a position; a test gets back to the position by subtracting 10.
OPCUAQDX::MonitoredItem ItemWith(const std::vector<std::vector<Condition>>& filters) {
    OPCUAQDX::MonitoredItem item;
    uint32_t key = 10;
    for (const auto& conditions : filters)
        item.Filters[key++] = HostFilter(conditions);
    return item;
}

std::string Narrow(const std::wstring& text) { return winapi::WideToUtf8(text); }

// A compact text of one element: Or(1,2), Not(2), Equals(SourceName,'A'),
// Between(Severity,u16 100,u16 700), OfType(0 : 2915).
std::string Describe(const CContentFilterElement& element) {
    // The order is that of the OPC UA FilterOperator values 0 to 14, so the operator indexes the
    // table directly. An operator of 15 or more has no entry and must not reach this function.
    static const char* const names[] = {"Equals",
                                        "IsNull",
                                        "GreaterThan",
                                        "LessThan",
                                        "GreaterThanOrEqual",
                                        "LessThanOrEqual",
                                        "Like",
                                        "Not",
                                        "Between",
                                        "InList",
                                        "And",
                                        "Or",
                                        "Cast",
                                        "InView",
                                        "OfType"};
    std::string text = names[element.FilterOperator];
    text += "(";
    for (size_t i = 0; i < element.FilterOperands.size(); ++i) {
        if (i)
            text += ",";
        // Operands arrive wrapped in an extension object. The type of the unwrapped body decides
        // the text: an element operand gives a bare number, a field its path, a literal its value.
        auto body = element.FilterOperands[i].GetEncodeable();
        if (auto index = std::dynamic_pointer_cast<Opc::Ua::CElementOperand>(body)) {
            text += std::to_string(index->Index);
        } else if (auto field = std::dynamic_pointer_cast<Opc::Ua::CSimpleAttributeOperand>(body)) {
            // Every field operand that gets described is checked here as well, so the expected
            // texts need not repeat the type definition and attribute.
            EXPECT_EQ(field->TypeDefinitionId, Ns0(BaseEventTypeId));
            EXPECT_EQ(field->AttributeId, 13u);
            text += Narrow(JoinBrowsePath(field->BrowsePath));
        } else if (auto literal = std::dynamic_pointer_cast<Opc::Ua::CLiteralOperand>(body)) {
            // String, UInt16 and NodeId literals are written so that their type shows. A Severity
            // sent as a string would read '500' instead of u16 500 and fail the comparison.
            const CVariant& v = literal->Value;
            if (v.GetBuiltInType() == Opc::Ua::BuiltInType_String)
                text += "'" + Narrow(v.GetString()) + "'";
            else if (v.GetBuiltInType() == Opc::Ua::BuiltInType_UInt16)
                text += "u16 " + std::to_string(v.GetUInt16());
            else if (v.GetBuiltInType() == Opc::Ua::BuiltInType_NodeId)
                text += Narrow(FormatNodeIdText(v.GetNodeId()));
            else
                text += "?";
        } else {
            // An unforeseen or missing operand body becomes a question mark, so the test fails
            // with a readable difference instead of stopping here.
            text += "?";
        }
    }
    return text + ")";
}

// The position of a text in the result is the element number that the Or, And and Not operands
// refer to.
std::vector<std::string> Describe(const CContentFilter& filter) {
    std::vector<std::string> texts;
    for (const CContentFilterElement& element : filter.Elements)
        texts.push_back(Describe(element));
    return texts;
}

using Texts = std::vector<std::string>;

// The where clause sent for host filters whose own part, already moved up by
// one element, is `hostPart`: Or(host filters, Or(RefreshStart, Or(RefreshEnd,
// EventQueueOverflow))), so that no host filter keeps those back.
Texts Sent(const Texts& hostPart) {
    // The host part fills elements 1 to n, so the fixed tail starts at n + 1. With three host
    // elements the root is Or(1,4), followed later by Or(5,6) at 4, OfType at 5, Or(7,8) at 6 and
    // OfType at 7 and 8.
    const auto n = static_cast<uint32_t>(hostPart.size());
    auto at = [&](uint32_t k) { return std::to_string(n + k); };
    Texts texts{"Or(1," + at(1) + ")"};
    texts.insert(texts.end(), hostPart.begin(), hostPart.end());
    // The plain literals are wrapped in std::string because a braced list in a range-based for
    // needs one common element type.
    for (const std::string& tail :
         {"Or(" + at(2) + "," + at(3) + ")", std::string("OfType(0 : 2787)"), "Or(" + at(4) + "," + at(5) + ")",
          std::string("OfType(0 : 2788)"), std::string("OfType(0 : 3035)")})
        texts.push_back(tail);
    return texts;
}

class UaEventHandlerTest : public testing::Test {
protected:
    // Must stay declared before m_handler, which is constructed from it: members are initialised
    // in order of declaration.
    CEmulInfoModel::NamespaceTable m_namespaces;
    CUaEventHandler m_handler{m_namespaces};

    CompiledFilters Compile(const OPCUAQDX::MonitoredItem& item) {
        CompiledFilters compiled;
        m_handler.ConvertFilters(item, compiled);
        return compiled;
    }
    // The only compiled filter of an item with that one host filter.
    Texts CompileOne(const std::vector<Condition>& conditions) {
        CompiledFilters compiled = Compile(ItemWith({conditions}));
        // A host filter whose conditions are all ignored still yields an entry, with no elements
        // in it, so the count is one in that case too.
        EXPECT_EQ(compiled.size(), 1u);
        return Describe(compiled.begin()->second);
    }
};

TEST_F(UaEventHandlerTest, SelectClausesAreTheFixedFourteenThenEachNewMappedField) {
    struct Case {
        const char* what;
        std::vector<std::wstring> pv;  // PV2, PV3, ...
        Texts added;
    };
    // Names count from PV2 on. An empty name adds nothing, and a name already selected, whether
    // fixed or from an earlier slot, is not added again: MyField, Area/Unit, MyField adds two
    // clauses, at 14 and 15.
    const Case cases[] = {
        {"no mapping names", {}, {}},
        {"a new field", {L"MyField"}, {"MyField"}},
        {"a field already selected", {L"Severity", L"", L"ActiveState/Id"}, {}},
        {"a repeated name, a path", {L"MyField", L"Area/Unit", L"MyField"}, {"MyField", "Area/Unit"}},
    };
    const Texts fixed = {"EventId",        "EventType",        "SourceName",      "Time",
                         "Message",        "Severity",         "ConditionId",     "ConditionName",
                         "BranchId",       "Retain",           "EnabledState/Id", "AckedState/Id",
                         "ActiveState/Id", "ConfirmedState/Id"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OPCUAQDX::MonitoredItem item;
        item.Mapping = std::make_shared<OPCUAQDX::AttributeMapping>();
        // Three slots are wired up, so a case may list at most three names.
        std::wstring* slots[] = {&item.Mapping->PV2, &item.Mapping->PV3, &item.Mapping->PV4};
        for (size_t i = 0; i < c.pv.size(); ++i)
            *slots[i] = c.pv[i];
        CEventFilter filter;
        CapturedPrints prints;
        m_handler.SetSelectClauses(item, filter);
        // Taken before the index is built, so the text holds only what SetSelectClauses printed.
        const std::string printed = prints.Take();
        SelectClauseIndex index;
        CUaEventHandler::IndexSelectClauses(filter.SelectClauses, index);

        Texts expected = fixed;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        // An ASSERT, because the loop below indexes the clauses by the expected count and must not
        // run past a shorter list.
        ASSERT_EQ(static_cast<size_t>(filter.SelectClauses.size()), expected.size());
        for (uint32_t i = 0; i < expected.size(); ++i) {
            // The index is keyed by the joined path, such as EnabledState/Id, and gives the clause
            // position, which is also where a received event carries that field's value.
            EXPECT_EQ(index[winapi::Utf8ToWide(expected[i])], i) << expected[i];
            // Clause 6, ConditionId, has an empty browse path, so there is no first name to look
            // at.
            if (i != 6) {
                EXPECT_EQ(filter.SelectClauses[i].BrowsePath[0].GetNamespaceIndex(), 0);
            }
        }
        EXPECT_EQ(index.size(), expected.size());
        // ConditionId is not reached by a path like the other fields. Its clause has its own type
        // and attribute and an empty path, yet the index still lists it by name.
        const Opc::Ua::CSimpleAttributeOperand& conditionId = filter.SelectClauses[6];
        EXPECT_EQ(conditionId.TypeDefinitionId, Ns0(2782));
        EXPECT_TRUE(conditionId.BrowsePath.empty());
        EXPECT_EQ(conditionId.AttributeId, 1u);
        EXPECT_EQ(filter.SelectClauses[10].BrowsePath.size(), size_t{2});  // EnabledState, Id
        // The names are right-aligned: PV2 to PV9 have six spaces before them and PV10 has five.
        // The counts are the same for the case without names, so unused slots are printed too.
        EXPECT_EQ(CountOf(printed, "      PV"), 8u) << printed;
        EXPECT_EQ(CountOf(printed, "     PV10="), 1u) << printed;
    }
}

TEST_F(UaEventHandlerTest, HostFiltersBecomeCompiledFilters) {
    struct Case {
        const char* what;
        std::vector<Condition> conditions;
        Texts expected;
    };
    // Conditions on one field are joined by Or, different fields by And, and a join of three nests
    // to the right. Each element precedes its operands: in And(1,3), element 1 is Not(2), 2 its
    // Equals and 3 the Severity test. Field names are case-sensitive, so sourcename is ignored.
    // Severity values become 16-bit numbers: 70000 - 65536 = 4464, and " +5x" gives 5. Fields
    // follow the order EventType, SourceName, Severity, whatever their keys.
    const Case cases[] = {
        {"two equal conditions on one field",
         {{1, L"SourceName", 0, L"A"}, {2, L"SourceName", 0, L"B"}},
         {"Or(1,2)", "Equals(SourceName,'A')", "Equals(SourceName,'B')"}},
        {"not equal and a number on two fields",
         {{1, L"SourceName", 1, L"A"}, {2, L"Severity", 4, L"500"}},
         {"And(1,3)", "Not(2)", "Equals(SourceName,'A')", "GreaterThanOrEqual(Severity,u16 500)"}},
        {"three conditions on one field",
         {{1, L"ConditionName", 0, L"c1"}, {2, L"ConditionName", 2, L"c2"}, {3, L"ConditionName", 3, L"c3"}},
         {"Or(1,2)", "Equals(ConditionName,'c1')", "Or(3,4)", "GreaterThan(ConditionName,'c2')",
          "LessThan(ConditionName,'c3')"}},
        {"a range", {{1, L"Severity", 7, L"100, 700"}}, {"Between(Severity,u16 100,u16 700)"}},
        {"like as text and as number",
         {{1, L"ConditionName", 6, L"Pump"}, {2, L"Severity", 6, L" +5x"}},
         {"And(1,2)", "Like(ConditionName,'%Pump%')", "Like(Severity,u16 5)"}},
        {"a Message condition is ignored",
         {{1, L"Message", 0, L"x"}, {2, L"Severity", 5, L"70000"}},
         {"LessThanOrEqual(Severity,u16 4464)"}},
        {"only ignored conditions", {{1, L"Message", 0, L"x"}, {2, L"sourcename", 0, L"y"}}, {}},
        {"fields joined in their fixed order",
         {{1, L"Severity", 0, L"1"}, {2, L"SourceName", 1, L"S"}, {3, L"EventType", 0, L"AlarmConditionType"}},
         {"And(1,2)", "OfType(0 : 2915)", "And(3,5)", "Not(4)", "Equals(SourceName,'S')", "Equals(Severity,u16 1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CompileOne(c.conditions), c.expected);
    }
}

TEST_F(UaEventHandlerTest, ARangeWithoutTwoNumbersIsTracedAndBecomesZeroToZero) {
    CapturedPrints prints;
    // The conversion does not fail on an unreadable range: it traces the text once and goes on
    // with the bounds 0 and 0.
    EXPECT_EQ(CompileOne({{1, L"Severity", 7, L"x"}}), Texts{"Between(Severity,u16 0,u16 0)"});
    const std::string printed = prints.Take();
    EXPECT_EQ(CountOf(printed, "ERROR: CUaEventHandler: invalid Severity range: x"), 1u) << printed;

    uint16_t low = 1;
    uint16_t high = 1;
    // Text before, between and after the two numbers is skipped. Each number is cut to 16 bits, so
    // 65537 becomes 1.
    EXPECT_TRUE(CUaEventHandler::ParseRange(L"from 65537 ,3 on", low, high));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 3);
    // The numbers must lie within the first 256 characters.
    EXPECT_FALSE(CUaEventHandler::ParseRange(std::wstring(300, L' ') + L"1,2", low, high));
    // The previous call left 1 and 3 here, so a failed parse must overwrite both outputs and not
    // merely leave them alone.
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
}

TEST_F(UaEventHandlerTest, AnOperatorWithoutAnOpcUaFormStopsTheConversion) {
    // Caught by hand so that the message can be compared, since it has to name the host's operator
    // number.
    try {
        Compile(ItemWith({{{1, L"SourceName", 9, L"A"}}}));
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "cannot convert Pexol filter operator #9 to OPC UA");
    }
    // These are OPC UA operator numbers, not the host's. A number without a name of its own,
    // negative ones included, is shown in the numbered form.
    EXPECT_EQ(CUaEventHandler::FilterOperatorName(1), L"<UaOperator#1>");
    EXPECT_EQ(CUaEventHandler::FilterOperatorName(18), L"<UaOperator#18>");
    EXPECT_EQ(CUaEventHandler::FilterOperatorName(-2), L"<UaOperator#-2>");
    EXPECT_EQ(CUaEventHandler::FilterOperatorName(4), L">=");
    EXPECT_EQ(CUaEventHandler::FilterOperatorName(17), L"BitwiseOr");
}

TEST_F(UaEventHandlerTest, WhereClauseIsTheOrOfTheCompiledFilters) {
    CEventFilter filter;
    // Without host filters the clause stays empty: the refresh and overflow elements are added
    // only when there is something they could be held back by.
    m_handler.BuildWhereClause(Compile(ItemWith({})), filter);
    EXPECT_TRUE(filter.WhereClause.Elements.empty());

    const std::vector<Condition> f1 = {{1, L"SourceName", 0, L"A"}, {2, L"SourceName", 0, L"B"}};
    const std::vector<Condition> f2 = {{1, L"SourceName", 1, L"C"}, {2, L"Severity", 4, L"500"}};
    // The same filter object is used for each build, so these expectations also need
    // BuildWhereClause to replace the earlier elements and not append to them.
    m_handler.BuildWhereClause(Compile(ItemWith({f1})), filter);
    EXPECT_EQ(CompileOne(f1), (Texts{"Or(1,2)", "Equals(SourceName,'A')", "Equals(SourceName,'B')"}));
    EXPECT_EQ(Describe(filter.WhereClause), Sent({"Or(2,3)", "Equals(SourceName,'A')", "Equals(SourceName,'B')"}));

    const CompiledFilters two = Compile(ItemWith({f1, f2}));
    m_handler.BuildWhereClause(two, filter);
    // Each filter's operands are shifted by the position of its first element. Here Or(2,5) joins
    // them: the first filter starts at 2, so its Or(1,2) becomes Or(3,4); the second starts at 5,
    // so its And(1,3) becomes And(6,8) and Not(2) becomes Not(7).
    EXPECT_EQ(Describe(filter.WhereClause),
              Sent({"Or(2,5)", "Or(3,4)", "Equals(SourceName,'A')", "Equals(SourceName,'B')", "And(6,8)", "Not(7)",
                    "Equals(SourceName,'C')", "GreaterThanOrEqual(Severity,u16 500)"}));
    // The compiled filters keep their own numbering.
    EXPECT_EQ(Describe(two.begin()->second), CompileOne(f1));
}

TEST_F(UaEventHandlerTest, AnEmptyHostFilterStandsInTheWhereClauseAsEveryEvent) {
    const std::vector<Condition> none = {{1, L"Message", 0, L"x"}};
    const std::vector<Condition> one = {{1, L"SourceName", 0, L"A"}};
    struct Case {
        const char* what;
        std::vector<std::vector<Condition>> filters;
        Texts expected;
    };
    // An empty filter has no element for the Or to point at, so an OfType element that accepts
    // every event takes its place. Leaving it out would let the other filter alone decide and lose
    // events the empty one wants.
    const Case cases[] = {
        {"alone", {none}, Sent({"OfType(0 : 2041)"})},
        {"first", {none, one}, Sent({"Or(2,3)", "OfType(0 : 2041)", "Equals(SourceName,'A')"})},
        {"last", {one, none}, Sent({"Or(2,3)", "Equals(SourceName,'A')", "OfType(0 : 2041)"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompiledFilters compiled = Compile(ItemWith(c.filters));
        CEventFilter filter;
        m_handler.BuildWhereClause(compiled, filter);
        EXPECT_EQ(Describe(filter.WhereClause), c.expected);
        // Locally it stays empty and matches every event.
        for (const auto& [key, f] : compiled)
            if (c.filters[key - 10] == none) {
                EXPECT_TRUE(f.Elements.empty());
            }
    }
}

TEST_F(UaEventHandlerTest, TheWhereClauseIsTracedElementByElement) {
    const CompiledFilters compiled = Compile(ItemWith(
        {{{1, L"SourceName", 1, L"A"}, {2, L"Severity", 7, L"100,700"}, {3, L"EventType", 0, L"AlarmConditionType"}}}));
    CEventFilter filter;
    m_handler.BuildWhereClause(compiled, filter);
    // Capturing starts after the compile and the build, so only the two trace calls below end up
    // in the text.
    CapturedPrints prints;
    CUaEventHandler::TraceWhereClause(filter.WhereClause);
    CUaEventHandler::TraceWhereClause(CContentFilter());
    const std::string printed = prints.Take();
    // Each print is one line of the debugger output.
    EXPECT_EQ(printed,
              "elem#0: Or <elem#1> <elem#7>"
              "elem#1: And <elem#2> <elem#3>"
              "elem#2: OfType <0 : 2915>"
              "elem#3: And <elem#4> <elem#6>"
              "elem#4: NOT <elem#5>"
              "elem#5: SourceName = A"
              "elem#6: Severity Between 100 700"
              "elem#7: Or <elem#8> <elem#9>"
              "elem#8: OfType <0 : 2787>"
              "elem#9: Or <elem#10> <elem#11>"
              "elem#10: OfType <0 : 2788>"
              "elem#11: OfType <0 : 3035>"
              "<empty>");
}

TEST_F(UaEventHandlerTest, EventTypesOfServerSubtypesAreInModelNumberingLocallyAndSessionNumberingForTheServer) {
    // The test adds a type to the shared model instance. A process of its own keeps that type away
    // from the other tests.
    InAFreshProcess([this] {
        const std::wstring uri = L"urn:pexol:test:filters";
        auto model = CEmulInfoModel::GetInstance();
        auto alarm = std::dynamic_pointer_cast<Opc::Ua::IObjectType>(model->TryFindNode(Ns0(AlarmConditionTypeId)));
        ASSERT_TRUE(model->EmulSubType(Opc::Ua::CExpandedNodeId(CNodeId(3, 7001), uri, 0), L"TankAlarm", alarm));
        // The position in this list is the session's namespace index, so the test's namespace has
        // index 3, while the model numbers it 1. The handler already exists at this point, so the
        // result below depends on it seeing the new table.
        m_namespaces = CEmulInfoModel::NamespaceTable(
            std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, L"urn:a", L"urn:b", uri});

        const CompiledFilters compiled = Compile(ItemWith({{{1, L"EventType", 0, L"TankAlarm"}}}));
        EXPECT_EQ(Describe(compiled.begin()->second), Texts{"OfType(1 : 7001)"});
        CEventFilter filter;
        m_handler.BuildWhereClause(compiled, filter);
        // Only the copy for the server is renumbered, from 1 to 3. The check that follows makes
        // sure the compiled filter keeps the model's numbering, which the local test relies on.
        EXPECT_EQ(Describe(filter.WhereClause), Sent({"OfType(3 : 7001)"}));
        EXPECT_EQ(Describe(compiled.begin()->second), Texts{"OfType(1 : 7001)"});

        // The local test of received events, whose types come in session numbering.
        const CompiledFilters isAlarm = Compile(ItemWith({{{1, L"EventType", 0, L"AlarmConditionType"}}}));
        SelectClauseIndex index{{L"EventType", 0}};
        // Builds an event with EventType as its only field. The caller owns the values, so they
        // outlive the returned event.
        auto eventOf = [&](const CNodeId& type, CUaEvent::FieldValues& values) {
            CVariant v;
            v.SetNodeId(type);
            values = CUaEvent::FieldValues(std::vector<CVariant>{v});
            return std::make_shared<CUaEvent>(values, index, m_namespaces);
        };
        CUaEvent::FieldValues tankValues;
        CUaEvent::FieldValues unknownValues;
        CapturedPrints prints;
        // TankAlarm was added below AlarmConditionType, so it passes a filter on its supertype.
        // This needs the type translated from 3 : 7001 to 1 : 7001 before it is looked up.
        EXPECT_TRUE(CUaEventHandler::MatchesFilter(eventOf(CNodeId(3, 7001), tankValues), isAlarm.begin()->second));
        EXPECT_TRUE(CUaEventHandler::MatchesFilter(eventOf(CNodeId(3, 7001), tankValues), compiled.begin()->second));
        // A type the model does not know cannot be shown to be an alarm and fails the type test,
        // but an empty filter still accepts it.
        EXPECT_FALSE(CUaEventHandler::MatchesFilter(eventOf(CNodeId(3, 7999), unknownValues), isAlarm.begin()->second));
        EXPECT_TRUE(CUaEventHandler::MatchesFilter(eventOf(CNodeId(3, 7999), unknownValues), CContentFilter()));
    });
}

TEST_F(UaEventHandlerTest, ReceivedEventsAreTestedAgainstFieldConditions) {
    const CompiledFilters compiled =
        Compile(ItemWith({{{1, L"SourceName", 6, L"Pump"}, {2, L"Severity", 7, L"100,700"}}}));
    // The positions must match the order of the values given to each event below.
    SelectClauseIndex index{{L"SourceName", 0}, {L"Severity", 1}};
    struct Case {
        std::wstring source;
        uint16_t severity;
        bool matches;
    };
    // Both fields must pass. MainPump2 contains Pump and 500 lies within 100 to 700; then 800
    // breaks the range alone, and Valve breaks the name alone.
    const Case cases[] = {{L"MainPump2", 500, true}, {L"MainPump2", 800, false}, {L"Valve", 500, false}};
    for (const Case& c : cases) {
        CVariant source;
        source.SetString(c.source);
        CVariant severity;
        severity.SetUInt16(c.severity);
        CUaEvent::FieldValues values(std::vector<CVariant>{source, severity});
        auto event = std::make_shared<CUaEvent>(values, index, m_namespaces);
        EXPECT_EQ(CUaEventHandler::MatchesFilter(event, compiled.begin()->second), c.matches)
            << Narrow(c.source) << " " << c.severity;
    }
}

// A server may send Severity as a String: it is read as the number it holds,
// so the host's conditions on Severity keep their meaning; a text that holds
// no number meets no comparison, and so "not equal" holds for it.
TEST_F(UaEventHandlerTest, SeveritiesSentAsTextAreComparedAsNumbers) {
    struct Row {
        const wchar_t* severity;
        uint32_t hostOperator;
        const wchar_t* value;
        bool matches;
    };
    // Several rows would turn out differently as text: "50" sorts after "100" and "0500" before
    // it. "high" does not equal 0 and an empty text is not below 100, so neither is read as zero.
    // "70000" is not above 100: it is not cut to 4464, unlike a number in a host condition.
    const Row rows[] = {
        {L"50", 4, L"100", false},     {L"0500", 4, L"100", true},  {L"100", 4, L"100", true},
        {L"99", 2, L"100", false},     {L"1000", 2, L"100", true},  {L"0500", 0, L"500", true},
        {L"500", 3, L"1000", true},    {L"500", 5, L"499", false},  {L"0500", 7, L"100,700", true},
        {L"50", 7, L"100,700", false}, {L"high", 4, L"100", false}, {L"high", 5, L"100", false},
        {L"high", 0, L"0", false},     {L"", 3, L"100", false},     {L"70000", 2, L"100", false},
        {L"0500", 1, L"500", false},   {L"high", 1, L"100", false},
    };
    SelectClauseIndex index{{L"Severity", 0}};
    for (const Row& row : rows) {
        const CompiledFilters compiled = Compile(ItemWith({{{1, L"Severity", row.hostOperator, row.value}}}));
        CVariant severity;
        severity.SetString(row.severity);
        CUaEvent::FieldValues values(std::vector<CVariant>{severity});
        auto event = std::make_shared<CUaEvent>(values, index, m_namespaces);
        EXPECT_EQ(CUaEventHandler::MatchesFilter(event, compiled.begin()->second), row.matches)
            << "Severity \"" << Narrow(row.severity) << "\" operator " << row.hostOperator << " " << Narrow(row.value);
    }
}

}  // namespace
}  // namespace QvDAS::test
