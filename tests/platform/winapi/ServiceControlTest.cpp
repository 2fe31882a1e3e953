// Status queries of the service control manager over its service database.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Umask.h"

namespace {

// Writes each row's entry into a fresh root, opens the service by name and compares the reported
// state with the one expected from the recorded state and process id together.
TEST(ServiceControl, StatesComeFromTheDatabaseAndTheServiceProcess) {
    TempRoot root;
    // The test's own process serves as a service process that is certain to be alive.
    const std::string self = std::to_string(getpid());
    struct Case {
        const char* name;
        std::string entry;  // empty: no entry
        bool opens;
        DWORD state;
    };
    // A recorded state 4 reads as running while its pid names a live process: with this process's
    // pid it is running, with a dead pid or none it is stopped. A name that would climb out of the
    // services directory gets the same error as an absent one.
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
        // Rows without an entry write no file, so "../escape" never creates anything outside the
        // services directory.
        if (!c.entry.empty())
            root.Write(std::string("services/") + c.name + ".service", c.entry);
        SC_HANDLE service = OpenServiceA(manager, c.name, GENERIC_READ);
        EXPECT_EQ(service != nullptr, c.opens) << c.name;
        if (!service) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST)) << c.name;
            // There is no handle to query or close for a name that did not open.
            continue;
        }
        // Zeroed, so the state compared below has to come from the query.
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof status, &needed));
        EXPECT_EQ(status.dwCurrentState, c.state) << c.name;
        EXPECT_EQ(needed, sizeof status);
        // Four bytes cannot hold the structure. The state was compared before this call, which
        // reuses the same variable.
        EXPECT_FALSE(
            QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), 4, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_TRUE(CloseServiceHandle(service));
    }
    // The second close runs only after the first has succeeded, and must then fail on a handle
    // that is already closed.
    EXPECT_FALSE(CloseServiceHandle(manager) && CloseServiceHandle(manager));
    // Naming another machine gives no manager.
    EXPECT_EQ(OpenSCManagerW(L"OTHERHOST", nullptr, GENERIC_READ), nullptr);
}

// Installing, configuring and deleting, and what a start or a control
// refuses, without a service program running.
TEST(ServiceControl, InstallConfigureAndDeleteWithPreciseRefusals) {
    // Services installed below land in this temporary root, where the test can read the entry file
    // back.
    TempRoot root;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    struct Case {
        const wchar_t* name;
        DWORD startType;
        const wchar_t* binary;
        const wchar_t* account;
        LONG error;  // ERROR_SUCCESS: installed
    };
    // Order matters: the first row installs Demo, so the second meets an existing name. Demo,
    // Missing and Disabled are used again below. A program that does not exist is accepted here
    // and reported when the service is started.
    const Case cases[] = {
        {L"Demo", SERVICE_DEMAND_START, L"\"/bin/true\"", nullptr, ERROR_SUCCESS},
        {L"Demo", SERVICE_DEMAND_START, L"/bin/true", nullptr, ERROR_SERVICE_EXISTS},
        {L"a/b", SERVICE_DEMAND_START, L"/bin/true", nullptr, ERROR_INVALID_NAME},
        {L"", SERVICE_DEMAND_START, L"/bin/true", nullptr, ERROR_INVALID_NAME},
        {L"Boot", 0, L"/bin/true", nullptr, ERROR_INVALID_PARAMETER},
        {L"NoBinary", SERVICE_AUTO_START, L"", nullptr, ERROR_INVALID_PARAMETER},
        {L"Stranger", SERVICE_AUTO_START, L"/bin/true", L"no-such-user-here", ERROR_INVALID_SERVICE_ACCOUNT},
        {L"Missing", SERVICE_DEMAND_START, L"/nonexistent/program", nullptr, ERROR_SUCCESS},
        {L"Disabled", SERVICE_DISABLED, L"/bin/true", nullptr, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        // The dependency list ends with two NULs, the written one and the literal's own. The null
        // display name is filled in with the service name, as the configuration read below shows.
        SC_HANDLE service =
            CreateServiceW(manager, c.name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, c.startType,
                           SERVICE_ERROR_NORMAL, c.binary, nullptr, nullptr, L"RPCSS\0", c.account, L"secret");
        EXPECT_EQ(service != nullptr, c.error == ERROR_SUCCESS) << winapi::WideToUtf8(c.name);
        if (service)
            CloseServiceHandle(service);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << winapi::WideToUtf8(c.name);
    }
    // The password is never kept.
    EXPECT_EQ(root.Read("services/Demo.service").find("secret"), std::string::npos);

    // This handle stays open through the configuration and start checks until the service is
    // deleted.
    SC_HANDLE demo = OpenServiceW(manager, L"Demo", SERVICE_ALL_ACCESS);
    ASSERT_NE(demo, nullptr);
    DWORD needed = 0;
    // Asking without a buffer fails, but leaves the size needed in the last argument.
    EXPECT_FALSE(QueryServiceConfigW(demo, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The no-change value and the null pointers leave their fields alone, so only the start type
    // moves, from on demand to automatic.
    ASSERT_TRUE(ChangeServiceConfigW(demo, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr));
    // 7 is not a start type. The automatic type read back below also shows that this refused
    // change left the entry as it was.
    EXPECT_FALSE(ChangeServiceConfigW(demo, SERVICE_NO_CHANGE, 7, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The size was taken before the start type changed. It still fits, because that field has a
    // fixed width and the strings stayed the same.
    std::vector<unsigned char> buffer(needed);
    // The structure's string pointers lead into this same buffer, so it must outlive their use.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(demo, config, needed, &needed));
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"/bin/true\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"Demo");
    // Building a string from the pointer stops at the first NUL, so this reads the first name of
    // the list.
    EXPECT_EQ(std::wstring(config->lpDependencies), L"RPCSS");
    EXPECT_FALSE(std::wstring(config->lpServiceStartName).empty());  // the installing user

    // Starts and controls the manager refuses.
    struct Start {
        const wchar_t* name;
        LONG error;
    };
    // Three ways to fail: /bin/true exits without connecting to the manager, Missing has no
    // program to run, and Disabled is refused although its program exists.
    const Start starts[] = {
        {L"Demo", ERROR_PROCESS_ABORTED},  // ends without connecting
        {L"Missing", ERROR_FILE_NOT_FOUND},
        {L"Disabled", ERROR_SERVICE_DISABLED},
    };
    for (const Start& c : starts) {
        SC_HANDLE service = OpenServiceW(manager, c.name, SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr);
        EXPECT_FALSE(StartServiceW(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << winapi::WideToUtf8(c.name);
        // Zero is not a service state, so the stopped state below proves that the refused control
        // still filled in the status.
        SERVICE_STATUS status{};
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
        EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
        CloseServiceHandle(service);
    }

    // A process the manager did not start cannot act as a service.
    wchar_t name[] = L"Demo";
    // The null row ends the table. The name is a writable array because the entry's field is not
    // const.
    const SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    // For a real service this call would block while the service runs; here it has to return at
    // once with the connect error.
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    EXPECT_EQ(RegisterServiceCtrlHandlerW(L"Demo", [](DWORD) {}), nullptr);

    // A stopped service goes at once.
    EXPECT_TRUE(DeleteService(demo));
    // The handle is still open but its entry is gone, so a second delete reports a missing
    // service.
    EXPECT_FALSE(DeleteService(demo));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(OpenServiceW(manager, L"Demo", SERVICE_ALL_ACCESS), nullptr);
    CloseServiceHandle(demo);
    CloseServiceHandle(manager);
}

// Reports two events, closes the source and then reads the log file back. Because the whole list
// of lines is compared, the refused third report must also have left nothing behind.
TEST(ServiceControl, EventsAreLinesOfTheEventLog) {
    TempRoot root;
    HANDLE source = RegisterEventSourceW(nullptr, L"Demo");
    ASSERT_NE(source, nullptr);
    LPCWSTR one[] = {L"Service started/resumed"};
    // A line break inside a string would split the event over two lines. It becomes a blank, and
    // the strings are joined by a blank as well, which gives "first line second".
    LPCWSTR two[] = {L"first\nline", L"second"};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    // 42 is the event number and 2 the count of strings in the array; both show in the expected
    // line.
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 42, nullptr, 2, 0, two, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, one, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegisterEventSourceW(L"OTHERHOST", L"Demo"), nullptr);

    std::ifstream in(root.File("services/events.log"));
    std::vector<std::string> lines;
    // The time ends at the first tab. Were there no tab, find would give npos, npos + 1 wraps to
    // 0, and the whole line would be kept and fail the comparison.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find('\t') + 1));  // without the time
    EXPECT_EQ(lines, (std::vector<std::string>{"Demo\tInformation\t0\tService started/resumed",
                                               "Demo\tError\t42\tfirst line second"}));
}

// An entry names the program the manager starts: it is written so that
// only its owner can change it, and one that others could have written is
// not believed.
TEST(ServiceControl, EntriesAreOwnerWrittenAndOthersEntriesAreRefused) {
    // The expected modes are the same under each mask, so the manager may not leave them to the
    // umask: with 000 nothing at all would be taken away from what it asks for.
    for (mode_t mask : {mode_t{000}, mode_t{002}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        // Has to stand before the manager makes the directory and the entry, since the mask acts
        // when a file is created.
        ScopedUmask umask(mask);
        TempRoot root;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE demo = CreateServiceW(manager, L"Demo", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
        ASSERT_NE(demo, nullptr);
        CloseServiceHandle(demo);
        struct stat info {};
        ASSERT_EQ(stat(root.File("services").c_str(), &info), 0);
        // The mask 07777 drops the file type bits but keeps set-id and sticky bits, so a stray one
        // fails the check too.
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        ASSERT_EQ(stat(root.File("services/Demo.service").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);

        struct Case {
            unsigned mode;
            uid_t owner;
            const char* said;
        };
        // Each row spoils one thing. 0664 lets the group write, 0602 lets others write, and the
        // last has a good mode but a foreign owner. The text is what the complaint must name.
        const Case cases[] = {{0664, geteuid(), "mode 0664"}, {0602, geteuid(), "mode 0602"}, {0644, 4242, "uid 4242"}};
        const std::string entry = root.File("services/Demo.service");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.said);
            if (c.owner != geteuid() && geteuid() != 0)
                continue;  // only root can give a file away
            ASSERT_EQ(chmod(entry.c_str(), c.mode), 0);
            ASSERT_EQ(chown(entry.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
            ::testing::internal::CaptureStderr();
            // Standard error is captured around this call alone. The refusal must be access
            // denied, not a missing service, and must name both the file and the reason.
            EXPECT_EQ(OpenServiceW(manager, L"Demo", SERVICE_ALL_ACCESS), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find(entry), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            // Owner and mode are put right again, so the next row starts from a good entry and
            // shows its own fault alone.
            ASSERT_EQ(chown(entry.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(chmod(entry.c_str(), 0644), 0);
        }
        // The repaired entry opens, so an earlier refusal is not held against the service.
        demo = OpenServiceW(manager, L"Demo", SERVICE_ALL_ACCESS);
        EXPECT_NE(demo, nullptr);
        CloseServiceHandle(demo);
        CloseServiceHandle(manager);
    }
}

}  // namespace
