// The connection sheet with the channel linked in: a settings page that
// cannot be made gives the host the sheet's error, and Cancel goes to the
// active page alone.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "channel/src/ChannelUnit.h"
#include "channel/src/dialogs/ConfigurationDialogs.h"
#include "channel/src/dialogs/OpcPropSheet.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/LogPage.h"

namespace {

struct Restore {
    ~Restore() { OpcPropSheet::SetSettingsPageFactory(nullptr); }
};

TEST(OpcPropSheet, APageThatCannotBeMadeGivesTheHostError34012) {
    sarvel::SetChannelDialogsCreator(&sarvel::CConfigurationDialogs::Create);
    channeltest::ShippedLanguages languages;
    OpcPropSheet::SetSettingsPageFactory([] { return std::unique_ptr<COpcServerCfgSettings>(); });
    Restore restore;
    HostConnectionRecord connection{};
    std::strcpy(connection.szName, "Line 4");
    CChannelUnit unit;
    for (BOOL isNew : {TRUE, FALSE}) {
        ChannelErrorRecord error{};
        error.dwReserved[1] = 77;  // the host's own fields come back as they were
        EXPECT_FALSE(unit.EditConnection(reinterpret_cast<const char*>(&connection), 0, 0, isNew, &error));
        EXPECT_STREQ(error.pszSource, "src\\OpcPropSheet");
        EXPECT_EQ(std::string(error.szText), channeltest::Message("SarvelENU.LNG", 34012, " "));
        EXPECT_EQ(error.dwReserved[1], 77u);
    }
    // A flag other than 0 or 1 makes no first page either.
    OpcPropSheet::SetSettingsPageFactory(nullptr);
    ChannelErrorRecord error{};
    EXPECT_FALSE(unit.EditConnection(reinterpret_cast<const char*>(&connection), 0, 0, 2, &error));
    EXPECT_STREQ(error.pszSource, "src\\OpcPropSheet");
}

// The settings page that notes its Cancel.
class NotingSettings : public COpcServerCfgSettings {
public:
    explicit NotingSettings(int* cancels) : m_cancels(cancels) {}
    void OnCancel() override {
        ++*m_cancels;
        COpcServerCfgSettings::OnCancel();
    }

private:
    int* m_cancels;
};

TEST(OpcPropSheet, CancelGoesToTheActivePageOnly) {
    channeltest::ShippedLanguages languages;
    channeltest::RegisterLogPage();
    const struct {
        int tab;
        int settingsCancels;
        bool treeKept;  // the server browser's Cancel empties its tree
    } cases[] = {{1, 1, true}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        int cancels = 0;
        OpcPropSheet::SetSettingsPageFactory([&cancels] { return std::make_unique<NotingSettings>(&cancels); });
        Restore restore;
        HostConnectionRecord connection{};
        std::strcpy(connection.szName, "Line 4");
        OpcPropSheet sheet(&connection, 0, 0, TRUE, ChannelErrorRecord{});
        ASSERT_FALSE(sheet.ConstructionError());
        bool treeKept = false;
        ui::ScriptedUser user;
        user.ChooseTab(c.tab).Click(IDCANCEL);
        {
            ui::ScriptedUser::Scope scope(user);
            EXPECT_EQ(sheet.DoModal(), IDCANCEL);
        }
        EXPECT_TRUE(user.Failures().empty());
        auto* browser = dynamic_cast<COpcServerBrowser*>(sheet.GetPage(0));
        ASSERT_NE(browser, nullptr);
        treeKept = browser->RootItem() != nullptr;
        EXPECT_EQ(cancels, c.settingsCancels);
        EXPECT_EQ(treeKept, c.treeKept);
    }
}

}  // namespace
