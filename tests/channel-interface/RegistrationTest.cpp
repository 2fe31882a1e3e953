// Registration of the interface library, run as a registration tool runs
// it (each in a client process of its own), on hives that already hold
// classes, interfaces and type libraries.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ChannelTestApi.h"
#include "ChannelTestSupport.h"
#include "platform/com/Guid.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

using namespace Ottwyn;

namespace {

// Every key and value under root\path, one line each.
void Dump(HKEY root, const std::wstring& path, std::vector<std::wstring>& lines) {
    // A key that can't be opened adds no line, so an absent key shows up as a missing entry when
    // two dumps are compared.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    lines.push_back(path);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = 256, type = 0;
        BYTE data[2048];
        DWORD dataSize = sizeof data;
        // The call overwrites both sizes with the lengths it found, so they are declared inside
        // the loop and hold the full capacity again for each value.
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        // The type goes in as a number, so a value rewritten with the same bytes but another type
        // still counts as a change. The default value has an empty name: text "Ottwyn 2" stored as
        // REG_SZ gives path, ":=1:", then the text with its stored terminator.
        lines.push_back(path + L":" + std::wstring(name, nameSize) + L"=" + std::to_wstring(type) + L":" +
                        std::wstring(reinterpret_cast<wchar_t*>(data), dataSize / sizeof(wchar_t)));
    }
    // Child names are gathered first and the key closed before descending, so the recursion holds
    // no handles open on the way down.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, size);
    }
    RegCloseKey(key);
    // An empty path stands for the root itself, whose children must not get a leading backslash.
    for (const auto& child : children)
        Dump(root, path.empty() ? child : path + L"\\" + child, lines);
}
// Snapshots are compared as whole vectors, so a key or value added, removed, altered or listed in
// another order makes them differ.
std::vector<std::wstring> Dump(HKEY root) {
    std::vector<std::wstring> lines;
    Dump(root, L"Software", lines);
    return lines;
}

void SetText(HKEY root, const std::wstring& path, const std::wstring& value) {
    HKEY key = nullptr;
    // RegCreateKeyExW creates the missing parent keys too, so a deep path needs one call. A failed
    // ASSERT leaves only this helper; the calling SetUp carries on.
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The null name writes the key's default value. The size is in bytes and counts the
    // terminator, so "Ottwyn 2" is stored as nine characters.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// HKEY_CLASSES_ROOT merges the Software\Classes keys of machine and user, so the same check serves
// both kinds of registration but can't tell which hive was written. The two bracketed results let
// a failed comparison show whether the key or just its default value was absent.
std::wstring ClassesText(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"(missing)";
    wchar_t data[1024];
    DWORD size = sizeof data;
    const LONG rc = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::wstring(data) : L"(no value)";
}

std::wstring Absolute(const char* path) { return winapi::Utf8ToWide(std::filesystem::canonical(path).string()); }

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What a machine and a user have before the library comes. The
        // folders CLSID, Interface and TypeLib themselves are never removed.
        const std::wstring other = L"{0A1B2C3D-0000-4000-8000-000000000001}";
        SetText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + other + L"\\InprocServer32", L"/usr/lib/other.so");
        SetText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Interface\\" + other + L"\\ProxyStubClsid32", other);
        SetText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TypeLib\\" + other + L"\\1.0\\0\\win32",
                L"/usr/lib/other.tlb");
        // Another version of this very library stays when 1.0 goes.
        SetText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TypeLib\\" + com::GuidToString(LIBID_Ottwyn) + L"\\2.0",
                L"Ottwyn 2");
        SetText(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + other, L"user's class");
        SetText(HKEY_CURRENT_USER, L"Software\\Classes\\TypeLib\\" + other + L"\\2.0", L"user's library");
        SetText(HKEY_CURRENT_USER, L"Software\\Classes\\Interface\\" + other, L"user's interface");
        // The baselines are taken after the seeding above; taken earlier, the seeded keys
        // themselves would count as changes left by the library.
        machine_ = Dump(HKEY_LOCAL_MACHINE);
        user_ = Dump(HKEY_CURRENT_USER);
    }

    // DllInstall of `library` in a client process; its HRESULT.
    static HRESULT Install(bool install, const char* commandLine, const char* library = PEXOL_OTTWYN_LIBRARY) {
        ChildProcess client({PEXOL_CHANNEL_TEST_CLIENT, "install", library, install ? "1" : "0", commandLine});
        // The client prints its HRESULT as hexadecimal text, for example 80029C4A. If it printed
        // nothing, FFFFFFFF stands in, which equals neither S_OK nor the error a test expects, so
        // a crashed client can't pass as a success.
        const std::string line = client.ReadLine();
        EXPECT_EQ(client.Wait(), 0);
        return static_cast<HRESULT>(std::stoul(line.empty() ? "FFFFFFFF" : line, nullptr, 16));
    }

    // What registration must leave in the classes view.
    static void ExpectRegistered() {
        const std::wstring proxyStub = com::GuidToString(CLSID_ChannelProxyStub);
        // The literal pins the published id: the lookups below use the constant, and would still
        // agree with the library if both changed together.
        EXPECT_EQ(proxyStub, L"{125C773E-D34D-4585-AC28-94408115B2A8}");
        for (const IID* iid : {&IID_IChannelProvider, &IID_IConnection, &IID_IConnectionAttributes,
                               &IID_IChannelProviderCallback, &IID_IConnectionCallback})
            EXPECT_EQ(ClassesText(L"Interface\\" + com::GuidToString(*iid) + L"\\ProxyStubClsid32"), proxyStub);
        EXPECT_EQ(ClassesText(L"CLSID\\" + proxyStub + L"\\InprocServer32"), Absolute(PEXOL_OTTWYN_LIBRARY));
        const std::wstring library = Absolute(PEXOL_OTTWYN_LIBRARY);
        // The type library is expected in the library's own folder: for /x/libottwyn.so the path
        // must be /x/Ottwyn.tlb.
        EXPECT_EQ(ClassesText(L"TypeLib\\{5D55E17E-9607-409B-89C6-87417D35A60C}\\1.0\\0\\win32"),
                  library.substr(0, library.rfind(L'/')) + L"/Ottwyn.tlb");
        EXPECT_EQ(ClassesText(L"TypeLib\\{5D55E17E-9607-409B-89C6-87417D35A60C}\\1.0"), L"Ottwyn");
    }

    TempRoot root_;
    // Baseline dumps of the two hives, which the tests compare with fresh dumps after each install
    // or removal.
    std::vector<std::wstring> machine_, user_;
};

TEST_F(RegistrationTest, MachineRegistrationAndRemovalLeaveTheHivesAsTheyWere) {
    ASSERT_EQ(Install(true, "-"), S_OK);
    ExpectRegistered();
    EXPECT_EQ(Dump(HKEY_CURRENT_USER), user_);
    // ExpectRegistered reads the merged view, so this and the line before it are what prove that
    // the entries went to the machine hive and not to the user's.
    EXPECT_NE(Dump(HKEY_LOCAL_MACHINE), machine_);
    ASSERT_EQ(Install(false, "-"), S_OK);
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE), machine_);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER), user_);
}

TEST_F(RegistrationTest, OnlyTheWordUserRegistersForTheCurrentUser) {
    struct Case {
        const char* commandLine;
        bool perUser;
    };
    // The word matches in any letter case but only as a whole: "users" and "use" catch a
    // comparison that stops at the shorter length. Anything else registers for the machine.
    const Case cases[] = {{"user", true},   {"USER", true}, {"User", true},
                          {"users", false}, {"use", false}, {"-", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        ASSERT_EQ(Install(true, c.commandLine), S_OK);
        ExpectRegistered();
        // Exactly one hive may change. For "user" the machine dump must equal its baseline and the
        // user dump must not; for "users" it is the other way round.
        EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE) == machine_, c.perUser);
        EXPECT_EQ(Dump(HKEY_CURRENT_USER) == user_, !c.perUser);
        // Removal gets the same command line as the install, and must restore both hives before
        // the next case starts from the same baselines.
        ASSERT_EQ(Install(false, c.commandLine), S_OK);
        EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE), machine_);
        EXPECT_EQ(Dump(HKEY_CURRENT_USER), user_);
    }
}

TEST_F(RegistrationTest, FailedInstallLeavesNothingBehind) {
    // A copy of the library without its type library file beside it.
    const std::filesystem::path folder = std::filesystem::path(root_.path()) / "lonely";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "libottwyn.so";
    std::filesystem::copy_file(PEXOL_OTTWYN_LIBRARY, copy);
    // The exact code shows that the install failed for want of the type library and not, say,
    // because the copy would not load. The dumps that follow then show that no entries remain.
    EXPECT_EQ(Install(true, "-", copy.c_str()), static_cast<HRESULT>(0x80029C4Au));  // TYPE_E_CANTLOADLIBRARY
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE), machine_);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER), user_);
}

TEST(ChannelClassObjectTest, OnlyTheProxyStubClassIsOffered) {
    auto getClassObject = OttwynExport<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    // A non-null start value makes the later null check meaningful: the refused call itself must
    // clear the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_ServiceChannelProvider, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    IUnknown* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_ChannelProxyStub, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
    // Gives back the reference the call handed out, so the S_FALSE below does not come from a
    // factory this test still holds.
    factory->Release();
    // The runtime keeps such a class object, so the library stays.
    EXPECT_EQ(OttwynExport<HRESULT (*)()>("DllCanUnloadNow")(), S_FALSE);
}

}  // namespace
