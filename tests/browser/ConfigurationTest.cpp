// The browser's configuration: the placeholders it maps before the file is
// read, and the host installation's folder of the language modules.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "browser/OpcUaResLib.h"
#include "browser/QvBrowserConfigMgt.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"

namespace {

using namespace browser_test;

// The tests write their values under this machine key, and MapShellFolder finds them by value
// name. SetMachineText creates the key when it does not exist yet.
constexpr const wchar_t* kShellFolders = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

using ConfigurationTest = BrowserInstallation;

TEST_F(ConfigurationTest, ShellFoldersAndTheProjectFolderBecomePlaceholders) {
    // The value is stored with its quotes, and the expected "/srv/Common Docs/x" has none: they
    // are stripped before the folder is used.
    SetMachineText(kShellFolders, L"Common Documents", L"\"/srv/Common Docs\"");
    SetMachineText(kShellFolders, L"Empty", L"\"\"");
    // A Shell Folders value of that name is never read for it.
    SetMachineText(kShellFolders, L"Pexol Path", L"/srv/not-the-project");
    const std::wstring project = winapi::Utf8ToWide(root_.File("plant"));
    struct Case {
        const wchar_t* valueName;
        HRESULT result;
        std::wstring substituted;
    };
    // A failed mapping must leave the text alone: for "Empty", whose value is a bare pair of
    // quotes, and for "Missing", "[Folder]/x" comes back as it was. "Pexol Path" is matched
    // without regard to case and yields the folder that SetUp opened as the project.
    const Case cases[] = {
        {L"Common Documents", S_OK, L"/srv/Common Docs/x"},
        {L"Pexol Path", S_OK, project + L"/x"},
        {L"PEXOL PATH", S_OK, project + L"/x"},
        {L"pexol path", S_OK, project + L"/x"},
        {L"Empty", E_FAIL, L"[Folder]/x"},
        {L"Missing", E_FAIL, L"[Folder]/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.valueName));
        // A new object for each row, so that a placeholder mapped by an earlier row cannot answer
        // for "Empty" or "Missing".
        auto config = std::dynamic_pointer_cast<QvUaBrowser::QvBrowserConfigMgt>(
            Opc::Ua::Sdk::CreateConfigMgt<QvUaBrowser::QvBrowserConfigMgt>());
        ASSERT_TRUE(config);
        EXPECT_EQ(config->MapShellFolder(c.valueName, L"Folder"), c.result);
        EXPECT_EQ(config->SubstitutePlaceholders(L"[Folder]/x"), c.substituted);
    }
}

// The browser hands the restoring of a deleted configuration file to the
// SDK's configuration reader.
TEST_F(ConfigurationTest, ADeletedConfigurationFileIsWrittenBackFromWhatWasRead) {
    const fs::path file = bin_ / "brennic.xml";
    std::ifstream in(file, std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto config = std::dynamic_pointer_cast<QvUaBrowser::QvBrowserConfigMgt>(
        Opc::Ua::Sdk::CreateConfigMgt<QvUaBrowser::QvBrowserConfigMgt>());
    ASSERT_TRUE(config);
    auto app = Opc::Ua::Sdk::test::ApplicationFor(bin_ / "brennic");
    // Reading has to come before the removal below, since the file is restored from what was read
    // here.
    config->initialize(app);
    fs::remove(file);
    EXPECT_TRUE(config->CreateConfigurationFile());
    std::ifstream restored(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(restored)), std::istreambuf_iterator<char>()), shipped);
    config->uninitialize(app);
}

TEST_F(ConfigurationTest, TheLanguageModulesLieInTheInstallationsBinFolder) {
    const wchar_t* key = L"SOFTWARE\\Tessaro\\Tamzo\\Pexol";
    struct Case {
        const wchar_t* path;
        const wchar_t* base;
    };
    // A separator at the end of the path, slash or backslash, is not doubled. The part that is
    // added uses a forward slash, hence the mixed "C:\\Pexol\\bin/Sarvel".
    const Case cases[] = {
        {L"/opt/pexol", L"/opt/pexol/bin/Sarvel"},
        {L"/opt/pexol/", L"/opt/pexol/bin/Sarvel"},
        {L"C:\\Pexol\\", L"C:\\Pexol\\bin/Sarvel"},
        {L"", L"/bin/Sarvel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.path));
        SetMachineText(key, L"Path", c.path);
        EXPECT_EQ(COpcUaResLib::InstallationBasePath(), c.base);
    }
    // The text starts non-empty to show that a failed read clears it instead of leaving the old
    // content.
    std::wstring text = L"x";
    EXPECT_EQ(COpcUaResLib::ReadRegistryString(key, L"Missing", text), E_FAIL);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(COpcUaResLib::ReadRegistryString(L"SOFTWARE\\Missing", L"Path", text), E_FAIL);
}

}  // namespace
