// The two-state variables of conditions: their set-up, which makes them and
// their eight children read-only; SetState with and without the state
// texts and transition times; the Boolean read back; and what a bad child
// or Id leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/uasdk/model/instances/InstanceTestSupport.h"
#include "uasdk/nodes/ValueUpdateScope.h"

namespace Opc::Ua::test {
namespace {

using utils::test::ManualClock;

// The whole trace line, compared literally by the tests that count it. A change in the wording,
// the code or the closing line break of the message makes those counts fall to 0, even though the
// exception is still thrown.
const wchar_t* const InvalidTypeLine =
    L"EXCEPTION: The value supplied for the attribute is not of the same type as the attribute's value. "
    L"(0x80740000), Invalid type\n";

using TwoStateVariableTest = StateVariablesTest;

// Of another class than the type makes for a state text: an untyped
// property that holds a number.
std::shared_ptr<CVariable> NumberProperty(const wchar_t* name) {
    // The record puts the property under the reference type i=46, HasProperty, with access level
    // 1. The node made from it is a plain CVariable, so nothing ties its value to a text, and the
    // Int32 7 stored below stays in place until something tries to use it as a state text.
    CAddVariable record(Ns0(5000), Ns0(46), 0, 0, 0, name, L"", L"", L"", L"", 0, 1, -1.0, false);
    auto number = (new CVariable(record))->SharedFromThisAs<CVariable>();
    SetVariableValue<CVariant>(number, Int32(7));
    return number;
}

TEST_F(TwoStateVariableTest, InitializeShowsTheStateAndMakesTheVariableAndItsEightChildrenReadOnly) {
    const auto variable = TwoState(AllChildren, 0xFF);
    // Each child starts from other bits, so that each mask is seen at work.
    const std::vector<AccessLevelRow> children = {
        {"Id", variable->m_Id, 0x03, 0x01},
        {"Name", variable->m_Name, 0x0F, 0x0D},
        {"Number", variable->m_Number, 0xFF, 0x0D},
        {"EffectiveDisplayName", variable->m_EffectiveDisplayName, 0x12, 0x00},
        {"TransitionTime", variable->m_TransitionTime, 0x06, 0x04},
        {"EffectiveTransitionTime", variable->m_EffectiveTransitionTime, 0x0A, 0x08},
        {"TrueState", variable->m_TrueState, 0x83, 0x01},
        {"FalseState", variable->m_FalseState, 0x0E, 0x0C},
    };
    // The third value of each row is set here and the fourth is expected after Initialize. Every
    // pair fits a mask of 0x0D: 0x12 & 0x0D is 0x00, 0x0A & 0x0D is 0x08, 0x83 & 0x0D is 0x01. So
    // bit 0x02, the one that lets a client write, is cleared along with everything from 0x10
    // upwards, while a bit that was not set before is not added.
    SetAccessLevels(children);

    variable->Initialize(false, Text(L"Enabled"), Text(L"Disabled"));

    EXPECT_EQ(variable->get_AccessLevel(), 0x0D);
    ExpectAccessLevels(children);
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"Disabled"));
    // The raw variant is looked at first, because GetBoolean has a meaning here only if Id holds a
    // Boolean. The ASSERT ends the test before a wrong type is read.
    const CVariant id = variable->GetId();
    ASSERT_EQ(id.GetBuiltInType(), BuiltInType_Boolean);
    EXPECT_FALSE(id.GetBoolean());
    EXPECT_FALSE(variable->GetState());
    EXPECT_EQ(TextOf(variable->m_TrueState), Text(L"Enabled"));
    EXPECT_EQ(TextOf(variable->m_FalseState), Text(L"Disabled"));
    EXPECT_EQ(TextOf(variable->m_EffectiveDisplayName), Text(L"Disabled"));
    // The clock stands still unless a test advances it, so both times equal the start value
    // exactly and no tolerance is needed.
    EXPECT_EQ(TicksOf(variable->m_TransitionTime), ManualClock::Start);
    EXPECT_EQ(TicksOf(variable->m_EffectiveTransitionTime), ManualClock::Start);

    // A client can no longer write the value.
    CDataValue write;
    // The value offered has the type the variable already holds, so the refusal below comes from
    // the access level and not from a type mismatch. Attribute 13 is Value.
    write.Value.SetLocalizedText(Text(L"Enabled"));
    EXPECT_EQ(variable->WriteAttribute(13, write), OpcUa_BadNotWritable);
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"Disabled"));
}

TEST_F(TwoStateVariableTest, SetStateShowsTheChildsTextWhereItExistsElseTheArgument) {
    const struct {
        const char* name;
        bool trueState, falseState;
        bool state;
        const wchar_t* shown;
    } rows[] = {
        {"true with TrueState", true, true, true, L"Enabled"},
        {"false with FalseState", true, true, false, L"Disabled"},
        {"true without TrueState", false, true, true, L"X"},
        {"false without FalseState", true, false, false, L"X"},
        {"neither child", false, false, false, L"X"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TwoStateChildren children;
        children.trueState = row.trueState;
        children.falseState = row.falseState;
        const auto variable = TwoState(children);
        // The set-up uses the opposite state, so SetState has to change both the Id and the shown
        // text to pass. In the row "true with TrueState" the variable starts as false with
        // "Disabled" and must end as true with "Enabled". The argument "X" equals neither text,
        // which makes its source plain when it is shown.
        variable->Initialize(!row.state, Text(L"Enabled"), Text(L"Disabled"));
        variable->SetState(Text(L"X"), row.state);
        EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(row.shown));
        EXPECT_EQ(variable->GetState(), row.state);
    }
}

TEST_F(TwoStateVariableTest, SetStateStampsEachTransitionTimeThatExists) {
    const struct {
        bool transitionTime, effectiveTransitionTime;
    } rows[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "TransitionTime " << row.transitionTime << ", EffectiveTransitionTime "
                                        << row.effectiveTransitionTime);
        TwoStateChildren children;
        children.transitionTime = row.transitionTime;
        children.effectiveTransitionTime = row.effectiveTransitionTime;
        const auto variable = TwoState(children);
        variable->Initialize(false, Text(L"Active"), Text(L"Inactive"));
        // The expected time is worked out before the clock moves. After the advance of 250 ms the
        // clock reads exactly this value, so a time left over from Initialize would be 250 ms too
        // early and fail the comparison.
        const int64_t set = utils::now() + 250 * utils::TicksPerMillisecond;
        ManualClock::advance_ms(250);
        variable->SetState(Text(L"Active"), true);
        // The pointers themselves are checked too: SetState must neither create a missing time
        // child nor drop one that exists. The loop below then compares only the times that are
        // there.
        EXPECT_EQ(static_cast<bool>(variable->m_TransitionTime), row.transitionTime);
        EXPECT_EQ(static_cast<bool>(variable->m_EffectiveTransitionTime), row.effectiveTransitionTime);
        for (const auto& time : {variable->m_TransitionTime, variable->m_EffectiveTransitionTime})
            if (time) {
                EXPECT_EQ(TicksOf(time), set);
            }
        EXPECT_TRUE(variable->GetState());
    }
}

TEST_F(TwoStateVariableTest, TheSameStateSetAgainRewritesValueIdAndBothTimes) {
    const auto variable = TwoState(AllChildren);
    variable->Initialize(true, Text(L"Acknowledged"), Text(L"Unacknowledged"));
    // Listening starts after Initialize, so the changes of the set-up are not among those recorded
    // and the list below holds what the one SetState call sends.
    Listening recorder({variable, variable->m_Id, variable->m_TransitionTime, variable->m_EffectiveTransitionTime});
    ManualClock::advance_ms(1000);

    // The state is already true, and still everything is written again. The argument "ignored"
    // must not show up, because the TrueState child exists and holds "Acknowledged".
    variable->SetState(Text(L"ignored"), true);

    // Id inside the variable's update, then the two times.
    EXPECT_EQ(recorder->senders(),
              (std::vector<const CBaseVariable*>{variable->m_Id.get(), variable.get(), variable->m_TransitionTime.get(),
                                                 variable->m_EffectiveTransitionTime.get()}));
    // Each of the four changes concerns the Value attribute, 13, and carries the same source time,
    // 1000 ms after the start. A change stamped with the time of the set-up would fail here.
    for (const auto& change : recorder->changes()) {
        EXPECT_EQ(change.id, 13);
        EXPECT_EQ(change.value.StatusCode.GetCode(), OpcUa_Good);
        EXPECT_EQ(DateTimeToTicks(change.value.SourceTimestamp), ManualClock::at_ms(1000));
    }
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"Acknowledged"));
    EXPECT_TRUE(variable->GetState());
    EXPECT_EQ(TicksOf(variable->m_TransitionTime), ManualClock::at_ms(1000));
    EXPECT_EQ(TicksOf(variable->m_EffectiveTransitionTime), ManualClock::at_ms(1000));
}

TEST_F(TwoStateVariableTest, GetStateAcceptsOnlyAScalarBooleanId) {
    CVariant booleans;
    // An array with the single element true has the same built-in type as the scalar. It shows
    // that checking the built-in type alone is not enough and that GetState must tell an array
    // from a scalar.
    booleans.SetContainer(BuiltInArray<Boolean>{Boolean{true}});
    const struct {
        const char* name;
        CVariant id;
        uint32_t status;
    } rows[] = {
        {"Boolean true", BooleanValue(true), 0},
        {"Int32", Int32(1), OpcUa_BadTypeMismatch},
        {"Boolean array", booleans, OpcUa_BadTypeMismatch},
        {"empty", CVariant(), OpcUa_BadTypeMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto variable = TwoState({});
        variable->Initialize(false, Text(L"Active"), Text(L"Inactive"));
        // Id as any other writer could have left it.
        SetVariableValue<CVariant>(variable->m_Id, row.id);
        bool state = false;
        // A status of 0 stands for a call that did not throw. For the other rows the assignment to
        // state never happens, which is why its value is looked at only when the status is 0.
        EXPECT_EQ(CodeOf([&] { state = variable->GetState(); }), row.status);
        if (row.status == 0) {
            EXPECT_TRUE(state);
        }
        // This is checked on the throwing rows as well, so the variable's lock has to be released
        // on the way out through an exception, not just on a normal return.
        EXPECT_TRUE(FreeForOtherThreads(*variable));
    }
    // One line for each of the Int32, array and empty rows; the trace gathers over the whole loop,
    // and the Boolean row must add none.
    EXPECT_EQ(trace->count(InvalidTypeLine), 3u);
}

TEST_F(TwoStateVariableTest, AStateTextThatIsNoLocalizedTextStopsSetStateBeforeAnythingIsWritten) {
    const auto variable = TwoState(AllChildren);
    variable->Initialize(false, Text(L"Active"), Text(L"Inactive"));
    // The child is exchanged only after Initialize has succeeded, so the wrong class is first met
    // by SetState. Setting it earlier would stop the set-up instead, which is the case of the next
    // test.
    variable->m_TrueState = NumberProperty(L"TrueState");
    Listening recorder({variable, variable->m_Id, variable->m_TransitionTime, variable->m_EffectiveTransitionTime});
    ManualClock::advance_ms(10);

    EXPECT_EQ(CodeOf([&] { variable->SetState(Text(L"Active"), true); }), OpcUa_BadTypeMismatch);

    EXPECT_EQ(trace->count(InvalidTypeLine), 1u);
    // No sender at all, not even Id, means that the text is fetched before the first write. The
    // clock has moved by 10 ms, so a time stamped in spite of the failure would differ from the
    // start value checked below.
    EXPECT_TRUE(recorder->changes().empty());
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"Inactive"));
    EXPECT_FALSE(variable->GetState());
    EXPECT_EQ(TicksOf(variable->m_TransitionTime), ManualClock::Start);
    for (const auto& node : {std::shared_ptr<CBaseVariable>(variable), variable->m_TrueState})
        EXPECT_TRUE(FreeForOtherThreads(*node));
}

// A state text child of another class met during the set-up: what was
// stored before it is shown, stamped and told; no lock stays taken.
TEST_F(TwoStateVariableTest, InitializeStoppedByABadStateTextLeavesWhatItStoredToldAndNothingLocked) {
    const auto variable = TwoState(AllChildren);
    variable->m_FalseState = NumberProperty(L"FalseState");
    Listening recorder({variable, variable->m_Id});

    EXPECT_EQ(CodeOf([&] { variable->Initialize(true, Text(L"Active"), Text(L"Inactive")); }), OpcUa_BadTypeMismatch);

    // One change each for Id and the variable, Id first. A completed SetState would report both
    // again, so two entries show that the set-up ended after its first store and before that step.
    EXPECT_EQ(recorder->senders(), (std::vector<const CBaseVariable*>{variable->m_Id.get(), variable.get()}));
    for (const auto& change : recorder->changes())
        EXPECT_EQ(DateTimeToTicks(change.value.SourceTimestamp), ManualClock::Start);
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"Active"));
    EXPECT_TRUE(variable->GetState());
    // TrueState has its text although FalseState failed, so the texts are stored in the order
    // TrueState, FalseState, and the first is not rolled back.
    EXPECT_EQ(TextOf(variable->m_TrueState), Text(L"Active"));
    EXPECT_EQ(variable->get_AccessLevel(), 0x01);
    for (const auto& node : {std::shared_ptr<CBaseVariable>(variable), std::shared_ptr<CBaseVariable>(variable->m_Id),
                             variable->m_FalseState})
        EXPECT_TRUE(FreeForOtherThreads(*node));
}

// Which of its operations the two-state variable reaches through the
// virtual table: a subclass sees its own SetStateValue called once by the
// state variable's set-up and its SetState once; the two-state variable's
// own calls of the state variable's operations pass it by.
class LoggingTwoState : public CTwoStateVariable {
public:
    using CTwoStateVariable::CTwoStateVariable;
    using CTwoStateVariable::Initialize;
    // Declaring this overload hides the base class's other Initialize, the one taking a state and
    // two texts; the using declaration above keeps it callable. The entry logged here is expected
    // in neither list of the test, so it would reveal a call that went through the virtual table.
    void Initialize(const CLocalizedText& text, const CVariant& id) override {
        log.push_back(L"Initialize(text, id)");
        CTwoStateVariable::Initialize(text, id);
    }
    void SetStateValue(const CVariant& id, const CLocalizedText& text) override {
        log.push_back(L"SetStateValue");
        CTwoStateVariable::SetStateValue(id, text);
    }
    void SetState(const CLocalizedText& text, bool state) override {
        log.push_back(L"SetState");
        CTwoStateVariable::SetState(text, state);
    }
    std::vector<std::wstring> log;
};

TEST_F(TwoStateVariableTest, TheStateVariablesOperationsAreCalledDirectlyWhereTheTwoStateVariableUsesThem) {
    // The subclass is constructed by hand, so its Id has to be added before Initialize, which
    // stores the state there.
    auto variable = (new LoggingTwoState(*Record(L"AckedState", 3)))->SharedFromThisAs<LoggingTwoState>();
    CTwoStateVariableType::Instance(ns)->AddId(ns, variable, nullptr, true);

    variable->Initialize(true, Text(L"Acknowledged"), Text(L"Unacknowledged"));
    // Comparing the whole vector fixes the order and the number of calls, so an extra virtual call
    // fails as surely as a missing one. The log is cleared afterwards to keep the set-up apart
    // from the single SetState that follows.
    EXPECT_EQ(variable->log, (std::vector<std::wstring>{L"SetStateValue", L"SetState"}));
    variable->log.clear();
    variable->SetState(Text(L"Unacknowledged"), false);
    EXPECT_EQ(variable->log, std::vector<std::wstring>{L"SetState"});
    EXPECT_FALSE(variable->GetState());
}

TEST_F(TwoStateVariableTest, SetVariableValueOfATextWritesOneScopeOrTracesAnEmptyPointer) {
    // The two-state variable is a temporary and is released at the end of this statement; the
    // pointer taken here keeps the child alive on its own. The cast succeeds only for the class
    // the type makes for a state text, so a NumberProperty would give null.
    const auto text = std::dynamic_pointer_cast<CSimpleVariable<CLocalizedText>>(TwoState(AllChildren)->m_TrueState);
    ASSERT_TRUE(text);
    Listening recorder({text});
    SetVariableValue<CLocalizedText>(text, Text(L"Confirmed"));
    ASSERT_EQ(recorder->changes().size(), 1u);
    EXPECT_EQ(recorder->changes()[0].value.Value.GetLocalizedText(), Text(L"Confirmed"));
    EXPECT_EQ(recorder->changes()[0].value.StatusCode.GetCode(), OpcUa_Good);
    EXPECT_EQ(GetVariableValue<CLocalizedText>(text), Text(L"Confirmed"));

    // Earlier calls may have left lines in the trace, so only the growth by one line counts. The
    // empty pointer is reported at INFO level and the call returns without throwing.
    const auto before = trace->lines().size();
    SetVariableValue<CLocalizedText>(std::shared_ptr<CSimpleVariable<CLocalizedText>>(), Text(L"Confirmed"));
    const auto lines = trace->lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().text, L"INFO: _setValue: empty variable ptr.\n");
}

}  // namespace
}  // namespace Opc::Ua::test
