// Status queries of the service control manager over its service database.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/Sync.h"
#include "tests/support/TempRoot.h"

namespace {

TEST(ServiceControl, StatesComeFromTheDatabaseAndTheServiceProcess) {
    TempRoot root;
    const std::string self = std::to_string(getpid());
    struct Case {
        const char* name;
        std::string entry;  // empty: no entry
        bool opens;
        DWORD state;
    };
    const Case cases[] = {
        {"QVProjectMgr", "state=4\npid=" + self + "\n", true, SERVICE_RUNNING},
        {"Gone", "state=4\npid=999999999\n", true, SERVICE_STOPPED},  // its process is gone
        {"NoPid", "state=4\n", true, SERVICE_STOPPED},
        {"Stopped", "state=1\n", true, SERVICE_STOPPED},
        {"Paused", "state=7\npid=" + self + "\n", true, SERVICE_PAUSED},
        {"Absent", "", false, 0},
        {"../escape", "", false, 0},
    };
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    ASSERT_NE(manager, nullptr);
    for (const Case& c : cases) {
        if (!c.entry.empty())
            root.Write(std::string("services/") + c.name + ".service", c.entry);
        SC_HANDLE service = OpenServiceA(manager, c.name, GENERIC_READ);
        EXPECT_EQ(service != nullptr, c.opens) << c.name;
        if (!service) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST)) << c.name;
            continue;
        }
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof status, &needed));
        EXPECT_EQ(status.dwCurrentState, c.state) << c.name;
        EXPECT_EQ(needed, sizeof status);
        EXPECT_FALSE(
            QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), 4, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_TRUE(CloseServiceHandle(service));
    }
    EXPECT_FALSE(CloseServiceHandle(manager) && CloseServiceHandle(manager));
    EXPECT_EQ(OpenSCManagerW(L"OTHERHOST", nullptr, GENERIC_READ), nullptr);
}

}  // namespace
