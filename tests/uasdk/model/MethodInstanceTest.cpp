// The method children's creator: always registered, linked under a parent
// it finds, back to the parent only over the aggregating references.
#include <gtest/gtest.h>

#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/model/library/MethodInstance.h"
#include "uasdk/nodes/Method.h"

namespace Opc::Ua::test {
namespace {

CAddMethod MethodRecord(const CNodeId& parent, uint32_t referenceType, uint32_t id) {
    return CAddMethod(parent, Ns0(referenceType), 0, id, 0, L"Go", L"", L"", L"", L"", 0, true);
}

TEST_F(TypeTest, AMethodIsRegisteredAndLinkedAsItsReferenceTypeSays) {
    const struct {
        const char* what;
        CNodeId parent;
        uint32_t referenceType;
        int forward;  // the parent's references to the method
        int inverse;  // the method's references back
    } cases[] = {
        {"no parent", CNodeId(), HasComponent, 0, 0},    {"unknown parent", Ns0(4999), HasComponent, 0, 0},
        {"HasComponent", Ns0(5000), HasComponent, 1, 1}, {"HasProperty", Ns0(5000), HasProperty, 1, 1},
        {"Organizes", Ns0(5000), Organizes, 1, 0},
    };
    uint32_t id = 8000;
    for (const auto& c : cases) {
        CAddMethod record = MethodRecord(c.parent, c.referenceType, ++id);
        std::shared_ptr<CMethod> method = CreateMethodInstance(record, ns);
        ASSERT_TRUE(method) << c.what;
        EXPECT_EQ(ns->TryFindNode(Ns0(id)), std::shared_ptr<INode>(method)) << c.what;
        EXPECT_EQ(Count(*parent, c.referenceType, false, Ns0(id)), c.forward) << c.what;
        EXPECT_EQ(Count(*method, c.referenceType, true, Ns0(5000)), c.inverse) << c.what;
        EXPECT_EQ(method->GetReferences().size(), static_cast<std::size_t>(c.inverse)) << c.what;
    }
}

}  // namespace
}  // namespace Opc::Ua::test
