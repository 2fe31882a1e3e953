// The numeric node management: ids handed out from a range, registration
// under the ids of a type's symbolic names, look-up, and the calls it hands
// to the information model.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <typeinfo>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::CNumericNodeMgt;
using utils::test::kPatience;

// The codes compared with what StatusOf returns, which is 0 when the call throws nothing. By the
// OPC UA rule that the top two bits give the severity, a leading 0x8 marks them as Bad.
constexpr uint32_t BadUnexpectedError = 0x80010000u;
constexpr uint32_t BadNodeIdInvalid = 0x80330000u;
constexpr uint32_t BadNodeIdUnknown = 0x80340000u;

// A fresh CNumericNodeMgt reports namespace 0xFFFF, so the index is set to 0 before the tests use
// it. Ids written as CNodeId(0, n) then belong to this node management instead of going to the
// model.
std::shared_ptr<CNumericNodeMgt> NodeMgt(uint32_t first, uint32_t highest,
                                         const std::shared_ptr<INodeMgt>& model = nullptr) {
    auto nodeMgt = std::make_shared<CNumericNodeMgt>(model, first, highest);
    nodeMgt->set_NamespaceIndex(0);
    return nodeMgt;
}

// Checks both the order of the ids and that NewNodeId does not reserve what it hands out. With the
// range 1 to 3 and id 2 registered, four calls give 1, 3, 1, 3: id 1 was never registered, so it
// is free again after the wrap.
TEST(NumericNodeMgt, NewNodeIdHandsOutFreeIdsOfTheRange) {
    struct Row {
        const char* name;
        uint32_t first;
        uint32_t highest;
        std::vector<uint32_t> registered;
        std::vector<uint32_t> expected;
    };
    const Row rows[] = {
        {"counts up from the first id", 100000, 0xFFFFFFFF, {}, {100000, 100001}},
        {"skips a registered id", 100000, 0xFFFFFFFF, {100001}, {100000, 100002, 100003}},
        {"wraps after the highest id", 1, 3, {2}, {1, 3, 1, 3}},
        {"first id 0 counts as 1", 0, 2, {}, {1, 2, 1}},
        {"a lone free id again and again", 1, 3, {1, 3}, {2, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto nodeMgt = NodeMgt(row.first, row.highest);
        for (uint32_t id : row.registered)
            nodeMgt->Register(Object(0, id, L"Taken"));
        // Nothing is registered between these calls, so the sequence depends only on the ids taken
        // above and on where the previous search ended.
        for (uint32_t id : row.expected)
            EXPECT_EQ(nodeMgt->NewNodeId(), CNodeId(0, id));
    }
}

// The catch clause takes std::exception by reference and would also accept a derived type, as
// EXPECT_THROW would. Comparing typeid of the caught object is what pins the type to
// std::exception itself.
TEST(NumericNodeMgt, NewNodeIdWithEveryIdTakenThrowsAPlainException) {
    // Taken before the first call, and taken one by one as they are handed
    // out (the search then starts inside the range).
    for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "all before");
        auto nodeMgt = NodeMgt(1, 3);
        // A node with id 0 gets its id from the range when it is registered, so the second round
        // takes 1, 2 and 3 through the search itself, while the first round files them directly.
        for (uint32_t id = 1; id <= 3; ++id)
            nodeMgt->Register(Object(0, oneByOne ? 0 : id, L"Taken"));
        try {
            nodeMgt->NewNodeId();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(typeid(e), typeid(std::exception));
        }
    }
}

// Both nodes come with id 0 and take 100000 and 100001. After Reset the look-up of 100000 must
// fail and the next id must be 100000 again, not 100002, so the stored nodes and the search
// position are both cleared.
TEST(NumericNodeMgt, ResetForgetsTheNodesAndStartsAgainAtTheFirstId) {
    auto nodeMgt = NodeMgt(100000, 0xFFFFFFFF);
    nodeMgt->Register(Object(0, 0, L"A"));
    nodeMgt->Register(Object(0, 0, L"B"));
    nodeMgt->Reset();
    EXPECT_EQ(StatusOf([&] { nodeMgt->FindNode(CNodeId(0, 100000)); }), BadNodeIdUnknown);
    EXPECT_EQ(nodeMgt->NewNodeId(), CNodeId(0, 100000));
}

// The first set_NamespaceIndex wins and a later call is ignored without an error: after 3 and then
// 5 the index stays 3. NewNodeId puts that index into the ids it makes, here 3 with number 1.
TEST(NumericNodeMgt, NamespaceIndexIsSetOnce) {
    CNumericNodeMgt nodeMgt(nullptr, 1, 10);
    EXPECT_EQ(nodeMgt.get_NamespaceIndex(), 0xFFFF);
    nodeMgt.set_NamespaceIndex(3);
    nodeMgt.set_NamespaceIndex(5);
    EXPECT_EQ(nodeMgt.get_NamespaceIndex(), 3);
    EXPECT_EQ(nodeMgt.NewNodeId(), CNodeId(3, 1));
}

// The key for the map is the position's type name, the open path elements and the node's own name,
// joined by underscores. ServerStatus directly under ServerType gives 2007; once it is a path
// element, StartTime is looked up as ServerType_ServerStatus_StartTime and gives 3074. A name
// missing from the map falls back to the range, 100000 here.
TEST(NumericNodeMgt, RegisterNamesMembersByTheInnermostPosition) {
    pexol::test::ScopedRecordingTrace trace;
    const SymbolicNameMap names{{L"ServerType_ServerStatus", 2007}, {L"ServerType_ServerStatus_StartTime", 3074}};
    auto nodeMgt = NodeMgt(100000, 0xFFFFFFFF);
    auto serverType = Object(0, 2004, L"ServerType");
    auto status = Object(0, 0, L"ServerStatus");
    auto startTime = Object(0, 0, L"StartTime");
    auto unknown = Object(0, 0, L"Unknown");
    // Has the same name as startTime but brings its own id. The map is consulted only for nodes
    // without an id, so this one keeps 4711 and does not displace the holder of 3074.
    auto own = Object(0, 4711, L"StartTime");

    nodeMgt->PushPosition(serverType, &names);
    nodeMgt->Register(status);
    nodeMgt->AddPathElement(status);
    nodeMgt->Register(startTime);
    nodeMgt->Register(unknown);
    nodeMgt->Register(own);

    EXPECT_EQ(status->get_NodeId(), CNodeId(0, 2007));
    EXPECT_EQ(startTime->get_NodeId(), CNodeId(0, 3074));
    EXPECT_EQ(unknown->get_NodeId(), CNodeId(0, 100000));
    EXPECT_EQ(own->get_NodeId(), CNodeId(0, 4711));
    for (const auto& node : {status, startTime, unknown, own})
        EXPECT_EQ(nodeMgt->FindNode(node->get_NodeId()), node);
    EXPECT_EQ(trace->count(L"  * CNumericNodeMgt::Register - CNumericNodeMgt::Register, Position "
                           L"'ServerType_ServerStatus', BrowsePath not found for 'Unknown'\n"),
              1u);
    // A failed name look-up is no error, since the node still gets an id from the range. It is
    // therefore traced at level 5, unlike the replaced holder of an id, which is traced at level
    // 1.
    for (const auto& line : trace->lines()) {
        if (line.text.find(L"BrowsePath not found") != std::wstring::npos) {
            EXPECT_EQ(line.level, 5);
        }
    }

    // Closing the position: the next nodes get new ids.
    nodeMgt->RemovePathElement(status);
    nodeMgt->PopPosition();
    // With the position still open this name would map to 2007. With it closed the map is out of
    // play, and the range goes on at 100001 because the unknown member took 100000.
    auto later = Object(0, 0, L"ServerStatus");
    nodeMgt->Register(later);
    EXPECT_EQ(later->get_NodeId(), CNodeId(0, 100001));
}

// The map holds only the number 15; the namespace is added at registration. The drum starts as
// namespace 0 with id 0 and ends as 2:15, and although its first namespace is not the one managed
// here, the model receives no call.
TEST(NumericNodeMgt, MembersTakeTheNamespaceOfTheType) {
    const SymbolicNameMap names{{L"BoilerType_Drum", 15}};
    auto model = std::make_shared<RecordingModel>();
    auto ns2 = std::make_shared<CNumericNodeMgt>(model, 1, 100);
    ns2->set_NamespaceIndex(2);
    auto drum = Object(0, 0, L"Drum");
    ns2->PushPosition(Object(2, 1, L"BoilerType"), &names);
    ns2->Register(drum);
    EXPECT_EQ(drum->get_NodeId(), CNodeId(2, 15));
    EXPECT_EQ(ns2->FindNode(CNodeId(2, 15)), drum);
    EXPECT_TRUE(model->calls().empty());
}

TEST(NumericNodeMgt, PositionMisuseIsAnUnexpectedError) {
    const SymbolicNameMap names;
    auto type = Object(0, 1, L"Type");
    auto child = Object(0, 2, L"Child");
    struct Row {
        const char* name;
        std::function<void(CNumericNodeMgt&)> call;
    };
    const Row rows[] = {
        {"pop with no position open", [](CNumericNodeMgt& m) { m.PopPosition(); }},
        {"push without map", [&](CNumericNodeMgt& m) { m.PushPosition(type, nullptr); }},
        {"push without type node", [&](CNumericNodeMgt& m) { m.PushPosition(nullptr, &names); }},
        {"remove a node that is not the last element",
         [&](CNumericNodeMgt& m) {
             m.PushPosition(type, &names);
             m.AddPathElement(child);
             // Same id and name as child, but another object. The path compares the node pointers,
             // so an equal-looking node does not close the element.
             m.RemovePathElement(Object(0, 2, L"Child"));
         }},
        {"remove the position's first element",
         [&](CNumericNodeMgt& m) {
             m.PushPosition(type, &names);
             // The type node is the root of the path and leaves it only through PopPosition, so
             // removing it as an ordinary element is refused.
             m.RemovePathElement(type);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A failed row can leave a position open, so each row gets a fresh node management.
        auto nodeMgt = NodeMgt(1, 100);
        EXPECT_EQ(StatusOf([&] { row.call(*nodeMgt); }), BadUnexpectedError);
    }
    // Without a position, path elements are ignored.
    auto nodeMgt = NodeMgt(1, 100);
    EXPECT_EQ(StatusOf([&] {
                  nodeMgt->AddPathElement(child);
                  nodeMgt->RemovePathElement(type);
              }),
              0u);
}

// FindNode and TryFindNode differ in one case only: a numeric id of the own namespace that nobody
// registered. For 4711 FindNode throws BadNodeIdUnknown, while TryFindNode returns null with
// status 0. Null ids and string ids make both throw.
TEST(NumericNodeMgt, FindNodeFailures) {
    pexol::test::ScopedRecordingTrace trace;
    auto nodeMgt = NodeMgt(1, 100);
    nodeMgt->Register(Object(0, 7, L"Seven"));
    CNodeId text(0, 1);
    text.SetString(L"Seven");
    struct Row {
        const char* name;
        CNodeId nodeId;
        uint32_t find;     // FindNode's status
        uint32_t tryFind;  // TryFindNode's status (0: answers empty)
    };
    const Row rows[] = {
        {"null", CNodeId(), BadNodeIdInvalid, BadNodeIdInvalid},
        {"null of the own namespace", CNodeId(0, 0), BadNodeIdInvalid, BadNodeIdInvalid},
        {"unregistered", CNodeId(0, 4711), BadNodeIdUnknown, 0},
        {"not numeric", text, BadNodeIdUnknown, BadNodeIdUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatusOf([&] { nodeMgt->FindNode(row.nodeId); }), row.find);
        std::shared_ptr<INode> found;
        // If TryFindNode throws, the assignment never happens and found keeps its null, so the
        // check below holds for the throwing rows as well.
        EXPECT_EQ(StatusOf([&] { found = nodeMgt->TryFindNode(row.nodeId); }), row.tryFind);
        EXPECT_EQ(found, nullptr);
    }
    bool named = false;
    for (const auto& line : trace->lines())
        named |= line.text.find(L"Find, node '0 : 4711'not found") != std::wstring::npos;
    EXPECT_TRUE(named);
}

// The model calls back into the node management from another thread, as a
// model serving another caller would: that only ends when the node
// management's lock is free.
TEST(NumericNodeMgt, OtherNamespacesGoToTheModelWithTheLockReleased) {
    auto model = std::make_shared<RecordingModel>();
    auto nodeMgt = NodeMgt(1, 100, model);
    auto remote = Object(2, 5, L"Remote");
    model->Add(remote);
    bool calledBack = false;
    // Runs inside the model while the node management is still in its own call. The call back has
    // to come from a second thread, because a recursive lock would let the same thread through and
    // hide that it is held.
    model->onCall = [&] {
        // Detached: a thread stuck on a held lock must not hang the test.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> back = done->get_future();
        // nodeMgt and done are captured by value: the detached thread may outlive the wait, and
        // even the test, and must not touch destroyed locals.
        std::thread([nodeMgt, done] {
            nodeMgt->NewNodeId();
            done->set_value();
        }).detach();
        calledBack = back.wait_for(kPatience) == std::future_status::ready;
    };
    struct Row {
        const char* name;
        std::function<void()> call;
        std::wstring recorded;
    };
    // The model records TryFindNode as FindNode, so for other namespaces the two calls reach it
    // the same way.
    const Row rows[] = {
        {"Register", [&] { nodeMgt->Register(remote); }, L"Register Remote"},
        {"Unregister", [&] { nodeMgt->Unregister(remote); }, L"Unregister Remote"},
        {"FindNode", [&] { EXPECT_EQ(nodeMgt->FindNode(CNodeId(2, 5)), remote); }, L"FindNode"},
        {"TryFindNode", [&] { EXPECT_EQ(nodeMgt->TryFindNode(CNodeId(2, 5)), remote); }, L"FindNode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, otherwise the success of an earlier row would hide a call that
        // held the lock or never reached the model.
        calledBack = false;
        row.call();
        EXPECT_TRUE(calledBack);
        ASSERT_FALSE(model->calls().empty());
        EXPECT_EQ(model->calls().back(), row.recorded);
    }
    // The model throws for a node it does not hold; TryFindNode passes that on.
    model->onCall = nullptr;
    EXPECT_EQ(StatusOf([&] { nodeMgt->TryFindNode(CNodeId(2, 6)); }), BadNodeIdUnknown);
}

// Registering the same node twice is silent; only a different node under a held id replaces the
// holder and traces one warning. A caller that registers its nodes again therefore causes no
// noise.
TEST(NumericNodeMgt, ANodeUnderATakenIdReplacesTheHolderWithAWarning) {
    pexol::test::ScopedRecordingTrace trace;
    auto nodeMgt = NodeMgt(1, 1000);
    auto first = Object(0, 100, L"First");
    auto second = Object(0, 100, L"Second");
    nodeMgt->Register(first);
    nodeMgt->Register(first);
    EXPECT_EQ(trace->lines().size(), 0u);

    nodeMgt->Register(second);
    const auto lines = trace->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].text, L"WARNING: Register, node id 100 of namespace 0 held by 'First' is given to 'Second'\n");
    EXPECT_EQ(nodeMgt->FindNode(CNodeId(0, 100)), second);

    // The replaced node's removal leaves its successor filed.
    nodeMgt->Unregister(first);
    // Both nodes carry id 100, so Unregister has to compare the filed node and not just the id;
    // removal by id alone would drop the second node here.
    EXPECT_EQ(nodeMgt->FindNode(CNodeId(0, 100)), second);
    nodeMgt->Unregister(second);
    EXPECT_EQ(nodeMgt->TryFindNode(CNodeId(0, 100)), nullptr);
}

// The id belongs to namespace 0, so the node is not passed to a model, and this class files its
// own nodes by number. Register therefore throws instead of inventing a numeric id.
TEST(NumericNodeMgt, AStringIdOfTheOwnNamespaceIsAnInvalidType) {
    auto nodeMgt = NodeMgt(1, 100);
    auto node = Object(0, 1, L"Named");
    CNodeId text(0, 1);
    text.SetString(L"Named");
    node->set_NodeId(text);
    EXPECT_THROW(nodeMgt->Register(node), CInvalidTypeException);
}

}  // namespace
}  // namespace Opc::Ua::test
