// State and transition variables: the set-up that makes them read-only,
// setting a state or transition with its identity (the Id's observers hear
// first), the identity read back, and a missing Id in every operation that
// needs it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/uasdk/model/instances/InstanceTestSupport.h"

namespace Opc::Ua::test {
namespace {

using utils::test::ManualClock;

using StateAndTransitionVariableTest = StateVariablesTest;

// Checks state, transition and two-state variables that the fixture builds with chosen access
// levels. The first two tests compare the levels before and after Initialize and read the text and
// identity back. The third runs both setters through one table of callbacks and compares the order
// and content of the notifications. The last removes m_Id, runs six operations through a second
// table and checks the status code, the trace line, the access level and the locks after each
// failure.
constexpr uint32_t BadDataUnavailable = 0x809E0000;

CVariant NodeIdValue(uint32_t id) {
    CVariant value;
    value.SetNodeId(Ns0(id));
    return value;
}

TEST_F(StateAndTransitionVariableTest, InitializeShowsTheStateAndMakesTheVariableAndItsChildrenReadOnly) {
    const auto variable = State(0xFF);
    // In each row the first number is set beforehand and the second is expected after Initialize.
    // The pairs fit a mask of 0x0D, which drops bit 0x02 and the high bits: 0xF3 & 0x0D = 0x01 and
    // 0x0B & 0x0D = 0x09.
    const std::vector<AccessLevelRow> children = {
        {"Id", variable->m_Id, 0x07, 0x05},
        {"Name", variable->m_Name, 0x03, 0x01},
        {"Number", variable->m_Number, 0xF3, 0x01},
        {"EffectiveDisplayName", variable->m_EffectiveDisplayName, 0x0B, 0x09},
    };
    SetAccessLevels(children);

    variable->Initialize(Text(L"Unshelved"), NodeIdValue(2930));

    // The variable itself started with all bits set, so 0x0D shows exactly which ones survive the
    // set-up.
    EXPECT_EQ(variable->get_AccessLevel(), 0x0D);
    ExpectAccessLevels(children);
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"Unshelved"));
    EXPECT_EQ(variable->GetId().GetNodeId(), Ns0(2930));
    EXPECT_EQ(TextOf(variable->m_EffectiveDisplayName), Text(L"Unshelved"));
}

TEST_F(StateAndTransitionVariableTest, TransitionInitializeLeavesTheTimesToTheStateMachine) {
    const auto variable = Transition(0x1F);
    // The same mask of 0x0D applies to the children of a transition. EffectiveTransitionTime has
    // only bit 0x02 to begin with and so ends with 0x00, while TransitionTime goes from 0x0F to
    // 0x0D.
    const std::vector<AccessLevelRow> children = {
        {"Id", variable->m_Id, 0x03, 0x01},
        {"Name", variable->m_Name, 0x0E, 0x0C},
        {"Number", variable->m_Number, 0x21, 0x01},
        {"TransitionTime", variable->m_TransitionTime, 0x0F, 0x0D},
        {"EffectiveTransitionTime", variable->m_EffectiveTransitionTime, 0x02, 0x00},
    };
    SetAccessLevels(children);

    variable->Initialize(Text(L"UnshelvedToTimedShelved"), NodeIdValue(2935));

    EXPECT_EQ(variable->get_AccessLevel(), 0x0D);
    ExpectAccessLevels(children);
    EXPECT_EQ(variable->GetValue().GetLocalizedText(), Text(L"UnshelvedToTimedShelved"));
    EXPECT_EQ(variable->GetId().GetNodeId(), Ns0(2935));
    // Both times still hold zero ticks although their access levels have changed: Initialize
    // restricts these children but stores no time in them.
    EXPECT_EQ(TicksOf(variable->m_TransitionTime), 0);
    EXPECT_EQ(TicksOf(variable->m_EffectiveTransitionTime), 0);
}

TEST_F(StateAndTransitionVariableTest, TheIdsObserversHearOfTheChangeBeforeTheVariables) {
    // The setters take their arguments in different orders, SetStateValue the id first and
    // SetTransitionValue the text first. The set callbacks take the text first in both rows, so
    // the loop below can treat them alike.
    const struct {
        const char* name;
        std::function<std::shared_ptr<CBaseVariable>()> make;
        // Sets text and id on what make gave.
        std::function<void(CBaseVariable&, const CLocalizedText&, const CVariant&)> set;
        std::function<std::shared_ptr<CBaseVariable>(CBaseVariable&)> id;
    } rows[] = {
        {"SetStateValue", [&] { return std::shared_ptr<CBaseVariable>(State()); },
         [](CBaseVariable& v, const CLocalizedText& text, const CVariant& id) {
             dynamic_cast<CStateVariable&>(v).SetStateValue(id, text);
         },
         [](CBaseVariable& v) -> std::shared_ptr<CBaseVariable> { return dynamic_cast<CStateVariable&>(v).m_Id; }},
        {"SetTransitionValue", [&] { return std::shared_ptr<CBaseVariable>(Transition()); },
         [](CBaseVariable& v, const CLocalizedText& text, const CVariant& id) {
             dynamic_cast<CTransitionVariable&>(v).SetTransitionValue(text, id);
         },
         [](CBaseVariable& v) -> std::shared_ptr<CBaseVariable> { return dynamic_cast<CTransitionVariable&>(v).m_Id; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto variable = row.make();
        const auto id = row.id(*variable);
        Listening recorder({variable, id});
        // The clock moves on after the variables are made, so a timestamp taken before the setter
        // runs would not match utils::now() below.
        ManualClock::advance_ms(3);

        row.set(*variable, Text(L"Suspended"), NodeIdValue(2933));

        // Comparing the whole list checks the order and also that the Id and the variable each
        // notify just once.
        EXPECT_EQ(recorder->senders(), (std::vector<const CBaseVariable*>{id.get(), variable.get()}));
        const auto changes = recorder->changes();
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].value.Value.GetNodeId(), Ns0(2933));
        EXPECT_EQ(changes[1].value.Value.GetLocalizedText(), Text(L"Suspended"));
        for (const auto& change : changes) {
            EXPECT_EQ(change.id, 13);
            EXPECT_EQ(change.value.StatusCode.GetCode(), OpcUa_Good);
            EXPECT_EQ(DateTimeToTicks(change.value.SourceTimestamp), utils::now());
            EXPECT_EQ(DateTimeToTicks(change.value.ServerTimestamp), utils::now());
        }
    }
}

// Without an Id every operation that needs it fails with the class's text;
// a set-up has already made the variable itself read-only. No lock is
// left taken.
TEST_F(StateAndTransitionVariableTest, AMissingIdIsBadDataUnavailableWithTheClassInTheText) {
    using Make = std::function<std::shared_ptr<CBaseVariable>()>;
    // The makers start from 0x0F and drop the Id. Since 0x0F & 0x0D = 0x0D, the level found
    // afterwards tells whether an operation got as far as restricting the variable before it
    // failed.
    const Make state = [&] {
        auto v = State(0x0F);
        v->m_Id.reset();
        return std::shared_ptr<CBaseVariable>(v);
    };
    const Make transition = [&] {
        auto v = Transition(0x0F);
        v->m_Id.reset();
        return std::shared_ptr<CBaseVariable>(v);
    };
    const Make twoState = [&] {
        auto v = TwoState(AllChildren, 0x0F);
        v->m_Id.reset();
        return std::shared_ptr<CBaseVariable>(v);
    };
    const struct {
        const char* name;
        const Make& make;
        std::function<void(CBaseVariable&)> call;
        const wchar_t* text;
        // The level expected after the failure: 0x0D for the Initialize rows, and an unchanged
        // 0x0F for the getters, which alter nothing.
        uint8_t accessLevel;
    } rows[] = {
        {"CStateVariable::Initialize", state,
         [](CBaseVariable& v) { dynamic_cast<CStateVariable&>(v).Initialize(Text(L"Ready"), Int32(1)); },
         L"CStateVariable missing Id", 0x0D},
        {"CStateVariable::GetId", state, [](CBaseVariable& v) { dynamic_cast<CStateVariable&>(v).GetId(); },
         L"CStateVariable missing Id", 0x0F},
        {"CTransitionVariable::Initialize", transition,
         [](CBaseVariable& v) { dynamic_cast<CTransitionVariable&>(v).Initialize(Text(L"ReadyToRunning"), Int32(1)); },
         L"CTransitionVariable missing Id", 0x0D},
        {"CTransitionVariable::GetId", transition,
         [](CBaseVariable& v) { dynamic_cast<CTransitionVariable&>(v).GetId(); }, L"CTransitionVariable missing Id",
         0x0F},
        {"CTwoStateVariable::Initialize", twoState,
         [](CBaseVariable& v) {
             // The two-state rows expect CStateVariable in the text and not CTwoStateVariable, so
             // the text does not always name the class that was called.
             dynamic_cast<CTwoStateVariable&>(v).Initialize(true, Text(L"Enabled"), Text(L"Disabled"));
         },
         L"CStateVariable missing Id", 0x0D},
        {"CTwoStateVariable::GetState", twoState,
         [](CBaseVariable& v) { dynamic_cast<CTwoStateVariable&>(v).GetState(); }, L"CStateVariable missing Id", 0x0F},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto variable = row.make();
        // The trace keeps the lines of earlier rows, so the count taken here is what lets the test
        // demand exactly one new line for each failure.
        const size_t before = trace->lines().size();

        EXPECT_EQ(CodeOf([&] { row.call(*variable); }), BadDataUnavailable);

        const auto lines = trace->lines();
        ASSERT_EQ(lines.size(), before + 1);
        // Only the end of the line is fixed: the status code in lower-case hex, the class's text
        // and the newline. Whatever the trace puts in front is left open.
        const std::wstring ending = std::wstring(L"(0x809e0000), ") + row.text + L"\n";
        EXPECT_TRUE(lines.back().text.ends_with(ending));
        EXPECT_EQ(variable->get_AccessLevel(), row.accessLevel);
        EXPECT_TRUE(FreeForOtherThreads(*variable));
    }
}

}  // namespace
}  // namespace Opc::Ua::test
