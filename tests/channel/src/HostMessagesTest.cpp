// Messages to the host's message system through the host's own library,
// which hands them to a message service of its own (another process).

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channel/src/HostMessageClient.h"
#include "channel/src/TaskQueues.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace sarvel;

// None without the host's library; with it, the message whole; and the
// request queue's workload alarm when the queue reaches 300 requests.
TEST(HostMessages, SentWholeThroughTheHostsLibraryAndOnAHighWorkload) {
    TempRoot root;
    auto sent = [&] {
        std::vector<std::string> lines;
        std::istringstream in(root.Read("host/DakrCli.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("DakrCreateMsg", 0) == 0)
                lines.push_back(line.substr(line.find("value=")));
        return lines;
    };
    const std::string workload = "value=300 flag=1 text1=\"ZOVADIDU\" text2=\"alarm\"";
    EXPECT_FALSE(CHostMessageClient().Send(kWorkloadMessage, L"ZOVADIDU", L"alarm", 300.0));
    ASSERT_EQ(host::InstallHost(PEXOL_HOST_FOLDER), "");
    EXPECT_TRUE(CHostMessageClient().Send(kWorkloadMessage, L"ZOVADIDU", L"alarm", 300.0));
    EXPECT_EQ(sent(), std::vector<std::string>{workload});

    // The tasks are never run: the queue only counts them.
    CGeneralTaskMgr queue;
    for (int i = 0; i < 301; ++i)
        queue.AddTask(
            std::make_shared<ConnectionTask_Write>(std::weak_ptr<IConnectionOperation>(), "PLC1", nullptr, 0, nullptr,
                                                   1, std::make_shared<std::vector<DWORD>>(), VariableList()),
            nullptr);
    EXPECT_EQ(sent(), (std::vector<std::string>{workload, workload}));
}

}  // namespace
