// The state machine types as a fresh namespace makes them: their states and
// transitions with numbers and FromState/ToState references, the finite
// machines' own CurrentState and LastTransition classes, and what new
// machines, two-state variables and programs get as children.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/model/instances/FiniteStateVariable.h"
#include "uasdk/model/instances/FiniteTransitionVariable.h"
#include "uasdk/model/instances/ProgramStateMachine.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/instances/StateMachine.h"
#include "uasdk/model/instances/StateVariable.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/model/generated/types/ExclusiveLimitStateMachineType.h"
#include "uasdk/model/generated/types/ProgramStateMachineType.h"
#include "uasdk/model/generated/types/ShelvedStateMachineType.h"
#include "uasdk/model/generated/types/StateMachineType.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/TransitionType.h"
#include "uasdk/model/generated/types/TwoStateVariableType.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypeSingleton.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

// The first two are the reference types that lead from a transition to its two states. The third
// is a modelling rule that, like Mandatory, brings the child on new instances.
enum : uint32_t { FromState = 51, ToState = 52, MandatoryShared = 79 };

// Forward unless told otherwise, as most checks here follow rules, type definitions and state
// links away from the node. Duplicates are kept, so a comparison with one id also proves there is
// no second reference.
std::vector<uint32_t> Targets(INode& node, uint32_t referenceType, bool isInverse = false) {
    std::vector<uint32_t> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Ns0(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return targets;
}

// The node's own children (HasComponent and HasProperty, forward), in the
// order the node keeps its references.
std::vector<uint32_t> Children(INode& node) {
    std::vector<uint32_t> children;
    // Both reference types are tested in one pass to keep their mixed order, which the expected
    // child lists below rely on.
    for (const CReferenceNode& reference : node.GetReferences())
        if (!reference.IsInverse &&
            (reference.ReferenceTypeId == Ns0(HasComponent) || reference.ReferenceTypeId == Ns0(HasProperty)))
            children.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return children;
}

// Compares children by name where their ids are not fixed by the test, as on newly made instances.
// Each id is looked up in ns as a namespace 0 node, so the children must live in that namespace.
std::vector<std::wstring> ChildNames(const std::shared_ptr<INodeMgt>& ns, INode& node) {
    std::vector<std::wstring> names;
    for (uint32_t id : Children(node))
        names.push_back(ns->FindNode(Ns0(id))->get_BrowseName().GetName());
    return names;
}

uint32_t NumberOf(const std::shared_ptr<CBaseVariable>& property) {
    // The cast gives null both for an empty property and for one of another value type, so either
    // ends in the branch below.
    auto number = std::dynamic_pointer_cast<CSimpleVariable<uint32_t>>(property);
    if (!number) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded here and the test goes on. The 0 returned matches none of the expected numbers,
        // because rows with number 0 are not compared.
        ADD_FAILURE() << "no UInt32 number property";
        return 0;
    }
    return number->BeginValueUpdate().CurrentValue();
}

// Requests an object under a chosen id, with node 5000 and HasComponent as its leading NodeIds.
// Callers dereference the returned pointer inside the CreateInstance call; the temporary lives
// until that full expression ends, so the record outlasts the call.
std::unique_ptr<CAddObject> ObjectRecord(uint32_t id, const wchar_t* name) {
    return std::make_unique<CAddObject>(Ns0(5000), Ns0(HasComponent), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
}

// The variable counterpart of ObjectRecord. It needs a data type set by hand, which the
// constructor arguments do not include.
std::unique_ptr<CAddVariable> TextVariableRecord(uint32_t id, const wchar_t* name) {
    auto record = std::make_unique<CAddVariable>(Ns0(5000), Ns0(HasComponent), 0, id, 0, name, L"", L"", L"", L"", 0, 3,
                                                 -1.0, false);
    record->Attributes().DataType = Ns0(21);
    // Or-ed in, so bits already set by the constructor stay set.
    record->Attributes().SpecifiedAttributes |= 0x10;
    return record;
}

// Adds one tree check to the shared fixture, which provides the namespace ns used by all tests
// here.
class StateMachineMembersTest : public ModelTypeTest {
protected:
    // Walks every node below the type node: no NodeId is reached twice, and
    // each node whose path the type's map names has the map's id.
    void ExpectOneNodePerIdAndTheMapsIds(ITypeSetUp& type, INode& typeNode) {
        // The type and its node are passed separately because the map comes from one interface and
        // the references from the other. Callers pass the same object for both.
        const SymbolicNameMap& map = *type.GetSymbolicNameMap();
        std::set<uint32_t> seen;
        // Nodes still to be visited, each with its path. It works as a stack, so no recursion is
        // needed.
        std::vector<std::pair<uint32_t, std::wstring>> pending{
            {typeNode.get_NodeId().GetNumeric(), typeNode.get_BrowseName().GetName()}};
        while (!pending.empty()) {
            // Copies the entry out before pop_back destroys it.
            auto [id, path] = pending.back();
            pending.pop_back();
            for (uint32_t child : Children(*ns->FindNode(Ns0(id)))) {
                // insert reports false when the id is already in the set, meaning two references
                // lead to one node. The check does not stop the walk, so all repeats in a type are
                // reported.
                EXPECT_TRUE(seen.insert(child).second)
                    << "i=" << child << " below " << std::string(path.begin(), path.end());
                // Paths start with the type's browse name and add "_" and a name per level. The
                // program machine's Ready state is thus looked up as the type's name followed by
                // "_Ready", and the map must give 2400 if it has that key.
                const std::wstring childPath = path + L"_" + ns->FindNode(Ns0(child))->get_BrowseName().GetName();
                auto key = map.find(childPath);
                // A path the map does not know is accepted: the map need not name each node. For
                // such nodes only the check for repeats applies.
                if (key != map.end()) {
                    EXPECT_EQ(key->second, child) << std::string(childPath.begin(), childPath.end());
                }
                pending.emplace_back(child, childPath);
            }
        }
    }
};

// Follows the shelving machine from its child list through states, transitions and methods,
// checking fixed ids throughout.
TEST_F(StateMachineMembersTest, ShelvedStateMachineTypeDeclaresItsMachineNumbersAndLinksIt) {
    std::shared_ptr<CShelvedStateMachineType> type = CShelvedStateMachineType::Instance(ns);
    // The order counts as well: the two variables taken over from the finite machine and one
    // further child come first, then three states, six transitions and three methods.
    EXPECT_EQ(Children(*type), (std::vector<uint32_t>{6088, 6093, 9115, 2930, 2932, 2933, 2935, 2936, 2940, 2942, 2943,
                                                      2945, 2947, 2948, 2949}));
    // 6093, the LastTransition variable, is the only Optional child. New shelving machines
    // therefore come without it, as a later test shows.
    for (uint32_t id : Children(*type))
        EXPECT_EQ(Targets(*ns->FindNode(Ns0(id)), HasModellingRule),
                  (std::vector<uint32_t>{id == 6093 ? Optional : Mandatory}))
            << id;
    // The inherited two are the finite machine's classes, under this type's ids.
    EXPECT_TRUE(std::dynamic_pointer_cast<CFiniteStateVariable>(ns->FindNode(Ns0(6088))));
    EXPECT_EQ(Targets(*ns->FindNode(Ns0(6088)), HasTypeDefinition), std::vector<uint32_t>{2760});
    EXPECT_TRUE(std::dynamic_pointer_cast<CFiniteTransitionVariable>(ns->FindNode(Ns0(6093))));
    EXPECT_EQ(Targets(*ns->FindNode(Ns0(6093)), HasTypeDefinition), std::vector<uint32_t>{2767});

    // The state numbers go up in hundreds, while the transitions below are numbered from 1.
    const struct {
        std::shared_ptr<CState> state;
        uint32_t id, numberId, number;
    } states[] = {
        {type->m_Unshelved, 2930, 6098, 100},
        {type->m_TimedShelved, 2932, 6100, 200},
        {type->m_OneShotShelved, 2933, 6101, 300},
    };
    for (const auto& row : states) {
        // The pointers are dereferenced in the lines that follow, so an unmade state must stop the
        // test here.
        ASSERT_TRUE(row.state) << row.id;
        EXPECT_EQ(row.state->get_NodeId(), Ns0(row.id));
        EXPECT_EQ(row.state->get_StateNumber()->get_NodeId(), Ns0(row.numberId));
        EXPECT_EQ(NumberOf(row.state->get_StateNumber()), row.number) << row.id;
    }
    // from and to are state ids from the table above. The first row, for instance, is transition
    // 2935 with number 1, leading from 2930 (Unshelved) to 2932 (TimedShelved). With three states
    // there are six ordered pairs, and each has a row.
    const struct {
        std::shared_ptr<CTransition> transition;
        uint32_t id, numberId, number, from, to;
    } transitions[] = {
        {type->m_UnshelvedToTimedShelved, 2935, 11322, 1, 2930, 2932},
        {type->m_UnshelvedToOneShotShelved, 2936, 11323, 2, 2930, 2933},
        {type->m_TimedShelvedToUnshelved, 2940, 11324, 3, 2932, 2930},
        {type->m_TimedShelvedToOneShotShelved, 2942, 11325, 4, 2932, 2933},
        {type->m_OneShotShelvedToUnshelved, 2943, 11326, 5, 2933, 2930},
        {type->m_OneShotShelvedToTimedShelved, 2945, 11327, 6, 2933, 2932},
    };
    for (const auto& row : transitions) {
        ASSERT_TRUE(row.transition) << row.id;
        EXPECT_EQ(row.transition->get_NodeId(), Ns0(row.id));
        EXPECT_EQ(row.transition->get_TransitionNumber()->get_NodeId(), Ns0(row.numberId));
        EXPECT_EQ(NumberOf(row.transition->get_TransitionNumber()), row.number) << row.id;
        // Exactly one state on each side. A link made twice, for example by a repeated set-up,
        // would give a vector of two and fail.
        EXPECT_EQ(Targets(*row.transition, FromState), std::vector<uint32_t>{row.from}) << row.id;
        EXPECT_EQ(Targets(*row.transition, ToState), std::vector<uint32_t>{row.to}) << row.id;
        // The transition is the source of the link, so it must not also have an inverse FromState
        // reference.
        EXPECT_TRUE(Targets(*row.transition, FromState, true).empty()) << row.id;
    }

    // Checked together because the argument list is read through both pointers.
    ASSERT_TRUE(type->m_TimedShelve && type->m_TimedShelve->InputArguments);
    EXPECT_EQ(type->m_TimedShelve->get_NodeId(), Ns0(2949));
    EXPECT_EQ(type->m_TimedShelve->InputArguments->get_NodeId(), Ns0(2991));
    std::vector<CArgument> arguments = type->m_TimedShelve->InputArguments->BeginValueUpdate().CurrentValue();
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0].Name, L"ShelvingTime");
    EXPECT_EQ(arguments[0].DataType, Ns0(290));
    EXPECT_EQ(arguments[0].ValueRank, -1);
    // Compares whole localized texts, so the locale has to match as well as the words.
    EXPECT_EQ(arguments[0].Description,
              CLocalizedText(L"",
                             L"If not 0, this parameter specifies a fixed time for which the Alarm is to be "
                             L"shelved."));
    // Methods without parameters get no InputArguments node at all, not an empty list.
    EXPECT_FALSE(type->m_Unshelve->InputArguments);
    EXPECT_FALSE(type->m_OneShotShelve->InputArguments);
    ExpectOneNodePerIdAndTheMapsIds(*type, *type);
}

// A shelving machine whose first state cannot be made.
class ShelvedTypeWithoutUnshelved : public CShelvedStateMachineType {
public:
    std::shared_ptr<CState> CreateUnshelvedDeclaration(CAddObject&, const std::shared_ptr<INode>&,
                                                       const std::shared_ptr<INodeMgt>&) override {
        // The empty pointer stands for a declaration that could not be made. Only this one
        // creation step is replaced; the remaining set-up is that of the base class.
        return {};
    }
};

// A state that was not made leaves its number unwritten and its transitions
// unlinked, each with a line; the rest of the machine is numbered and linked.
TEST_F(StateMachineMembersTest, AStateNotMadeLeavesItsNumberAndItsTransitionsOutAndTheRestIntact) {
    // Has to exist before the type is made, because the lines counted at the end are written
    // during the type's set-up.
    pexol::test::ScopedRecordingTrace trace;
    // Replaces the way the type object is constructed. It must be set before Instance(ns) below,
    // since that call makes the type.
    CShelvedStateMachineType::TypeFactoryHook = [] {
        return std::shared_ptr<IType>(TypeSingleton::Construct<ShelvedTypeWithoutUnshelved>());
    };
    std::shared_ptr<CShelvedStateMachineType> type = CShelvedStateMachineType::Instance(ns);
    // Proves that the hook was used. Without it, a failure further down could not be told from a
    // type made in the ordinary way.
    ASSERT_TRUE(std::dynamic_pointer_cast<ShelvedTypeWithoutUnshelved>(type));
    EXPECT_FALSE(type->m_Unshelved);
    EXPECT_EQ(NumberOf(type->m_TimedShelved->get_StateNumber()), 200u);
    // Numbering and linking are independent: this transition has its number although its start
    // state is missing.
    EXPECT_EQ(NumberOf(type->m_UnshelvedToTimedShelved->get_TransitionNumber()), 1u);
    // These are the four transitions that start or end at Unshelved. Each loses both links, even
    // the one whose state exists: UnshelvedToTimedShelved has no ToState either, although
    // TimedShelved was made. A transition is linked fully or not at all.
    for (const auto& unlinked : {type->m_UnshelvedToTimedShelved, type->m_UnshelvedToOneShotShelved,
                                 type->m_TimedShelvedToUnshelved, type->m_OneShotShelvedToUnshelved}) {
        EXPECT_TRUE(Targets(*unlinked, FromState).empty());
        EXPECT_TRUE(Targets(*unlinked, ToState).empty());
    }
    // The two transitions between the remaining states keep their links. One is checked by its
    // start and the other by its end, both being TimedShelved (2932).
    EXPECT_EQ(Targets(*type->m_TimedShelvedToOneShotShelved, FromState), std::vector<uint32_t>{2932});
    EXPECT_EQ(Targets(*type->m_OneShotShelvedToTimedShelved, ToState), std::vector<uint32_t>{2932});
    int emptyNumbers = 0;
    int unlinkedLines = 0;
    for (const auto& line : trace->lines()) {
        // Adds 1 for a line that contains the text and 0 otherwise. Only part of the line is
        // matched, so the names around it may vary.
        emptyNumbers += line.text.find(L"_setValue: empty variable ptr.") != std::wstring::npos;
        unlinkedLines += line.text.find(L"the transition is not linked") != std::wstring::npos;
    }
    // One state has no number to write, hence one line.
    EXPECT_EQ(emptyNumbers, 1);
    // One line per transition and not per missing link: four transitions lack eight links in
    // total, but four lines are expected.
    EXPECT_EQ(unlinkedLines, 4);
}

// The states and transitions of the limit and program machines, by the ids
// of their maps; numbers where the type writes them.
TEST_F(StateMachineMembersTest, LimitAndProgramMachinesNumberAndLinkTheirStatesAsTheirTablesSay) {
    // Local row types, so both machines can share the loops below despite having different numbers
    // of states and transitions.
    struct State {
        const wchar_t* name;
        uint32_t id, numberId, number;  // number 0: not written
    };
    struct Transition {
        const wchar_t* name;
        uint32_t id, numberId, number, from, to;
    };
    std::shared_ptr<CExclusiveLimitStateMachineType> limit = CExclusiveLimitStateMachineType::Instance(ns);
    std::shared_ptr<CProgramStateMachineType> program = CProgramStateMachineType::Instance(ns);
    // The type is held as INode because the two machine types differ in class and only the node's
    // id is needed. In the limit machine all numbers are 0, so only the ids of its number
    // properties are checked, not their values.
    const struct {
        std::shared_ptr<INode> type;
        std::vector<State> states;
        std::vector<Transition> transitions;
    } machines[] = {
        {limit,
         {{L"HighHigh", 9329, 9330, 0}, {L"High", 9331, 9332, 0}, {L"Low", 9333, 9334, 0}, {L"LowLow", 9335, 9336, 0}},
         {{L"LowLowToLow", 9337, 11340, 0, 9335, 9333},
          {L"LowToLowLow", 9338, 11341, 0, 9333, 9335},
          {L"HighHighToHigh", 9339, 11342, 0, 9329, 9331},
          {L"HighToHighHigh", 9340, 11343, 0, 9331, 9329}}},
        {program,
         {{L"Ready", 2400, 2401, 1},
          {L"Running", 2402, 2403, 2},
          {L"Suspended", 2404, 2405, 3},
          {L"Halted", 2406, 2407, 4}},
         {{L"HaltedToReady", 2408, 2409, 1, 2406, 2400},
          {L"ReadyToRunning", 2410, 2411, 2, 2400, 2402},
          {L"RunningToHalted", 2412, 2413, 3, 2402, 2406},
          {L"RunningToReady", 2414, 2415, 4, 2402, 2400},
          {L"RunningToSuspended", 2416, 2417, 5, 2402, 2404},
          {L"SuspendedToRunning", 2418, 2419, 6, 2404, 2402},
          {L"SuspendedToHalted", 2420, 2421, 7, 2404, 2406},
          {L"SuspendedToReady", 2422, 2423, 8, 2404, 2400},
          {L"ReadyToHalted", 2424, 2425, 9, 2400, 2406}}},
    };
    for (const auto& machine : machines) {
        for (const State& row : machine.states) {
            // Looks the state up by id and not through a member of the type, so the same loop
            // serves both machines. The cast also proves the node's class.
            auto state = std::dynamic_pointer_cast<CState>(ns->FindNode(Ns0(row.id)));
            ASSERT_TRUE(state) << row.id;
            EXPECT_EQ(state->get_BrowseName().GetName(), row.name);
            // The inverse HasComponent reference must name this machine's type and nothing else,
            // so a state cannot belong to two machines.
            EXPECT_EQ(Targets(*state, HasComponent, true),
                      std::vector<uint32_t>{machine.type->get_NodeId().GetNumeric()});
            EXPECT_EQ(state->get_StateNumber()->get_NodeId(), Ns0(row.numberId));
            if (row.number != 0) {
                EXPECT_EQ(NumberOf(state->get_StateNumber()), row.number) << row.id;
            }
        }
        for (const Transition& row : machine.transitions) {
            // The same checks as for the states, plus the two links. In the HaltedToReady row,
            // 2408 must lead from 2406 (Halted) to 2400 (Ready).
            auto transition = std::dynamic_pointer_cast<CTransition>(ns->FindNode(Ns0(row.id)));
            ASSERT_TRUE(transition) << row.id;
            EXPECT_EQ(transition->get_BrowseName().GetName(), row.name);
            EXPECT_EQ(transition->get_TransitionNumber()->get_NodeId(), Ns0(row.numberId));
            if (row.number != 0) {
                EXPECT_EQ(NumberOf(transition->get_TransitionNumber()), row.number) << row.id;
            }
            EXPECT_EQ(Targets(*transition, FromState), std::vector<uint32_t>{row.from}) << row.id;
            EXPECT_EQ(Targets(*transition, ToState), std::vector<uint32_t>{row.to}) << row.id;
        }
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<CFiniteStateVariable>(ns->FindNode(Ns0(9319))));
    EXPECT_TRUE(std::dynamic_pointer_cast<CFiniteStateVariable>(ns->FindNode(Ns0(3830))));
    EXPECT_TRUE(std::dynamic_pointer_cast<CFiniteTransitionVariable>(ns->FindNode(Ns0(3835))));
    // The rule differs from Mandatory here, which matters for the instance test below: AutoDelete
    // must still be made.
    EXPECT_EQ(Targets(*ns->FindNode(Ns0(2394)), HasModellingRule), std::vector<uint32_t>{MandatoryShared});
    EXPECT_EQ(ns->FindNode(Ns0(2394))->get_BrowseName().GetName(), L"AutoDelete");
    // The diagnostics declaration has its ten members under the map's ids.
    EXPECT_EQ(Children(*ns->FindNode(Ns0(2399))),
              (std::vector<uint32_t>{3840, 3841, 3842, 3843, 3844, 3845, 3846, 3847, 3848, 3849}));
    // Runs last, after the single ids are known to be right, and covers the deeper nodes that the
    // tables do not list.
    ExpectOneNodePerIdAndTheMapsIds(*limit, *limit);
    ExpectOneNodePerIdAndTheMapsIds(*program, *program);
}

// Makes one instance each of the plain, shelving and program machines. The states and transitions
// stay on the type even where their declarations are Mandatory, as all of them are in the shelving
// type, so the rule alone does not decide what an instance gets.
TEST_F(StateMachineMembersTest, NewMachinesGetTheirMandatoryChildrenAndNoStatesOrTransitions) {
    {
        std::shared_ptr<CStateMachine> machine =
            CStateMachineType::CreateInstance(*ObjectRecord(7501, L"M"), ns, false);
        ASSERT_TRUE(machine && machine->get_CurrentState());
        std::shared_ptr<CStateVariable> current = machine->get_CurrentState();
        // A plain machine has the general state variable. Only the finite machines below get the
        // finite class.
        EXPECT_FALSE(std::dynamic_pointer_cast<CFiniteStateVariable>(current));
        // The full list of children, so any Optional property of the state variable that was made
        // would show up.
        EXPECT_EQ(ChildNames(ns, *current), std::vector<std::wstring>{L"Id"});
        EXPECT_FALSE(machine->get_LastTransition());
        EXPECT_EQ(ChildNames(ns, *machine), std::vector<std::wstring>{L"CurrentState"});
    }
    {
        std::shared_ptr<CShelvedStateMachine> shelving =
            CShelvedStateMachineType::CreateInstance(*ObjectRecord(7502, L"ShelvingState"), ns, false);
        ASSERT_TRUE(shelving);
        // The getter returns the general type, so the cast is what shows that the finite class was
        // made.
        auto current = std::dynamic_pointer_cast<CFiniteStateVariable>(shelving->get_CurrentState());
        ASSERT_TRUE(current);
        EXPECT_EQ(ChildNames(ns, *current), std::vector<std::wstring>{L"Id"});
        EXPECT_FALSE(shelving->get_LastTransition());
        // The type's child list without LastTransition, the states and the transitions, in the
        // same order.
        EXPECT_EQ(ChildNames(ns, *shelving), (std::vector<std::wstring>{L"CurrentState", L"UnshelveTime", L"Unshelve",
                                                                        L"OneShotShelve", L"TimedShelve"}));
        ASSERT_TRUE(shelving->get_TimedShelve() && shelving->get_TimedShelve()->InputArguments);
        // The method's argument list is copied to the instance with its value and not left empty.
        EXPECT_EQ(shelving->get_TimedShelve()->InputArguments->BeginValueUpdate().CurrentValue().size(), 1u);
        EXPECT_EQ(shelving->GetChild(L"UnshelveTime"), std::shared_ptr<INode>(shelving->get_UnshelveTime()));
        // The method exists, as the name list above shows, but GetChild does not return methods.
        EXPECT_FALSE(shelving->GetChild(L"Unshelve"));
        // Differs from the line above: this is the name of a state, which the instance does not
        // have at all.
        EXPECT_FALSE(shelving->GetChild(L"Unshelved"));
    }
    {
        std::shared_ptr<CProgramStateMachine> program =
            CProgramStateMachineType::CreateInstance(*ObjectRecord(7503, L"Program"), ns, false);
        ASSERT_TRUE(program);
        EXPECT_TRUE(std::dynamic_pointer_cast<CFiniteStateVariable>(program->get_CurrentState()));
        EXPECT_EQ(ChildNames(ns, *program),
                  (std::vector<std::wstring>{L"CurrentState", L"Deletable", L"AutoDelete", L"RecycleCount", L"Start",
                                             L"Suspend", L"Resume", L"Halt", L"Reset"}));
        // RecycleCount is signed, unlike the state and transition numbers, so the cast would fail
        // for a UInt32 variable.
        auto recycleCount = std::dynamic_pointer_cast<CSimpleVariable<int32_t>>(program->GetChild(L"RecycleCount"));
        ASSERT_TRUE(recycleCount);
        EXPECT_EQ(recycleCount->get_DataType(), Ns0(6));
        // The next three are children that the name list above already leaves out; here the lookup
        // by name must agree. Start, after them, is in that list but is a method.
        EXPECT_FALSE(program->GetChild(L"LastTransition"));
        EXPECT_FALSE(program->GetChild(L"ProgramDiagnostics"));
        EXPECT_FALSE(program->GetChild(L"FinalResultData"));
        EXPECT_FALSE(program->GetChild(L"Start"));
        // AutoDelete is MandatoryShared on the type and still made here.
        EXPECT_TRUE(program->GetChild(L"AutoDelete"));
    }
}

// A two-state variable, as the condition types make theirs, carries Id only,
// whether it is an instance or a declaration; a declaration's set-up makes
// each child once.
TEST_F(StateMachineMembersTest, ATwoStateVariableCarriesIdOnlyAndEachChildOnce) {
    // Kept in a variable because the tree check at the end walks the type itself, after both
    // variables have been made.
    std::shared_ptr<CTwoStateVariableType> type = CTwoStateVariableType::Instance(ns);
    uint32_t id = 7600;
    // Runs the same checks for an instance and a declaration. The id is raised before each use,
    // giving 7601 and 7602, so the two variables do not collide in the shared namespace.
    for (bool declaration : {false, true}) {
        std::shared_ptr<CTwoStateVariable> state =
            CTwoStateVariableType::CreateInstance(*TextVariableRecord(++id, L"EnabledState"), ns, declaration);
        ASSERT_TRUE(state) << declaration;
        std::vector<uint32_t> children = Children(*state);
        // Must hold before children[0] is read. A child made twice would give 2 here.
        ASSERT_EQ(children.size(), 1u) << declaration;
        auto stateId = std::dynamic_pointer_cast<CVariable>(ns->FindNode(Ns0(children[0])));
        ASSERT_TRUE(stateId) << declaration;
        EXPECT_EQ(stateId->get_BrowseName().GetName(), L"Id");
        EXPECT_EQ(stateId->get_DataType(), Ns0(24));
        // Both sides are converted to INode pointers, so the comparison asks whether the getter
        // returns the very node found through the references.
        EXPECT_EQ(std::shared_ptr<INode>(state->get_Id()), std::shared_ptr<INode>(stateId));
    }
    ExpectOneNodePerIdAndTheMapsIds(*type, *type);
}

// The machines' declarations made as declarations (flag 1) elsewhere, as the
// alarm types make their ShelvingState and a program its own: one node per
// child, no id given to two nodes.
TEST_F(StateMachineMembersTest, MachineDeclarationsGetEachChildOnce) {
    uint32_t id = 7700;
    // Stored as INode so that one loop can check both classes. The ids are 7701 and 7702.
    std::shared_ptr<INode> made[] = {
        CShelvedStateMachineType::CreateInstance(*ObjectRecord(++id, L"ShelvingState"), ns, true),
        CProgramStateMachineType::CreateInstance(*ObjectRecord(++id, L"Program"), ns, true),
    };
    for (const auto& node : made) {
        ASSERT_TRUE(node);
        std::vector<uint32_t> children = Children(*node);
        // A set drops repeats, so equal sizes mean that no child is referenced twice.
        EXPECT_EQ(std::set<uint32_t>(children.begin(), children.end()).size(), children.size());
        std::vector<std::wstring> names = ChildNames(ns, *node);
        // Needed besides the id check: a child made twice under two different ids would pass that
        // one but repeat its name.
        EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size());
    }
}

}  // namespace
}  // namespace Opc::Ua::test
