// The service program as its users meet it: registration, the command
// line, a start that fails, and a start by COM from another process. Each
// test runs a copy of the program in a folder of its own (the program
// reads "<program>.xml" beside itself) under a platform root of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/atl/ComPtr.h"
#include "platform/com/Activation.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// {4C1D9E2A-7B3F-4E60-9A15-2D8C6B0F7E31}, served by the test build.
const CLSID CLSID_KorvexTestInstance = {0x4C1D9E2A, 0x7B3F, 0x4E60, {0x9A, 0x15, 0x2D, 0x8C, 0x6B, 0x0F, 0x7E, 0x31}};
constexpr const wchar_t* kAppIdKey = L"AppID\\{5DB618CA-4AA1-4FBF-8C36-5D012151ADBB}";
constexpr const wchar_t* kProviderServerKey = L"CLSID\\{799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21}\\LocalServer32";
// The instance monitor's line (at info level) when the idle time after the
// last release has passed; how long that time is, InstanceMonitorTest
// shows on the replaced clock.
constexpr const char* kIdleStop = "InstanceMonitor: Shutting down service due to inactivity.";

struct Result {
    int status;
    std::string output;
};

// A registry text of HKCR; nullopt-like empty marker when absent.
bool ReadClassesText(const std::wstring& path, const wchar_t* name, std::wstring& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    value = buffer;
    return true;
}

// The trace file's text (UTF-16 little-endian), ASCII characters only.
std::string TraceText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i + 1] == 0 && bytes[i] != 0)
            text += bytes[i];
    return text;
}

size_t Certificates(const fs::path& under) {
    size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(under, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().extension() == ".der")
            ++count;
    return count;
}

// The service's status and configuration as the service control manager
// reports them.
struct ServiceView {
    bool installed = false;
    DWORD state = 0;
    DWORD pid = 0;
    DWORD startType = 0;
    std::wstring binary;
    std::wstring account;
};

ServiceView QueryKorvexService() {
    ServiceView view;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return view;
    SC_HANDLE service = OpenServiceW(manager, L"Korvex", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    CloseServiceHandle(manager);
    if (!service)
        return view;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    view.installed = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                          sizeof status, &needed) != FALSE;
    view.state = status.dwCurrentState;
    view.pid = status.dwProcessId;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed >= sizeof *config && QueryServiceConfigW(service, config, needed, &needed)) {
        view.startType = config->dwStartType;
        view.binary = config->lpBinaryPathName;
        view.account = config->lpServiceStartName;
    }
    CloseServiceHandle(service);
    return view;
}

// Sends a control; the state the service reports afterwards, 0 on failure.
DWORD ControlKorvex(DWORD control) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, L"Korvex", SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status{};
    const BOOL done = service && ControlService(service, control, &status);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return done ? status.dwCurrentState : 0;
}

bool StartKorvexService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, L"Korvex", SERVICE_START) : nullptr;
    const BOOL started = service && StartServiceW(service, 0, nullptr);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return started;
}

bool InState(DWORD state) { return QueryKorvexService().state == state; }

std::string EventLog(const std::string& root) {
    std::ifstream in(root + "/services/events.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ProcessCommandLine(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KorvexProgramTest : public ::testing::Test {
protected:
    void SetUp() override { Install(PEXOL_KORVEX); }

    // A service a failed test left running does not outlive its root.
    void TearDown() override {
        const ServiceView view = QueryKorvexService();
        if (!view.installed || view.state == SERVICE_STOPPED)
            return;
        ControlKorvex(SERVICE_CONTROL_STOP);
        if (!Eventually([&] { return ProcessGone(static_cast<pid_t>(view.pid)); }))
            kill(static_cast<pid_t>(view.pid), SIGKILL);
    }

    void Install(const char* program) {
        fs::create_directories(bin_);
        fs::copy_file(program, bin_ / "korvex", fs::copy_options::overwrite_existing);
        fs::copy_file(PEXOL_KORVEX_CONFIG, bin_ / "korvex.xml", fs::copy_options::overwrite_existing);
    }

    // Runs the program in its folder; standard output and error together.
    Result Run(const std::string& arguments) {
        const std::string command = "cd '" + bin_.string() + "' && exec ./korvex " + arguments + " 2>&1";
        ChildProcess child({"/bin/sh", "-c", command});
        std::string output;
        for (std::string line = child.ReadLine(60000); !line.empty(); line = child.ReadLine(60000))
            output += line + "\n";
        return {child.Wait(), output};
    }

    // The program's trace takes info lines too.
    void TraceInfoLines() {
        std::ifstream in(bin_ / "korvex.xml");
        std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string level = "<TraceLevel>warning</TraceLevel>";
        const size_t at = config.find(level);
        ASSERT_NE(at, std::string::npos) << config;
        config.replace(at, level.size(), "<TraceLevel>info</TraceLevel>");
        std::ofstream(bin_ / "korvex.xml") << config;
    }

    // The test build's application activates only once the gate is open.
    void CloseGate() { ASSERT_EQ(setenv("KORVEX_TEST_ACTIVATION_GATE", gate_.c_str(), 1), 0); }
    void OpenGate() { std::ofstream(gate_) << "open"; }
    // Waits for the service of an active application: running, and nothing
    // from its start-up left to change that.
    bool AwaitActiveService() {
        return Eventually([&] { return fs::exists(gate_ + ".active"); }) &&
               Eventually([] { return InState(SERVICE_RUNNING); });
    }

    TempRoot root_;
    fs::path bin_ = fs::path(root_.path()) / "bin";
    std::string gate_ = root_.File("gate");
};

TEST_F(KorvexProgramTest, RegServerWritesBothScriptsWithTheProgramsPathAndCreatesTheCertificate) {
    const Result reg = Run("-RegServer");
    ASSERT_EQ(reg.status, 0) << reg.output;

    std::wstring value;
    ASSERT_TRUE(ReadClassesText(kAppIdKey, nullptr, value));
    EXPECT_EQ(value, L"Korvex");
    ASSERT_TRUE(ReadClassesText(L"AppID\\Korvex.EXE", L"AppID", value));
    EXPECT_EQ(value, L"{5DB618CA-4AA1-4FBF-8C36-5D012151ADBB}");
    EXPECT_FALSE(ReadClassesText(kAppIdKey, L"LocalService", value));
    const std::wstring program = (bin_ / "korvex").wstring();
    ASSERT_TRUE(ReadClassesText(kProviderServerKey, nullptr, value));
    EXPECT_EQ(value, L"\"" + program + L"\"");
    ASSERT_TRUE(ReadClassesText(kProviderServerKey, L"ServerExecutable", value));
    EXPECT_EQ(value, program);
    ASSERT_TRUE(ReadClassesText(L"Tessaro.QvUaProvider\\CurVer", nullptr, value));
    EXPECT_EQ(value, L"Tessaro.QvUaProvider.1");
    ASSERT_TRUE(ReadClassesText(L"CLSID\\{799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21}", L"AppID", value));
    EXPECT_EQ(value, L"{5DB618CA-4AA1-4FBF-8C36-5D012151ADBB}");
    const size_t certificates = Certificates(root_.path());
    EXPECT_GE(certificates, 1u);

    // Unregistering removes the class, keeps the AppID folder's own entry
    // point and deletes no certificate.
    const Result unreg = Run("-UnregServer");
    ASSERT_EQ(unreg.status, 0) << unreg.output;
    EXPECT_FALSE(ReadClassesText(kProviderServerKey, nullptr, value));
    EXPECT_FALSE(ReadClassesText(kAppIdKey, nullptr, value));
    EXPECT_EQ(Certificates(root_.path()), certificates);
}

TEST_F(KorvexProgramTest, CommandLineTable) {
    struct Case {
        const char* arguments;
        int status;
        const char* traceFile;  // must exist afterwards; null: none
        bool registered;        // the application identifier is written
    };
    const Case cases[] = {
        {"-CreateCertificate -RegServer", 0, nullptr, false},
        {"/TRACESTARTUP trace1.txt,x -CreateCertificate", 0, "trace1.txt", false},
        {"-tracestartup ',;' trace2.txt -createcertificate", 0, "trace2.txt", false},
        {"-CreateCertificate -TraceStartup", 0, nullptr, false},
        {"-DeleteCertificate", 0, nullptr, false},
        {"-Unknown /RegServer", 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.output;
        if (c.traceFile) {
            const std::string trace = TraceText(bin_ / c.traceFile);
            EXPECT_TRUE(trace.find("IUaApplication::") != std::string::npos) << trace;
        }
        std::wstring value;
        EXPECT_EQ(ReadClassesText(kAppIdKey, nullptr, value), c.registered);
    }
    // No stray trace file from a switch without a name.
    EXPECT_FALSE(fs::exists(bin_ / "-CreateCertificate"));
}

TEST_F(KorvexProgramTest, FailuresGiveStatusOneAndTheResult) {
    std::ofstream(bin_ / "korvex.xml") << "<broken";
    struct Case {
        const char* arguments;
        const char* printed;
    };
    const Case cases[] = {
        {"", "korvex: exit code 0x00000002"},  // not registered: no application identifier to read
        {"-CreateCertificate", "korvex: exit code 0x8"},
        {"-DeleteCertificate", "korvex: exit code 0x8"},
        {"-RegServer -Embedding", ""},  // registers (the certificate's failure is not the switch's)
        {"-Embedding", "korvex: exit code 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = Run(c.arguments);
        if (!*c.printed) {
            EXPECT_EQ(result.status, 0) << result.output;
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.printed), std::string::npos) << result.output;
    }
}

TEST_F(KorvexProgramTest, AFailingInitialisationIsInTheStartupTraceAndReleasesWhatWasMade) {
    ASSERT_EQ(Run("-RegServer").status, 0);
    std::ofstream(bin_ / "korvex.xml") << "<broken";
    const Result result = Run("-Embedding -TraceStartup t.txt");
    EXPECT_EQ(result.status, 1) << result.output;
    const std::string trace = TraceText(bin_ / "t.txt");
    EXPECT_NE(trace.find("Exception during initialize. Terminating."), std::string::npos) << trace;
    // The configuration management made before the failure is released
    // after the failure was written.
    const size_t failure = trace.find("Exception during initialize.");
    const size_t released = trace.find("< QvDASConfigMgt::uninitialize");
    ASSERT_NE(released, std::string::npos) << trace;
    EXPECT_GT(released, failure);
}

// After its last release the server ends as after a stop: status 0 and
// nothing at error level in its trace.
TEST_F(KorvexProgramTest, ComStartsTheProgramAsLocalServerAndItEndsAfterTheLastRelease) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    ASSERT_EQ(Run("-RegServer").status, 0);
    // COM starts the server detached; as the subreaper of this process's
    // descendants the test still learns how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::remove(bin_ / "korvex_trace.txt");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        ATL::CComPtr<IUnknown> instance;
        ASSERT_EQ(CoCreateInstance(CLSID_KorvexTestInstance, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&instance)),
                  S_OK);
        // The server is the program in its folder, started with "-Embedding".
        pid_t server = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (line.rfind((bin_ / "korvex").string() + '\0' + "-Embedding", 0) == 0)
                server = std::stoi(entry.path().filename().string());
        }
        ASSERT_NE(server, 0);
        instance.Release();
        // Shutdown time-out and pause are 6 s together; the bound only
        // guards against a server that never ends.
        int status = -1;
        ASSERT_TRUE(Eventually([&] { return waitpid(server, &status, WNOHANG) == server; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::string trace = TraceText(bin_ / "korvex_trace.txt");
        EXPECT_EQ(trace.find("ERROR"), std::string::npos) << trace;
    }
    CoUninitialize();
}

// Asked to end as an operator or the system asks (SIGTERM, SIGINT), the
// local server ends as after its last client: status 0, nothing at error
// level in its trace or on its output. The signal comes once the program's
// trace is open, i.e. while its application starts or runs.
TEST_F(KorvexProgramTest, TheLocalServerAskedToEndEndsWithStatusZeroAndNoError) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    ASSERT_EQ(Run("-RegServer").status, 0);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(bin_ / "korvex_trace.txt");
        ChildProcess server({"/bin/sh", "-c", "cd '" + bin_.string() + "' && exec ./korvex -Embedding 2>&1"});
        ASSERT_TRUE(Eventually([&] { return fs::exists(bin_ / "korvex_trace.txt"); }));
        kill(server.pid(), signal);
        std::string output;
        for (std::string line = server.ReadLine(60000); !line.empty(); line = server.ReadLine(60000))
            output += line + "\n";
        EXPECT_EQ(server.Wait(), 0) << output;
        EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
        const std::string trace = TraceText(bin_ / "korvex_trace.txt");
        EXPECT_EQ(trace.find("ERROR"), std::string::npos) << trace;
    }
}

TEST_F(KorvexProgramTest, ActivationStartsTheServiceWhoseStatusFollowsTheApplication) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    TraceInfoLines();
    const Result install = Run("-Service");
    ASSERT_EQ(install.status, 0) << install.output;
    std::wstring value;
    ASSERT_TRUE(ReadClassesText(kAppIdKey, L"LocalService", value));
    EXPECT_EQ(value, L"Korvex");
    ServiceView view = QueryKorvexService();
    ASSERT_TRUE(view.installed);
    EXPECT_EQ(view.state, SERVICE_STOPPED);
    EXPECT_EQ(view.startType, SERVICE_DEMAND_START);
    EXPECT_EQ(view.binary, L"\"" + (bin_ / "korvex").wstring() + L"\"");
    EXPECT_FALSE(view.account.empty());

    // The application's activation waits for the gate.
    CloseGate();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ATL::CComPtr<IUnknown> instance;
    ASSERT_EQ(CoCreateInstance(CLSID_KorvexTestInstance, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&instance)),
              S_OK);
    view = QueryKorvexService();
    ASSERT_NE(view.pid, 0u);
    // Started as the service: the program without a switch.
    EXPECT_EQ(ProcessCommandLine(view.pid), (bin_ / "korvex").string() + '\0');

    // Not active yet: paused, and continue changes nothing.
    ASSERT_TRUE(Eventually([] { return InState(SERVICE_PAUSED); }));
    EXPECT_EQ(ControlKorvex(SERVICE_CONTROL_CONTINUE), SERVICE_PAUSED);
    EXPECT_EQ(QueryKorvexService().state, SERVICE_PAUSED);

    // Active: running, and pause changes nothing.
    OpenGate();
    ASSERT_TRUE(AwaitActiveService());
    EXPECT_EQ(ControlKorvex(SERVICE_CONTROL_PAUSE), SERVICE_RUNNING);
    EXPECT_EQ(QueryKorvexService().state, SERVICE_RUNNING);
    EXPECT_NE(EventLog(root_.path()).find("\tKorvex\tInformation\t0\tService started/resumed\n"), std::string::npos);

    // The last release starts the idle time; when it has passed, the
    // instance monitor stops the service.
    instance.Release();
    ASSERT_TRUE(Eventually([] { return InState(SERVICE_STOPPED); }));
    EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(view.pid)); }));
    EXPECT_NE(EventLog(root_.path()).find("\tService stopped\n"), std::string::npos);
    const std::string trace = TraceText(bin_ / "korvex_trace.txt");
    EXPECT_NE(trace.find(kIdleStop), std::string::npos) << trace;
    CoUninitialize();
}

// The service asked to end by its stop control or as the system asks
// (SIGTERM), while it runs and at its very start (the dispatcher has
// connected; ServiceMain may not have recorded its thread yet): it reports
// itself stopped with exit code 0, the process ends with status 0, and its
// trace holds no error.
TEST_F(KorvexProgramTest, TheServiceAskedToEndEndsWithStatusZeroAndNoError) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    ASSERT_EQ(Run("-Service").status, 0);
    // The manager starts the service detached; as the subreaper of this
    // process's descendants the test still learns how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    CloseGate();
    OpenGate();
    struct Case {
        const char* name;
        bool active;   // asked once its application is active
        bool control;  // the stop control, else SIGTERM
    };
    const Case cases[] = {
        {"SIGTERM at its start", false, false},
        {"SIGTERM while active", true, false},
        {"the stop control while active", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin_ / "korvex_trace.txt");
        fs::remove(gate_ + ".active");
        ASSERT_TRUE(StartKorvexService());
        const auto pid = static_cast<pid_t>(QueryKorvexService().pid);
        ASSERT_GT(pid, 0);
        if (c.active) {
            ASSERT_TRUE(AwaitActiveService());
        }
        if (c.control)
            EXPECT_NE(ControlKorvex(SERVICE_CONTROL_STOP), 0u);
        else
            kill(pid, SIGTERM);
        int status = -1;
        ASSERT_TRUE(Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceW(manager, L"Korvex", SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS reported{};
        EXPECT_TRUE(service && QueryServiceStatus(service, &reported));
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        EXPECT_EQ(reported.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(reported.dwWin32ExitCode, 0u);
        const std::string trace = TraceText(bin_ / "korvex_trace.txt");
        EXPECT_EQ(trace.find("ERROR"), std::string::npos) << trace;
    }
}

TEST_F(KorvexProgramTest, TheServiceStopsOnlyAfterAReleaseAndEachReleaseRestartsTheIdleTime) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    TraceInfoLines();
    ASSERT_EQ(Run("-Service").status, 0);

    // Started without any provider object: the idle time never runs.
    CloseGate();
    OpenGate();
    ASSERT_TRUE(StartKorvexService());
    ASSERT_TRUE(AwaitActiveService());
    const DWORD first = QueryKorvexService().pid;
    EXPECT_TRUE(HoldsThroughout([] { return InState(SERVICE_RUNNING); }, std::chrono::milliseconds(6500)));

    // Installing again stops and deletes the running service first.
    const Result again = Run("-Service");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(first)); }));
    ServiceView view = QueryKorvexService();
    EXPECT_EQ(view.state, SERVICE_STOPPED);
    EXPECT_EQ(view.startType, SERVICE_DEMAND_START);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto create = [] {
        ATL::CComPtr<IUnknown> instance;
        EXPECT_EQ(CoCreateInstance(CLSID_KorvexTestInstance, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&instance)),
                  S_OK);
        return instance;
    };
    fs::remove(gate_ + ".active");
    fs::remove(bin_ / "korvex_trace.txt");
    ATL::CComPtr<IUnknown> a = create();
    // Paused until its application is active: the idle time is measured on
    // the running service.
    ASSERT_TRUE(AwaitActiveService());
    const DWORD service = QueryKorvexService().pid;
    const auto firstRelease = std::chrono::steady_clock::now();
    a.Release();
    // A second provider made within the idle time the first release
    // started, and held well past its end: the service stays.
    ATL::CComPtr<IUnknown> b = create();
    ASSERT_TRUE(b);
    EXPECT_TRUE(HoldsThroughout([&] { return InState(SERVICE_RUNNING) && QueryKorvexService().pid == service; },
                                firstRelease + std::chrono::seconds(7) - std::chrono::steady_clock::now()));
    // The second release starts the idle time again; once it has passed the
    // instance monitor stops the service.
    b.Release();
    ASSERT_TRUE(Eventually([] { return InState(SERVICE_STOPPED); }));
    EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(service)); }));
    const std::string trace = TraceText(bin_ / "korvex_trace.txt");
    EXPECT_NE(trace.find(kIdleStop), std::string::npos) << trace;
    CoUninitialize();
}

TEST_F(KorvexProgramTest, ServiceCommandShowsAndControlsTheService) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    ASSERT_EQ(Run("-Service").status, 0);
    CloseGate();
    OpenGate();
    auto sc = [&](const std::string& arguments) {
        ChildProcess child({"/bin/sh", "-c", std::string("exec '") + PEXOL_KORVEX_SC + "' " + arguments + " 2>&1"});
        std::string output;
        for (std::string line = child.ReadLine(60000); !line.empty(); line = child.ReadLine(60000))
            output += line + "\n";
        return Result{child.Wait(), output};
    };
    struct Case {
        const char* arguments;
        int status;
        const char* shown;
        bool active = false;  // wait for the active application's service first
    };
    const Case cases[] = {
        {"qc Korvex", 0, "START_TYPE         : 3  DEMAND_START"},
        {"query Korvex", 0, "STATE              : 1  STOPPED"},
        {"stop Korvex", 1, "ControlService failed: error 1062"},
        {"config Korvex start= auto", 0, ""},
        {"qc Korvex", 0, "START_TYPE         : 2  AUTO_START"},
        {"start Korvex", 0, ""},
        {"query Korvex", 0, "STATE              : 4  RUNNING", true},
        {"start Korvex", 1, "StartService failed: error 1056"},
        {"interrogate Korvex", 0, "STATE              : 4  RUNNING"},
        {"query Other", 1, "OpenService failed: error 1060"},
        {"delete Korvex", 0, ""},
        {"config Korvex start= demand", 1, "ChangeServiceConfig failed: error 1072"},
        {"stop Korvex", 0, "SERVICE_NAME: Korvex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        if (c.active) {
            ASSERT_TRUE(AwaitActiveService());
        }
        const Result result = sc(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    }
    // Marked for deletion, the service goes once it has stopped.
    EXPECT_TRUE(Eventually([] { return !QueryKorvexService().installed; }));
    EXPECT_EQ(sc("query Korvex").status, 1);
}

TEST_F(KorvexProgramTest, InstallingAgainWaitsUntilTheDeletedServiceHasGone) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    ASSERT_EQ(Run("-Service").status, 0);
    // A service process that does not answer its stop control.
    ChildProcess deaf({"/bin/sleep", "300"});
    const ServiceView view = QueryKorvexService();
    root_.Write("services/Korvex.service",
                "account=" + winapi::WideToUtf8(view.account) + "\nbinary=" + winapi::WideToUtf8(view.binary) +
                    "\nstart=3\nstate=4\npid=" + std::to_string(deaf.pid()) + "\ncontrols=7\n");
    ChildProcess again({"/bin/sh", "-c", "cd '" + bin_.string() + "' && exec ./korvex -Service 2>&1"});
    ASSERT_TRUE(
        Eventually([&] { return root_.Read("services/Korvex.service").find("deleted=1") != std::string::npos; }));
    // Marked for deletion but not gone: the installation waits.
    EXPECT_FALSE(ProcessGone(again.pid()));
    deaf.Kill();
    EXPECT_EQ(again.Wait(), 0);
    const ServiceView reinstalled = QueryKorvexService();
    EXPECT_TRUE(reinstalled.installed);
    EXPECT_EQ(reinstalled.state, SERVICE_STOPPED);
    EXPECT_EQ(reinstalled.startType, SERVICE_DEMAND_START);
    EXPECT_EQ(root_.Read("services/Korvex.service").find("deleted"), std::string::npos);
}

}  // namespace
