// How an information model picks the namespace of a node call.
#include <gtest/gtest.h>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/server/InformationModelDispatch.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

TEST(InformationModelDispatch, PicksTheNamespaceAtTheNodeIdsIndex) {
    pexol::test::ScopedRecordingTrace trace;
    // Two namespaces, so indexes 0 and 1 are valid, and the rows with 2 and 7 lie beyond the list.
    std::vector<std::shared_ptr<INodeMgt>> namespaces{std::make_shared<RecordingModel>(),
                                                      std::make_shared<RecordingModel>()};
    struct Row {
        const char* name;
        // Deferred, so that a throwing pick runs inside StatusOf and not while the table is built.
        std::function<std::shared_ptr<INodeMgt>()> pick;
        uint32_t status;
        // Left empty where the text is not checked; an empty text is found in any line.
        const char* text;      // in the exception's trace line
        size_t expectedIndex;  // when status is 0
    };
    // A null node id has index 0. The lookup refuses it by default, but with the check switched
    // off it picks namespace 0. Registering reports a different status from finding, both for a
    // missing id and for an index out of range.
    const Row rows[] = {
        {"find in namespace 1", [&] { return NamespaceForNodeId(namespaces, CNodeId(1, 5)); }, 0, "", 1},
        {"find null", [&] { return NamespaceForNodeId(namespaces, CNodeId()); }, 0x80330000u, "Find, empty node id", 0},
        {"find beyond the list", [&] { return NamespaceForNodeId(namespaces, CNodeId(7, 5)); }, 0x80330000u,
         "Find, namespace index out of range", 0},
        {"browse null checks the index only", [&] { return NamespaceForNodeId(namespaces, CNodeId(), false); }, 0, "",
         0},
        {"register in namespace 1", [&] { return NamespaceForNode(namespaces, *Object(1, 5, L"N")); }, 0, "", 1},
        {"register without NodeId", [&] { return NamespaceForNode(namespaces, *Object(1, 0, L"N")); }, 0x80020000u, "",
         0},
        {"register beyond the list", [&] { return NamespaceForNode(namespaces, *Object(2, 5, L"N")); }, 0x80020000u, "",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<INodeMgt> picked;
        EXPECT_EQ(StatusOf([&] { picked = row.pick(); }), row.status);
        if (row.status == 0) {
            EXPECT_EQ(picked, namespaces[row.expectedIndex]);
            continue;
        }
        // The trace collects over all rows, so the last line is the one that belongs to this row.
        const auto lines = trace->lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().text.find(std::wstring(row.text, row.text + strlen(row.text))), std::wstring::npos);
    }
}

}  // namespace
}  // namespace Opc::Ua::test
