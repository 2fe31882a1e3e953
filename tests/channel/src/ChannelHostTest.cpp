// pexol-host driving the channel library with a project while no service
// is registered: every request is still answered; and the library's start
// with and without usable language modules.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/Project.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/support/Eventually.h"

namespace {

using channeltest::Built;
using channeltest::ChannelFolder;
using channeltest::Module;

const char* const kProject = R"([project]
name=Plant

[connection]
name=PLC1
text=opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0

[tag]
name=Level
connection=PLC1
address="ns=2;s=Level","11;-1",0
type=9
bits=64
cycle=500

[tag]
name=Count
connection=PLC1
address="ns=2;s=Count","6;-1",0
type=6
conversion=31
cycle=0
write=17

[tag]
name=$A$PLC1
connection=PLC1
address=RAW_OPC_CHN
type=12
bits=24
cycle=1000
)";

// pexol-host with the debugger output on (message boxes are shown there).
class Host {
public:
    // `options` follow the library on the command line. An empty project
    // leaves the folder without one; `relative` names it from the folder's
    // parent, the working directory.
    Host(const ChannelFolder& folder, const std::string& project, const std::vector<std::string>& options = {},
         bool relative = false)
        : errors_(folder.root().File("host.err")), output_(folder.root().File("host.out")) {
        if (!project.empty())
            folder.root().Write("project/project.pexol", project);
        const std::string projectFolder = relative ? "project" : folder.root().File("project");
        pid_ = fork();
        if (pid_ == 0) {
            if (relative && chdir(folder.root().path().c_str()) != 0)
                _exit(126);
            const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            const int err = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            setenv("PEXOL_DEBUG_OUTPUT", "1", 1);
            const std::string library = folder.library();
            std::vector<const char*> arguments = {PEXOL_HOST_PROGRAM, "--project", projectFolder.c_str(),
                                                  library.c_str()};
            for (const std::string& option : options)
                arguments.push_back(option.c_str());
            arguments.push_back(nullptr);
            execv(PEXOL_HOST_PROGRAM, const_cast<char* const*>(arguments.data()));
            _exit(127);
        }
    }
    ~Host() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    int Wait() {
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Stop() { kill(pid_, SIGTERM); }
    std::string Errors() const { return Read(errors_); }
    std::vector<std::string> OutputLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Read(output_));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Waits until a line of the output contains `text`.
    bool WaitForOutput(const std::string& text) const {
        return Eventually([&] {
            for (const std::string& line : OutputLines())
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

private:
    static std::string Read(const std::string& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string errors_;
    std::string output_;
    pid_t pid_ = -1;
};

TEST(ChannelHost, EveryRequestIsAnsweredWithoutAService) {
    ChannelFolder folder;
    Host host(folder, kProject);
    // No service to bind to: the connection waits inactive, and reads and
    // the write are completed with errors instead of being left open.
    ASSERT_TRUE(host.WaitForOutput("write Count: failed (status 0x0400, transaction 4)")) << host.Errors();
    for (const char* tag : {"Level", "Count", "$A$PLC1"})
        ASSERT_TRUE(host.WaitForOutput(std::string("PLC1.") + tag + " = (not converted)")) << tag;
    host.Stop();
    EXPECT_EQ(host.Wait(), 0) << host.Errors();
    EXPECT_EQ(host.Errors().find("never completed"), std::string::npos) << host.Errors();
    const auto diagnostics = folder.LogLines("host/Wemble.log");
    ASSERT_GE(diagnostics.size(), 6u);
    EXPECT_EQ(diagnostics[0], "Sarvel: create \"Sarvel\" \"\"");
    EXPECT_EQ(diagnostics[1], "Sarvel: CreateUserFlag 0x00000001 \"VAR_LIST\"");
    EXPECT_EQ(diagnostics[2], "Sarvel: CreateUserFlag 0x00000002 \"VAR_RD  \"");
    EXPECT_EQ(diagnostics[3], "Sarvel: CreateUserFlag 0x00000004 \"VAR_WR  \"");
    EXPECT_EQ(diagnostics[4].rfind("Sarvel: WriteFormat 0x14000000 Process (PID: ", 0), 0u) << diagnostics[4];
    EXPECT_EQ(diagnostics[5],
              "Sarvel: WriteFormat 0x10000000 " + folder.library() + ", version 101.100.111.1, built on 2019-09-30");
    EXPECT_EQ(
        std::count_if(diagnostics.begin(), diagnostics.end(),
                      [](const std::string& l) { return l.find("< COPCUAApp::InitInstance") != std::string::npos; }),
        0);
    EXPECT_EQ(diagnostics.back(), "Sarvel: delete");
    EXPECT_NE(diagnostics[diagnostics.size() - 2].find(" detached at "), std::string::npos);
    // The dumps (every diagnostics flag is on): the variables registered and
    // read, the value written and the completions.
    for (const char* dump :
         {"Sarvel: WriteFormat 0x00000001   | $A$PLC1", "Sarvel: WriteFormat 0x00000002   | Level",
          "Sarvel: WriteFormat 0x00000004   | Count offset 0 length 32 =  11 00 00 00 NoWriteAck = 1",
          "Sarvel: WriteFormat 0x00000004   | Count: ERROR 0400",
          "Sarvel: WriteFormat 0x02000002   | Level: Status=0400 Quality=0004 | ERROR 0400"})
        EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), dump), diagnostics.end()) << dump;
}

TEST(ChannelHost, LanguageModulesTheLibraryStartsWith) {
    struct Case {
        const char* what;
        std::vector<Module> modules;
        int exit;                           // 0 started (then stopped), 2 refused
        std::vector<std::string> messages;  // message boxes, in order
    };
    const Case cases[] = {
        {"the shipped modules", channeltest::ShippedModules(), 0, {}},
        {"names in another case", {{Built("SarvelENU.LNG"), "sarvelenu.lng"}}, 0, {}},
        {"a module without GetLngId",
         {{Built("SarvelENU.LNG"), "SarvelENU.LNG"}, {PEXOL_TEST_MODULE_NO_ID, "SarvelOLD.LNG"}},
         0,
         {"[message box] Sarvel: DLL SarvelOLD.LNG is not a language-DLL of Sarvel"}},
        {"only a module without GetLngId",
         {{PEXOL_TEST_MODULE_NO_ID, "SarvelOLD.LNG"}},
         2,
         {"[message box] Sarvel: DLL SarvelOLD.LNG is not a language-DLL of Sarvel",
          "[message box] Sarvel: No Default-Language available"}},
        {"no module", {}, 2, {"[message box] Sarvel: Can't find a Language-DLL"}},
    };
    for (const Case& c : cases) {
        ChannelFolder folder(c.modules);
        Host host(folder, kProject);
        if (c.exit == 0) {
            ASSERT_TRUE(host.WaitForOutput("write Count:")) << c.what << host.Errors();
            host.Stop();
        }
        EXPECT_EQ(host.Wait(), c.exit) << c.what;
        const std::string errors = host.Errors();
        std::vector<std::string> messages;
        std::istringstream in(errors);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[message box]", 0) == 0)
                messages.push_back(line);
        EXPECT_EQ(messages, c.messages) << c.what;
        if (std::string(c.what) == "no module") {
            EXPECT_NE(errors.find("ChnGetEntryPoints refused"), std::string::npos) << errors;
            const auto diagnostics = folder.LogLines("host/Wemble.log");
            const std::vector<std::string> tail(diagnostics.end() - std::min<size_t>(4, diagnostics.size()),
                                                diagnostics.end());
            EXPECT_EQ(tail, (std::vector<std::string>{
                                "Sarvel: WriteFormat 0x84000000 Process Attach: LngInit(NULL) returned FALSE. Unable "
                                "to load channel.",
                                "Sarvel: WriteFormat 0x44000000 Could not Initialize Language for Sarvel",
                                "Sarvel: WriteFormat 0x10000000 < COPCUAApp::InitInstance",
                                "Sarvel: delete",
                            }));
            EXPECT_TRUE(host.OutputLines().empty());
        }
    }
}

// --edit-tag: the channel's tag sheet answered by a script; what OK wrote
// is stored in the project, and a failed script stores nothing.
TEST(ChannelHost, EditTagStoresTheAddressOfTheTagSheet) {
    const struct {
        const char* what;
        const char* script;
        int exit;
        const char* address;  // of Level afterwards
        const char* said;     // on the output
    } cases[] = {
        {"array of Double", "type 9120 \"s=Demo\"\nchoose 9121 8\nclick 9123\ntype 9124 \"0,1\"\nclick 1\n", 0,
         "\"s=Demo\",\"11;-1\",[0,1]", "tag Level: address stored: \"s=Demo\",\"11;-1\",[0,1]"},
        {"cancelled", "type 9120 \"i=85\"\nclick 2\n", 0, "\"ns=2;s=Level\",\"11;-1\",0",
         "tag Level: address unchanged"},
        {"a refused node id", "type 9120 \"ns=2;s=Demo\"\nexpect enabled 1 true\nclick 2\n", 1,
         "\"ns=2;s=Level\",\"11;-1\",0", "FAILED: "},
        {"a step after OK", "type 9120 \"s=Demo\"\nclick 1\nexpect enabled 1 true\n", 1, "\"ns=2;s=Level\",\"11;-1\",0",
         "FAILED: script line 3: 1 step is left that cannot run: the tag sheet has closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelFolder folder;
        folder.root().Write("edit.script", c.script);
        Host host(folder, kProject, {"--edit-tag", "Level", "--ui-script", folder.root().File("edit.script")});
        EXPECT_EQ(host.Wait(), c.exit) << host.Errors();
        const auto lines = host.OutputLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(c.said) != std::string::npos;
        })) << host.Errors();
        // The project reads back with the address, its other tags as they were.
        const host::Project project = host::Project::Load(folder.root().File("project"));
        ASSERT_EQ(project.tags.size(), 3u);
        EXPECT_EQ(project.tags[0].address, c.address);
        EXPECT_EQ(project.tags[0].type, 9u);
        EXPECT_EQ(project.tags[1].address, "\"ns=2;s=Count\",\"6;-1\",0");
        EXPECT_EQ(project.tags[2].address, "RAW_OPC_CHN");
    }
}

// --edit-tag with node ids up to the longest the sheet takes and beyond,
// typed or pasted: what the sheet takes is stored whole through the
// channel's conversion; what it refuses, and a stored one beyond the
// longest, leaves the project as it was, and Cancel ends with 0.
TEST(ChannelHost, EditTagStoresEveryNodeIdTheSheetTakesWhole) {
    using channeltest::Emoji;
    const std::string before = "\"ns=2;s=Level\",\"11;-1\",0";
    const std::string refused = "expect enabled 1 false\nclick 2\n";
    const struct {
        const char* what;
        std::string stored;  // Level's address before
        std::string steps;
        std::string after;  // Level's address after
        const char* said;
    } cases[] = {
        {"249 typed", before, "type 9120 \"s=" + std::string(249, 'x') + "\"\nclick 1\n",
         "\"s=" + std::string(249, 'x') + "\",\"11;-1\",0", "address stored"},
        {"250 typed", before, "type 9120 \"s=" + std::string(250, 'x') + "\"\nclick 1\n",
         "\"s=" + std::string(250, 'x') + "\",\"11;-1\",0", "address stored"},
        {"254 typed", before, "type 9120 \"s=" + std::string(254, 'x') + "\"\nclick 1\n",
         "\"s=" + std::string(254, 'x') + "\",\"11;-1\",0", "address stored"},
        {"255 typed", before, "type 9120 \"s=" + std::string(255, 'x') + "\"\n" + refused, before, "address unchanged"},
        {"127 emoji typed", before, "type 9120 \"s=" + Emoji(127) + "\"\nclick 1\n",
         "\"s=" + Emoji(127) + "\",\"11;-1\",0", "address stored"},
        {"128 emoji typed", before, "type 9120 \"s=" + Emoji(128) + "\"\n" + refused, before, "address unchanged"},
        {"254 pasted", before, "paste 9120 \"s=" + std::string(254, 'y') + "\"\nclick 1\n",
         "\"s=" + std::string(254, 'y') + "\",\"11;-1\",0", "address stored"},
        {"255 pasted", before,
         "paste 9120 \"s=" + std::string(255, 'y') + "\" shift-insert\nexpect text 9120 \"ns=2;s=Level\"\n" + refused,
         before, "address unchanged"},
        {"254 stored, cancelled", "\"s=" + std::string(254, 'x') + "\",\"11;-1\",0", "click 2\n",
         "\"s=" + std::string(254, 'x') + "\",\"11;-1\",0", "address unchanged"},
        {"255 stored, cancelled", "\"s=" + std::string(255, 'x') + "\",\"11;-1\",0", "expect text 9120 \"\"\nclick 2\n",
         "\"s=" + std::string(255, 'x') + "\",\"11;-1\",0", "the node id's identifier is longer than 254 UTF-16 units"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelFolder folder;
        folder.root().Write("edit.script", c.steps);
        std::string project = kProject;
        project.replace(project.find(before), before.size(), c.stored);
        Host host(folder, project, {"--edit-tag", "Level", "--ui-script", folder.root().File("edit.script")});
        EXPECT_EQ(host.Wait(), 0) << host.Errors();
        const auto lines = host.OutputLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(c.said) != std::string::npos;
        })) << host.Errors();
        EXPECT_EQ(host::Project::Load(folder.root().File("project")).tags[0].address, c.after);
    }
}

// A newcomer's first steps: the project folder named relative to the
// working directory, and a new connection in a folder without a project,
// which is made for it as an import makes one and goes again when the
// sheet is cancelled.
TEST(ChannelHost, ANewConnectionInAFolderWithoutAProject) {
    ChannelFolder folder;
    folder.root().Write("edit.script", "tab 1\nclick 2\n");
    Host host(folder, "", {"--edit-connection", "--new", "Line1", "--ui-script", folder.root().File("edit.script")},
              true);
    EXPECT_EQ(host.Wait(), 0) << host.Errors();
    const auto lines = host.OutputLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connection Line1: not stored"), lines.end()) << host.Errors();
    EXPECT_FALSE(std::filesystem::exists(folder.root().File("project/project.pexol")));

    // An existing project named relative to the working directory.
    folder.root().Write("edit.script", "type 9120 \"s=Relative\"\nclick 1\n");
    Host tag(folder, kProject, {"--edit-tag", "Level", "--ui-script", folder.root().File("edit.script")}, true);
    EXPECT_EQ(tag.Wait(), 0) << tag.Errors();
    EXPECT_EQ(host::Project::Load(folder.root().File("project")).tags[0].address, "\"s=Relative\",\"11;-1\",0");
}

// --edit-connection without a tag browser to ask: the sheet opens and is
// answered by a script; Cancel and a failed script store nothing, and a new
// connection in the project only while its sheet is open goes again: the
// file is left byte for byte as it was, its comment too.
TEST(ChannelHost, EditConnectionLeavesTheProjectAsItWasWithoutOk) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* script;
        int exit;
        const char* said;  // on the output, or with exit 1 on the errors
    } cases[] = {
        {"existing, cancelled", {"--edit-connection", "PLC1"}, "click 2\n", 0, "connection PLC1: unchanged"},
        {"new, cancelled",
         {"--edit-connection", "--new", "Line5"},
         "tab 1\nclick 2\n",
         0,
         "connection Line5: not stored"},
        {"new, a failed step",
         {"--edit-connection", "--new", "Line5"},
         "expect enabled 1 true\nclick 2\n",
         1,
         "FAILED: "},
        {"existing, a step after Cancel",
         {"--edit-connection", "PLC1"},
         "click 2\nexpect enabled 1 false\nclick 2\n",
         1,
         "FAILED: script line 2: 2 steps are left that cannot run: the connection sheet has closed"},
        {"new with a name the project has",
         {"--edit-connection", "--new", "PLC1"},
         "click 2\n",
         1,
         "the project has a connection PLC1 already"},
        {"a connection the project lacks",
         {"--edit-connection", "PLC9"},
         "click 2\n",
         1,
         "the project has no connection PLC9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelFolder folder;
        folder.root().Write("edit.script", c.script);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--ui-script", folder.root().File("edit.script")});
        const std::string before = std::string("# kept by hand\n") + kProject;
        Host host(folder, before, options);
        EXPECT_EQ(host.Wait(), c.exit) << host.Errors();
        EXPECT_EQ(folder.root().Read("project/project.pexol"), before);
        const auto lines = host.OutputLines();
        const std::string errors = host.Errors();
        EXPECT_TRUE(errors.find(c.said) != std::string::npos ||
                    std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(c.said) != std::string::npos; }))
            << errors;
        const host::Project project = host::Project::Load(folder.root().File("project"));
        ASSERT_EQ(project.connections.size(), 1u);
        EXPECT_EQ(project.connections[0].name, "PLC1");
        EXPECT_EQ(project.connections[0].text, "opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0");
        EXPECT_EQ(project.tags.size(), 3u);
    }
}

}  // namespace
