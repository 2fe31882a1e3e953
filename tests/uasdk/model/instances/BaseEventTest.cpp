// The event runtime: Initialize with its field checks, the source it ties
// to its type, the severity clamp and the Message default; reporting to
// the observers of the source with a fresh EventId and times each time,
// and without the event's lock; the fields as a select clause names them;
// the filter over an event of the model.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/uasdk/filter/FilterTestSupport.h"
#include "tests/uasdk/model/instances/EventTestSupport.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

// Status code of the Uncertain class. The select clause test stores a field value with it, to show
// that a read which is not Good counts as no value.
constexpr uint32_t Uncertain = 0x40000000;

// The same built-in type and value.
bool Same(const CVariant& a, const CVariant& b) {
    // The type check comes first and short-circuits, so Compare only sees two values of one
    // built-in type. A UInt16 5 and an Int32 5 therefore count as different.
    return a.GetBuiltInType() == b.GetBuiltInType() && a.Compare(b) == 0;
}

CLocalizedText LocalText(const wchar_t* locale, const wchar_t* text) { return CLocalizedText(locale, text); }

// The forward GeneratesEvent references of the node to the event type.
int GeneratesEventCount(INode& node, uint32_t eventType) {
    // Each reference adds 0 or 1. Inverse references are left out, and both the reference type and
    // the target must lie in namespace 0, so the result is the number of times this node was tied
    // to the event type.
    int count = 0;
    for (const CReferenceNode& reference : node.GetReferences())
        count += reference.ReferenceTypeId == CNodeId(0, GeneratesEvent) && !reference.IsInverse &&
                 reference.TargetId.GetNodeId() == CNodeId(0, eventType);
    return count;
}

// The event's fields in the order Initialize checks them, LocalTime
// (optional) in its place.
std::vector<std::pair<const char*, std::shared_ptr<CBaseVariable>>> Fields(CBaseEvent& event) {
    // The order is part of the contract: the missing-field test compares positions in this list
    // with the step at which Initialize stopped. A field the event does not have appears as an
    // empty pointer, so callers that work on partial events must check it.
    return {{"EventId", event.m_EventId},       {"EventType", event.m_EventType}, {"SourceNode", event.m_SourceNode},
            {"SourceName", event.m_SourceName}, {"Time", event.m_Time},           {"ReceiveTime", event.m_ReceiveTime},
            {"LocalTime", event.m_LocalTime},   {"Message", event.m_Message},     {"Severity", event.m_Severity}};
}

// An event that never goes out, as a disabled condition.
class QuietEvent : public CBaseEvent {
public:
    using CBaseEvent::CBaseEvent;
    // Initialize works on such an event as on any other. The answer here only stops ReportEvent,
    // which then leaves EventId and Time as they were.
    bool IsReportable() override { return false; }
};

class BaseEventTest : public EventsTest {};

TEST_F(BaseEventTest, SeverityIsKeptBetweenOneAndAThousand) {
    const auto event = Event();
    // The rows cover both ends and the values just beyond them: 0 rises to 1, 1001 falls to 1000,
    // and 65535, the largest uint16_t, falls to 1000 as well.
    const struct {
        uint16_t given, stored;
    } rows[] = {{0, 1}, {1, 1}, {500, 500}, {1000, 1000}, {1001, 1000}, {65535, 1000}};
    for (const auto& row : rows) {
        // Initialize runs again on the same event in each pass, so both ways of writing the
        // severity, this one and the setter below, are shown to clamp by the same rule.
        event->Initialize(source, row.given);
        EXPECT_EQ(event->GetSeverityValue(), row.stored) << "Initialize " << row.given;
        event->SetSeverityValue(row.given, false);
        EXPECT_EQ(event->GetSeverityValue(), row.stored) << "SetSeverityValue " << row.given;
    }
    // Six calls of Initialize and six of the setter with false have gone by, and none of them
    // reported.
    EXPECT_TRUE(recorder->events().empty());
    // With true the setter also reports. The given 0 has become 1 by then, so an observer does not
    // meet the raw number.
    event->SetSeverityValue(0, true);
    ASSERT_EQ(recorder->events().size(), 1u);
    EXPECT_EQ(recorder->events()[0].event->GetSeverityValue(), 1);
}

TEST_F(BaseEventTest, AMessageWithoutLocaleAndTextIsTheBrowseName) {
    // The record's name is the browse name, and after Initialize it serves as the message text,
    // with an empty locale.
    const auto event = Event(21000, L"Overheat");
    event->Initialize(source, 500);
    EXPECT_EQ(event->GetMessageValue(), LocalText(L"", L"Overheat"));

    // Only the row with both parts empty is replaced. A locale alone is enough to keep the message
    // as given, even though there is no text to show.
    const struct {
        const char* name;
        CLocalizedText given, reported;
    } rows[] = {
        {"empty", LocalText(L"", L""), LocalText(L"", L"Overheat")},
        {"locale only", LocalText(L"de", L""), LocalText(L"de", L"")},
        {"text only", LocalText(L"", L"Too hot"), LocalText(L"", L"Too hot")},
        {"both", LocalText(L"en", L"Too hot"), LocalText(L"en", L"Too hot")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Written past SetMessageValue, as a client or a subclass could.
        CVariant message;
        // The direct write leaves the field empty in the first row, so the default seen in the
        // report below must have been filled in by ReportEvent.
        message.SetLocalizedText(row.given);
        event->m_Message->SetValue(message, OpcUa_Good);
        // The recorder keeps the reports of the earlier rows, so each row counts from where the
        // last one ended.
        const size_t before = recorder->events().size();
        event->ReportEvent();
        ASSERT_EQ(recorder->events().size(), before + 1);
        EXPECT_EQ(recorder->events().back().message, row.reported);

        // The setter applies the same default at once, without waiting for a report: an empty
        // message reads back as "Overheat".
        event->SetMessageValue(row.given);
        EXPECT_EQ(event->GetMessageValue(), row.reported);
    }
}

TEST_F(BaseEventTest, EachReportIsANewOccurrenceWithItsOwnEventIdAndTime) {
    const auto event = Event();
    event->Initialize(source, 500);
    // This is the EventId the event holds before its first report. Both reports must differ from
    // it, so the first report may not reuse it.
    const CByteString initial = event->GetEventIdValue();
    clock.advance_ms(1500);
    event->ReportEvent();
    clock.advance_ms(250);
    event->ReportEvent();

    // This is a copy of the list. It is checked for its size before the loop below indexes the two
    // expected times with the same counter.
    const auto events = recorder->events();
    ASSERT_EQ(events.size(), 2u);
    // The clock moves only when the test moves it: 1500 ms at the first report, then 1500 + 250 =
    // 1750 ms at the second.
    const int64_t times[] = {utils::test::ManualClock::at_ms(1500), utils::test::ManualClock::at_ms(1750)};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        // Both entries point to the same event object, which by now holds the values of the second
        // report. The id and times of the first report can only be checked through what the
        // recorder noted in its own fields.
        EXPECT_EQ(events[i].event, event);
        EXPECT_EQ(events[i].value, 0);
        EXPECT_FALSE(events[i].hasSender);
        EXPECT_EQ(events[i].eventId.size(), 16u);
        EXPECT_NE(events[i].eventId, initial);
        // Time and ReceiveTime are both stamped at the moment of the report, so the two agree to
        // the tick.
        EXPECT_EQ(events[i].time, times[i]);
        EXPECT_EQ(events[i].receiveTime, times[i]);
    }
    EXPECT_NE(events[0].eventId, events[1].eventId);
}

TEST_F(BaseEventTest, NothingIsReportedWithoutASourceThatCanNotifyOrForAnUnreportableEvent) {
    // The event is built directly from its class, and AddChildren of the type then gives it its
    // fields. Without them Initialize would raise for the first mandatory field.
    const auto quiet = (new QuietEvent(*EventRecord(21010, L"Quiet")))->SharedFromThisAs<CBaseEvent>();
    CBaseEventType::Instance(ns)->AddChildren(ns, quiet, *EventRecord(21010, L"Quiet"));
    const auto silent = Object(5002, L"Silent");
    // Notifications go off while the recorder does observe this object, so the row for it differs
    // from a working source in that one respect only.
    silent->disable_notifications();
    recorder->subscribe(silent);
    // The reverse case: notifications are left as they come, but nothing subscribes to the object.
    const auto unheard = Object(5003, L"Unheard");

    // Each row breaks one condition for a report. The last one pairs the unreportable event with
    // the fixture's observed source, so only IsReportable can hold it back.
    const struct {
        const char* name;
        std::shared_ptr<CBaseEvent> event;
        std::shared_ptr<INode> source;
    } rows[] = {
        {"no source", Event(21011), nullptr},
        {"a source that is no notifier", Event(21012), CBaseObjectType::Instance(ns)},
        {"a source with notifications off", Event(21013), silent},
        {"a source nobody observes", Event(21014), unheard},
        {"an unreportable event", quiet, source},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.event->Initialize(row.source, 500);
        // EventId and Time are taken before the clock moves by 10 ms. If ReportEvent stamped the
        // event before finding out that nobody will get it, the time would differ afterwards and
        // the id would be a new one.
        const CByteString eventId = row.event->GetEventIdValue();
        const DateTime time = row.event->GetTimeValue();
        clock.advance_ms(10);
        row.event->ReportEvent();
        EXPECT_EQ(row.event->GetEventIdValue(), eventId);
        EXPECT_EQ(row.event->GetTimeValue(), time);
    }
    EXPECT_TRUE(recorder->events().empty());
    // The extra subscription was made by this test alone, so it is undone here.
    recorder->unsubscribe(silent);
}

TEST_F(BaseEventTest, InitializeTiesASourceOnceAndWithoutOneLeavesTheSourceFields) {
    const auto lone = Event(21000);
    // Values are put into the source fields first, so that a reset by Initialize without a source
    // would show.
    lone->SetSourceNodeValue(CNodeId(0, 4711));
    lone->SetSourceNameValue(L"Earlier");
    lone->Initialize(nullptr, 500);
    EXPECT_EQ(lone->GetSourceNodeValue(), CNodeId(0, 4711));
    EXPECT_EQ(lone->GetSourceNameValue(), L"Earlier");
    EXPECT_EQ(lone->GetSourceObject(), nullptr);
    // Without a source there is no node to carry the reference, so the fixture's source is still
    // untied at this point.
    EXPECT_EQ(GeneratesEventCount(*source, BaseEventTypeId), 0);

    for (const auto& [name, field] : Fields(*lone)) {
        field->set_WriteMask(field->get_WriteMask() | NodeAttributesMask_AccessLevel);
        field->set_AccessLevel(0x0F);
    }
    const auto event = Event(21001);
    clock.advance_ms(40);
    // Two calls with the same source follow each other. The count of one reference further down
    // shows that the second call finds the tie and does not add another.
    event->Initialize(source, 500);
    event->Initialize(source, 500);
    EXPECT_EQ(event->GetSourceObject(), source);
    EXPECT_EQ(event->SourceObject(), source);
    // SourceNode and SourceName are copied from the source node: its NodeId 5001 and its name
    // "Boiler".
    EXPECT_EQ(event->GetSourceNodeValue(), CNodeId(0, 5001));
    EXPECT_EQ(event->GetSourceNameValue(), L"Boiler");
    EXPECT_EQ(event->GetEventTypeValue(), CNodeId(0, BaseEventTypeId));
    // The clock was moved by 40 ms before Initialize, so these stamps come from the call and not
    // from the start of the test.
    EXPECT_EQ(DateTimeToTicks(event->GetTimeValue()), utils::test::ManualClock::at_ms(40));
    EXPECT_EQ(DateTimeToTicks(event->GetReceiveTimeValue()), utils::test::ManualClock::at_ms(40));
    EXPECT_EQ(GeneratesEventCount(*source, BaseEventTypeId), 1);

    // Initialize again, now on fields clients could write.
    for (const auto& [name, field] : Fields(*event)) {
        // The AccessLevel bit is added to the WriteMask first, keeping the bits already there, and
        // then the level itself is opened to 0x0F.
        field->set_WriteMask(field->get_WriteMask() | NodeAttributesMask_AccessLevel);
        field->set_AccessLevel(0x0F);
    }
    // Initialize takes away only the CurrentWrite bit 0x02: 0x0F becomes 0x0D, and the read and
    // history bits stay. This holds for the optional LocalTime as well.
    event->Initialize(source, 500);
    for (const auto& [name, field] : Fields(*event))
        EXPECT_EQ(field->get_AccessLevel(), 0x0D) << name;
    EXPECT_EQ(GeneratesEventCount(*source, BaseEventTypeId), 1);
}

TEST_F(BaseEventTest, AMissingFieldStopsInitializeAtItsStepWithTheStepsBeforeDone) {
    // The adders capture this local pointer by reference, so it has to outlive the vector that
    // holds them.
    const auto type = CBaseEventType::Instance(ns);
    using Adder = std::function<void(const std::shared_ptr<CBaseEvent>&)>;
    // The adders stand in the same order as the list from Fields, so one index names the same
    // field in both. The checks by number further down rest on that order too.
    const std::vector<std::pair<const char*, Adder>> adders = {
        {"EventId", [&](const auto& e) { type->AddEventId(ns, e, nullptr, true); }},
        {"EventType", [&](const auto& e) { type->AddEventType(ns, e, nullptr, true); }},
        {"SourceNode", [&](const auto& e) { type->AddSourceNode(ns, e, nullptr, true); }},
        {"SourceName", [&](const auto& e) { type->AddSourceName(ns, e, nullptr, true); }},
        {"Time", [&](const auto& e) { type->AddTime(ns, e, nullptr, true); }},
        {"ReceiveTime", [&](const auto& e) { type->AddReceiveTime(ns, e, nullptr, true); }},
        {"LocalTime", [&](const auto& e) { type->AddLocalTime(ns, e, nullptr, true); }},
        {"Message", [&](const auto& e) { type->AddMessage(ns, e, nullptr, true); }},
        {"Severity", [&](const auto& e) { type->AddSeverity(ns, e, nullptr, true); }},
    };
    uint32_t id = 21200;
    for (size_t missing = 0; missing < adders.size(); ++missing) {
        const std::string name = adders[missing].first;
        SCOPED_TRACE(name);
        // The event is made without the type's children and gets the fields the adders give it,
        // eight of nine. The counter is raised first, so each partial event has its own NodeId,
        // starting at 21201.
        const auto event = (new CBaseEvent(*EventRecord(++id, L"Partial")))->SharedFromThisAs<CBaseEvent>();
        for (size_t i = 0; i < adders.size(); ++i)
            if (i != missing)
                adders[i].second(event);
        // The entry of the field left out is an empty pointer here. The others are opened to 0x03,
        // read and write, so that a cleared write bit marks the steps Initialize reached.
        for (const auto& [field, child] : Fields(*event))
            if (child) {
                child->set_WriteMask(child->get_WriteMask() | NodeAttributesMask_AccessLevel);
                child->set_AccessLevel(0x03);
            }
        const size_t linesBefore = trace->lines().size();
        // Each round has its own source object. Its reference count starts at zero, so a tie made
        // in one round cannot be mistaken for one of the next.
        const auto boiler = Object(6000 + static_cast<uint32_t>(missing), L"Boiler");

        // At position 6 the outcome is success, so the checks for a stopped Initialize below are
        // skipped with continue.
        if (name == "LocalTime") {
            // Optional: Initialize goes through.
            event->Initialize(boiler, 500);
            EXPECT_EQ(event->GetSeverityValue(), 500);
            EXPECT_EQ(GeneratesEventCount(*boiler, BaseEventTypeId), 1);
            continue;
        }
        // The error reaches the caller as an exception carrying the status code, and the trace
        // line below holds the same code in hex together with the field's name.
        EXPECT_EQ(CodeOf([&] { event->Initialize(boiler, 500); }), BadDataUnavailable);
        EXPECT_TRUE(TraceHas(trace, linesBefore,
                             L"(0x809e0000), CBaseEvent missing " + std::wstring(name.begin(), name.end())));

        // The fields checked before the missing one are read-only, the
        // ones after it untouched.
        const auto fields = Fields(*event);
        // With SourceName missing, position 3, the fields EventId, EventType and SourceNode read
        // 0x01 while Time and those after it still read 0x03. Each field is thus locked in its own
        // step, not all of them in a pass at the end.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].second) {
                EXPECT_EQ(fields[i].second->get_AccessLevel(), i < missing ? 0x01 : 0x03) << fields[i].first;
            }
        }
        // EventType sits at position 1, so from position 2 on its step has run and its value must
        // be there, although Initialize failed later.
        if (missing > 1) {
            EXPECT_EQ(event->GetEventTypeValue(), CNodeId(0, BaseEventTypeId));
        }
        // The source is tied in the SourceNode step. A missing SourceName, position 3, therefore
        // leaves an event that already knows its source.
        if (missing > 2) {
            EXPECT_EQ(event->GetSourceObject(), boiler);
            EXPECT_EQ(event->GetSourceNodeValue(), boiler->get_NodeId());
        }
        // Time is at position 4. The clock is not moved in this test, so the stamp is the starting
        // time.
        if (missing > 4) {
            EXPECT_EQ(DateTimeToTicks(event->GetTimeValue()), utils::test::ManualClock::at_ms(0));
        }
        // Message is at position 7: if Initialize stops earlier, the field is still empty. With
        // only Severity missing, position 8, the browse name is already in it. At 7 itself there
        // is no field to read.
        if (missing < 7) {
            EXPECT_EQ(event->GetMessageValue(), CLocalizedText());
        } else if (missing == 8) {
            EXPECT_EQ(event->GetMessageValue(), LocalText(L"", L"Partial"));
        }
        // The reference is added only after the last field check: even with Severity missing, the
        // final step, the source has none.
        EXPECT_EQ(GeneratesEventCount(*boiler, BaseEventTypeId), 0);
    }
}

TEST_F(BaseEventTest, AGetterOfAMissingOrMistypedFieldRaisesAndASetterOfAMissingOneOnlyTraces) {
    const auto event = Event();
    // The member pointers let one loop swap a single field of the event and then run the getter
    // and the writer belonging to it. For EventId the writer is NewEventId, which makes its own
    // value.
    const struct {
        const char* name;
        std::shared_ptr<CBaseVariable> CBaseEvent::*field;
        std::function<void(CBaseEvent&)> get, set;
    } rows[] = {
        {"EventId", &CBaseEvent::m_EventId, [](CBaseEvent& e) { e.GetEventIdValue(); },
         [](CBaseEvent& e) { e.NewEventId(); }},
        {"EventType", &CBaseEvent::m_EventType, [](CBaseEvent& e) { e.GetEventTypeValue(); },
         [](CBaseEvent& e) { e.SetEventTypeValue(CNodeId(0, 1)); }},
        {"SourceNode", &CBaseEvent::m_SourceNode, [](CBaseEvent& e) { e.GetSourceNodeValue(); },
         [](CBaseEvent& e) { e.SetSourceNodeValue(CNodeId(0, 1)); }},
        {"SourceName", &CBaseEvent::m_SourceName, [](CBaseEvent& e) { e.GetSourceNameValue(); },
         [](CBaseEvent& e) { e.SetSourceNameValue(L"x"); }},
        {"Time", &CBaseEvent::m_Time, [](CBaseEvent& e) { e.GetTimeValue(); },
         [](CBaseEvent& e) { e.SetTimeValue(DateTimeFromTicks(1)); }},
        {"ReceiveTime", &CBaseEvent::m_ReceiveTime, [](CBaseEvent& e) { e.GetReceiveTimeValue(); },
         [](CBaseEvent& e) { e.SetReceiveTimeValue(DateTimeFromTicks(1)); }},
        {"LocalTime", &CBaseEvent::m_LocalTime, [](CBaseEvent& e) { e.GetLocalTimeValue(); },
         [](CBaseEvent& e) { e.SetLocalTimeValue(CTimeZoneDataType()); }},
        {"Message", &CBaseEvent::m_Message, [](CBaseEvent& e) { e.GetMessageValue(); },
         [](CBaseEvent& e) { e.SetMessageValue(LocalText(L"en", L"x")); }},
        {"Severity", &CBaseEvent::m_Severity, [](CBaseEvent& e) { e.GetSeverityValue(); },
         [](CBaseEvent& e) { e.SetSeverityValue(7, false); }},
    };
    // A field of a type no event field has.
    auto record = std::make_unique<CAddVariable>(CNodeId(0, 21000), CNodeId(0, 46), 0, 21900, 0, L"Odd", L"", L"", L"",
                                                 L"", 0, 3, -1.0, false);
    // A variable of Double fits the common base type of the field pointers, so it can stand in any
    // of them, and yet matches none of the value types the accessors expect.
    const auto odd = (new CSimpleVariable<double>(*record))->SharedFromThisAs<CBaseVariable>();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The pointer is kept and put back at the end of the pass. Otherwise the following rows
        // would run on an event that still lacks this field.
        const auto kept = (*event).*row.field;

        (*event).*row.field = odd;
        // A wrong type raises on reading and on writing alike. Only a missing field, tried next,
        // separates the two.
        EXPECT_THROW(row.get(*event), CInvalidTypeException);
        EXPECT_THROW(row.set(*event), CInvalidTypeException);

        (*event).*row.field = nullptr;
        size_t linesBefore = trace->lines().size();
        // A getter has no value to hand back, so it must raise. The setter below leaves a trace
        // line and returns, which lets a caller write a field the event does not have.
        EXPECT_EQ(CodeOf([&] { row.get(*event); }), BadArgumentsMissing);
        EXPECT_TRUE(TraceHas(trace, linesBefore, L"_getValue: empty variable ptr."));
        // The mark is set again so that the line left by the getter is not in the stretch searched
        // for the setter's line.
        linesBefore = trace->lines().size();
        EXPECT_NO_THROW(row.set(*event));
        EXPECT_TRUE(TraceHas(trace, linesBefore, L"_setValue: empty variable ptr."));

        (*event).*row.field = kept;
    }
}

// LocalTime keeps the offset and the daylight-saving flag written into it,
// read back by its getter and by a client's read of the field, also after
// Initialize made the field read-only.
TEST_F(BaseEventTest, ALocalTimeWrittenIsReadBackWithItsOffsetAndDaylightFlag) {
    const auto event = Event();
    // LocalTime is optional, and the client's read below goes straight through this pointer, so
    // the test stops here if the type did not add the field.
    ASSERT_TRUE(event->m_LocalTime);
    event->Initialize(source, 500);
    // Offsets of both signs and zero are paired with both flags. The row with offset 0 and the
    // flag set shows that the flag is stored by itself and not derived from the offset.
    const struct {
        int16_t offset;
        bool daylight;
    } rows[] = {{-300, true}, {120, false}, {0, true}, {-720, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        CTimeZoneDataType written;
        written.Offset = row.offset;
        written.DaylightSavingInOffset = row.daylight;
        event->SetLocalTimeValue(written);
        const CTimeZoneDataType read = event->GetLocalTimeValue();
        EXPECT_EQ(read.Offset, row.offset);
        EXPECT_EQ(read.DaylightSavingInOffset, row.daylight);

        CDataValue value;
        // Attribute 13 is the Value. Read this way, the structure comes wrapped in an
        // ExtensionObject, as a client would get it, and not unpacked as the getter gives it.
        event->m_LocalTime->ReadAttribute(13, 0, value);
        ASSERT_EQ(value.Value.GetBuiltInType(), BuiltInType_ExtensionObject);
        const auto body =
            std::dynamic_pointer_cast<const CTimeZoneDataType>(value.Value.GetExtensionObject().GetEncodeable());
        // The cast gives an empty pointer if the object holds another type, so the members below
        // are read only after this check.
        ASSERT_TRUE(body);
        EXPECT_EQ(body->Offset, row.offset);
        EXPECT_EQ(body->DaylightSavingInOffset, row.daylight);
    }
}

TEST_F(BaseEventTest, ASelectClauseNamesTheConditionIdOrAFieldByItsNameAlone) {
    const auto event = Event(21000, L"Overheat");
    event->Initialize(source, 700);
    CVariant severity;
    severity.SetUInt16(700);
    CVariant eventNodeId;
    eventNodeId.SetNodeId(CNodeId(0, 21000));
    CVariant handedIn;
    // This value marks an untouched result. It is an Int32, while the fields read below hold other
    // types, so Same tells "nothing written" apart from any real answer.
    handedIn.SetInt32(-5);

    // The range is optional and empty by default. Of the attribute ids passed in, 1 is the NodeId
    // and 13 the Value.
    const auto clause = [](uint32_t typeId, std::vector<CQualifiedName> path, uint32_t attributeId,
                           const wchar_t* range = L"") {
        CSimpleAttributeOperand operand;
        operand.TypeDefinitionId = CNodeId(0, typeId);
        for (const CQualifiedName& name : path)
            operand.BrowsePath.push_back(name);
        operand.AttributeId = attributeId;
        operand.IndexRange = range;
        return operand;
    };
    // The ConditionId form is the type 2782 with an empty path, attribute 1 and no range, and it
    // gives the event's own NodeId 21000, even for an event that is no condition. Changing any one
    // of the three others tried here gives nothing. For fields the namespace of the name is
    // ignored, and the path must have exactly one element.
    const struct {
        const char* name;
        CSimpleAttributeOperand clause;
        CVariant expected;
    } rows[] = {
        {"ConditionId", clause(2782, {}, 1), eventNodeId},
        {"ConditionId form asking for the Value", clause(2782, {}, 13), handedIn},
        {"ConditionId form of another type", clause(BaseEventTypeId, {}, 1), handedIn},
        {"ConditionId form with an index range", clause(2782, {}, 1, L"0"), handedIn},
        {"a field", clause(BaseEventTypeId, {CQualifiedName(0, L"Severity")}, 13), severity},
        {"a field named in another namespace", clause(BaseEventTypeId, {CQualifiedName(7, L"Severity")}, 13), severity},
        {"a field no event has", clause(BaseEventTypeId, {CQualifiedName(0, L"Pressure")}, 13), handedIn},
        {"a path beyond a field",
         clause(BaseEventTypeId, {CQualifiedName(0, L"Severity"), CQualifiedName(0, L"X")}, 13), handedIn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The marker is put back for each row, since the call writes into the variable it is given
        // and leaves it alone when it has no answer.
        CVariant value = handedIn;
        event->GetFieldValue(row.clause, value);
        EXPECT_TRUE(Same(value, row.expected));
    }

    // Another attribute of the field: its own NodeId.
    CVariant value;
    // The attribute is honoured for fields too: with id 1 the answer is the NodeId of the Severity
    // variable, not that of the event.
    event->GetFieldValue(clause(BaseEventTypeId, {CQualifiedName(0, L"Severity")}, 1), value);
    EXPECT_EQ(value.GetNodeId(), event->m_Severity->get_NodeId());

    // A read that is not Good gives nothing.
    event->m_Severity->SetValue(severity, Uncertain);
    value = handedIn;
    event->GetFieldValue(clause(BaseEventTypeId, {CQualifiedName(0, L"Severity")}, 13), value);
    EXPECT_TRUE(Same(value, handedIn));
}

TEST_F(BaseEventTest, AWhereClauseOnSeverityDecidesAndEachSelectClauseGivesOneValue) {
    const auto event = Event(21000, L"Overheat");
    event->Initialize(source, 1);
    CEventFilter filter;
    // The literal has the same type, UInt16, as the Severity field, and the comparison is strict:
    // 501 passes and 500 does not.
    filter.WhereClause = Filter({Element(FilterOperator_GreaterThan, {Field(L"Severity"), Literal(UInt16(500))})});
    for (const wchar_t* name : {L"Severity", L"SourceName", L"Message"})
        filter.SelectClauses.push_back(*SelectClause(name));

    const struct {
        uint16_t severity;
        bool passes;
    } rows[] = {{501, true}, {1000, true}, {500, false}, {100, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.severity);
        // The severity is set without a report, since ApplyFilter is called directly and no
        // observer takes part.
        event->SetSeverityValue(row.severity, false);
        CEventFieldList fields;
        EXPECT_EQ(event->ApplyFilter(ns, filter, fields, false), row.passes);
        if (!row.passes)
            continue;
        // One value comes back for each select clause, in the order the clauses were added. The
        // size is asserted before the values are read by position.
        ASSERT_EQ(fields.EventFields.size(), 3u);
        EXPECT_EQ(fields.EventFields[0].GetUInt16(), row.severity);
        EXPECT_EQ(fields.EventFields[1].GetString(), L"Boiler");
        EXPECT_EQ(fields.EventFields[2].GetLocalizedText(), LocalText(L"", L"Overheat"));
    }
    // Skipping the where clause lets a low severity through.
    CEventFieldList fields;
    // The event still has severity 100 from the last row, which the where clause refused a moment
    // ago. With true as the last argument it passes and the select clauses still give their three
    // values.
    EXPECT_TRUE(event->ApplyFilter(ns, filter, fields, true));
    EXPECT_EQ(fields.EventFields.size(), 3u);
}

TEST_F(BaseEventTest, TheObserversRunWithoutTheEventsLock) {
    const auto event = Event();
    event->Initialize(source, 500);
    bool readInTime = false;
    // The hook reads the event from a second thread while ReportEvent is still under way. If the
    // lock were held during the call, the reader would wait for the report and the report for the
    // reader.
    recorder->hook = [&](CBaseEvent& reported) {
        // The reader keeps the event alive however long it has to wait.
        auto held = reported.SharedFromThisAs<CBaseEvent>();
        // The promise is shared with the thread, so it is still there for the reader to fill if
        // the hook has given up waiting and returned.
        auto done = std::make_shared<std::promise<uint16_t>>();
        std::future<uint16_t> severity = done->get_future();
        // The thread is detached because joining it would hang the test in just the case it looks
        // for.
        std::thread([held, done] { done->set_value(held->GetSeverityValue()); }).detach();
        // The value is fetched only once the future is ready, so get cannot block. A timeout gives
        // false and the test fails instead of standing still.
        readInTime = severity.wait_for(utils::test::kPatience) == std::future_status::ready && severity.get() == 500;
    };
    event->ReportEvent();
    // The hook refers to a local variable of this test, so it is removed before that variable goes
    // away.
    recorder->hook = nullptr;
    EXPECT_TRUE(readInTime);
    EXPECT_EQ(recorder->events().size(), 1u);
}

}  // namespace
}  // namespace Opc::Ua::test
