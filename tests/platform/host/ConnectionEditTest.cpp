// pexol-host --edit-connection against the recording channel, whose sheet
// the environment answers: which password items the project keeps once a
// connection is stored, and that a run that stores nothing leaves the
// project file as it found it, byte for byte.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/Project.h"
#include "tests/support/TempRoot.h"

namespace {

// Written by hand: a comment and the keys in an order of their own, which
// the host's own writing would not give back.
const char* const kProject = R"(# the plant's project
[project]
name=Plant

[connection]
number=1
name=PLC1
text=opc.tcp://plc1:4840,3,8,1,engineer,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0

[connection]
name=Line2
text=opc.tcp://line2:4840,3,8,1,operator,OPCUA_PWD_7; <UA2>; 10000; 30000; 10000; 0
number=7

[data]
name=OPCUA_PWD_1
category=8
value=first-secret

[data]
name=OPCUA_PWD_7
category=8
value=line-secret

[data]
name=Mox.Generated
category=5
value=2
)";

// Logs on without a user and so names no password item. Storing it for PLC1 leaves OPCUA_PWD_1
// with no connection that uses it.
const char* const kAnonymous = "opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0";

// How one run of the host ended and what it printed. An exit of -1 means that it did not exit by
// itself, for example because a signal ended it.
struct HostRun {
    int exit = -1;
    std::string output;
    std::string errors;
};

// The host with the sheet's answer and the password item the tag browser
// stores while the sheet is open (none when empty).
HostRun EditConnection(const TempRoot& root, const std::vector<std::string>& which, const std::string& sheet,
                       const std::string& storedItem, const std::string& sheetName = "") {
    std::vector<std::string> all = {PEXOL_HOST_PROGRAM, "--project", root.File("project"), PEXOL_FAKE_CHANNEL,
                                    "--edit-connection"};
    all.insert(all.end(), which.begin(), which.end());
    // execv wants writable char pointers with a null at the end. They point into the strings of
    // all, so that vector must be complete before the first pointer is taken and must not change
    // afterwards.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Three words separated by spaces, as the fake channel reads them. It splits at white space,
    // so neither the path nor the item may contain any.
    const std::string password =
        storedItem.empty() ? std::string() : root.File("project/project.pexol") + " " + storedItem + " typed-secret";
    const pid_t pid = fork();
    if (pid == 0) {
        // Everything up to execv happens in the child, so the redirected streams and the
        // environment variables do not carry over to the test process or to later runs. Exit codes
        // 126 and 127 tell a failed redirection from a failed start.
        if (!freopen(root.File("out.txt").c_str(), "w", stdout) || !freopen(root.File("err.txt").c_str(), "w", stderr))
            _exit(126);
        setenv("PEXOL_FAKE_CHANNEL_LOG", root.File("channel.log").c_str(), 1);
        setenv("PEXOL_FAKE_CHANNEL_SHEET", sheet.c_str(), 1);
        // Left unset when there is nothing to store, which the fake channel takes as no password
        // typed.
        if (!password.empty())
            setenv("PEXOL_FAKE_CHANNEL_PASSWORD", password.c_str(), 1);
        if (!sheetName.empty())
            setenv("PEXOL_FAKE_CHANNEL_NAME", sheetName.c_str(), 1);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stream buffers the child
        // inherited from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    // The output files are complete only once the child has ended, so they are read after this.
    waitpid(pid, &status, 0);
    return HostRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, root.Read("out.txt"), root.Read("err.txt")};
}

// Lists the password items as "name=value" in the order of the project, so one comparison checks
// names, values and order. The prefix test leaves out other data such as Mox.Generated.
std::vector<std::string> PasswordItems(const host::Project& project) {
    std::vector<std::string> names;
    for (const host::ProjectDataItem& item : project.data)
        if (item.name.rfind("OPCUA_PWD_", 0) == 0)
            names.push_back(item.name + "=" + item.text);
    return names;
}

TEST(ConnectionEdit, AStoredConnectionKeepsOnlyThePasswordItemsConnectionsName) {
    // In the first case PLC1 stops using OPCUA_PWD_1 and the item goes, while Line2 still names
    // OPCUA_PWD_7. In the second a password was typed for the new connection, but the stored text
    // names no item, so OPCUA_PWD_8 must not stay. In the third the text names it, and it does.
    const struct {
        const char* what;
        std::vector<std::string> which;
        std::string sheet;
        std::string storedItem;
        std::vector<std::string> items;  // afterwards
    } cases[] = {
        {"switched to Anonymous", {"PLC1"}, std::string("ok ") + kAnonymous, "", {"OPCUA_PWD_7=line-secret"}},
        {"new, Anonymous after a password was typed",
         {"--new", "Line9"},
         "ok opc.tcp://line9:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
         "OPCUA_PWD_8",
         {"OPCUA_PWD_1=first-secret", "OPCUA_PWD_7=line-secret"}},
        {"new with a user",
         {"--new", "Line9"},
         "ok opc.tcp://line9:4840,3,8,1,guest,OPCUA_PWD_8; <UA2>; 10000; 30000; 10000; 0",
         "OPCUA_PWD_8",
         {"OPCUA_PWD_1=first-secret", "OPCUA_PWD_7=line-secret", "OPCUA_PWD_8=typed-secret"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        root.Write("project/project.pexol", kProject);
        const HostRun run = EditConnection(root, c.which, c.sheet, c.storedItem);
        EXPECT_EQ(run.exit, 0) << run.errors;
        EXPECT_NE(run.output.find(": stored: "), std::string::npos) << run.output;
        // Loaded again from disk, so the checks see what the host wrote and not what it held in
        // memory.
        const host::Project project = host::Project::Load(root.File("project"));
        EXPECT_EQ(PasswordItems(project), c.items);
        // Cleaning up password items must not take other data with it.
        ASSERT_NE(project.FindData("Mox.Generated", 5), nullptr);
        // All the passwords used here contain the word "secret", so this one search shows that
        // neither stream prints any of them.
        for (const std::string& said : {run.output, run.errors})
            EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    }
}

TEST(ConnectionEdit, ARunThatStoresNothingLeavesTheProjectByteForByte) {
    // A refused sheet is an error with exit code 2, while a cancelled one is a normal end with 0.
    // Both must leave the file alone.
    const struct {
        const char* what;
        std::vector<std::string> which;
        std::string sheet;
        int exit;
        const char* said;
    } cases[] = {
        {"new, the sheet refused", {"--new", "Line9"}, "refuse", 2, "ChnEditConnection refused"},
        {"existing, the sheet refused", {"PLC1"}, "refuse", 2, "ChnEditConnection refused"},
        {"new, cancelled", {"--new", "Line9"}, "cancel", 0, "connection Line9: not stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        root.Write("project/project.pexol", kProject);
        // The tag browser stored the typed password before the run failed.
        const HostRun run = EditConnection(root, c.which, c.sheet, "OPCUA_PWD_8");
        EXPECT_EQ(run.exit, c.exit) << run.errors;
        EXPECT_NE((run.output + run.errors).find(c.said), std::string::npos) << run.output << run.errors;
        // The fake channel has already added OPCUA_PWD_8 to the file by now, so the host has to
        // put the old content back; merely not writing would fail here.
        EXPECT_EQ(root.Read("project/project.pexol"), kProject);
        // Shows that the sheet was really called. A host that stopped earlier would leave the file
        // unchanged too.
        EXPECT_NE(root.Read("channel.log").find("ChnEditConnection"), std::string::npos);
    }
}

// A new password of an item other connections name changes their log-on
// too: the host names them.
TEST(ConnectionEdit, APasswordChangeNamesTheConnectionsSharingIt) {
    const std::string plc1 = "opc.tcp://plc1:4840,3,8,1,engineer,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0";
    // Line3 names the same item as PLC1, so a new value for OPCUA_PWD_1 changes the log-on of
    // both.
    const std::string project = std::string(kProject) + "\n[connection]\nname=Line3\nnumber=3\ntext=" +
                                "opc.tcp://line3:4840,3,8,1,engineer,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0\n";
    // The first row gives back the text the project already has, so the password message is the
    // only one expected. The second changes a time-out as well and expects both messages. The
    // third uses an item that no other connection names.
    const struct {
        const char* what;
        const char* connection;
        std::string sheet;
        std::string item;
        std::vector<std::string> said;
    } cases[] = {
        {"shared, the text the same",
         "PLC1",
         "ok " + plc1,
         "OPCUA_PWD_1",
         {"connection PLC1: password changed (also used by Line3)\n"}},
        {"shared, a time-out changed too",
         "PLC1",
         "ok opc.tcp://plc1:4840,3,8,1,engineer,OPCUA_PWD_1; <UA2>; 5000; 30000; 10000; 0",
         "OPCUA_PWD_1",
         {"connection PLC1: stored: ", "connection PLC1: password changed (also used by Line3)\n"}},
        {"its own",
         "Line2",
         "ok opc.tcp://line2:4840,3,8,1,operator,OPCUA_PWD_7; <UA2>; 10000; 30000; 10000; 0",
         "OPCUA_PWD_7",
         {"connection Line2: password changed\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        root.Write("project/project.pexol", project);
        const HostRun run = EditConnection(root, {c.connection}, c.sheet, c.item);
        EXPECT_EQ(run.exit, 0) << run.errors;
        // The expected messages end with a line break, so "password changed" for Line2 would not
        // match if a list of other connections followed it.
        for (const std::string& said : c.said)
            EXPECT_NE(run.output.find(said), std::string::npos) << said << run.output;
        EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
    }
}

// --new NAME is the connection's name: the sheet names the record after
// the chosen server, cut to the 33 bytes the record holds, and the host
// keeps NAME.
TEST(ConnectionEdit, ANewConnectionKeepsTheNameGiven) {
    TempRoot root;
    root.Write("project/project.pexol", kProject);
    // The sheet's name is 32 characters long, which with the closing null fills the 33 bytes
    // exactly.
    const HostRun run =
        EditConnection(root, {"--new", "Line9"}, "ok opc.tcp://line9:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", "",
                       "Tessaro Plant Server of Line Nin");
    EXPECT_EQ(run.exit, 0) << run.errors;
    EXPECT_NE(run.output.find("connection Line9: stored: opc.tcp://line9:4840,"), std::string::npos) << run.output;
    const host::Project project = host::Project::Load(root.File("project"));
    ASSERT_EQ(project.connections.size(), 3u);
    EXPECT_EQ(project.connections[2].name, "Line9");
    // One above the highest number in use, 7, although 2 to 6 are free.
    EXPECT_EQ(project.connections[2].number, 8u);
}

}  // namespace
