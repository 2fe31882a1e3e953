// The condition runtime on conditions made through their types: the state
// after Initialize and its checks, Enable and Disable through their methods
// and the Executable flags, AddComment with its EventId check and the
// commenting user, severity and quality with the retain flag deciding
// whether a change is reported, the condition class, and the condition
// variables' SourceTimestamp.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/uasdk/model/instances/EventTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/model/generated/events/BaseConditionClassType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/generated/events/DialogConditionType.h"
#include "uasdk/model/generated/types/StateVariableType.h"
#include "uasdk/model/generated/types/TwoStateVariableType.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/SessionSec.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

constexpr uint32_t Good = 0;
constexpr uint32_t BadNotImplemented = 0x80400000;
constexpr uint32_t BadInvalidArgument = 0x80AB0000;
constexpr uint32_t BadInvalidState = 0x80AF0000;

// A session whose identity the test decides.
class TestSession : public Sdk::Server::ISessionSec {
public:
    // The identity is fixed when the session is made, so a test wanting another user makes another
    // session.
    explicit TestSession(Sdk::Server::SessionIdentity identity) : m_identity(std::move(identity)) {}
    Sdk::Server::SessionIdentity GetUserIdentity() override { return m_identity; }

private:
    Sdk::Server::SessionIdentity m_identity;
};

class ConditionTest : public EventsTest {
protected:
    // The type instances outlast a single test unless they are released, and one test below
    // expects that BaseConditionClassType has not been made yet. Derived types go before their
    // bases: the dialog type before ConditionType, and TwoStateVariableType before
    // StateVariableType.
    ~ConditionTest() override {
        CDialogConditionType::ReleaseInstance(ns);
        CConditionType::ReleaseInstance(ns);
        CBaseConditionClassType::ReleaseInstance(ns);
        CConditionVariableType::ReleaseInstance(ns);
        CTwoStateVariableType::ReleaseInstance(ns);
        CStateVariableType::ReleaseInstance(ns);
    }

    // Made through its type and initialised on the fixture's source.
    std::shared_ptr<CCondition> Condition(uint32_t id = 22000, const wchar_t* name = L"HighLevel") {
        std::shared_ptr<CCondition> condition = CConditionType::CreateInstance(*EventRecord(id, name), ns, false);
        EXPECT_TRUE(condition);
        // No condition class is given. The class fields then follow the fallback rule that the
        // test of the empty condition class pins down.
        condition->Initialize(source, 500, nullptr);
        return condition;
    }

    CCallMethodResult AddComment(const std::shared_ptr<CCondition>& condition, const CByteString& eventId,
                                 const CLocalizedText& comment) {
        // The comment goes through the method node as a client's call would, with the EventId as
        // argument 0 and the text as argument 1. Refusals therefore come back as status codes in
        // the result.
        return Call(condition, condition->get_AddComment(), {ByteStringValue(eventId), TextValue(comment)});
    }

    static std::wstring ClientUserIdOf(CCondition& condition) {
        return GetVariableValue<std::wstring>(condition.get_ClientUserId());
    }
    static int64_t SourceTimestampOf(const std::shared_ptr<CConditionVariable>& variable) {
        // Ticks are returned so that the value can be compared directly with the times of the
        // manual clock.
        return DateTimeToTicks(GetVariableValue<DateTime>(variable->get_SourceTimestamp()));
    }
};

TEST_F(ConditionTest, AFreshConditionIsEnabledUnretainedGoodAndOnlyDisableExecutes) {
    // The clock is moved before the condition is made, so that a timestamp of 250 ms can only come
    // from the set-up itself.
    clock.advance_ms(250);
    const auto condition = Condition(22000, L"HighLevel");
    EXPECT_TRUE(condition->GetEnabledStateValue());
    EXPECT_TRUE(condition->IsReportable());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(condition->get_EnabledState()), CLocalizedText(L"en", L"Enabled"));
    EXPECT_FALSE(condition->GetRetainValue());
    EXPECT_EQ(condition->GetQualityValue(), Good);
    // The first severity is not a change: Severity is 500 while LastSeverity stays 0.
    EXPECT_EQ(condition->GetLastSeverityValue(), 0);
    EXPECT_EQ(condition->GetSeverityValue(), 500);
    EXPECT_EQ(CommentOf(*condition), CLocalizedText());
    EXPECT_EQ(ClientUserIdOf(*condition), L"");
    // A null BranchId marks the condition itself, as opposed to one of its branches.
    EXPECT_TRUE(GetVariableValue<CNodeId>(condition->get_BranchId()).IsNull());
    EXPECT_EQ(GetVariableValue<std::wstring>(condition->get_ConditionName()), L"HighLevel");
    // The two flags mirror the enabled state. Only the method that would change it can be called.
    EXPECT_FALSE(condition->get_Enable()->get_Executable());
    EXPECT_TRUE(condition->get_Disable()->get_Executable());
    // These three variables each carry their own SourceTimestamp. It is stamped during Initialize
    // and made read-only for clients, which the cleared write bit 0x02 shows.
    for (const auto& variable : {condition->get_Quality(), condition->get_LastSeverity(), condition->get_Comment()}) {
        SCOPED_TRACE(variable->get_BrowseName().GetName());
        EXPECT_EQ(SourceTimestampOf(variable), utils::test::ManualClock::at_ms(250));
        EXPECT_EQ(variable->get_SourceTimestamp()->get_AccessLevel() & 0x02, 0);
    }
    EXPECT_EQ(*condition->TextEnabled(), CLocalizedText(L"en", L"Enabled"));
    // This compares the pointers, not the texts: a second condition with another id hands out the
    // very same object.
    EXPECT_EQ(condition->TextEnabled(), Condition(23101)->TextEnabled()) << "one text for the process";
    EXPECT_EQ(*condition->TextDisabled(), CLocalizedText(L"en", L"Disabled"));
    // Nothing was reported while it was set up.
    EXPECT_TRUE(recorder->events().empty());
}

TEST_F(ConditionTest, InitializeNamesTheFirstMissingChildInItsOrder) {
    using Clear = std::function<void(CCondition&)>;
    // The list has the order in which Initialize looks for the children, and the names are the
    // words of its trace line, which is why the methods carry the suffix "method".
    const std::vector<std::pair<const char*, Clear>> children = {
        {"ConditionClassId", [](CCondition& c) { c.m_ConditionClassId.reset(); }},
        {"ConditionClassName", [](CCondition& c) { c.m_ConditionClassName.reset(); }},
        {"ConditionName", [](CCondition& c) { c.m_ConditionName.reset(); }},
        {"BranchId", [](CCondition& c) { c.m_BranchId.reset(); }},
        {"Retain", [](CCondition& c) { c.m_Retain.reset(); }},
        {"EnabledState", [](CCondition& c) { c.m_EnabledState.reset(); }},
        {"Enable method", [](CCondition& c) { c.m_Enable.reset(); }},
        {"Disable method", [](CCondition& c) { c.m_Disable.reset(); }},
        {"Quality", [](CCondition& c) { c.m_Quality.reset(); }},
        {"LastSeverity", [](CCondition& c) { c.m_LastSeverity.reset(); }},
        {"Comment", [](CCondition& c) { c.m_Comment.reset(); }},
        {"ClientUserId", [](CCondition& c) { c.m_ClientUserId.reset(); }},
        {"AddComment method", [](CCondition& c) { c.m_AddComment.reset(); }},
    };
    uint32_t id = 22100;
    // Going through all positions proves the whole order. At position 4, for example, Retain and
    // the eight children after it are gone, and the trace must name Retain.
    for (size_t missing = 0; missing < children.size(); ++missing) {
        const std::string name = children[missing].first;
        SCOPED_TRACE(name);
        std::shared_ptr<CCondition> condition =
            CConditionType::CreateInstance(*EventRecord(++id, L"Partial"), ns, false);
        ASSERT_TRUE(condition);
        // Every later child is missing too: the first one is named.
        for (size_t i = missing; i < children.size(); ++i)
            children[i].second(*condition);
        // Only lines written from here on are searched, since the earlier rounds left similar
        // ones.
        const size_t linesBefore = trace->lines().size();
        EXPECT_EQ(CodeOf([&] { condition->Initialize(source, 500, nullptr); }), BadDataUnavailable);
        EXPECT_TRUE(TraceHas(trace, linesBefore, L"CCondition missing " + std::wstring(name.begin(), name.end())));
    }
    // The event's own checks come first.
    std::shared_ptr<CCondition> condition = CConditionType::CreateInstance(*EventRecord(++id, L"Partial"), ns, false);
    // Severity is the last field the event checks and ConditionClassId the first child the
    // condition checks. With both gone the event's message appears, so all the event's steps come
    // before the condition's.
    condition->m_Severity.reset();
    condition->m_ConditionClassId.reset();
    const size_t linesBefore = trace->lines().size();
    EXPECT_EQ(CodeOf([&] { condition->Initialize(source, 500, nullptr); }), BadDataUnavailable);
    EXPECT_TRUE(TraceHas(trace, linesBefore, L"CBaseEvent missing Severity"));
}

TEST_F(ConditionTest, DisableAndEnableThroughTheirMethodsFlipTheStateAndTheExecutableFlags) {
    const auto condition = Condition();
    // Retain is switched on so that Disable has something to clear. On a fresh condition it is
    // false anyway.
    condition->SetRetainValue(true);

    // One call changes four things together: the state, its text, Retain and the Executable flags.
    // The checks below must hold as a set, since clients may read any of them.
    EXPECT_EQ(Call(condition, condition->get_Disable()).StatusCode, Good);
    EXPECT_FALSE(condition->GetEnabledStateValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(condition->get_EnabledState()), CLocalizedText(L"en", L"Disabled"));
    EXPECT_FALSE(condition->GetRetainValue());
    EXPECT_TRUE(condition->get_Enable()->get_Executable());
    EXPECT_FALSE(condition->get_Disable()->get_Executable());

    // The method node refuses the second Disable before the condition sees it.
    EXPECT_EQ(Call(condition, condition->get_Disable()).StatusCode, BadInvalidState);
    EXPECT_FALSE(condition->GetEnabledStateValue());

    EXPECT_EQ(Call(condition, condition->get_Enable()).StatusCode, Good);
    EXPECT_TRUE(condition->GetEnabledStateValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(condition->get_EnabledState()), CLocalizedText(L"en", L"Enabled"));
    // Disable dropped Retain and Enable does not remember it, so whoever enables a condition has
    // to set Retain again if it still matters.
    EXPECT_FALSE(condition->GetRetainValue()) << "enabling does not retain again";
    EXPECT_FALSE(condition->get_Enable()->get_Executable());
    EXPECT_TRUE(condition->get_Disable()->get_Executable());
    EXPECT_EQ(Call(condition, condition->get_Enable()).StatusCode, BadInvalidState);

    // Neither method reports, although the condition was retained when Disable was called.
    EXPECT_TRUE(recorder->events().empty());

    // Taking the state variable away shows that a later change raises instead of leaving the state
    // half written in silence.
    condition->m_EnabledState.reset();
    ExpectRaised([&] { condition->SetEnabledState(true, true); }, BadDataUnavailable,
                 L"CCondition missing EnabledState");
}

TEST_F(ConditionTest, AddCommentChecksTheEventIdStoresTheTextAndReports) {
    const auto condition = Condition();
    ExpectReportsWithoutTheLock(*condition);
    // With false the comment is stored without a report, so the single report counted below
    // belongs to the AddComment call.
    condition->SetComment(CLocalizedText(L"en", L"earlier"), false);

    // The current EventId with an empty comment clears the comment.
    CCallMethodResult result = AddComment(condition, condition->GetEventIdValue(), CLocalizedText());
    EXPECT_EQ(result.StatusCode, Good);
    EXPECT_EQ(CommentOf(*condition), CLocalizedText());
    ASSERT_EQ(recorder->events().size(), 1u);
    // The EventId passed in was read before the call. The report then made a new one, so a client
    // has to use the EventId of the latest report for its next comment.
    EXPECT_EQ(recorder->events()[0].eventId, condition->GetEventIdValue()) << "reported with a fresh EventId";

    // A locale without a text is no comment either.
    condition->SetComment(CLocalizedText(L"en", L"earlier"), false);
    // The stored comment ends up wholly empty. The locale "de" is dropped too, unlike in an
    // event's Message, where a locale alone is kept.
    result = AddComment(condition, condition->GetEventIdValue(), CLocalizedText(L"de", L""));
    EXPECT_EQ(result.StatusCode, Good);
    EXPECT_EQ(CommentOf(*condition), CLocalizedText());

    result = AddComment(condition, condition->GetEventIdValue(), CLocalizedText(L"en", L"checked on site"));
    EXPECT_EQ(CommentOf(*condition), CLocalizedText(L"en", L"checked on site"));
    // Each of the three accepted calls has reported once, including the two that only cleared the
    // comment.
    ASSERT_EQ(recorder->events().size(), 3u);

    // An EventId of an earlier report: refused for argument 0, nothing changed.
    const CByteString stale = recorder->events()[0].eventId;
    // The current EventId is noted so that the check after the refused call can show that no
    // report renewed it.
    const CByteString current = condition->GetEventIdValue();
    result = AddComment(condition, stale, CLocalizedText(L"en", L"late"));
    EXPECT_EQ(result.StatusCode, BadInvalidArgument);
    // There is one result per argument. The size is asserted first, because the two entries are
    // then read by position to show that only the EventId is blamed.
    ASSERT_EQ(result.InputArgumentResults.size(), 2u);
    EXPECT_EQ(result.InputArgumentResults[0].GetCode(), BadInvalidArgument);
    EXPECT_EQ(result.InputArgumentResults[1].GetCode(), Good);
    EXPECT_EQ(CommentOf(*condition), CLocalizedText(L"en", L"checked on site"));
    EXPECT_EQ(condition->GetEventIdValue(), current);
    EXPECT_EQ(recorder->events().size(), 3u);

    // A stored EventId that is no ByteString cannot be compared.
    CAddVariable record(CNodeId(), CNodeId(), 0, 22900, 0, L"EventId", L"", L"", L"", L"", 0, 1, -1.0, false);
    // An untyped variable is used because a text has to be stored where the condition expects a
    // ByteString.
    auto untyped = (new CVariable(record))->SharedFromThisAs<CVariable>();
    SetVariableValue(untyped, TextValue(CLocalizedText(L"", L"no bytes")));
    condition->m_EventId = untyped;
    // The handler is called directly and not through the method node, so the exception itself
    // reaches the test. The checks below show that the comparison comes before anything is stored
    // or reported.
    EXPECT_THROW(condition->OnAddCommentCall(current, CLocalizedText(L"en", L"x")), CInvalidTypeException);
    EXPECT_EQ(CommentOf(*condition), CLocalizedText(L"en", L"checked on site"));
    EXPECT_EQ(recorder->events().size(), 3u);
}

TEST_F(ConditionTest, TheCommentsUserIsTheSessionsNamedUserOnly) {
    const auto condition = Condition();
    using Identity = Sdk::Server::SessionIdentity;
    // The first member of the identity is its kind and the second the name. A name is taken only
    // if the kind is "UserName" and the name is neither empty nor "Anonymous", which leaves "op"
    // in the third row as the only one stored.
    const struct {
        const char* what;
        std::shared_ptr<Identity> identity;  // empty: outside any session
        std::wstring expected;
    } rows[] = {
        {"outside a session", nullptr, L""},
        {"anonymous", std::make_shared<Identity>(Identity{L"Anonymous", L"Anonymous"}), L""},
        {"user op", std::make_shared<Identity>(Identity{L"UserName", L"op"}), L"op"},
        {"a user named Anonymous", std::make_shared<Identity>(Identity{L"UserName", L"Anonymous"}), L""},
        {"a user without a name", std::make_shared<Identity>(Identity{L"UserName", L""}), L""},
        {"another identity kind", std::make_shared<Identity>(Identity{L"", L"op"}), L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // What the row before left must go.
        condition->SetClientUserId(L"before");
        // The pointer stays empty for the first row, and the scope below is then opened with no
        // session at all.
        std::shared_ptr<Sdk::Server::ISessionSec> session;
        if (row.identity)
            session = std::make_shared<TestSession>(*row.identity);
        // The scope lasts until the end of the pass, so the call below runs under this row's
        // identity and the next row starts without it.
        Sdk::Server::CSessionSecScope current(session);
        // The identity does not decide whether a comment is accepted: the call is Good in each
        // row, and only the stored user differs. An unnamed user clears the field instead of
        // leaving "before" in it.
        EXPECT_EQ(AddComment(condition, condition->GetEventIdValue(), CLocalizedText(L"en", L"seen")).StatusCode, Good);
        EXPECT_EQ(ClientUserIdOf(*condition), row.expected);
    }
}

TEST_F(ConditionTest, ANewSeverityOfARetainedConditionKeepsTheOldOneAndReportsOnce) {
    const auto condition = Condition();
    ExpectReportsWithoutTheLock(*condition);

    // 500 is the severity given to Initialize, so this call asks for no change even though it asks
    // for a report.
    condition->SetSeverityValue(500, true);
    EXPECT_EQ(condition->GetLastSeverityValue(), 0) << "the same severity changes nothing";
    EXPECT_TRUE(recorder->events().empty());

    // The argument true is not enough for a report. Without Retain the new value goes into
    // Severity, LastSeverity is left at 0 and nothing is sent.
    condition->SetSeverityValue(700, true);
    EXPECT_EQ(condition->GetSeverityValue(), 700);
    EXPECT_EQ(condition->GetLastSeverityValue(), 0) << "not retained: only Severity is written";
    EXPECT_TRUE(recorder->events().empty());

    condition->SetRetainValue(true);
    clock.advance_ms(100);
    // The step is from 700 to 900, so LastSeverity takes 700 and its timestamp moves to the 100 ms
    // of the clock.
    condition->SetSeverityValue(900, true);
    EXPECT_EQ(condition->GetSeverityValue(), 900);
    EXPECT_EQ(condition->GetLastSeverityValue(), 700);
    EXPECT_EQ(SourceTimestampOf(condition->get_LastSeverity()), utils::test::ManualClock::at_ms(100));
    ASSERT_EQ(recorder->events().size(), 1u);

    // Clamped before the comparison: 1001 is the 1000 it already has.
    condition->SetSeverityValue(1000, false);
    // After the clamp, 1001 equals the stored 1000 and the call ends without effect. LastSeverity
    // still reads 700 and not 900, because the write with false before it changed Severity alone.
    condition->SetSeverityValue(1001, true);
    EXPECT_EQ(recorder->events().size(), 1u);
    EXPECT_EQ(condition->GetLastSeverityValue(), 700);

    // Disabled, it is never reported.
    condition->Disable();
    // Disable has cleared Retain, so it is set again. That leaves the disabled state as the only
    // thing that can hold back the report.
    condition->SetRetainValue(true);
    condition->SetSeverityValue(100, true);
    // The old value 1000 is kept even while the condition is disabled. Only the report is
    // withheld, and the direct ReportEvent below does not get through either.
    EXPECT_EQ(condition->GetLastSeverityValue(), 1000);
    condition->ReportEvent();
    EXPECT_EQ(recorder->events().size(), 1u);
}

TEST_F(ConditionTest, QualityIsWrittenWithItsTimestampAndReportedOnlyWhileRetained) {
    const auto condition = Condition();
    ExpectReportsWithoutTheLock(*condition);
    clock.advance_ms(40);
    // Retain is still false here. The quality and its timestamp are written all the same, and only
    // the report is left out.
    condition->SetQualityValue(0x40000000, true);
    EXPECT_EQ(condition->GetQualityValue(), 0x40000000u);
    EXPECT_EQ(SourceTimestampOf(condition->get_Quality()), utils::test::ManualClock::at_ms(40));
    EXPECT_TRUE(recorder->events().empty());

    condition->SetRetainValue(true);
    // Now that Retain is set, the same kind of call reports once. The call with false after it
    // writes without reporting, so both the argument and Retain have to agree.
    condition->SetQualityValue(0x80000000, true);
    EXPECT_EQ(recorder->events().size(), 1u);
    condition->SetQualityValue(0, false);
    EXPECT_EQ(recorder->events().size(), 1u);
}

TEST_F(ConditionTest, AnEmptyConditionClassFallsBackToBaseConditionClassTypeOnlyOnceItIsMade) {
    const auto condition = Condition();
    // Two recognisable values are stored first, so that a call which overwrites or empties them
    // would show.
    condition->SetConditionClassId(CNodeId(0, 1234));
    condition->SetConditionClassName(CLocalizedText(L"", L"Mine"));
    // With no class given and the fallback type not yet made, both fields keep what they had. The
    // call looks the type up and does not create it as a side effect.
    condition->SetConditionClass(nullptr);
    EXPECT_EQ(GetVariableValue<CNodeId>(condition->get_ConditionClassId()), CNodeId(0, 1234));
    EXPECT_EQ(GetVariableValue<CLocalizedText>(condition->get_ConditionClassName()), CLocalizedText(L"", L"Mine"));
    EXPECT_FALSE(CBaseConditionClassType::CurrentInstance()) << "read, never made";

    // Instance does make the type, and from here on the same call with null finds it.
    const auto type = CBaseConditionClassType::Instance(ns);
    condition->SetConditionClass(nullptr);
    EXPECT_EQ(GetVariableValue<CNodeId>(condition->get_ConditionClassId()), CNodeId(0, 11163));
    // The class name is taken from the DisplayName of the class node, so the id and the name
    // describe the same node.
    EXPECT_EQ(GetVariableValue<CLocalizedText>(condition->get_ConditionClassName()), type->get_DisplayName());

    // A class given is taken as it is.
    condition->SetConditionClass(source);
    // An ordinary object is accepted as the class: its NodeId is stored without asking what kind
    // of node it is.
    EXPECT_EQ(GetVariableValue<CNodeId>(condition->get_ConditionClassId()), source->get_NodeId());
    // A condition made now gets the fallback already in Initialize, which the fixture calls
    // without a class.
    const auto other = Condition(22001, L"LowLevel");
    EXPECT_EQ(GetVariableValue<CNodeId>(other->get_ConditionClassId()), CNodeId(0, 11163));
}

TEST_F(ConditionTest, AConditionVariableWithoutSourceTimestampKeepsTheValueAndSaysWhatIsMissing) {
    const auto condition = Condition();
    const std::shared_ptr<CConditionVariable> quality = condition->get_Quality();
    // The child is removed after Initialize, which would itself have needed it to stamp and lock
    // the timestamp.
    quality->m_SourceTimestamp.reset();
    CVariant value;
    value.SetUInt32(0x40000000);
    // The value is written first and the missing timestamp is found afterwards, so the caller gets
    // an error although the new value is in place.
    EXPECT_EQ(CodeOf([&] { quality->SetValueAndSourceTimestamp(value); }), BadDataUnavailable);
    EXPECT_EQ(condition->GetQualityValue(), 0x40000000u);
    CDataValue read;
    quality->ReadAttribute(13, TimestampsToReturn_Neither, read);
    // The number 0x40000000 is the content of the variable here, not its status. The read as such
    // is Good.
    EXPECT_EQ(read.StatusCode.GetCode(), Good);
    const size_t linesBefore = trace->lines().size();
    EXPECT_EQ(CodeOf([&] { quality->MakeSourceTimestampReadOnly(); }), BadDataUnavailable);
    EXPECT_TRUE(TraceHas(trace, linesBefore, L"CConditionVariable missing SourceTimestamp"));
}

TEST_F(ConditionTest, ADialogConditionDoesNotTakeAResponse) {
    std::shared_ptr<CDialogCondition> dialog =
        CDialogConditionType::CreateInstance(*EventRecord(22300, L"Question"), ns, false);
    ASSERT_TRUE(dialog);
    // The dialog is initialised by the same steps as a plain condition, so its own Enable and
    // Disable are ready for the calls at the end.
    dialog->Initialize(source, 500, nullptr);
    CVariant response;
    response.SetInt32(1);
    // Respond is the type's method, called on the dialog.
    std::shared_ptr<CMethod> respond = CDialogConditionType::CurrentInstance()->m_Respond;
    // The pointer comes from the type instance, which CreateInstance above has made. The test
    // stops here if the type has no such method, before it is called.
    ASSERT_TRUE(respond);
    // The call reaches the dialog and is answered with a status code, so a client learns that
    // responses are not taken.
    EXPECT_EQ(Call(dialog, respond, {response}).StatusCode, BadNotImplemented);
    // The condition's own methods work on it as on any condition.
    EXPECT_EQ(Call(dialog, dialog->get_Disable()).StatusCode, Good);
    // The earlier refused response leaves the dialog usable: Disable still goes through and
    // changes the state.
    EXPECT_FALSE(dialog->GetEnabledStateValue());
}

}  // namespace
}  // namespace Opc::Ua::test
