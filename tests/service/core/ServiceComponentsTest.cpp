// The service's components against the simulated host: the configuration
// management's placeholders and transmuter, the host's trace folders, and
// the folder and token helpers they use.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ApplicationImpl.h"
#include "framework/TraceSrv.h"
#include "platform/com/Activation.h"
#include "platform/com/Remote.h"
#include "platform/host/HostRegistry.h"
#include "platform/host/Project.h"
#include "platform/winapi/Registry.h"
#include "service/skeleton/CommandLine.h"
#include "service/core/QvDASConfigMgt.h"
#include "service/core/QvDASHost.h"
#include "service/skeleton/ServiceFolders.h"
#include "service/skeleton/ServiceModule.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/TempRoot.h"
#include "uasdk/stack/UaResourceMgt.h"
#include "uasdk/stack/tUaModuleBase.h"

namespace {

namespace fs = std::filesystem;
using QvDAS::QvDASConfigMgt;

// Creates the key when it is missing, so the tests need no prepared registry. A failed ASSERT here
// leaves only this helper, not the calling test.
void SetShellFolder(const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // Registry data is counted in bytes and a REG_SZ value includes its terminating null:
    // "/srv/Docs" has 9 characters, so 10 * sizeof(wchar_t) bytes are written.
    ASSERT_EQ(RegSetValueExW(key, L"Common Documents", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The cast reaches the members of the concrete class. It yields null if the factory made an object
// of another class.
std::shared_ptr<QvDASConfigMgt> NewConfigMgt() {
    return std::dynamic_pointer_cast<QvDASConfigMgt>(Opc::Ua::Sdk::CreateConfigMgt<QvDASConfigMgt>());
}

// Brings up COM and registers the simulated host before each test, but opens no project: a test
// that needs one calls OpenProject itself, so that it can also look at the state before.
class ServiceComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any process is started from here, so that a child can inherit it. The 1
        // replaces a value already in the environment.
        setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        RegisterLibrary(PEXOL_HOST_PS_LIBRARY);
        // CreateTextTransmuter depends on this library: the fixture further down leaves it out,
        // and there the call fails until the test registers it.
        RegisterLibrary(PEXOL_HOST_DM_LIBRARY);
        // Waiting for the exit code makes sure that the registration is finished, and has
        // succeeded, before a test uses the host.
        ASSERT_EQ(ChildProcess({PEXOL_PROJECTMGR, "-RegServer"}).Wait(), 0);
    }
    void TearDown() override { CoUninitialize(); }

    // Gives the project one namespace, number 3, and makes its folder the open one. Number 9,
    // which the tests also ask for, is deliberately in no table.
    void OpenProject() {
        root_.Write("plant/project.pexol", "[project]\nname=Plant\n[namespace]\nindex=3\nuri=urn:plant:three\n");
        ASSERT_TRUE(host::SetOpenProjectFolder(root_.File("plant")));
    }

    TempRoot root_;
};

TEST_F(ServiceComponentsTest, CommonDocumentsIsMappedWithoutItsQuotes) {
    struct Case {
        const wchar_t* stored;  // null: no value at all
        HRESULT result;
        const wchar_t* substituted;
    };
    // Surrounding quotes are dropped before the path is mapped. A value of two quotes has no path
    // left, so it fails like a missing value, and the placeholder then stays in the text as it
    // was.
    const Case cases[] = {
        {L"\"/srv/Common Documents\"", S_OK, L"/srv/Common Documents/x"},
        {L"/srv/Docs", S_OK, L"/srv/Docs/x"},
        {L"\"\"", E_FAIL, L"[CommonDocuments]/x"},
        {nullptr, E_FAIL, L"[CommonDocuments]/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : L"(none)");
        if (c.stored)
            SetShellFolder(c.stored);
        // A new object for each row: a mapping kept from "/srv/Docs" would otherwise replace the
        // placeholder in the two rows that expect it untouched.
        std::shared_ptr<QvDASConfigMgt> config = NewConfigMgt();
        // The last row asks for a value name that was never written, because "Common Documents" is
        // still in the registry from the rows before it.
        EXPECT_EQ(config->MapShellFolder(c.stored ? L"Common Documents" : L"Missing", L"CommonDocuments"), c.result);
        EXPECT_EQ(config->SubstitutePlaceholders(L"[CommonDocuments]/x"), c.substituted);
    }
}

TEST_F(ServiceComponentsTest, ProjectFolderAndNamespaceUrisComeFromTheHost) {
    std::shared_ptr<QvDASConfigMgt> config = NewConfigMgt();
    // Nothing open in the host, no transmuter yet.
    EXPECT_EQ(config->MapPexolProjectFolder(), E_FAIL);
    EXPECT_EQ(config->GetNameSpaceUri(3, 2), L"");

    // The same object is used before and after the project opens, so the failed mapping above must
    // not be remembered.
    OpenProject();
    EXPECT_EQ(config->MapPexolProjectFolder(), S_OK);
    EXPECT_EQ(config->SubstitutePlaceholders(L"[PexolProjectFolder]/t.txt"),
              fs::path(root_.File("plant/t.txt")).wstring());
    ASSERT_EQ(config->CreateTextTransmuter(), S_OK);
    // Creating it a second time is no error, so callers need not know whether it exists already.
    EXPECT_EQ(config->CreateTextTransmuter(), S_OK);
    EXPECT_EQ(config->GetNameSpaceUri(3, 2), L"urn:plant:three");
    // The table is readable but has no number 9. This function answers with an empty text both
    // here and when there is no table; LookUpNameSpaceUri tells the two apart by its result.
    EXPECT_EQ(config->GetNameSpaceUri(9, 2), L"");
    config->uninitialize(nullptr);
    EXPECT_EQ(config->GetNameSpaceUri(3, 2), L"");
}

// A korvex started before any host installed its data manager has no
// transmuter at its start: the first host that needs a namespace gets one
// made then. Until then, and once korvex stops, the table cannot be read,
// which is told apart from a number the host's table lacks.
class ServiceComponentsBeforeTheHostTest : public ServiceComponentsTest {
protected:
    // Takes the place of the base SetUp instead of calling it, in order to leave out the data
    // manager's library. The base TearDown still runs, so CoInitializeEx has to be called here
    // too.
    void SetUp() override {
        setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        RegisterLibrary(PEXOL_HOST_PS_LIBRARY);
        ASSERT_EQ(ChildProcess({PEXOL_PROJECTMGR, "-RegServer"}).Wait(), 0);
    }
};

TEST_F(ServiceComponentsBeforeTheHostTest, TheNamespaceTableIsReadOnceTheHostHasInstalledIt) {
    std::shared_ptr<QvDASConfigMgt> config = NewConfigMgt();
    EXPECT_TRUE(FAILED(config->CreateTextTransmuter()));
    // Starts with a text in it to show that a failed lookup empties the output rather than leaving
    // the caller an old URI.
    std::wstring uri = L"left over";
    EXPECT_TRUE(FAILED(config->LookUpNameSpaceUri(3, 2, uri)));
    EXPECT_EQ(uri, L"");

    RegisterLibrary(PEXOL_HOST_DM_LIBRARY);
    OpenProject();
    // CreateTextTransmuter is not called again after its failure above: the lookup itself has to
    // make the transmuter now that the library is registered.
    EXPECT_EQ(config->LookUpNameSpaceUri(3, 2, uri), S_OK);
    EXPECT_EQ(uri, L"urn:plant:three");
    // S_OK with an empty URI means that the table was read and lacks the number, unlike the
    // failure results before the library was registered and after uninitialize.
    EXPECT_EQ(config->LookUpNameSpaceUri(9, 2, uri), S_OK);
    EXPECT_EQ(uri, L"");

    config->uninitialize(nullptr);
    // The library is still registered and the project still open, so this shows that a lookup
    // after uninitialize does not make a new transmuter.
    EXPECT_TRUE(FAILED(config->LookUpNameSpaceUri(3, 2, uri)));
    EXPECT_EQ(uri, L"");
}

// Korvex serves the connections of two hosts with two projects open: the
// namespace numbers of each are read with its own project's table, turn
// about, whichever opened its project last.
TEST_F(ServiceComponentsTest, EachHostsNamespaceNumbersAreReadFromItsOwnProject) {
    OpenProject();
    root_.Write("other/project.pexol", "[project]\nname=Other\n[namespace]\nindex=3\nuri=urn:other:three\n");
    // The other host: a process that lives while the test runs.
    const pid_t other = getppid();
    // An open project is entered under its host's process id, with the folder as the value. This
    // adds a second host beside the one OpenProject entered.
    ASSERT_TRUE(host::WriteRegistryText(HKEY_CURRENT_USER, L"SOFTWARE\\Tessaro\\Tamzo\\Pexol\\ProjectMgr\\OpenProjects",
                                        std::to_wstring(other).c_str(), root_.File("other")));
    std::shared_ptr<QvDASConfigMgt> config = NewConfigMgt();
    ASSERT_EQ(config->CreateTextTransmuter(), S_OK);
    // One turn would only show the change from the first project to the second. The second turn
    // also goes back, which a table kept from the last caller would fail.
    for (int turn = 0; turn < 2; ++turn) {
        EXPECT_EQ(config->GetNameSpaceUri(3, 2), L"urn:plant:three");
        // Calls count as coming from the other process until the scope ends with the loop body, so
        // the first lookup of the next turn is again made without it.
        const com::CallOriginScope scope(other);
        EXPECT_EQ(config->GetNameSpaceUri(3, 2), L"urn:other:three");
    }
    config->uninitialize(nullptr);
}

class CriticalSection {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    // Recursive, so a thread that holds the lock may take it again; each Lock then needs its own
    // Unlock.
    std::recursive_mutex m_mutex;
};

// The service's components in an application of their own.
class ServiceModule
    : public Opc::Ua::Sdk::Client::tUaClientModuleBase<
          ServiceModule, utils::tApplication<ServiceModule, Opc::Ua::Sdk::Client::IUaClientApplication>> {
public:
    explicit ServiceModule(const fs::path& program) { set_application_name(program.wstring()); }
    // Done in this destructor, while the members of this class still exist; in a base destructor
    // they would already be gone. The test calls uninitialize itself as well, so a second call has
    // to be harmless.
    ~ServiceModule() override { uninitialize(); }
    // The Create functions carry no override: the base receives this class as its template
    // argument and can reach them by name, so their names and signatures must stay as they are.
    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() { return Opc::Ua::Sdk::CreateConfigMgt<QvDASConfigMgt>(); }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    // The SDK function hands its object out through a reference parameter; this turns it into a
    // returned pointer like those of the other factories.
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() {
        std::shared_ptr<utils::IResourceMgt> resources;
        Opc::Ua::Sdk::CreateResourceMgt(resources);
        return resources;
    }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() {
        return (new QvDAS::QvDASHost())->SharedFromThis<utils::IVendorSystem>();
    }
    std::wstring GetStartupTraceName() { return {}; }
    CriticalSection m_csStaticDataInitAndTypeInfo;
};

// The certificate stores lie under the application's folder, but the trace file lies under the
// open project's folder, two levels deep, so that missing parent folders have to be created as
// well.
const char* const kConfiguration = R"(<?xml version="1.0" encoding="utf-8"?>
<s3:Configuration xmlns:s3="http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd"
                  xmlns:s1="http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd">
  <s1:SecuredApplication>
    <s1:ApplicationName>Korvex</s1:ApplicationName>
    <s1:ApplicationUri>urn:pexol:Korvex</s1:ApplicationUri>
    <s1:ApplicationType>Client</s1:ApplicationType>
    <s1:ProductName>Korvex</s1:ProductName>
    <s1:ApplicationCertificate>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/own</s1:StorePath>
      <s1:SubjectName>Korvex</s1:SubjectName>
    </s1:ApplicationCertificate>
    <s1:TrustedCertificateStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/trusted</s1:StorePath>
    </s1:TrustedCertificateStore>
    <s1:RejectedCertificatesStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/rejected</s1:StorePath>
    </s1:RejectedCertificatesStore>
  </s1:SecuredApplication>
  <ClientConfiguration>
    <CltDefaultTimeoutHint>10000</CltDefaultTimeoutHint>
  </ClientConfiguration>
  <Trace>
    <TraceFile>[PexolProjectFolder]/logs/day/korvex.txt</TraceFile>
    <TraceEnable>true</TraceEnable>
    <TraceLevel>warning</TraceLevel>
    <TraceMaxBackFiles>1</TraceMaxBackFiles>
    <MaxRecords>1000</MaxRecords>
  </Trace>
</s3:Configuration>
)";

TEST_F(ServiceComponentsTest, TheHostCreatesTheTraceFoldersWhenTheApplicationTurnsInactive) {
    // Has to come before initialize: without an open project the placeholder in the trace file's
    // path has no folder to stand for.
    OpenProject();
    root_.Write("bin/korvex.xml", kConfiguration);
    // The program is named without an extension, and its configuration was written beside it as
    // korvex.xml. No file needs to exist at the program's own path.
    auto module = std::make_shared<ServiceModule>(fs::path(root_.File("bin/korvex")));
    module->initialize();
    // The trace file's folder under the project folder the configuration
    // names through its placeholder.
    EXPECT_TRUE(fs::is_directory(root_.File("plant/logs/day")));
    EXPECT_EQ(module->GetVendorSystem()->get_state(), utils::fwk_state_active);
    // Called explicitly, though the destructor does it too, because the state can only be checked
    // while the object lives.
    module->uninitialize();
    EXPECT_EQ(module->get_state(), utils::fwk_state_uninitialized);
}

TEST(ServiceFoldersTest, ParentPathSplitTokensAndMissingFolders) {
    struct PathCase {
        const wchar_t* path;
        const wchar_t* parent;
    };
    // Both kinds of slash separate folders. A file directly under the root gives an empty parent,
    // not "/", the same as a bare file name.
    const PathCase paths[] = {
        {L"/a/b/c.txt", L"/a/b"}, {L"c.txt", L""}, {L"/c.txt", L""}, {L"C:\\x\\y.txt", L"C:\\x"}, {L"", L""},
    };
    for (const PathCase& c : paths)
        EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;

    struct TokenCase {
        const wchar_t* text;
        std::list<std::wstring> tokens;
    };
    // Each character of the separator text separates by itself, and runs of them give no empty
    // tokens: "a,b;;c" is three tokens, and ",;" is none.
    const TokenCase tokens[] = {
        {L"a,b;;c", {L"a", L"b", L"c"}}, {L";;a;", {L"a"}}, {L"", {}}, {L",;", {}}, {L"one", {L"one"}},
    };
    for (const TokenCase& c : tokens) {
        // The entry already in the list shows that tokens are appended and that the caller's list
        // is not cleared.
        std::list<std::wstring> out = {L"kept"};
        SplitTokens(c.text, L",;", out);
        std::list<std::wstring> expected = c.tokens;
        expected.push_front(L"kept");
        EXPECT_EQ(out, expected) << c.text;
    }

    TempRoot root;
    const std::wstring file = fs::path(root.File("x/y/z/trace.txt")).wstring();
    // Everything after the last separator is taken as the file's name, so x, x/y and x/y/z are
    // made but trace.txt is not. A minimum of 0 holds back no folder.
    EXPECT_TRUE(CreateMissingFolders(file, 0));
    EXPECT_TRUE(fs::is_directory(root.File("x/y/z")));
    EXPECT_FALSE(fs::exists(root.File("x/y/z/trace.txt")));
    // Again: every folder exists already.
    EXPECT_TRUE(CreateMissingFolders(file, 0));
    // Folders no longer than the minimum are not tried.
    const std::wstring other = fs::path(root.File("p/q/f.txt")).wstring();
    // The minimum equals the length of the p/q path, so neither p nor p/q is longer and nothing is
    // made. The result is still true: skipping is not a failure.
    EXPECT_TRUE(CreateMissingFolders(other, fs::path(root.File("p/q")).wstring().size()));
    EXPECT_FALSE(fs::exists(root.File("p")));
}

TEST(CommandLineTest, SwitchesAndTheirArgument) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> switches;
        std::wstring traceName;  // of the first switch
    };
    // Separators before an argument are skipped and the next one ends it: ",;t.txt;x" gives
    // "t.txt". The argument is whatever follows, even when it starts with a slash and is therefore
    // listed as a switch too, as in the last two rows.
    const Case cases[] = {
        {L"/TRACESTARTUP trace.txt,x", {L"TRACESTARTUP"}, L"trace.txt"},
        {L"-TraceStartup", {L"TraceStartup"}, L""},
        {L"-TraceStartup ,; \t", {L"TraceStartup"}, L""},
        {L"-TraceStartup ,;t.txt;x -CreateCertificate", {L"TraceStartup", L"CreateCertificate"}, L"t.txt"},
        // A "/" inside a path starts no switch ("Service" is never seen).
        {L"-TraceStartup /tmp/Service/t.txt", {L"TraceStartup", L"tmp/Service/t.txt"}, L"/tmp/Service/t.txt"},
        {L"-Embedding\t/RegServer", {L"Embedding", L"RegServer"}, L"/RegServer"},
    };
    for (const Case& c : cases) {
        const std::vector<QvDAS::CommandLineSwitch> found = QvDAS::CommandLineSwitches(c.line);
        std::vector<std::wstring> names;
        for (const auto& item : found)
            names.push_back(item.name);
        EXPECT_EQ(names, c.switches) << c.line;
        // Keeps front() off an empty vector; the comparison of the names above has already
        // reported a switch that was not found.
        if (!found.empty()) {
            EXPECT_EQ(QvDAS::SwitchArgument(c.line, found.front().position), c.traceName) << c.line;
        }
    }
    // Names are compared without regard to case but as a whole, so a longer name that merely
    // begins with the wanted one does not match.
    EXPECT_TRUE(QvDAS::SwitchIs({L"regserver", 0}, L"RegServer"));
    EXPECT_FALSE(QvDAS::SwitchIs({L"RegServerPerUser", 0}, L"RegServer"));
}

}  // namespace

namespace {

class MonitoredModule : public QvDAS::tUaServiceModuleBase<MonitoredModule> {
public:
    // Records the time instead of ending anything, so the test can see both how often and when the
    // module would have stopped. The lock is needed because the test reads the list while the
    // monitor may be adding to it.
    void OnStop() {
        std::lock_guard lock(mutex);
        stops.push_back(utils::now());
    }
    size_t Stops() {
        std::lock_guard lock(mutex);
        return stops.size();
    }
    std::mutex mutex;
    std::vector<int64_t> stops;
};

// On the replaced clock: a release that leaves an instance starts no idle
// time, the one that leaves none does, each later release starts it again,
// and the module stops when 5000 ms have passed since the last.
TEST(InstanceMonitorTest, StopsTheIdleTimeAfterTheReleaseThatLeftNoInstance) {
    // Declared before the module and so destroyed after it: the replaced clock stays in place for
    // as long as the module can ask for the time.
    utils::test::ManualClock clock;
    MonitoredModule module;
    // That nothing happens can only be shown by watching for a while: 50 ms of real time, during
    // which the replaced clock stands still.
    const auto noStop = [&] {
        return HoldsThroughout([&] { return module.Stops() == 0; }, std::chrono::milliseconds(50));
    };
    module.StartInstanceMonitor();
    module.IncrementInstanceCount();
    module.IncrementInstanceCount();
    module.DecrementInstanceCount();
    // Twelve times the idle time, so a count started by the first release would certainly have run
    // out.
    clock.advance_ms(60000);
    EXPECT_TRUE(noStop()) << "an instance is left";
    module.DecrementInstanceCount();
    EXPECT_EQ(module.GetInstanceCount(), 0u);
    clock.advance_ms(3000);
    // A decrement below zero stays at zero, and starts the time again.
    module.DecrementInstanceCount();
    EXPECT_EQ(module.GetInstanceCount(), 0u);
    // The clock is now at 60000 + 3000 + 4999 = 67999. Counted from the release at 60000, the 5000
    // ms would have ended at 65000, so no stop here proves that the one at 63000 started the time
    // again.
    clock.advance_ms(4999);
    EXPECT_TRUE(noStop()) << "the last release was 4999 ms ago";
    clock.advance_ms(1);
    // The stop may come a little after the clock moves, so it is waited for. ASSERT rather than
    // EXPECT, because front() below needs an entry.
    ASSERT_TRUE(Eventually([&] { return module.Stops() == 1; }));
    // The last release at 63000 plus the idle time of 5000.
    EXPECT_EQ(module.stops.front(), utils::test::ManualClock::at_ms(68000));
}

}  // namespace
