// Events received from a server: their fields by name and typed, the
// condition state they show, the fields the filter evaluation asks for and
// their type in the emulated model.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/UaEvent.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/ReceivedEventSupport.h"
#include "uasdk/encoding/generated/EventFieldList.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CByteString;
using Opc::Ua::CLocalizedText;
using Opc::Ua::CNodeId;
using Opc::Ua::CQualifiedName;
using Opc::Ua::CSimpleAttributeOperand;
using Opc::Ua::CVariant;

CSimpleAttributeOperand Clause(uint32_t typeDefinition, std::vector<std::wstring> path, uint32_t attributeId,
                               const std::wstring& indexRange = L"") {
    CSimpleAttributeOperand clause;
    clause.TypeDefinitionId = Ns0(typeDefinition);
    for (const std::wstring& name : path)
        clause.BrowsePath.push_back(CQualifiedName(0, name));
    clause.AttributeId = attributeId;
    clause.IndexRange = indexRange;
    return clause;
}

constexpr uint32_t ConditionTypeId = 2782;

TEST(UaEvent, ConditionStateComesFromBooleanRetainAckedAndActiveFields) {
    struct Case {
        const char* what;
        ReceivedEvent event;
        CUaEvent::ConditionState expected;
    };
    Case cases[] = {
        {"no Retain: not a condition event",
         ReceivedEvent({{L"ActiveState/Id", Boolean(true)}}),
         {false, false, false, false, true, true}},
        {"Retain not a Boolean", ReceivedEvent({{L"Retain", String(L"true")}}), {}},
        {"Retain false as Boolean",
         ReceivedEvent({{L"Retain", Boolean(false)}}),
         {false, true, false, false, false, false}},
        {"the whole state",
         ReceivedEvent(
             {{L"Retain", Boolean(true)}, {L"AckedState/Id", Boolean(false)}, {L"ActiveState/Id", Boolean(true)}}),
         {true, true, true, false, true, true}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedPrints prints;
        c.event->get_ConditionState();
        const CUaEvent::ConditionState& got = c.event->GetConditionState();
        EXPECT_EQ(got.retain, c.expected.retain);
        EXPECT_EQ(got.retainPresent, c.expected.retainPresent);
        EXPECT_EQ(got.acked, c.expected.acked);
        EXPECT_EQ(got.ackedPresent, c.expected.ackedPresent);
        EXPECT_EQ(got.active, c.expected.active);
        EXPECT_EQ(got.activePresent, c.expected.activePresent);
        EXPECT_EQ(c.event->IsConditionEvent(), c.expected.retainPresent);
    }
}

TEST(UaEvent, MessageIsReadAsLocalizedTextOrAsString) {
    struct Case {
        const char* what;
        CVariant message;
        bool found;
        std::wstring text;
    };
    const Case cases[] = {
        {"LocalizedText drops the locale", Text(L"de", L"Pumpe steht"), true, L"Pumpe steht"},
        {"String", String(L"Pump stopped"), true, L"Pump stopped"},
        {"another type", UInt32(7), false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedEvent event({{L"Message", c.message}});
        std::wstring text = L"left over";
        CapturedPrints prints;
        EXPECT_EQ(event->get_MessageText(text), c.found);
        EXPECT_EQ(text, c.text);
    }
}

TEST(UaEvent, AFieldOfAnotherTypeIsRefusedWithBothTraces) {
    ReceivedEvent event({{L"ConditionId", String(L"Pump1")}});
    CNodeId conditionId(4, 4);
    CapturedPrints prints;
    EXPECT_FALSE(event->get_ConditionId(conditionId));
    const std::string printed = prints.Take();
    EXPECT_TRUE(conditionId.IsNull());
    EXPECT_EQ(CountOf(printed, "ERROR: CUaEvent::get_Field(ConditionId): an exception was caught! "), 1u) << printed;
    EXPECT_EQ(CountOf(printed, "CUaEvent::get_Field(ConditionId) failed! (uaVal='Pump1' type=12)"), 1u) << printed;
}

TEST(UaEvent, AbsentFieldsAreRefusedSilently) {
    ReceivedEvent event({{L"Time", CVariant()}});
    CapturedPrints prints;
    Opc::Ua::DateTime time = Opc::Ua::DateTimeFromTicks(5);
    EXPECT_FALSE(event->get_Time(time));
    EXPECT_EQ(Opc::Ua::DateTimeToTicks(time), 0);
    CByteString eventId;
    EXPECT_FALSE(event->get_EventId(eventId));
    std::wstring base64 = L"kept";
    EXPECT_FALSE(event->get_EventIdBase64(base64));
    EXPECT_EQ(base64, L"kept");
    EXPECT_EQ(prints.Take().find("CUaEvent"), std::string::npos);
}

TEST(UaEvent, EventIdIsGivenInBase64ForTheHostsAcknowledgement) {
    CByteString bytes;
    bytes.Set(4, "\x01\x02\x03\xff");
    CVariant eventId;
    eventId.SetByteString(bytes);
    ReceivedEvent event({{L"EventId", eventId}});
    std::wstring text;
    EXPECT_TRUE(event->get_EventIdBase64(text));
    EXPECT_EQ(text, L"AQID/w==");
}

TEST(UaEvent, FieldListShorterThanTheIndexLeavesTheLaterFieldsAbsent) {
    ReceivedEvent event({{L"SourceName", String(L"Tank")}});
    event.Index()[L"Severity"] = 1;
    event.Index()[L"Retain"] = 14;
    CVariant value = UInt32(3);
    CapturedPrints prints;
    EXPECT_FALSE(event->GetFieldByName(L"Severity", value));
    EXPECT_TRUE(value.IsEmpty());
    event->get_ConditionState();
    EXPECT_FALSE(event->IsConditionEvent());
    EXPECT_TRUE(event->GetFieldByName(L"SourceName", value));
    EXPECT_EQ(value.GetString(), L"Tank");
}

TEST(UaEvent, FieldValueAnswersTheConditionIdFormAndValueClausesOnly) {
    ReceivedEvent event({{L"ConditionId", NodeId(CNodeId(2, 77))}, {L"ActiveState/Id", Boolean(true)}});
    struct Case {
        const char* what;
        CSimpleAttributeOperand clause;
        std::optional<CVariant> expected;  // none: empty
    };
    const Case cases[] = {
        {"ConditionId form", Clause(ConditionTypeId, {}, 1), NodeId(CNodeId(2, 77))},
        {"value clause, type definition not looked at", Clause(2915, {L"ActiveState", L"Id"}, 13, L"0"), Boolean(true)},
        {"ConditionId form with AttributeId 13", Clause(ConditionTypeId, {}, 13), std::nullopt},
        {"AttributeId 7", Clause(2041, {L"ActiveState", L"Id"}, 7), std::nullopt},
        {"ConditionId form of another type", Clause(2041, {}, 1), std::nullopt},
        {"ConditionId form with an IndexRange", Clause(ConditionTypeId, {}, 1, L"1"), std::nullopt},
        {"path not selected", Clause(2041, {L"AckedState", L"Id"}, 13), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVariant value = String(L"stale");
        event->GetFieldValue(c.clause, value);
        if (!c.expected) {
            EXPECT_TRUE(value.IsEmpty());
            continue;
        }
        ASSERT_EQ(value.GetBuiltInType(), c.expected->GetBuiltInType());
        if (c.expected->GetBuiltInType() == Opc::Ua::BuiltInType_NodeId) {
            EXPECT_EQ(value.GetNodeId(), c.expected->GetNodeId());
        }
    }
    Opc::Ua::CEventFieldList result;
    EXPECT_TRUE(event->ApplyFilter({}, Opc::Ua::CEventFilter(), result, false));
}

TEST(UaEvent, TypeIsFoundInTheModelInTheModelsNumbering) {
    const std::wstring uri = L"urn:pexol:test:received";
    auto model = CEmulInfoModel::GetInstance();
    auto alarm = std::dynamic_pointer_cast<Opc::Ua::IObjectType>(model->TryFindNode(Ns0(AlarmConditionTypeId)));
    ASSERT_TRUE(model->EmulSubType(Opc::Ua::CExpandedNodeId(CNodeId(4, 6001), uri, 0), L"TankAlarm", alarm));
    const CEmulInfoModel::NamespaceTable session(
        std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, L"urn:a", L"urn:b", L"urn:c", uri});

    ReceivedEvent standard({{L"EventType", NodeId(Ns0(AlarmConditionTypeId))}}, session);
    ASSERT_TRUE(standard->get_Type());
    EXPECT_EQ(standard->get_Type()->get_NodeId(), Ns0(AlarmConditionTypeId));

    ReceivedEvent subtype({{L"EventType", NodeId(CNodeId(4, 6001))}}, session);
    std::shared_ptr<Opc::Ua::IType> type = subtype->get_Type();
    ASSERT_TRUE(type);
    EXPECT_EQ(type->get_BrowseName().GetName(), L"TankAlarm");
    EXPECT_TRUE(type->IsSubtypeOf(Ns0(AlarmConditionTypeId)));
}

TEST(UaEvent, UnknownTypeIsTracedOnEveryCall) {
    CEmulInfoModel::GetInstance();
    ReceivedEvent event({{L"EventType", NodeId(CNodeId(0, 999999))}});
    CapturedPrints prints;
    EXPECT_FALSE(event->get_Type());
    EXPECT_FALSE(event->get_Type());
    const std::string printed = prints.Take();
    EXPECT_EQ(CountOf(printed, "CUaEvent::get_Type: EventType '0 : 999999' was not found!"), 2u) << printed;
}

}  // namespace
}  // namespace QvDAS::test
