// The service program as its users meet it: registration, the command
// line, a start that fails, and a start by COM from another process. Each
// test runs a copy of the program in a folder of its own (the program
// reads "<program>.xml" beside itself) under a platform root of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/atl/ComPtr.h"
#include "platform/com/Activation.h"
#include "platform/winapi/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// {4C1D9E2A-7B3F-4E60-9A15-2D8C6B0F7E31}, served by the test build.
const CLSID CLSID_KorvexTestInstance = {0x4C1D9E2A, 0x7B3F, 0x4E60, {0x9A, 0x15, 0x2D, 0x8C, 0x6B, 0x0F, 0x7E, 0x31}};
constexpr const wchar_t* kAppIdKey = L"AppID\\{5DB618CA-4AA1-4FBF-8C36-5D012151ADBB}";
constexpr const wchar_t* kProviderServerKey = L"CLSID\\{799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21}\\LocalServer32";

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

class KorvexProgramTest : public ::testing::Test {
protected:
    void SetUp() override { Install(PEXOL_KORVEX); }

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

    TempRoot root_;
    fs::path bin_ = fs::path(root_.path()) / "bin";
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
        {"-CreateCertificate", "korvex: exit code 0x8"},
        {"-DeleteCertificate", "korvex: exit code 0x8"},
        {"-Embedding", "korvex: exit code 0x80004005"},
        {"-Service", "korvex: exit code 0x80004001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.printed), std::string::npos) << result.output;
    }
}

TEST_F(KorvexProgramTest, AFailingInitialisationIsInTheStartupTraceAndReleasesWhatWasMade) {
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

TEST_F(KorvexProgramTest, ComStartsTheProgramAsLocalServerAndItEndsAfterTheLastRelease) {
    Install(PEXOL_KORVEX_TEST_SERVER);
    ASSERT_EQ(Run("-RegServer").status, 0);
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
        EXPECT_TRUE(Eventually([&] { return ProcessGone(server); }, std::chrono::seconds(60)));
    }
    CoUninitialize();
}

}  // namespace
