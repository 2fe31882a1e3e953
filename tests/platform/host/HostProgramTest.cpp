// pexol-host against a recording channel library: the order of the calls
// and what the records hold, the values shown, and its errors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HostChannel.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempRoot.h"

namespace {

// pexol-host run with its output on a pipe and its errors in a file.
class HostProcess {
public:
    // Starts the program with its standard output on a pipe and its standard error in the errors
    // file. If the pipe cannot be made, pid_ and out_ stay -1 and the destructor has nothing to
    // do. O_CLOEXEC closes both original pipe ends when the child executes the program, while the
    // copy made by dup2 does not inherit the flag and stays open as descriptor 1.
    HostProcess(const std::vector<std::string>& arguments, const std::string& errors, const std::string& channelLog) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all = {PEXOL_HOST_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // argv holds pointers into the strings of all, so all must not change between here and
        // execv.
        for (auto& a : all)
            argv.push_back(a.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            // O_TRUNC empties the file on each start, so Errors() shows only the latest run.
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0)
                dup2(err, 2);
            // Set in the child, so the test process keeps its own environment unchanged.
            setenv("PEXOL_FAKE_CHANNEL_LOG", channelLog.c_str(), 1);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        // While the parent kept this write end open, read would never report the end of the output
        // after the child exits.
        close(fds[1]);
        out_ = fds[0];
    }
    // Kills the child only if nobody has waited for it yet, so a test that fails early leaves no
    // process behind. Waiting after the kill also collects the exit status.
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            close(out_);
    }
    // Lines of output until one contains `text` (within the hang guard).
    bool WaitFor(const std::string& text, size_t from = 0) {
        // The deadline is set once and each poll gets only what remains of it. If output arrives
        // after 5 seconds, the next poll waits at most 15, so a steady trickle of output cannot
        // extend the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Searches before polling, so text that is already held returns at once. The search
            // covers everything read since from, which also finds text split across two reads.
            const size_t found = output_.find(text, from);
            if (found != std::string::npos)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd watch{out_, POLLIN, 0};
            // 0 is a timeout and a negative result an error; both end the wait.
            if (poll(&watch, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            // A result of 0 means the output was closed, so a program that stops early ends the
            // wait without using up the 20 seconds.
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return output_.find(text, from) != std::string::npos;
            output_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Call this only before Wait, which resets pid_ to -1; kill takes that number to mean every
    // process it may signal.
    void Signal(int signal) { kill(pid_, signal); }
    // Blocks until the child ends, and returns its exit code, or -1 if a signal ended it. Clearing
    // pid_ keeps the destructor from killing a process number that has already been given back.
    // The pipe is not read here.
    int Wait() {
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Holds only what WaitFor has read so far, so a test must wait for a text before searching for
    // it here.
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The default project covers the cases the log is checked for: a connection that drops, one that
// is disabled, a one-time read (cycle 0), cyclic reads and two kinds of write value. Count's
// write=17 is a number and reaches the channel as the 32-bit little-endian bytes 11000000, while
// the raw tag's 0a0b0c is passed on as those very bytes. Only Level gives a namespace, so its tag
// line alone logs ns=2.
const char* const kProject = R"([project]
name=Plant

[connection]
name=PLC1
text=opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0

[connection]
name=Line2
text=opc.tcp://flaky:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0
number=7

[connection]
name=Spare
text=opc.tcp://spare:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0
enabled=0

[tag]
name=Level
connection=PLC1
address="ns=2;s=Level","11;-1",0
type=9
bits=64
cycle=500
namespace=2

[tag]
name=Count
connection=PLC1
address="ns=2;s=Count","6;-1",0
type=6
bits=32
cycle=0
conversion=31
write=17

[tag]
name=$A$PLC1
connection=PLC1
address=RAW_OPC_CHN
type=12
bits=24
cycle=1000
write=0a0b0c

[tag]
name=Text
connection=Line2
address="ns=2;s=Text","12;-1",0
type=10
bits=256
cycle=500

[namespace]
index=2
uri=urn:plant:plc1
)";

class HostProgramTest : public ::testing::Test {
protected:
    // Tests that need another project overwrite this same file before they call Start.
    void SetUp() override { root_.Write("project/project.pexol", kProject); }
    std::string Folder() const { return root_.File("project"); }
    std::string Log() const { return root_.Read("channel.log"); }
    // Waits until the channel's log holds `text`.
    bool WaitForLog(const std::string& text) const {
        // Another process writes the log, so it is read afresh on each try.
        return Eventually([&] { return Log().find(text) != std::string::npos; });
    }
    std::string Errors() const { return root_.Read("errors.txt"); }
    // The recording channel needs no interface library registered.
    HostProcess Start(std::vector<std::string> arguments, bool noInterface = true) {
        // The option goes in front of the test's own arguments. Tests of the interface library
        // pass false to leave it out.
        if (noInterface)
            arguments.insert(arguments.begin(), {"--interface", "none"});
        // Built directly in the caller's variable. A copy would be harmful, as both destructors
        // would kill the same process and close the same descriptor.
        return HostProcess(arguments, root_.File("errors.txt"), root_.File("channel.log"));
    }
    // As a fixture member this outlives the HostProcess variables inside the tests, so the folder
    // is still there while a program runs.
    TempRoot root_;
};

TEST_F(HostProgramTest, DrivesTheChannelInTheHostsOrderWithTheProjectsRecords) {
    HostProcess host = Start({"--project", Folder(), PEXOL_FAKE_CHANNEL});
    // The flaky connection's tag shown bad while it was down, and read again
    // once it came back.
    ASSERT_TRUE(host.WaitFor("Line2.Text = \"hello\" quality=bad (connection not established)")) << host.output();
    ASSERT_TRUE(host.WaitFor("write $A$PLC1: done")) << host.output();
    ASSERT_TRUE(host.WaitFor("write Count: done")) << host.output();
    // Finds the loss of Line2 first and then the next report of established behind it. The text
    // with \"not\" does not contain the one searched for. If the loss is missing, the outer search
    // starts at npos and gives npos too, which the next check catches.
    const size_t reconnect = host.output().find("connection Line2: established (state 2, flags 0x000d)",
                                                host.output().find("connection Line2: not established"));
    ASSERT_NE(reconnect, std::string::npos) << host.output();
    // Searching from the reconnect keeps a good value shown before the loss from counting.
    ASSERT_TRUE(host.WaitFor("Line2.Text = \"hello\" quality=0x00c0 good time=no time", reconnect)) << host.output();
    // A good value after the reconnect may still answer the reads of the
    // first report; the reads of the return are issued on their own.
    ASSERT_TRUE(WaitForLog("tid=9 tags=Text")) << Log();
    // Sent only after read 9 is in the log, because the expected calls below include it.
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0) << Errors();
    // The project was open for the host's other programs, the host installed
    // where the program is.
    EXPECT_EQ(host::OpenProjectFolder(), Folder());
    EXPECT_EQ(host::InstallationFolder(), PEXOL_HOST_FOLDER);

    std::vector<std::string> calls;
    std::vector<std::string> callbacks;
    // Completion callbacks may fall anywhere among the calls, so they are compared separately.
    // rfind with position 0 tests only for a prefix.
    for (const std::string& line : Lines(Log()))
        (line.rfind("cb ", 0) == 0 ? callbacks : calls).push_back(line);
    // Transaction numbers rise across all calls: 1 to 4 for the first reads, 5 for the write, 6 to
    // 9 for the repeated reads. Reads are grouped by connection and then by cycle, but stops by
    // cycle alone, which puts Level and Text into one call. Count was read once and needs no stop.
    // A tag's size is its bits divided by 8, so 24 bits give 3, and Count's conversion=31 appears
    // as conversion=1 with index=31. The start record's size comes from sizeof because it changes
    // with the pointer width.
    const std::vector<std::string> expected = {
        "ChnGetEntryPoints",
        "ChnGetUnitCount",
        "ChnGetCaps unit=0",
        "ChnStart unit=0 mode=1 size=" + std::to_string(sizeof(ChannelStartInfo)) + " callbacks=11111",
        "ChnConvertConnectionToBinary text=opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
        "ChnRegisterConnection name=PLC1 flags=0x0000 server=opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; "
        "10000; 0 marker=<UA2>",
        "ChnConvertConnectionToBinary text=opc.tcp://flaky:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
        "ChnRegisterConnection name=Line2 flags=0x0000 server=opc.tcp://flaky:4840,1,1,0; <UA2>; 10000; 30000; "
        "10000; 0 marker=<UA2>",
        "ChnConvertConnectionToBinary text=opc.tcp://spare:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
        "ChnRegisterConnection name=Spare flags=0x1000 server=opc.tcp://spare:4840,1,1,0; <UA2>; 10000; 30000; "
        "10000; 0 marker=<UA2>",
        "ChnForceConnectionState name=Spare mode=0",
        "ChnConvertVariableToBinary text=\"ns=2;s=Level\",\"11;-1\",0",
        "ChnConvertVariableToBinary text=\"ns=2;s=Count\",\"6;-1\",0",
        "ChnConvertVariableToBinary text=RAW_OPC_CHN",
        "ChnRegisterVariable connection=PLC1 count=3",
        "  tag name=Level bits=64 size=8 connection=PLC1 type=9 conversion=0 index=0 ns=2 "
        "item=\"ns=2;s=Level\",\"11;-1\",0 "
        "raw=0",
        "  tag name=Count bits=32 size=4 connection=PLC1 type=6 conversion=1 index=31 ns=0 "
        "item=\"ns=2;s=Count\",\"6;-1\",0 "
        "raw=0",
        "  tag name=$A$PLC1 bits=24 size=3 connection=PLC1 type=12 conversion=0 index=0 ns=0 item=RAW_OPC_CHN raw=1",
        "ChnConvertVariableToBinary text=\"ns=2;s=Text\",\"12;-1\",0",
        "ChnRegisterVariable connection=Line2 count=1",
        "  tag name=Text bits=256 size=32 connection=Line2 type=10 conversion=0 index=0 ns=0 "
        "item=\"ns=2;s=Text\",\"12;-1\",0 "
        "raw=0",
        "ChnStartRead connection=PLC1 count=1 cycle=0 tid=1 tags=Count",
        "ChnStartRead connection=PLC1 count=1 cycle=500 tid=2 tags=Level",
        "ChnStartRead connection=PLC1 count=1 cycle=1000 tid=3 tags=$A$PLC1",
        "ChnStartRead connection=Line2 count=1 cycle=500 tid=4 tags=Text",
        "ChnStartWrite connection=PLC1 count=2 tid=5 values=Count:32:11000000,$A$PLC1:24:0a0b0c",
        // The first reports of established: the cyclic reads again (those
        // started before the link was up may have failed).
        "ChnStartRead connection=PLC1 count=1 cycle=500 tid=6 tags=Level",
        "ChnStartRead connection=PLC1 count=1 cycle=1000 tid=7 tags=$A$PLC1",
        "ChnStartRead connection=Line2 count=1 cycle=500 tid=8 tags=Text",
        // Line2 came back: its cyclic reads again, the one-time reads not.
        "ChnStartRead connection=Line2 count=1 cycle=500 tid=9 tags=Text",
        "ChnStopReadEx count=2 cycle=500 tags=Level,Text",
        "ChnStopReadEx count=1 cycle=1000 tags=$A$PLC1",
        "ChnUnLoad unit=0",
    };
    // Compares the whole list, so a missing, extra or reordered call fails.
    EXPECT_EQ(calls, expected);
    // The write buffers were still there when the writes completed.
    EXPECT_EQ(callbacks,
              (std::vector<std::string>{"cb write-complete Count 11000000", "cb write-complete $A$PLC1 0a0b0c"}));

    // These lines may appear in any order; each only has to occur somewhere in the output read so
    // far.
    for (const char* shown :
         {"PLC1.Level = 2.5 quality=0x00c0 good time=2025-12-09T12:00:00.000Z", "PLC1.Count = 42 quality=0x00c0 good",
          "PLC1.$A$PLC1 = [01 00 00 00 01 00 00 00 01 00 00 00 05 00 00 00 02 00 00 00] telegram "
          "ConnectionStateEvt(state 2) quality=0x00c0 good",
          "connection Spare: not established (state 1, flags 0x0021)",
          "connection PLC1: established (state 2, flags 0x000d)"})
        EXPECT_NE(host.output().find(shown), std::string::npos) << shown << "\n" << host.output();
}

TEST_F(HostProgramTest, ARefusedConnectionTextStopsThatConnectionOnly) {
    // The first part brings its own [project] section, so the default project is appended from its
    // first [connection] on. C therefore comes first, and the connections after it show that the
    // refusal did not stop the start.
    root_.Write("project/project.pexol",
                "[project]\nname=P\n[connection]\nname=C\ntext=refuse\n[tag]\nname=Lost\nconnection=C\n"
                "address=\"ns=2;s=Lost\",\"6;-1\",0\n" +
                    std::string(kProject).substr(std::string(kProject).find("[connection]")));
    HostProcess host = Start({"--project", Folder(), PEXOL_FAKE_CHANNEL});
    ASSERT_TRUE(
        host.WaitFor("connection C: not started: the channel refused its text: the connection text is not "
                     "valid [fake:7]"))
        << host.output();
    // The other connections run.
    ASSERT_TRUE(host.WaitFor("PLC1.Level = 2.5 quality=0x00c0 good")) << host.output();
    host.Signal(SIGTERM);
    // A refused connection does not change the exit code.
    EXPECT_EQ(host.Wait(), 0) << Errors();
    // The message goes to the error stream as well as to the output.
    EXPECT_NE(Errors().find("connection C: not started"), std::string::npos) << Errors();
    // Nothing of C went to the channel after its text was refused.
    EXPECT_EQ(Log().find("name=C "), std::string::npos) << Log();
    // The tag of a refused connection must not even have its address converted.
    EXPECT_EQ(Log().find("Lost"), std::string::npos) << Log();
    EXPECT_NE(Log().find("ChnUnLoad unit=0"), std::string::npos);
}

TEST_F(HostProgramTest, ARefusedTagAddressStopsThatTagOnly) {
    // Appending at the end works because PLC1 is defined further up; a tag may only name a
    // connection that comes before it.
    root_.Write("project/project.pexol", std::string(kProject) + "[tag]\nname=Odd\nconnection=PLC1\naddress=refuse\n");
    HostProcess host = Start({"--project", Folder(), PEXOL_FAKE_CHANNEL});
    // The text stops at \"[fake:\" so that the test does not depend on the code that follows.
    ASSERT_TRUE(
        host.WaitFor("tag PLC1.Odd: not started: the channel refused its address: the tag address is not "
                     "valid [fake:"))
        << host.output();
    // The connection's other tags run.
    ASSERT_TRUE(host.WaitFor("PLC1.Level = 2.5 quality=0x00c0 good")) << host.output();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0) << Errors();
    EXPECT_NE(Errors().find("tag PLC1.Odd: not started"), std::string::npos) << Errors();
    // The refusal is reported as a tag that was not started, and must not appear a second time as
    // the tag's shown value.
    EXPECT_EQ(host.output().find("PLC1.Odd: the channel refused its address"), std::string::npos) << host.output();
}

TEST_F(HostProgramTest, TheInterfaceLibraryIsRegisteredOrNamed) {
    // Given: registered (its DllRegisterServer called) before the channel
    // is loaded.
    {
        // The fake library serves as both interface and channel here. Passing false keeps Start
        // from adding \"--interface none\".
        HostProcess host = Start({"--interface", PEXOL_FAKE_CHANNEL, "--project", Folder(), PEXOL_FAKE_CHANNEL}, false);
        ASSERT_TRUE(host.WaitFor("connection PLC1: established")) << host.output() << Errors();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(), 0) << Errors();
        // Being at position 0 proves that the registration came before the first call to the
        // channel.
        EXPECT_EQ(Log().rfind("DllRegisterServer", 0), 0u) << Log();
    }
    // Found beside the channel library.
    std::filesystem::create_directories(root_.File("bin"));
    // The same library is copied under two names: libfake.so is given as the channel, and
    // libottwyn.so is the name the host looks for beside it.
    std::filesystem::copy_file(PEXOL_FAKE_CHANNEL, root_.File("bin/libfake.so"));
    std::filesystem::copy_file(PEXOL_FAKE_CHANNEL, root_.File("bin/libottwyn.so"));
    // The first run's log also begins with DllRegisterServer and could satisfy the check below by
    // itself.
    std::remove(root_.File("channel.log").c_str());
    {
        HostProcess host = Start({"--project", Folder(), root_.File("bin/libfake.so")}, false);
        ASSERT_TRUE(host.WaitFor("connection PLC1: established")) << host.output() << Errors();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(), 0) << Errors();
        EXPECT_EQ(Log().rfind("DllRegisterServer", 0), 0u) << Log();
    }
    // Neither: no connection left "not established" without a word; the
    // host says what to register and stops.
    std::remove(root_.File("bin/libottwyn.so").c_str());
    // Cleared so that the empty log at the end speaks for this run alone.
    std::remove(root_.File("channel.log").c_str());
    HostProcess host = Start({"--project", Folder(), root_.File("bin/libfake.so")}, false);
    // No signal is sent: the host has to end by itself.
    EXPECT_EQ(host.Wait(), 1);
    EXPECT_NE(Errors().find("no interface library to register"), std::string::npos) << Errors();
    EXPECT_NE(Errors().find("libottwyn.so"), std::string::npos) << Errors();
    EXPECT_NE(Errors().find("--interface PATH"), std::string::npos) << Errors();
    // Even ChnGetEntryPoints is missing, so the host gave up before its first call to the channel.
    EXPECT_EQ(Log(), "");
}

TEST_F(HostProgramTest, ABadProjectOrLibraryGivesAClearErrorNamingTheFile) {
    // If extra is not empty, its first entry takes the place of the fake channel's path on the
    // command line.
    struct Case {
        const char* file;  // nullptr: no project file
        std::vector<std::string> extra;
        int exit;
        std::string message;  // "FILE" stands for the project file's path
    };
    // Errors in the project exit with 1, a library that cannot be loaded with 2. The line number
    // points to the offending key, as in FILE:10 for the second number=3, or to the section
    // heading when a key is missing, as in FILE:1 for the connection without text. Errors about
    // the file as a whole carry no line number.
    const std::vector<Case> cases = {
        {nullptr, {}, 1, "cannot open project file FILE: No such file or directory"},
        {"[project]\nname=P\n[tag]\nname=T\nconnection=None\naddress=x\n",
         {},
         1,
         "FILE:5: tag \"T\" names the unknown connection \"None\" (connections come before their tags)"},
        {"[project]\nname=P\n[connection]\nname=C\ntext=t\ncolour=red\n",
         {},
         1,
         "FILE:6: unknown key \"colour\" in [connection]"},
        {"[project]\nname=P\n[connection]\nname=A\ntext=t\nnumber=3\n[connection]\nname=B\ntext=t\nnumber=3\n",
         {},
         1,
         "FILE:10: connections \"A\" and \"B\" have the same number 3 (each needs its own: it names the password "
         "item OPCUA_PWD_3)"},
        {"[project]\nname=P\n[tag\n", {}, 1, "FILE:3: a malformed section heading"},
        {"name=P\n", {}, 1, "FILE:1: a value before the first section"},
        {"[connection]\nname=C\n", {}, 1, "FILE:1: [connection] lacks \"text\""},
        {"", {}, 1, "FILE: no [project] section"},
        {"[project]\nname=P\n[connection]\nname=C\ntext=t\n[tag]\nname=T\nconnection=C\naddress=x\nbits=-3\n",
         {},
         1,
         "FILE:10: \"bits\" is not a number from 0 to 4294967295: \"-3\""},
        {"[project]\nname=P\n[connection]\nname=C\ntext=t\n[tag]\nname=Alarms\nconnection=C\naddress=RAW_OPC_CHN\n",
         {},
         1,
         "FILE:7: the raw tag \"Alarms\" must be named \"$A$...\""},
        {"[project]\nname=P\n",
         {"relative/libfake.so"},
         2,
         "cannot load channel library relative/libfake.so (an absolute path is needed)"},
        {"[project]\nname=P\n",
         {"/nonexistent/libfake.so"},
         2,
         "cannot load channel library /nonexistent/libfake.so: /nonexistent/libfake.so: cannot open shared object "
         "file: "
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        // SetUp has already written a valid project, and the case with nullptr needs the file to
        // be absent.
        std::remove(root_.File("project/project.pexol").c_str());
        if (c.file)
            root_.Write("project/project.pexol", c.file);
        std::string message = c.message;
        // The library messages do not contain FILE and stay as they are.
        const size_t at = message.find("FILE");
        if (at != std::string::npos)
            message.replace(at, 4, root_.File("project/project.pexol"));
        std::vector<std::string> arguments = {"--project", Folder()};
        arguments.push_back(c.extra.empty() ? PEXOL_FAKE_CHANNEL : c.extra[0]);
        HostProcess host = Start(arguments);
        // Waiting first makes sure the errors file is complete before it is read.
        EXPECT_EQ(host.Wait(), c.exit) << message;
        // Compares the whole error output, so a second message or a missing line end fails too.
        EXPECT_EQ(Errors(), "pexol-host: " + message + "\n");
    }
}

// Counting shows no value, counts every one and calls a value out of order
// that does not rise against its tag's last: the fake channel answers every
// read of a Double with the same value, and the flaky connection's tag is
// read again after its return, so every value after each tag's first is
// out of order.
TEST_F(HostProgramTest, CountingCountsEveryValueAndOnesThatDoNotRise) {
    // One tag on the steady connection and one on the flaky one give two first values, plus at
    // least one more when the flaky connection returns.
    root_.Write("project/project.pexol", R"([project]
name=Count
[connection]
name=PLC1
text=opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0
[connection]
name=Line2
text=opc.tcp://flaky:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0
[tag]
name=Level
connection=PLC1
address="ns=2;s=Level","11;-1",0
type=9
bits=64
cycle=500
[tag]
name=Flow
connection=Line2
address="ns=2;s=Flow","11;-1",0
type=9
bits=64
cycle=500
)");
    HostProcess host = Start({"--project", Folder(), PEXOL_FAKE_CHANNEL, "--count"});
    // Counted until a quiet second follows the values.
    long long updates = 0;
    // Starts at -1 so that a count that was never read cannot pass for a real one.
    long long disordered = -1;
    long long bad = -1;
    bool quiet = false;
    // Each pass waits for a line end beyond the output already examined, then parses everything
    // again from the beginning, which is why updates goes back to 0.
    for (size_t from = 0; !quiet; from = host.output().size()) {
        ASSERT_TRUE(host.WaitFor("\n", from)) << host.output();
        updates = 0;
        for (const std::string& line : Lines(host.output())) {
            char* rest = nullptr;
            ASSERT_EQ(line.rfind("updates/s ", 0), 0u) << host.output();
            // strtoll leaves rest just behind the number, where the next label must begin. From
            // \"updates/s 2 out-of-order 0 bad 0\" it takes 2 and leaves \" out-of-order 0 bad
            // 0\".
            const long long n = std::strtoll(line.c_str() + std::strlen("updates/s "), &rest, 10);
            ASSERT_EQ(std::string(rest).rfind(" out-of-order ", 0), 0u) << host.output();
            // This count and the bad one are running totals, so the last line's value stands,
            // while the updates are per second and have to be summed.
            disordered = std::strtoll(rest + std::strlen(" out-of-order "), &rest, 10);
            ASSERT_EQ(std::string(rest).rfind(" bad ", 0), 0u) << host.output();
            bad = std::strtoll(rest + std::strlen(" bad "), nullptr, 10);
            quiet = updates > 0 && n == 0;
            updates += n;
        }
    }
    EXPECT_GE(updates, 3) << host.output();
    // The first value of each of the two tags has nothing to be compared with; 3 updates therefore
    // give 1 out of order.
    EXPECT_EQ(disordered, updates - 2) << host.output();
    // Losing the connection does not add to the bad count.
    EXPECT_EQ(bad, 0) << host.output();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
