// What the browser's tests share: an installation under a platform root of
// its own (the program, its interface library and type library, its
// configuration tracing at the information level, the channel's language
// modules in the host installation's bin folder), the simulated host with an
// open project, and an in-process module with the browser's own
// configuration management and host.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "browser/BrowserTrace.h"
#include "browser/OpcUaResLib.h"
#include "browser/QvBrowserConfigMgt.h"
#include "browser/QvBrowserHost.h"
#include "framework/ApplicationImpl.h"
#include "framework/Trace.h"
#include "framework/TraceSrv.h"
#include "platform/com/Activation.h"
#include "platform/host/Project.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/TempRoot.h"
#include "uasdk/stack/UaResourceMgt.h"
#include "uasdk/stack/tUaConfigMgt.h"
#include "uasdk/stack/tUaModuleBase.h"

namespace browser_test {

namespace fs = std::filesystem;

// The browser's components in a module of the test process: the SDK's
// client application that the session manager and the components use.
class BrowserTestModule
    : public Opc::Ua::Sdk::Client::tUaClientModuleBase<
          BrowserTestModule, utils::tApplication<BrowserTestModule, Opc::Ua::Sdk::Client::IUaClientApplication>> {
public:
    explicit BrowserTestModule(const fs::path& program) { set_application_name(program.wstring()); }
    ~BrowserTestModule() override { uninitialize(); }

    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() {
        return Opc::Ua::Sdk::CreateConfigMgt<QvUaBrowser::QvBrowserConfigMgt>();
    }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() {
        std::shared_ptr<utils::IResourceMgt> resources;
        Opc::Ua::Sdk::CreateResourceMgt(resources);
        return resources;
    }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() {
        return (new QvUaBrowser::QvBrowserHost())->SharedFromThis<utils::IVendorSystem>();
    }
    std::wstring GetStartupTraceName() { return {}; }

    class CriticalSection {
    public:
        void Lock() { m_mutex.lock(); }
        void Unlock() { m_mutex.unlock(); }

    private:
        std::recursive_mutex m_mutex;
    };
    CriticalSection m_csStaticDataInitAndTypeInfo;
};

inline void SetMachineText(const wchar_t* keyPath, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline std::wstring ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &size);
    return name;
}

// A trace file's text (UTF-16 little-endian) as UTF-8.
inline std::string TraceText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return winapi::WideToUtf8(winapi::Utf16LeBytesToWide(bytes.data(), bytes.size()));
}

// An installation of the browser and the host under a fresh platform root.
class BrowserInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        fs::create_directories(bin_);
        for (const char* file : {PEXOL_BRENNIC, PEXOL_BRENNIC_PS, PEXOL_BRENNIC_TLB, PEXOL_LNG_ENU, PEXOL_LNG_DEU})
            fs::copy_file(file, bin_ / fs::path(file).filename(), fs::copy_options::overwrite_existing);
        WriteConfig("brennic.xml");
        // The host installation: its bin folder holds the channel's
        // language modules.
        SetMachineText(L"SOFTWARE\\Tessaro\\Tamzo\\Pexol", L"Path", winapi::Utf8ToWide(root_.path()));
        RegisterLibrary(PEXOL_HOST_PS_LIBRARY);
        RegisterLibrary(PEXOL_HOST_DM_LIBRARY);
        ASSERT_EQ(ChildProcess({PEXOL_PROJECTMGR, "-RegServer"}).Wait(), 0);
        OpenProject();
    }
    void TearDown() override {
        module_.reset();
        CoUninitialize();
    }

    // The program's configuration as shipped, tracing information lines.
    void WriteConfig(const std::string& name) {
        std::ifstream in(PEXOL_BRENNIC_CONFIG, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string level = "<TraceLevel>warning</TraceLevel>";
        const size_t at = text.find(level);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, level.size(), "<TraceLevel>info</TraceLevel>");
        std::ofstream(bin_ / name, std::ios::binary) << text;
    }

    // Connections 5 and 6 share unit 1 (6 names this computer), 7 is unit 2.
    void OpenProject() {
        const std::string computer = winapi::WideToUtf8(ComputerName());
        root_.Write("plant/project.pexol",
                    "[project]\nname=Plant\n"
                    "[connection]\nname=Conn5\ntext=opc.tcp://localhost:4841,1,1,0; <UA2>; 10000; 30000; 10000; 0\n"
                    "number=5\nunit=1\n"
                    "[connection]\nname=Conn6\ntext=opc.tcp://" +
                        computer +
                        ":4842,1,1,0; <UA2>; 10000; 30000; 10000; 0\nnumber=6\nunit=1\n"
                        "[connection]\nname=Conn7\ntext=opc.tcp://localhost:4843,1,1,0; <UA2>; 10000; 30000; 10000; "
                        "0\nnumber=7\nunit=2\n");
        ASSERT_TRUE(host::SetOpenProjectFolder(root_.File("plant")));
    }

    // The browser's components in this process, under the program name
    // `name` in the installation's bin folder.
    void StartModule(const std::string& name = "browsertest") {
        WriteConfig(name + ".xml");
        utils::set_trace_component_tag(QvUaBrowser::TraceTagBrowser);
        module_ = std::make_unique<BrowserTestModule>(bin_ / name);
        ASSERT_EQ(module_->CreateCertificate(), 0u);
        module_->initialize();
    }
    fs::path ModuleTrace(const std::string& name = "browsertest") const { return bin_ / (name + "_trace.txt"); }

    TempRoot root_;
    fs::path bin_ = fs::path(root_.path()) / "bin";
    std::unique_ptr<BrowserTestModule> module_;
};

// The browser's components in this process, with the texts of the host
// installation's language modules.
class BrowserComponentsTest : public BrowserInstallation {
protected:
    void SetUp() override {
        BrowserInstallation::SetUp();
        StartModule();
        TheResLib().SetBasePath(COpcUaResLib::InstallationBasePath());
    }
    void TearDown() override {
        TheResLib().FreeModules();
        BrowserInstallation::TearDown();
    }
};

}  // namespace browser_test
