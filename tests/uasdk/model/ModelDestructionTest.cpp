// How model objects let go: an alarm releases its child pointers class by
// class, most derived first and each class's last child first, while the
// children a namespace still holds live on; a variable with observers says
// one last word, an object says none; namespace 0 tears down in the same
// order whichever of its interfaces it is deleted through; a released type
// goes while its declarations stay registered.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/generated/events/ExclusiveDeviationAlarmType.h"
#include "uasdk/model/instances/BuildInfoVar.h"
#include "uasdk/model/instances/ExclusiveLimitStateMachine.h"
#include "uasdk/model/instances/ServerStatus.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/model/generated/types/ExclusiveLimitStateMachineType.h"
#include "uasdk/model/generated/types/ServerStatusType.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/TransitionType.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Checks in which order model objects are destroyed and who keeps a node alive. The tests hold
// strong pointers inside inner blocks and weak ones outside, so that after a block the remaining
// holders are the namespace, a type or a parent node, and an expired weak pointer proves that the
// last of them has let go. Release order is read from logs: marks hidden behind an alarm's child
// pointers write their names when dropped, and destructors write trace lines. The order of steps
// matters, since a strong pointer left over in a test would keep its node alive and hide the
// effect.
enum : uint32_t {
    ServerObject = 2253,
    ServerStatus = 2256,
    ServerStatusTypeId = 2138,
    FirstChildId = 5000,
};

// Shortens ids in namespace 0, where the standard nodes live.
CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// Marks the moment its holder lets go: the holder's pointer shares the
// mark's count, and the mark keeps the node itself alive.
struct ReleaseMark {
    // Keeps the node alive as long as the mark. The destructor body runs before the members go, so
    // the name is logged before this pointer is dropped.
    std::shared_ptr<INode> node;
    // Not owned: the log has to outlive the marks, so the test declares it before the block that
    // holds the alarm.
    std::vector<std::wstring>* log;
    std::wstring name;
    // Runs once, when the last pointer sharing the mark's count is gone.
    ~ReleaseMark() { log->push_back(name); }
};

// A node of the class the child pointer holds, made from a plain record.
template <class Node>
std::shared_ptr<INode> MakeChild(uint32_t id, const std::wstring& name) {
    // The three node kinds need different records, so the branch is chosen at compile time and the
    // others are not instantiated for this Node.
    if constexpr (std::is_base_of_v<CMethod, Node>) {
        CAddMethod record(CNodeId(), CNodeId(), 0, id, 0, name.c_str(), L"", L"", L"", L"", 0, true);
        // The returned pointer is the first owner of the new node, so the node goes when the
        // caller and those it was handed to have dropped it.
        return (new Node(record))->template SharedFromThisAs<INode>();
    } else if constexpr (std::is_base_of_v<CBaseVariable, Node>) {
        CAddVariable record(CNodeId(), CNodeId(), 0, id, 0, name.c_str(), L"", L"", L"", L"", 0, 3, -1.0, false);
        return (new Node(record))->template SharedFromThisAs<INode>();
    } else {
        // The remaining case: a class that is neither a method nor a variable is built as an
        // object.
        CAddObject record(CNodeId(), CNodeId(), 0, id, 0, name.c_str(), L"", L"", L"", L"", 0, 0);
        return (new Node(record))->template SharedFromThisAs<INode>();
    }
}

// The alarm with access to the event's own pointer; adds no member.
class MarkedAlarm : public CExclusiveDeviationAlarm {
public:
    using CExclusiveDeviationAlarm::CExclusiveDeviationAlarm;
    // Returns a reference, so that a row of the table can assign the pointer from outside the
    // class.
    std::shared_ptr<INode>& SourceSlot() { return m_sourceObject; }
};

// One child pointer of the alarm's chain: the instance class that declares
// it (a generated part counts as its class), the child's name, and how to
// set it to a new node of its class behind a mark.
struct PointerRow {
    // The label used in the log. Rows with the same owner must stand next to each other, because
    // the expected order is built from runs of equal owners.
    const wchar_t* owner;
    const wchar_t* child;
    // Creates the node, stores it in the mark and then points the alarm's member at it. The id is
    // the one the new node asks for.
    std::function<void(MarkedAlarm&, const std::shared_ptr<ReleaseMark>&, uint32_t id)> set;
};

// Uses the aliasing constructor of shared_ptr: the result shares the mark's use count but points
// at the node. When the alarm drops its member, the mark is what gets destroyed, at just that
// moment.
template <class Node>
std::shared_ptr<Node> Marked(const std::shared_ptr<ReleaseMark>& mark) {
    return std::shared_ptr<Node>(mark, dynamic_cast<Node*>(mark->node.get()));
}

// The made node's class for a pointer to Pointee (an abstract or interface
// pointee gets a plain node of its kind).
template <class Pointee>
using MadeAs = std::conditional_t<std::is_same_v<Pointee, CBaseVariable>, CVariable,
                                  std::conditional_t<std::is_same_v<Pointee, INode>, CObject, Pointee>>;

// Label and Owner are separate because the pointer may sit in a generated base. For
// CAlarmCondition, CAlarmConditionGenerated and ActiveState the row is labelled CAlarmCondition
// and ActiveState and sets alarm.CAlarmConditionGenerated::m_ActiveState. The node must be stored
// in the mark first, since Marked takes it from there.
#define PEXOL_POINTER(Label, Owner, Member)                                                                      \
    PointerRow {                                                                                                 \
        L## #Label, L## #Member, [](MarkedAlarm& alarm, const std::shared_ptr<ReleaseMark>& mark, uint32_t id) { \
            using Pointee = typename decltype(alarm.Owner::m_##Member)::element_type;                            \
            mark->node = MakeChild<MadeAs<Pointee>>(id, mark->name);                                             \
            alarm.Owner::m_##Member = Marked<Pointee>(mark);                                                     \
        }                                                                                                        \
    }

// Each class's own pointers in declaration order, most derived class first.
std::vector<PointerRow> AlarmPointers() {
    // C++ destroys members in reverse order of declaration and a derived class before its base.
    // The test derives its expected log from these rows, so a pointer added or moved in a class
    // has to be added or moved here too.
    return {
        PEXOL_POINTER(CExclusiveDeviationAlarm, CExclusiveDeviationAlarm, SetpointNode),
        PEXOL_POINTER(CExclusiveLimitAlarm, CExclusiveLimitAlarm, LimitState),
        PEXOL_POINTER(CLimitAlarm, CLimitAlarm, HighHighLimit),
        PEXOL_POINTER(CLimitAlarm, CLimitAlarm, HighLimit),
        PEXOL_POINTER(CLimitAlarm, CLimitAlarm, LowLimit),
        PEXOL_POINTER(CLimitAlarm, CLimitAlarm, LowLowLimit),
        PEXOL_POINTER(CAlarmCondition, CAlarmConditionGenerated, ActiveState),
        PEXOL_POINTER(CAlarmCondition, CAlarmConditionGenerated, InputNode),
        PEXOL_POINTER(CAlarmCondition, CAlarmConditionGenerated, SuppressedState),
        PEXOL_POINTER(CAlarmCondition, CAlarmConditionGenerated, ShelvingState),
        PEXOL_POINTER(CAlarmCondition, CAlarmConditionGenerated, SuppressedOrShelved),
        PEXOL_POINTER(CAlarmCondition, CAlarmConditionGenerated, MaxTimeShelved),
        PEXOL_POINTER(CAcknowledgeableCondition, CAcknowledgeableConditionGenerated, AckedState),
        PEXOL_POINTER(CAcknowledgeableCondition, CAcknowledgeableConditionGenerated, ConfirmedState),
        PEXOL_POINTER(CAcknowledgeableCondition, CAcknowledgeableConditionGenerated, Acknowledge),
        PEXOL_POINTER(CAcknowledgeableCondition, CAcknowledgeableConditionGenerated, Confirm),
        PEXOL_POINTER(CCondition, CConditionGenerated, ConditionClassId),
        PEXOL_POINTER(CCondition, CConditionGenerated, ConditionClassName),
        PEXOL_POINTER(CCondition, CConditionGenerated, ConditionName),
        PEXOL_POINTER(CCondition, CConditionGenerated, BranchId),
        PEXOL_POINTER(CCondition, CConditionGenerated, Retain),
        PEXOL_POINTER(CCondition, CConditionGenerated, EnabledState),
        PEXOL_POINTER(CCondition, CConditionGenerated, Quality),
        PEXOL_POINTER(CCondition, CConditionGenerated, LastSeverity),
        PEXOL_POINTER(CCondition, CConditionGenerated, Comment),
        PEXOL_POINTER(CCondition, CConditionGenerated, ClientUserId),
        PEXOL_POINTER(CCondition, CConditionGenerated, Disable),
        PEXOL_POINTER(CCondition, CConditionGenerated, Enable),
        PEXOL_POINTER(CCondition, CConditionGenerated, AddComment),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, EventId),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, EventType),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, SourceNode),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, SourceName),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, Time),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, ReceiveTime),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, LocalTime),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, Message),
        PEXOL_POINTER(CBaseEvent, CBaseEventGenerated, Severity),
        {L"CBaseEvent", L"SourceObject",
         [](MarkedAlarm& alarm, const std::shared_ptr<ReleaseMark>& mark, uint32_t id) {
             // Written by hand because this pointer is reached through SourceSlot and not by an m_
             // name the macro could form. It stands last in its group, so it is expected to go
             // before the generated pointers of the event.
             mark->node = MakeChild<CObject>(id, mark->name);
             alarm.SourceSlot() = Marked<INode>(mark);
         }},
    };
}
#undef PEXOL_POINTER

TEST(ModelDestruction, AnAlarmReleasesItsChildPointersClassByClassLastChildFirst) {
    auto model = std::make_shared<TestInformationModel>();
    auto ns = OwnNamespace::Make(model, L"urn:test:destruction");
    model->AddNamespace(ns);
    // Stands outside the block below, because the marks write to it while the alarm is being
    // destroyed at the block's end.
    std::vector<std::wstring> released;
    // Weak, so that this list does not keep the children alive in place of the namespace.
    std::vector<std::weak_ptr<INode>> children;
    {
        CAddObject record(CNodeId(), CNodeId(), 0, 4000, 0, L"Alarm", L"", L"", L"", L"", 0, 0);
        std::shared_ptr<MarkedAlarm> alarm = (new MarkedAlarm(record))->SharedFromThisAs<MarkedAlarm>();
        // The 39 rows take the ids 5000 to 5038.
        uint32_t id = FirstChildId;
        for (const PointerRow& row : AlarmPointers()) {
            // The local pointer ends with each pass of the loop. From then on the alarm's member
            // is the one holder of the mark.
            auto mark = std::make_shared<ReleaseMark>();
            mark->log = &released;
            mark->name = std::wstring(row.owner) + L"." + row.child;
            row.set(*alarm, mark, id++);
            ASSERT_TRUE(mark->node) << mark->name;
            // Registered under its own id, as a child of a made instance is.
            ns->Register(mark->node);
            children.push_back(mark->node);
        }
        // While the alarm lives no mark may have gone. A name here would mean that a member was
        // overwritten or did not take the pointer, and the order checked below would be worthless.
        ASSERT_TRUE(released.empty());
    }

    // Most derived class first, each class from its last pointer back.
    std::vector<std::wstring> expected;
    std::vector<PointerRow> rows = AlarmPointers();
    // Takes one run of rows with the same owner at a time and adds it backwards. For CLimitAlarm
    // begin is 2 and end is 6, which gives LowLowLimit, LowLimit, HighLimit, HighHighLimit.
    for (size_t begin = 0; begin < rows.size();) {
        size_t end = begin;
        while (end < rows.size() && std::wstring(rows[end].owner) == rows[begin].owner)
            ++end;
        // Counts from end down to begin + 1 and uses i - 1, so the unsigned index never has to go
        // below zero.
        for (size_t i = end; i > begin; --i)
            expected.push_back(std::wstring(rows[i - 1].owner) + L"." + rows[i - 1].child);
        begin = end;
    }
    EXPECT_EQ(released, expected);

    // The pointers per class, as the chain declares them.
    std::vector<std::pair<std::wstring, int>> perClass;
    // Counts runs of equal owners, not totals. If a class released some pointers, then another
    // class did, then the first again, it would appear twice and the comparison would fail.
    for (const std::wstring& name : released) {
        // The part before the first dot is the owner, as the mark's name was put together above.
        const std::wstring owner = name.substr(0, name.find(L'.'));
        if (perClass.empty() || perClass.back().first != owner)
            perClass.emplace_back(owner, 0);
        ++perClass.back().second;
    }
    // The sum is 39, the number of rows. The numbers are written out here so that a change in a
    // class is noticed even if the table was changed along with it.
    EXPECT_EQ(perClass, (std::vector<std::pair<std::wstring, int>>{{L"CExclusiveDeviationAlarm", 1},
                                                                   {L"CExclusiveLimitAlarm", 1},
                                                                   {L"CLimitAlarm", 4},
                                                                   {L"CAlarmCondition", 6},
                                                                   {L"CAcknowledgeableCondition", 4},
                                                                   {L"CCondition", 13},
                                                                   {L"CBaseEvent", 10}}));

    // The namespace still holds every child: none went with the alarm.
    for (const std::weak_ptr<INode>& child : children) {
        // The marks and their own node pointers are gone by now, so a successful lock shows that
        // the namespace is holding the child.
        std::shared_ptr<INode> node = child.lock();
        ASSERT_TRUE(node);
        EXPECT_EQ(ns->TryFindNode(node->get_NodeId()), node);
    }
}

// Here the alarm and its children come from CreateInstance, with the references that makes,
// instead of from hand-set pointers.
TEST(ModelDestruction, AMadeAlarmGoesWhileItsRegisteredChildrenLiveOnLinkedAsTheyWere) {
    auto model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0 = GetNamespace0(model);
    model->AddNamespace(ns0);
    ns0->CreateTypes(0x10);
    std::weak_ptr<CExclusiveDeviationAlarm> gone;
    CNodeId alarmId;
    std::vector<std::shared_ptr<INode>> children;
    {
        // Asks for no particular id, which is why the alarm's id is read after the creation and
        // kept for the search below.
        CAddObject record(CNodeId(), CNodeId(), 0, 0, 0, L"Alarm", L"", L"", L"", L"", 0, 0);
        std::shared_ptr<CExclusiveDeviationAlarm> alarm =
            CExclusiveDeviationAlarmType::CreateInstance(record, ns0, false);
        ASSERT_TRUE(alarm && alarm->m_SetpointNode && alarm->m_EventId);
        alarmId = alarm->get_NodeId();
        // Collects the children over both reference types. The braces give both values the type
        // uint32_t, which the list needs in order to have one element type.
        for (uint32_t reference : {uint32_t{HasComponent}, uint32_t{HasProperty}})
            for (uint32_t child : ReferenceTargets(*alarm, reference, false))
                children.push_back(ns0->FindNode(CNodeId(0, child)));
        // Without this check an empty list would let the loop at the end pass without testing
        // anything.
        ASSERT_FALSE(children.empty());
        // Takes away the namespace's hold on the alarm. The local pointer is then the last one,
        // and the alarm goes at the end of the block.
        ns0->Unregister(alarm);
        gone = alarm;
    }
    EXPECT_TRUE(gone.expired());
    for (const std::shared_ptr<INode>& child : children) {
        EXPECT_EQ(ns0->TryFindNode(child->get_NodeId()), child);
        // The reference back to the alarm stays in the child although its target no longer exists,
        // so code that follows such a reference must expect to find no node.
        bool linked = false;
        for (const CReferenceNode& reference : child->GetReferences())
            linked |= reference.IsInverse && reference.TargetId.GetNodeId() == alarmId;
        EXPECT_TRUE(linked) << child->get_BrowseName().GetName().c_str();
    }
    // Drops the test's own holds on the children before the types are removed.
    children.clear();
    ns0->RemoveTypes(0x1F);
}

// The alarm is built directly and not through its type, so its child pointers stay null and the
// destructor has to get by with that.
TEST(ModelDestruction, AnAlarmWithoutChildrenReleasesNothing) {
    CAddObject record(CNodeId(), CNodeId(), 0, 4000, 0, L"Alarm", L"", L"", L"", L"", 0, 0);
    std::weak_ptr<CExclusiveDeviationAlarm> gone;
    {
        auto alarm = (new CExclusiveDeviationAlarm(record))->SharedFromThisAs<CExclusiveDeviationAlarm>();
        gone = alarm;
    }
    EXPECT_TRUE(gone.expired());
}

// Counts what it is told, with the status of each value change.
class CountingObserver : public utils::tobserver<CountingObserver>, public utils::tshared_object<CountingObserver> {
public:
    // Each notification raises the count, but only a value change adds an id and a status. A count
    // of 1 with one id therefore means that the single notification was a value change.
    void dispatch_notification_event(const utils::notification_param& param) override {
        ++count;
        if (const auto* change = dynamic_cast<const notification_param_variant*>(&param)) {
            ids.push_back(change->id());
            statuses.push_back(change->value()->GetDataValue().StatusCode.GetCode());
        }
    }
    int count = 0;
    std::vector<int> ids;
    std::vector<uint32_t> statuses;
};

// Compares a variable with an object at the same teardown: the observers of the status node hear
// of its end, the observer of the Server hears nothing.
TEST(ModelDestruction, TheServerStatusSaysOneLastWordAndTheServerNone) {
    auto model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0 = GetNamespace0(model);
    model->AddNamespace(ns0);
    ns0->CreateTypes(0x1F);
    ns0->CreateInstances();

    // Two observers on the same node show that each is told, and told once.
    auto statusObservers =
        std::vector{utils::create_shared_object<CountingObserver>(), utils::create_shared_object<CountingObserver>()};
    auto serverObserver = utils::create_shared_object<CountingObserver>();
    std::weak_ptr<INode> server;
    std::weak_ptr<INode> status;
    {
        // These strong pointers end with the block. If they lived on, neither node would be
        // destroyed by the teardown below.
        auto serverNode = std::dynamic_pointer_cast<CServer>(ns0->FindNode(Ns0(ServerObject)));
        auto statusNode = std::dynamic_pointer_cast<CServerStatus>(ns0->FindNode(Ns0(ServerStatus)));
        ASSERT_TRUE(serverNode && statusNode);
        for (const auto& observer : statusObservers)
            ASSERT_TRUE(observer->subscribe(statusNode->SharedFromThisAs<utils::INotifier>()));
        // The subscription must have worked, or the count of 0 expected for the Server would prove
        // nothing.
        ASSERT_TRUE(serverObserver->subscribe(serverNode->SharedFromThisAs<utils::INotifier>()));
        server = serverNode;
        status = statusNode;
    }

    // The namespace holds the Server's children and the Server its own:
    // both go with the namespace.
    ns0->RemoveTypes(0x1F);
    // The model and the local pointer both hold the namespace, so both have to let go before the
    // nodes can expire.
    model->RemoveNamespaces();
    ns0.reset();
    EXPECT_TRUE(server.expired());
    EXPECT_TRUE(status.expired());
    for (const auto& observer : statusObservers) {
        EXPECT_EQ(observer->count, 1);
        EXPECT_EQ(observer->ids, std::vector<int>{13});
        // The last value carries a status that says the node is unknown, so an observer can tell
        // it from an ordinary change.
        EXPECT_EQ(observer->statuses, std::vector<uint32_t>{OpcUa_BadNodeIdUnknown});
    }
    EXPECT_EQ(serverObserver->count, 0);
}

// The handler parts are interfaces of their own: the namespace may go
// through any of them.
const struct DeletionRow {
    const char* through;
    // Each function converts to one base and deletes through it. That is valid in C++ only if the
    // base has a virtual destructor, so a new handler interface needs one as well as a row here.
    std::function<void(CNamespace0*)> destroy;
} Deletions[] = {
    {"CNamespace0", [](CNamespace0* ns) { delete ns; }},
    {"INamespace", [](CNamespace0* ns) { delete static_cast<INamespace*>(ns); }},
    {"CNamespace_View", [](CNamespace0* ns) { delete static_cast<CNamespace_View*>(ns); }},
    {"CNamespace_Attribute", [](CNamespace0* ns) { delete static_cast<CNamespace_Attribute*>(ns); }},
    {"CNamespace_MonitoredItems_DA", [](CNamespace0* ns) { delete static_cast<CNamespace_MonitoredItems_DA*>(ns); }},
    {"CNamespace_Method", [](CNamespace0* ns) { delete static_cast<CNamespace_Method*>(ns); }},
};

// A node that traces when it goes, to place the node map's release.
class TracedNode : public CObject {
public:
    using CObject::CObject;
    // Adds a line of the same form as the namespace classes write, which places the release of the
    // node among theirs.
    ~TracedNode() override { utils::TraceDestruction(L"%s", L"registered node"); }
};

TEST(ModelDestruction, Namespace0TearsDownInOneOrderThroughEachOfItsInterfaces) {
    for (const DeletionRow& row : Deletions) {
        SCOPED_TRACE(row.through);
        // Model, trace and namespace are made anew for each row, so the lines of one deletion do
        // not mix with those of the next.
        auto model = std::make_shared<TestInformationModel>();
        pexol::test::ScopedRecordingTrace trace;
        // A plain pointer, since the row itself has to delete the namespace and a shared_ptr would
        // delete it a second time.
        auto* ns = new CNamespace0(model, std::shared_ptr<ILibrary>());
        {
            CAddObject record(CNodeId(), CNodeId(), 0, 7000, 0, L"Held", L"", L"", L"", L"", 0, 0);
            // No pointer to the node is kept here, so it is destroyed when the namespace drops it.
            ns->Register((new TracedNode(record))->SharedFromThisAs<INode>());
        }
        row.destroy(ns);
        std::vector<std::wstring> lines;
        // Finding the prefix at position 0 is a test for how the line begins; other trace output
        // is left out of the comparison.
        for (const auto& line : trace->lines())
            if (line.text.rfind(L"--dt--: ", 0) == 0)
                lines.push_back(line.text);
        // The registered node goes after the line of CNamespace0 and before that of
        // CNamespaceBase. The parts follow from CNamespace_Method back to CNamespace_View, and
        // CNamespaceRoot comes last, whichever pointer was deleted.
        EXPECT_EQ(lines,
                  (std::vector<std::wstring>{
                      L"--dt--: CNamespace0\n", L"--dt--: registered node\n", L"--dt--: CNamespaceBase\n",
                      L"--dt--: CNamespace_Method\n", L"--dt--: CNamespace_MonitoredItems_DA\n",
                      L"--dt--: CNamespace_Attribute\n", L"--dt--: CNamespace_View\n", L"--dt--: CNamespaceRoot\n"}));
    }
}

// Releasing a type removes its own node from the namespace, but not the declarations below it:
// they are registered nodes with a hold of their own.
TEST(ModelDestruction, AReleasedTypeGoesWhileItsDeclarationsStayRegistered) {
    auto model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0 = GetNamespace0(model);
    model->AddNamespace(ns0);
    ns0->CreateTypes(0);
    // Kept weak from the start, so that the test's handle does not stop the release.
    std::weak_ptr<CServerStatusType> type = CServerStatusType::Instance(ns0);
    std::vector<std::shared_ptr<INode>> declarations;
    {
        std::shared_ptr<CServerStatusType> held = type.lock();
        ASSERT_TRUE(held);
        // The members have different classes, so they are converted to INode pointers in one list
        // for a common loop.
        for (const std::shared_ptr<INode>& declaration : std::vector<std::shared_ptr<INode>>{
                 held->m_StartTime, held->m_CurrentTime, held->m_State, held->m_BuildInfo, held->m_SecondsTillShutdown,
                 held->m_ShutdownReason}) {
            ASSERT_TRUE(declaration);
            declarations.push_back(declaration);
        }
    }
    // Shows that the type's node was registered before, so that its absence after the release
    // means something.
    ASSERT_TRUE(ns0->TryFindNode(Ns0(ServerStatusTypeId)));

    CServerStatusType::ReleaseInstance(ns0);
    // Expires only if the class's current instance and the namespace have both dropped the type;
    // the next two lines look at each of them.
    EXPECT_TRUE(type.expired());
    EXPECT_FALSE(CServerStatusType::CurrentInstance());
    EXPECT_EQ(ns0->TryFindNode(Ns0(ServerStatusTypeId)), nullptr);
    // The list above holds the declarations too, so their being alive proves nothing. What is
    // tested is that the namespace still finds the same nodes.
    for (const std::shared_ptr<INode>& declaration : declarations)
        EXPECT_EQ(ns0->TryFindNode(declaration->get_NodeId()), declaration)
            << declaration->get_BrowseName().GetName().c_str();

    ns0->RemoveTypes(0x1F);
}

// The counterpart of the test above: with the registration taken away, the type is the last holder
// of its declarations, and they have to go with it.
TEST(ModelDestruction, AStateMachineTypeReleasesTheEightStatesAndTransitionsOnlyItDeclares) {
    auto model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0 = GetNamespace0(model);
    model->AddNamespace(ns0);
    ns0->CreateTypes(0);
    std::vector<std::weak_ptr<INode>> declared;
    {
        // The strong pointer to the type must end before ReleaseInstance, or the type and its
        // states would outlive the release.
        std::shared_ptr<CExclusiveLimitStateMachineType> type = CExclusiveLimitStateMachineType::Instance(ns0);
        for (const std::shared_ptr<INode>& declaration : std::vector<std::shared_ptr<INode>>{
                 type->m_HighHigh, type->m_High, type->m_Low, type->m_LowLow, type->m_LowLowToLow, type->m_LowToLowLow,
                 type->m_HighHighToHigh, type->m_HighToHighHigh}) {
            ASSERT_TRUE(declaration);
            // Stored weakly before the node is unregistered, so that only the type's members keep
            // it alive afterwards.
            declared.push_back(declaration);
            // Only the type holds it now.
            ns0->Unregister(declaration);
        }
    }
    CExclusiveLimitStateMachineType::ReleaseInstance(ns0);
    // A declaration still alive here would mean that something besides the type holds it, for
    // example another state or transition.
    for (const std::weak_ptr<INode>& declaration : declared)
        EXPECT_TRUE(declaration.expired());
    ns0->RemoveTypes(0x1F);
}

}  // namespace
}  // namespace Opc::Ua::test
