// The name the host stores a connection from the sheet under: the chosen
// one while no other connection has it, else the first free numbered one
// within the host's 33 bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/Project.h"

namespace {

host::Project ProjectWith(const std::vector<std::string>& names) {
    host::Project project;
    for (const std::string& name : names) {
        host::ProjectConnection connection;
        connection.name = name;
        project.connections.push_back(connection);
    }
    return project;
}

TEST(ConnectionName, ATakenNameGetsTheFirstFreeNumberWithinThirtyThreeBytes) {
    const std::string longName(33, 'P');                                    // the most the host takes
    const std::string umlauts = std::string(30, 'a') + "\xC3\xBC\xC3\xBC";  // 34 bytes cut to 33 would split one
    const struct {
        const char* what;
        std::vector<std::string> stored;
        std::string chosen;
        std::string own;
        std::string expected;
    } cases[] = {
        {"free", {"Plant"}, "PexolTestPeer", "", "PexolTestPeer"},
        {"taken", {"PexolTestPeer"}, "PexolTestPeer", "", "PexolTestPeer_2"},
        {"taken twice", {"PexolTestPeer", "PexolTestPeer_2"}, "PexolTestPeer", "", "PexolTestPeer_3"},
        {"a gap is taken", {"Plant", "Plant_3"}, "Plant", "", "Plant_2"},
        {"the connection's own name", {"Plant", "Line"}, "Plant", "Plant", "Plant"},
        {"taken by another while editing", {"Plant", "Line"}, "Plant", "Line", "Plant_2"},
        {"cut to stay within 33 bytes", {longName}, longName, "", std::string(31, 'P') + "_2"},
        {"cut at a whole character", {umlauts.substr(0, 32)}, umlauts.substr(0, 32), "", std::string(30, 'a') + "_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = host::FreeConnectionName(ProjectWith(c.stored), c.chosen, c.own);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), 33u);
    }
}

}  // namespace
