// Namespace 0 built whole and released again leaves nothing behind: every
// node it held goes once the types are released and the last holder of the
// namespace lets go, and under the address sanitizer the leak check finds
// nothing (each test runs in a process of its own, so the check sees this
// build alone).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/server/NamespaceTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define PEXOL_LEAK_CHECK 1
#endif

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

TEST(Namespace0Release, BuildingAndReleasingNamespaceZeroLeavesNothingBehind) {
    std::vector<std::weak_ptr<INode>> held;
    std::weak_ptr<CNamespace0> namespace0;
    {
        auto model = std::make_shared<TestInformationModel>();
        std::shared_ptr<CNamespace0> ns0 = GetNamespace0(model);
        model->AddNamespace(ns0);
        ns0->PrepareTypes();
        ns0->CreateTypes(0x1F);
        ns0->CreateInstances();
        ns0->CreateViews();
        const uint32_t next = ns0->NewNodeId().GetNumeric();
        for (uint32_t id = 1; id < next; ++id)
            if (std::shared_ptr<INode> node = ns0->TryFindNode(CNodeId(0, id)))
                held.push_back(node);
        ASSERT_GT(held.size(), 1000u);
        namespace0 = ns0;

        // The singletons are the type library's to release, not the
        // namespace's.
        ns0->RemoveTypes(0x1F);
        model->RemoveNamespaces();
    }
    EXPECT_TRUE(namespace0.expired());
    std::vector<std::wstring> alive;
    for (const std::weak_ptr<INode>& node : held)
        if (std::shared_ptr<INode> still = node.lock())
            alive.push_back(still->get_BrowseName().GetName() + L" " +
                            std::to_wstring(still->get_NodeId().GetNumeric()));
    EXPECT_EQ(alive, std::vector<std::wstring>{});

#ifdef PEXOL_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace Opc::Ua::test
