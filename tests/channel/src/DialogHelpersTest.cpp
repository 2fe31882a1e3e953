// What the configuration pages share: the host's context help, the
// security modes they know, the user-token kinds of an endpoint and the
// reset of their authentication controls.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/OPCUAApp.h"
#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "platform/com/SafeArray.h"
#include "platform/host/HostLibraries.h"
#include "tests/channel/src/LogPage.h"

namespace {

namespace fs = std::filesystem;
using namespace channeltest;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Help button of the page, pressed by the scripted user.
int PressHelp(const std::string& helpFile, HWND* window = nullptr) {
    RegisterLogPage();
    CLogPage page;
    page.m_helpFile = helpFile;
    ui::ScriptedUser user;
    // The whole script is queued before DoModal, which does not return until the page is closed.
    // The window handle is taken inside the script because it is only there while the page is
    // open, and the final IDCANCEL ends the modal loop.
    user.Click(kHelpButton).Call([&] {
        if (window)
            *window = page.GetSafeHwnd();
    });
    user.Click(IDCANCEL);
    ui::ScriptedUser::Scope scope(user);
    page.DoModal();
    // The streamed text is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
    return page.m_helpResult;
}

TEST(DialogHelpers, HelpUsesOnlyTheHostsLibraryFromItsInstallationFolder) {
    ShippedLanguages languages;  // the platform root of this test, too
    const std::string log = languages.root.File("host/pexol50.log");
    COPCUAApp app;
    // The extension goes in as .HLP and the log below is expected to show .hlp, so the path
    // PressHelp gets must be the one read back after SetHelpFilePath.
    app.m_pszHelpFilePath = strdup("/opt/pexol/bin/libsarvel.HLP");
    app.m_pszExeName = "libsarvel";
    ASSERT_TRUE(app.SetHelpFilePath());
    const std::string helpFile = app.m_pszHelpFilePath;

    // Installed without the library, and the library planted in the
    // working directory under every name a search could try: no help, no
    // message, nothing recorded.
    const fs::path installation = languages.root.File("installation");
    const fs::path work = languages.root.File("work");
    fs::create_directories(installation);
    fs::create_directories(work);
    for (const char* name : {"pexol50.dll", "pexol50.so", "libpexol50.so"})
        fs::copy_file(fs::path(PEXOL_HOST_FOLDER) / "pexol50.so", work / name);
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    // Puts the working directory back even when a later ASSERT returns early, so that tests after
    // this one do not run in the work folder. Being declared after languages, it is destroyed
    // first and leaves the folder while languages still exists.
    struct Restore {
        fs::path to;
        ~Restore() { fs::current_path(to); }
    } restore{previous};
    ASSERT_TRUE(host::SetInstallationFolder(installation.string()));
    EXPECT_EQ(PressHelp(helpFile), 0);
    EXPECT_FALSE(fs::exists(log));

    // The host's own library answers and records the call.
    ASSERT_TRUE(host::SetInstallationFolder(PEXOL_HOST_FOLDER));
    HWND window = nullptr;
    EXPECT_EQ(PressHelp(helpFile, &window), 1);
    char expected[256];
    // The handle is known only after PressHelp has filled it in, so the expected line is built
    // afterwards. The comparison covers the whole log: a second record, or one left by the first
    // press, would fail it.
    std::snprintf(expected, sizeof expected, "QVHtmlHelpA window=%p file=\"%s\" 0 0 1 6\n", static_cast<void*>(window),
                  "/opt/pexol/bin/libsarvel.hlp");
    EXPECT_EQ(Read(log), expected);
}

TEST(DialogHelpers, KnownSecurityModes) {
    const OpcUaCommonDefinition definition;
    // Each pair is a mode and the expected answer: a known mode comes back as itself, others as 0.
    // Mode 5 and mode -1 therefore give 0, and so does mode 0, which the answer alone cannot tell
    // from an unknown one.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}};
    for (const auto& [mode, known] : cases)
        EXPECT_EQ(definition.IsKnownSecurityMode(mode), known) << "mode " << mode;
}

// A VARIANT holding a SAFEARRAY of LONGs (or VARIANTs of them).
struct TokenArray {
    explicit TokenArray(std::vector<LONG> kinds, VARTYPE type = VT_I4) {
        VariantInit(&value);
        value.vt = VT_ARRAY | type;
        // The lower bound is 0, so the loop counter serves both as array index and as position in
        // kinds.
        value.parray = SafeArrayCreateVector(type, 0, static_cast<ULONG>(kinds.size()));
        for (LONG i = 0; i < static_cast<LONG>(kinds.size()); ++i) {
            if (type == VT_VARIANT) {
                // An array of VARIANTs needs each number wrapped: {1, 0} becomes two VT_I4
                // elements. SafeArrayPutElement copies what it is given, so a local that dies with
                // the iteration will do.
                VARIANT element;
                VariantInit(&element);
                element.vt = VT_I4;
                element.lVal = kinds[static_cast<size_t>(i)];
                SafeArrayPutElement(value.parray, &i, &element);
            } else {
                SafeArrayPutElement(value.parray, &i, &kinds[static_cast<size_t>(i)]);
            }
        }
    }
    // VariantClear destroys the array along with its elements, because vt carries VT_ARRAY. The
    // struct owns that array, so pass it by reference; a copy would point to the same one.
    ~TokenArray() { VariantClear(&value); }
    VARIANT value;
};

TEST(DialogHelpers, UserTokenTypesFillOnlyAnEmptyList) {
    const OpcUaCommonDefinition definition;
    struct Case {
        const char* name;
        std::vector<LONG> tokens;
        VARTYPE type;
        std::vector<int> before;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"numbers into an empty list", {0, 1, 2}, VT_I4, {}, {0, 1, 2}},
        {"variants into an empty list", {1, 0}, VT_VARIANT, {}, {1, 0}},
        {"a list that holds kinds", {0, 1, 2}, VT_I4, {3}, {3}},
    };
    for (const Case& c : cases) {
        TokenArray array(c.tokens, c.type);
        // Works on a copy, since the cases are const and ReadUserTokenTypes changes the list in
        // place. In the last case {3} must survive although the array offers three kinds.
        std::vector<int> kinds = c.before;
        definition.ReadUserTokenTypes(array.value, kinds);
        EXPECT_EQ(kinds, c.after) << c.name;
    }
    // A plain number is no array and must add nothing, even to an empty list. It holds no
    // resources, so it needs no VariantClear.
    VARIANT notArray;
    VariantInit(&notArray);
    notArray.vt = VT_I4;
    notArray.lVal = 1;
    std::vector<int> kinds;
    definition.ReadUserTokenTypes(notArray, kinds);
    EXPECT_TRUE(kinds.empty());
}

TEST(DialogHelpers, ResetAuthenticationControlsDisablesAndUnchecksThem) {
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, L"page", WS_POPUP, CRect(0, 0, 300, 200), nullptr, 0));
    CButton anonymous, userName;
    CEdit user, password;
    ASSERT_TRUE(
        anonymous.Create(L"Anonymous", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, CRect(5, 5, 100, 20), &frame, 9072));
    ASSERT_TRUE(
        userName.Create(L"User", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, CRect(5, 25, 100, 40), &frame, 9073));
    ASSERT_TRUE(user.Create(WS_CHILD | WS_VISIBLE, CRect(5, 45, 100, 60), &frame, 9089));
    ASSERT_TRUE(password.Create(WS_CHILD | WS_VISIBLE | ES_PASSWORD, CRect(5, 65, 100, 80), &frame, 9090));
    // Both buttons start checked, and all four controls start enabled; otherwise the expectations
    // below would hold even if the reset did nothing.
    anonymous.SetCheck(BST_CHECKED);
    userName.SetCheck(BST_CHECKED);

    OpcUaCommonDefinition().ResetAuthenticationControls(&anonymous, &userName, &user, &password);
    for (CWnd* control : std::initializer_list<CWnd*>{&anonymous, &userName, &user, &password})
        EXPECT_FALSE(control->IsWindowEnabled()) << control->GetDlgCtrlID();
    EXPECT_EQ(anonymous.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(userName.GetCheck(), BST_UNCHECKED);
    // Missing controls are passed over.
    OpcUaCommonDefinition().ResetAuthenticationControls(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
