// Nodes hand out shared and weak pointers of any of their classes and parts
// through one control block, made by the first accessor call. Run these
// under ThreadSanitizer as well (the tsan build of this folder).
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/encoding/generated/AddNodesItem.h"

namespace Opc::Ua::test {
namespace {

using CountedObject = CountedNode<TestObject>;

CountedObject* NewObject() {
    CAddNodesItem item;
    item.RequestedNewNodeId = CNodeId(2, 7);
    item.BrowseName = CQualifiedName(2, L"Shared");
    return new CountedObject(item);
}

template <class A, class B>
bool SameBlock(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

TEST(NodeSharedObject, EightThreadsTakingTheFirstReferencesShareOneBlock) {
    constexpr int Threads = 8;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const int before = g_nodesDestroyed;
        CountedObject* node = NewObject();  // owned through its block from the first accessor on
        std::vector<std::shared_ptr<INode>> taken(Threads);
        std::latch start(Threads);
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Every kind of strong accessor races for the first block.
                switch (i % 3) {
                    case 0:
                        taken[i] = node->SharedFromThis();
                        break;
                    case 1:
                        taken[i] = node->SharedFromThisAs<CountedObject>();
                        break;
                    default:
                        taken[i] = node->SharedFromThis<INode>();
                        break;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        for (const auto& pointer : taken) {
            ASSERT_NE(pointer, nullptr);
            EXPECT_EQ(pointer->get_NodeId(), CNodeId(2, 7));
            EXPECT_TRUE(SameBlock(pointer, taken.front()));
        }
        EXPECT_EQ(taken.front().use_count(), Threads);
        std::weak_ptr<IInstance> weakPart = node->WeakFromThis<IInstance>();
        EXPECT_TRUE(SameBlock(weakPart, taken.front()));

        // Released from as many threads: deleted once, by the last.
        std::latch release(Threads);
        threads.clear();
        for (int i = 0; i < Threads; ++i) {
            threads.emplace_back([&, i] {
                release.arrive_and_wait();
                taken[i].reset();
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(g_nodesDestroyed, before + 1);
        EXPECT_TRUE(weakPart.expired());
    }
}

TEST(NodeSharedObject, FailedCastOnANewNodeMakesNoBlock) {
    const int before = g_nodesDestroyed;
    CountedObject* node = NewObject();
    EXPECT_EQ(node->SharedFromThisAs<TestMethod>(), nullptr);
    EXPECT_EQ(node->SharedFromThisAs<IReferenceVisitor>(), nullptr);
    // A block made and dropped by the failed casts would have deleted it.
    EXPECT_EQ(g_nodesDestroyed, before);
    std::shared_ptr<IObject> first = node->SharedFromThisAs<IObject>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(node->SharedFromThisAs<TestVariable>(), nullptr);  // with a block: still empty
    EXPECT_EQ(first.use_count(), 1);
    first.reset();
    EXPECT_EQ(g_nodesDestroyed, before + 1);
}

TEST(NodeSharedObject, PartsKeepTheWholeNodeAlive) {
    const int before = g_nodesDestroyed;
    CountedObject* node = NewObject();
    std::shared_ptr<IInstance> instancePart = node->SharedFromThis<IInstance>();
    std::weak_ptr<INodeAccess> weakAccess = node->WeakFromThis<INodeAccess>();
    std::weak_ptr<TestObject> weakNode = node->WeakFromThis();
    EXPECT_EQ(instancePart.get(), static_cast<IInstance*>(node));
    EXPECT_EQ(weakAccess.lock().get(), static_cast<INodeAccess*>(node));
    EXPECT_TRUE(SameBlock(weakAccess, instancePart));
    EXPECT_TRUE(SameBlock(weakNode, instancePart));
    {
        // Taken while the node's lock is held by the same thread.
        NodeMutexGuard guard(node);
        EXPECT_TRUE(SameBlock(node->SharedFromThis(), instancePart));
    }
    EXPECT_EQ(g_nodesDestroyed, before);
    instancePart.reset();
    EXPECT_EQ(g_nodesDestroyed, before + 1);
    EXPECT_TRUE(weakAccess.expired());
    EXPECT_TRUE(weakNode.expired());
}

}  // namespace
}  // namespace Opc::Ua::test
