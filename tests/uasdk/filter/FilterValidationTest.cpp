// The checks a server runs on an event filter: the findings per element
// and per operand of a where clause, per select clause of a filter, and the
// event type a where clause restricts itself to; node-opcua's own filter
// for an alarm subscription passes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerScript.h"
#include "tests/uasdk/encoding/GeneratedCodec.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/encoding/generated/ContentFilterElementResult.h"
#include "uasdk/encoding/generated/ContentFilterResult.h"
#include "uasdk/encoding/generated/EventFilterResult.h"
#include "uasdk/filter/FilterValidation.h"

namespace Opc::Ua::test {
namespace {

// Node ids in namespace 0. SetUp uses this one as the reference type that ties each event field to
// BaseEventType.
constexpr uint32_t HasPropertyId = 46;
constexpr uint32_t TankId = 5000;
// SetUp registers no node under this id. An OfType literal naming it yields 0x80C50000, a select
// clause naming it as type definition yields 0x80340000.
constexpr uint32_t UnknownId = 9999;

// A property that answers the Value and the variable attributes.
class FieldVariable : public TestVariable {
public:
    using TestVariable::TestVariable;
    // The upper bound fixes the row "attribute the field lacks": 21 is the first id past the
    // range, while 4 and 13, which other rows use, lie inside it. Widening the range to 21 would
    // make that row resolve.
    bool IsAttributeValid(uint32_t attributeId) const override { return attributeId >= 1 && attributeId <= 20; }
};

// BaseEventType with its eight standard fields as properties,
// ConditionType and AlarmConditionType without fields of their own, and an
// object "Tank".
class FilterValidation : public ::testing::Test {
protected:
    // Builds the small address space that the clauses are checked against. gtest makes a new
    // fixture for each test, so nodes registered here are not shared between tests.
    void SetUp() override {
        // The ids and browse names used below are in namespace 0, so the node management is given
        // that index before anything is registered.
        nodeMgt->set_NamespaceIndex(0);
        auto baseEvent = MakeTypeNode<TestObjectType>(BaseEventTypeId, L"BaseEventType");
        nodeMgt->Register(baseEvent);
        // The fields take the ids 7000 to 7007 in list order, so EventId is 7000 and Severity
        // 7007. The range stays clear of TankId and UnknownId.
        uint32_t id = 7000;
        for (const wchar_t* name : {L"EventId", L"EventType", L"SourceNode", L"SourceName", L"Time", L"ReceiveTime",
                                    L"Message", L"Severity"}) {
            auto field = MakeNode<FieldVariable>(uint16_t{0}, id++, uint16_t{0}, name, L"", L"", L"", L"", uint32_t{0});
            nodeMgt->Register(field);
            // The false marks the reference as forward, from the type to its field.
            baseEvent->AddReference(CNodeId(0, HasPropertyId), false, field->get_NodeId());
        }
        nodeMgt->Register(MakeTypeNode<TestObjectType>(ConditionTypeId, L"ConditionType"));
        // No field is attached to this type or to ConditionType, so a name looked up below
        // ConditionType finds nothing. The rows expecting 0x80600000 depend on that.
        nodeMgt->Register(MakeTypeNode<TestObjectType>(AlarmConditionTypeId, L"AlarmConditionType"));
        // A node that exists but is an object, not a type. It separates the OfType row for a wrong
        // kind of node from the one for a node that is not there.
        nodeMgt->Register(Object(0, TankId, L"Tank"));
    }

    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
};

// Builds one select clause or field operand. The path names all go into namespace 0, and an empty
// path leaves BrowsePath empty, so that the clause addresses the type definition itself, as the
// ConditionId row does with attribute 1.
CSimpleAttributeOperand Clause(CNodeId typeId, std::vector<std::wstring> path, uint32_t attributeId,
                               std::wstring indexRange = L"") {
    CSimpleAttributeOperand clause;
    clause.TypeDefinitionId = std::move(typeId);
    for (const std::wstring& name : path)
        clause.BrowsePath.push_back(CQualifiedName(0, name));
    clause.AttributeId = attributeId;
    clause.IndexRange = std::move(indexRange);
    return clause;
}

// Wraps a clause with a one-name path and attribute 13, the Value, as an operand. Unlike the Field
// calls in the rows, it lets a row pick the type definition, which the rows for unresolved fields
// need.
CExtensionObject FieldOf(uint32_t typeId, const std::wstring& name) {
    return OperandObject(std::make_shared<CSimpleAttributeOperand>(Clause(CNodeId(0, typeId), {name}, 13)));
}

// Gives an id with a string identifier and leaves the namespace index at its default, so it can
// stand where the rows otherwise use numeric ids.
CNodeId TextNodeId(const std::wstring& text) {
    CNodeId id;
    id.SetString(text);
    return id;
}

// Reduces status objects to plain numbers, so one comparison of two vectors checks the count, the
// order and the values together.
std::vector<uint32_t> Codes(const BuiltInArray<CStatusCode>& codes) {
    std::vector<uint32_t> out;
    for (const CStatusCode& code : codes)
        out.push_back(code.GetCode());
    return out;
}

// Keeps the order of the filter's elements: position 0 is the first element, which in the nested
// rows is the And, Or or Not that refers to later ones.
std::vector<uint32_t> ElementCodes(const CContentFilterResult& result) {
    std::vector<uint32_t> out;
    for (const CContentFilterElementResult& element : result.ElementResults)
        out.push_back(element.StatusCode);
    return out;
}

// Each row gives a filter, the overall verdict and the codes expected in the result. The verdict
// needs its own column because the codes alone don't decide it: "OfType(an object)" and "an
// attribute operand" are refused although every code is zero.
TEST_F(FilterValidation, WhereClauseFindingsPerElementAndOperand) {
    // An extension object without a body. As an operand it makes the element fail with 0x80490000,
    // while both operand codes remain zero.
    const CExtensionObject none;
    const CExtensionObject plainAttribute = OperandObject(std::make_shared<CAttributeOperand>());
    struct Row {
        const char* what;
        CContentFilter where;
        bool valid;
        std::vector<uint32_t> elements;  // StatusCode of each element result
        // Only the first element's operands are compared. In "the second element fails" the Like
        // shows up through the element codes {0, 0x80C20000, 0} alone.
        std::vector<uint32_t> operands;  // OperandStatusCodes of element 0
    };
    // An empty operand list marks an element that was refused before its operands got a status:
    // wrong operand counts for Between, InList and Equals, and the operators Cast and 18. Like
    // also fails, but after its two operands were recorded as zero. An operand that does not
    // resolve leaves its own code at its own position, so {0, 0x80600000} points at the second
    // one.
    const Row rows[] = {
        {"no elements", Filter({}), true, {}, {}},
        {"Equals(Severity, 500)",
         Filter({Element(Equals, {Field(L"Severity"), Literal(Int32(500))})}),
         true,
         {0},
         {0, 0}},
        {"Like(field, literal)",
         Filter({Element(Like, {Field(L"Message"), Literal(String(L"Tank%"))})}),
         false,
         {0x80C20000},
         {0, 0}},
        {"Like(literal, literal)",
         Filter({Element(Like, {Literal(String(L"a")), Literal(String(L"a"))})}),
         false,
         {0x80C30000},
         {0, 0}},
        {"And of two later elements",
         Filter({Element(And, {ElementRef(1), ElementRef(2)}),
                 Element(Equals, {Field(L"Severity"), Literal(Int32(500))}), Element(IsNull, {Field(L"Message")})}),
         true,
         {0, 0, 0},
         {0, 0}},
        {"And with element index 5 of three",
         Filter({Element(And, {ElementRef(5), ElementRef(1)}), Element(IsNull, {Field(L"Message")}),
                 Element(IsNull, {Field(L"Time")})}),
         false,
         {0x80C30000, 0, 0},
         {0, 0}},
        {"Not(element)",
         Filter({Element(Not, {ElementRef(1)}), Element(IsNull, {Field(L"Message")})}),
         false,
         {0x80C20000, 0},
         {0}},
        {"OfType(BaseEventType)", Filter({Element(OfType, {Literal(NodeIdValue(BaseEventTypeId))})}), true, {0}, {0}},
        {"OfType('x')", Filter({Element(OfType, {Literal(String(L"x"))})}), false, {0x80C50000}, {0}},
        {"OfType(unknown node)",
         Filter({Element(OfType, {Literal(NodeIdValue(UnknownId))})}),
         false,
         {0x80C50000},
         {0}},
        {"OfType(an object)", Filter({Element(OfType, {Literal(NodeIdValue(TankId))})}), false, {0}, {0}},
        {"Between with two operands",
         Filter({Element(Between, {Field(L"Severity"), Literal(Int32(1))})}),
         false,
         {0x80C30000},
         {}},
        {"InList with one operand", Filter({Element(InList, {Field(L"Severity")})}), false, {0x80C30000}, {}},
        {"no operands", Filter({Element(Equals, {})}), false, {0x80C30000}, {}},
        {"Cast", Filter({Element(Cast, {Field(L"Severity"), Literal(Int32(1))})}), false, {0x80C20000}, {}},
        {"operator 18", Filter({Element(18, {Field(L"Severity")})}), false, {0x80C10000}, {}},
        {"a field that does not resolve",
         Filter({Element(Equals, {FieldOf(ConditionTypeId, L"Nothing"), Literal(Int32(1))})}),
         false,
         {0x80490000},
         {0x80600000, 0}},
        {"the second operand does not resolve",
         Filter({Element(Equals, {Field(L"Severity"), FieldOf(ConditionTypeId, L"Nothing")})}),
         false,
         {0x80490000},
         {0, 0x80600000}},
        {"an empty first operand", Filter({Element(Equals, {none, Literal(Int32(1))})}), false, {0x80490000}, {0, 0}},
        {"an empty second operand", Filter({Element(Equals, {Field(L"Severity"), none})}), false, {0x80490000}, {0, 0}},
        {"an attribute operand", Filter({Element(Equals, {plainAttribute, Literal(Int32(1))})}), false, {0}, {0, 0}},
        {"the second element fails",
         Filter({Element(Or, {ElementRef(1), ElementRef(2)}), Element(Like, {Field(L"Message"), Literal(String(L"x"))}),
                 Element(Equals, {Field(L"Severity"), Literal(Int32(1))})}),
         false,
         {0, 0x80C20000, 0},
         {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CContentFilterResult result;
        // The false asks for no diagnostics, which is why the diagnostic list has to be empty at
        // the end of every row, failed ones included.
        EXPECT_EQ(row.where.Validate(nodeMgt, result, false), row.valid);
        EXPECT_EQ(ElementCodes(result), row.elements);
        // A filter without elements is valid and produces no element results, so there is no entry
        // 0 to read in that row.
        if (!result.ElementResults.empty()) {
            EXPECT_EQ(Codes(result.ElementResults[0].OperandStatusCodes), row.operands);
        }
        EXPECT_TRUE(result.ElementDiagnosticInfos.empty());
    }
}

// Checks single clauses directly, without a filter around them. The function reports twice, by its
// return value and through the status argument, and the two have to agree.
TEST_F(FilterValidation, SelectClauseFindings) {
    struct Row {
        const char* what;
        CSimpleAttributeOperand clause;
        uint32_t status;
    };
    // BaseEventType is treated more leniently than other types: an empty path or an unknown name
    // on it passes with 0, while the same clauses on ConditionType give 0x800F0000 and 0x80600000.
    // An index range passes with attribute 13, but with attribute 4 the same range "1" gives
    // 0x80740000.
    const Row rows[] = {
        {"Severity", Clause(CNodeId(0, BaseEventTypeId), {L"Severity"}, 13), 0},
        {"ConditionId of ConditionType", Clause(CNodeId(0, ConditionTypeId), {}, 1), 0},
        {"IndexRange on the Value", Clause(CNodeId(0, BaseEventTypeId), {L"Severity"}, 13, L"1"), 0},
        {"IndexRange on DisplayName", Clause(CNodeId(0, BaseEventTypeId), {L"Severity"}, 4, L"1"), 0x80740000},
        {"attribute the field lacks", Clause(CNodeId(0, BaseEventTypeId), {L"Severity"}, 21), 0x80350000},
        {"empty path on BaseEventType", Clause(CNodeId(0, BaseEventTypeId), {}, 13), 0},
        {"a name BaseEventType lacks", Clause(CNodeId(0, BaseEventTypeId), {L"Nothing"}, 13), 0},
        {"empty path on ConditionType", Clause(CNodeId(0, ConditionTypeId), {}, 13), 0x800F0000},
        {"a name ConditionType lacks", Clause(CNodeId(0, ConditionTypeId), {L"Nothing"}, 13), 0x80600000},
        {"unknown type definition", Clause(CNodeId(0, UnknownId), {L"Severity"}, 13), 0x80340000},
        {"string type definition in namespace 0", Clause(TextNodeId(L"Base"), {}, 13), 0x80740000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CStatusCode status;
        // True is expected exactly when the row's status is 0, so a clause that returns false
        // without setting a status fails one of the two checks.
        EXPECT_EQ(ValidateSimpleAttributeOperand(nodeMgt, row.clause, status, false), row.status == 0);
        EXPECT_EQ(status.GetCode(), row.status);
    }
}

// The two halves of a filter follow different rules. One resolving select clause is enough,
// however many others fail, while a single bad element makes the whole where clause invalid.
TEST_F(FilterValidation, EventFilterNeedsAResolvingSelectClauseAndAValidWhereClause) {
    const CSimpleAttributeOperand good = Clause(CNodeId(0, BaseEventTypeId), {L"Severity"}, 13);
    const CSimpleAttributeOperand bad = Clause(CNodeId(0, UnknownId), {L"Severity"}, 13);
    // Passes only because SetUp registers AlarmConditionType; an OfType literal has to name a node
    // that exists.
    const CContentFilter validWhere = Filter({Element(OfType, {Literal(NodeIdValue(AlarmConditionTypeId))})});
    const CContentFilter invalidWhere = Filter({Element(Like, {Field(L"Message"), Literal(String(L"x"))})});
    struct Row {
        const char* what;
        std::vector<CSimpleAttributeOperand> select;
        CContentFilter where;
        bool valid;
        std::vector<uint32_t> selectCodes;
        std::vector<uint32_t> whereCodes;  // not validated: empty
    };
    // With no select clause that resolves, the where clause is not looked at, so its codes are
    // empty although validWhere has an element. With {bad, good} the filter is valid, keeps
    // 0x80340000 for the first clause, and the where clause yields {0}. In the last row the codes
    // are empty because there are no elements to check.
    const Row rows[] = {
        {"no select clause", {}, validWhere, false, {}, {}},
        {"every select clause fails", {bad, bad}, validWhere, false, {0x80340000, 0x80340000}, {}},
        {"one of two resolves", {bad, good}, validWhere, true, {0x80340000, 0}, {0}},
        {"invalid where clause", {good}, invalidWhere, false, {0}, {0x80C20000}},
        {"no where clause", {good}, Filter({}), true, {0}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CEventFilter filter;
        for (const CSimpleAttributeOperand& clause : row.select)
            filter.SelectClauses.push_back(clause);
        filter.WhereClause = row.where;
        CEventFilterResult result;
        // Here diagnostics are asked for, unlike in the where clause test.
        EXPECT_EQ(filter.Validate(nodeMgt, result, true), row.valid);
        EXPECT_EQ(Codes(result.SelectClauseResults), row.selectCodes);
        // One diagnostic entry is expected for each select clause, resolved or not, so that
        // entries and clauses can be matched by position.
        EXPECT_EQ(result.SelectClauseDiagnosticInfos.size(), row.select.size());
        EXPECT_EQ(ElementCodes(result.WhereClauseResult), row.whereCodes);
    }
}

// The operand is a plain CFilterOperand, the common base without a concrete kind.
TEST_F(FilterValidation, AnOperandOfNoKnownKindLeavesTheCheck) {
    CContentFilterElement element =
        Element(Equals, {OperandObject(std::make_shared<CFilterOperand>()), Literal(Int32(1))});
    const CContentFilter where = Filter({element});
    CContentFilterResult result;
    // The refusal arrives as an exception and not as a code in the result, so a caller of Validate
    // has to expect both ways of failing.
    EXPECT_EQ(StatusOf([&] { where.Validate(nodeMgt, result, false); }), 0x80C20000u);
}

// Needs no fixture, since the event type is read from the filter alone and no node is looked up.
TEST(FilterEventType, TheOneOfTypeElementNamesTheEventType) {
    struct Row {
        const char* what;
        CContentFilter where;
        CNodeId type;
    };
    // The type is given only when exactly one element is an OfType, at whatever position: in the
    // And row it is element 2. Two OfType elements name two types, so the answer is the null id,
    // the same as for a filter without any.
    const Row rows[] = {
        {"one OfType", Filter({Element(OfType, {Literal(NodeIdValue(ConditionTypeId))})}), CNodeId(0, ConditionTypeId)},
        {"OfType below an And",
         Filter({Element(And, {ElementRef(1), ElementRef(2)}),
                 Element(GreaterThan, {Field(L"Severity"), Literal(Int32(100))}),
                 Element(OfType, {Literal(NodeIdValue(AlarmConditionTypeId))})}),
         CNodeId(0, AlarmConditionTypeId)},
        {"two OfType",
         Filter({Element(Or, {ElementRef(1), ElementRef(2)}), Element(OfType, {Literal(NodeIdValue(ConditionTypeId))}),
                 Element(OfType, {Literal(NodeIdValue(AlarmConditionTypeId))})}),
         CNodeId()},
        {"no OfType", Filter({Element(IsNull, {Field(L"Message")})}), CNodeId()},
        {"no elements", Filter({}), CNodeId()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.where.GetEventType(), row.type);
    }
    // Asked of a single element, the same question raises an error instead of giving a null id. A
    // different operator and an operand that is not a literal both give 0x80490000; a literal that
    // holds no node id gives 0x80740000.
    EXPECT_EQ(StatusOf([] { Element(IsNull, {Field(L"Message")}).GetOfTypeNodeId(); }), 0x80490000u);
    EXPECT_EQ(StatusOf([] { Element(OfType, {Field(L"Message")}).GetOfTypeNodeId(); }), 0x80490000u);
    EXPECT_EQ(StatusOf([] { Element(OfType, {Literal(String(L"x"))}).GetOfTypeNodeId(); }), 0x80740000u)
        << "Invalid type";
}

// The filter node-opcua's client sends for an alarm subscription: the
// standard fields of BaseEventType, the ConditionId and OfType
// AlarmConditionType.
TEST_F(FilterValidation, NodeOpcuaAlarmFilterIsValidWithEveryOperandGood) {
    // The filter bytes come from a script run as a separate process. Its output is attached to the
    // first assertions, because without it a failure there could not be explained.
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript("alarm-event-filter.js", "", output), 0) << output;
    const auto findings = pexol::test::ScriptFindings(output);
    ASSERT_TRUE(findings.count("filter")) << output;

    // Declared outside the lambda, which fills it by reference during decoding and has to return
    // before the content is examined.
    CExtensionObject object;
    ASSERT_EQ(pexol::test::encoding::SdkDecode(
                  pexol::test::encoding::FromHex(findings.at("filter")),
                  [&](IDecoder& decoder) { decoder.ReadExtensionObject(&object, nullptr); },
                  pexol::test::encoding::GeneratedTypesContext()),
              0u);
    // The cast gives null for any other decoded type, and the assertion after it stops the test
    // before the pointer is used.
    const auto filter = std::dynamic_pointer_cast<CEventFilter>(object.GetEncodeable());
    ASSERT_TRUE(filter) << "decoded as an EventFilter";
    // Eight BaseEventType fields plus the ConditionId clause. The check is fatal because index 8,
    // the last clause, is read next.
    ASSERT_EQ(filter->SelectClauses.size(), 9);
    EXPECT_EQ(filter->SelectClauses[8].TypeDefinitionId, CNodeId(0, ConditionTypeId));

    CEventFilterResult result;
    EXPECT_TRUE(filter->Validate(nodeMgt, result, false));
    // The parentheses matter: nine zeros, one for each clause. With braces it would be the two
    // values 9 and 0.
    EXPECT_EQ(Codes(result.SelectClauseResults), std::vector<uint32_t>(9, 0));
    EXPECT_EQ(ElementCodes(result.WhereClauseResult), std::vector<uint32_t>{0});
    EXPECT_EQ(Codes(result.WhereClauseResult.ElementResults[0].OperandStatusCodes), std::vector<uint32_t>{0});
    EXPECT_EQ(filter->WhereClause.GetEventType(), CNodeId(0, AlarmConditionTypeId));
}

}  // namespace
}  // namespace Opc::Ua::test
