// The tag sheet whose page cannot be made: the unit hands the host the
// sheet's error and never shows it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "channel/src/ChannelUnit.h"
#include "channel/src/dialogs/ConfigurationDialogs.h"
#include "channel/src/dialogs/OpcTagPropSheet.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/LogPage.h"

namespace {

TEST(TagPropSheet, APageThatCannotBeMadeGivesTheHostError34012) {
    sarvel::SetChannelDialogsCreator(&sarvel::CConfigurationDialogs::Create);
    channeltest::ShippedLanguages languages;
    COpcTagPropSheet::SetPageFactory([](VARIABLESTRUCT*, DWORD) { return std::unique_ptr<COpcTagAddress>(); });
    struct Restore {
        ~Restore() { COpcTagPropSheet::SetPageFactory(nullptr); }
    } restore;
    VariableBinaryRecord binary{};
    VARIABLESTRUCT variable{};
    variable.pBinary = &binary;
    CChannelUnit unit;
    ChannelErrorRecord error{};
    error.dwReserved[1] = 77;  // the host's own fields come back as they were

    EXPECT_FALSE(unit.EditVariable(reinterpret_cast<DWORD_PTR>(&variable), 0, &error));
    EXPECT_STREQ(error.pszSource, "src\\OpcTagPropSheet");
    EXPECT_EQ(error.dwLine, 47u);
    EXPECT_EQ(std::string(error.szText), channeltest::Message("SarvelENU.LNG", 34012, " "));
    EXPECT_EQ(error.dwReserved[1], 77u);
    EXPECT_EQ(binary.bstrItem, nullptr);
}

}  // namespace
