// The main road end to end: pexol-host loads libsarvel.so, the channel
// binds to korvex (started by COM from the test's platform root), korvex
// talks to the node-opcua test peer, and values, states and telegrams come
// back to the host. Every wait is for a signal, with generous bounds.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/Project.h"
#include "service/core/ObjectStream.h"
#include "service/core/Telegram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerScript.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pexol::test::PeerProcess;

// pexol-host with its output lines collected by a reader thread.
class HostRun {
public:
    HostRun(const std::string& projectFolder, const std::string& errors) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            execl(PEXOL_HOST_PROGRAM, PEXOL_HOST_PROGRAM, "--project", projectFolder.c_str(), PEXOL_SARVEL_LIBRARY,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            std::string line;
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard lock(mutex_);
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\n') {
                        line += buffer[i];
                        continue;
                    }
                    lines_.push_back(line);
                    line.clear();
                }
                changed_.notify_all();
            }
            close(fd);
        });
    }
    ~HostRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (reader_.joinable())
            reader_.join();
    }
    // Stops as an operator would (SIGTERM) and gives the exit status.
    int Stop() {
        kill(pid_, SIGTERM);
        return Wait();
    }
    void Signal(int signal) {
        if (pid_ > 0)
            kill(pid_, signal);
    }
    int Wait() {
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The index of the first line from `from` on that holds every text of
    // `parts`, waiting up to `limit`; -1 when none came.
    long WaitFor(const std::vector<std::string>& parts, std::chrono::milliseconds limit, size_t from = 0) {
        std::unique_lock lock(mutex_);
        long found = -1;
        changed_.wait_for(lock, limit, [&] {
            for (size_t i = from; i < lines_.size(); ++i) {
                bool all = true;
                for (const std::string& part : parts)
                    all = all && lines_[i].find(part) != std::string::npos;
                if (all) {
                    found = static_cast<long>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    size_t LineCount() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    std::string Tail(size_t n = 30) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (size_t i = lines_.size() > n ? lines_.size() - n : 0; i < lines_.size(); ++i)
            text += lines_[i] + "\n";
        return text;
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

void RegisterLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<long (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), 0);
}

// The hex text of a telegram holding one ConnectionInfoReq, as the host
// writes it to the alarm tag.
std::string ConnectionInfoRequestHex() {
    auto request = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
    request->RequestId = 77;
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions.push_back(request);
    CObjectStream stream;
    stream.WriteObject(telegram);
    std::string hex;
    for (uint8_t byte : stream.GetBytes()) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02x", hex.empty() ? "" : " ", byte);
        hex += two;
    }
    return hex;
}

// Korvex registered in the test's platform root (COM starts it from
// there), the interface library registered, the peer running.
class Road : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
        // Quiet diagnostics: the per-value lines are not what is tested.
        setenv("PEXOL_WEMBLE_FLAGS", "0", 1);
        RegisterLibrary(PEXOL_OTTWYN_LIBRARY);
        const fs::path bin = fs::path(root_.path()) / "bin";
        fs::create_directories(bin);
        fs::copy_file(PEXOL_KORVEX, bin / "korvex", fs::copy_options::overwrite_existing);
        fs::copy_file(PEXOL_KORVEX_CONFIG, bin / "korvex.xml", fs::copy_options::overwrite_existing);
        ASSERT_EQ(ChildProcess({(bin / "korvex").string(), "-RegServer"}).Wait(), 0);
        ASSERT_NO_THROW(peer_.start());
    }
    void TearDown() override {
        host_.reset();
        // COM started korvex (and brennic) from this root: they go with the
        // test.
        for (const char* program : {"korvex", "brennic"})
            for (pid_t pid : ProcessesOf(program))
                kill(pid, SIGKILL);
    }

    std::string ConnectionText() const { return peer_.endpointUrl() + ",1,1,0; <UA2>; 10000; 30000; 10000; 0"; }
    // The project: one connection to the peer and the given tags.
    void StartHost(const std::string& tags) {
        const std::string project = "[project]\nname=Road\n[connection]\nname=PEER\ntext=" + ConnectionText() + "\n" +
                                    tags + "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n";
        root_.Write("project/project.pexol", project);
        StartHostOn(root_.File("project"));
    }
    void StartHostOn(const std::string& projectFolder) {
        host_ = std::make_unique<HostRun>(projectFolder, root_.File("host.err"));
    }
    static std::string Tag(const std::string& name, const std::string& node, int typeId, int hostType, int bits,
                           int cycle, const std::string& extra = "") {
        return "[tag]\nname=" + name + "\nconnection=PEER\naddress=\"ns=1;s=" + node + "\",\"" +
               std::to_string(typeId) + ";-1\",0\ntype=" + std::to_string(hostType) + "\nbits=" + std::to_string(bits) +
               "\ncycle=" + std::to_string(cycle) + "\nnamespace=1\n" + extra;
    }
    std::vector<pid_t> KorvexProcesses() { return ProcessesOf("korvex"); }
    // The processes running the program of this root's bin folder.
    std::vector<pid_t> ProcessesOf(const char* program) {
        std::vector<pid_t> found;
        const std::string path = fs::path(root_.path()) / "bin" / program;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code ec;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe == path)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }
    std::string Errors() { return root_.Read("host.err"); }

    TempRoot root_;
    PeerProcess peer_;
    std::unique_ptr<HostRun> host_;
};

struct Mixed {
    const char* node;
    int typeId;
    int hostType;
    int bits;
};
const Mixed kMixed[] = {
    {"Scalar.Boolean", 1, 1, 8},   {"Scalar.SByte", 2, 2, 8},    {"Scalar.Byte", 3, 3, 8},
    {"Scalar.Int16", 4, 4, 16},    {"Scalar.Int32", 6, 6, 32},   {"Scalar.UInt32", 7, 7, 32},
    {"Scalar.Float", 10, 8, 32},   {"Scalar.Double", 11, 9, 64}, {"Scalar.String", 12, 10, 256},
    {"Dynamic.Double", 11, 9, 64},
};

TEST_F(Road, MixedTagsAOneTimeReadAWriteAndAnUnreadableType) {
    std::string tags;
    for (int i = 0; i < 100; ++i) {
        const Mixed& m = kMixed[i % std::size(kMixed)];
        tags += Tag("T" + std::to_string(i), m.node, m.typeId, m.hostType, m.bits, 500);
    }
    tags += Tag("Once", "Scalar.Int32", 6, 6, 32, 0);
    tags += Tag("Written", "Scalar.UInt16", 5, 5, 16, 0, "write=4242\n");
    tags += Tag("Unreadable", "Scalar.Guid", 14, 6, 32, 0);
    StartHost(tags);

    // Every one of the 100 tags refreshed with quality 192.
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(host_->WaitFor({"PEER.T" + std::to_string(i) + " = ", "quality=0x00c0 good"}, 120s), 0)
            << "T" << i << "\n"
            << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.T0 = true quality=0x00c0 good"}, 5s), 0) << host_->Tail();
    ASSERT_GE(host_->WaitFor({"PEER.T8 = \"Hello, peer\" quality=0x00c0 good"}, 5s), 0) << host_->Tail();
    // Dynamic.Double keeps changing: a second value of T9 later.
    const long first = host_->WaitFor({"PEER.T9 = ", "good"}, 5s);
    ASSERT_GE(host_->WaitFor({"PEER.T9 = ", "good"}, 30s, static_cast<size_t>(first) + 1), 0) << host_->Tail();

    // The one-time read.
    ASSERT_GE(host_->WaitFor({"PEER.Once = -2000000000 quality=0x00c0 good"}, 60s), 0) << host_->Tail();
    // A type the host cannot read: completed with an error, not left open.
    ASSERT_GE(host_->WaitFor({"PEER.Unreadable = (not converted)", "status=0x0400"}, 60s), 0) << host_->Tail();
    // The write completed, and node-opcua's own client reads it back.
    ASSERT_GE(host_->WaitFor({"write Written: done (status 0x0000"}, 60s), 0) << host_->Tail();
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript("read-value.js", peer_.endpointUrl() + " 'ns=1;s=Scalar.UInt16'", output), 0)
        << output;
    EXPECT_NE(output.find("value 4242"), std::string::npos) << output;

    EXPECT_EQ(host_->Stop(), 0) << Errors();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();
}

TEST_F(Road, PeerStoppedAndBackReissuesTheReads) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "good"}, 120s), 0) << host_->Tail() << Errors();
    const int port = peer_.port();
    peer_.stop();
    // Reported not established (reason 8: flags 9, state 1); the host then
    // shows the tags bad.
    const long lost = host_->WaitFor({"connection PEER: not established (state 1, flags 0x0009)"}, 120s);
    ASSERT_GE(lost, 0) << host_->Tail();
    PeerProcess::Options options;
    options.port = port;
    ASSERT_NO_THROW(peer_.start(options));
    // Established again after the service's reconnect; the host starts its
    // reads again and values flow.
    const long back =
        host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s, static_cast<size_t>(lost) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s, static_cast<size_t>(back) + 1), 0)
        << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

TEST_F(Road, KorvexKilledTheChannelBindsAgain) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "good"}, 120s), 0) << host_->Tail() << Errors();
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    kill(korvex[0], SIGKILL);
    // The channel notices the silence (12 s), drops the binding, binds again
    // 5 to 6 s later (COM starts a new korvex) and registers the
    // connection and its tags again.
    const long lost = host_->WaitFor({"connection PEER: not established"}, 120s);
    ASSERT_GE(lost, 0) << host_->Tail();
    const long back =
        host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 180s, static_cast<size_t>(lost) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s, static_cast<size_t>(back) + 1), 0)
        << host_->Tail();
    const std::vector<pid_t> now = KorvexProcesses();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], korvex[0]);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server that hangs beyond the session time-out (10 s, the least a
// connection text allows) and comes
// back with the channel still open has forgotten the session: the values
// show bad while it hangs, the connection is reported lost when the server
// refuses the old session, and the road comes back by itself with a new
// one, nothing restarted.
TEST_F(Road, PeerHungBeyondTheSessionTimeOutComesBackWithANewSession) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    const long up = host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s);
    ASSERT_GE(up, 0) << host_->Tail() << Errors();
    const long good = host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s, static_cast<size_t>(up) + 1);
    ASSERT_GE(good, 0) << host_->Tail() << Errors();

    // Hung for 15 s: silent beyond the subscription's keep-alive time, so
    // shown bad meanwhile, and beyond the session time-out; no call has
    // timed out yet when it comes back.
    peer_.hang(15);
    const long bad =
        host_->WaitFor({"PEER.Level = (not converted)", "status=0x0400"}, 60s, static_cast<size_t>(good) + 1);
    ASSERT_GE(bad, 0) << host_->Tail();
    const long lost = host_->WaitFor({"connection PEER: not established"}, 60s, static_cast<size_t>(bad) + 1);
    ASSERT_GE(lost, 0) << host_->Tail();
    const long back =
        host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 60s, static_cast<size_t>(lost) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 60s, static_cast<size_t>(back) + 1), 0)
        << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A write and a one-time read on their way to a hung server when korvex
// dies: the channel completes both as failed once it has noticed the loss,
// and nothing is left open at the end.
TEST_F(Road, KorvexKilledWhileAWriteAndAReadWaitFailsThem) {
    // The channel's progress lines show when korvex has taken the requests.
    setenv("PEXOL_WEMBLE_FLAGS", "10000000", 1);
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + Tag("Once", "Scalar.Int32", 6, 6, 32, 0) +
              Tag("Written", "Scalar.UInt16", 5, 5, 16, 0, "write=4242\n"));
    ASSERT_GE(host_->WaitFor({"write Written: done (status 0x0000"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Once = -2000000000 quality=0x00c0 good"}, 120s), 0) << host_->Tail();
    const auto taken = [&](const char* call) {
        const std::string log = root_.Read("host/Wemble.log");
        size_t n = 0;
        const std::string line = std::string("IConnection->") + call + " returned 0x00000000";
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    const size_t writes = taken("WriteAsync"), reads = taken("ReadAsync");

    peer_.pause();
    const size_t from = host_->LineCount();
    host_->Signal(SIGUSR1);
    // Korvex has both and waits for the hung server (a call time-out of
    // 10 s): that is when it dies.
    for (int i = 0; i < 600 && (taken("WriteAsync") == writes || taken("ReadAsync") == reads); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_GT(taken("WriteAsync"), writes);
    ASSERT_GT(taken("ReadAsync"), reads);
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    kill(korvex[0], SIGKILL);

    EXPECT_GE(host_->WaitFor({"write Written: failed (status 0x0400"}, 60s, from), 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Once = (not converted)", "status=0x0400"}, 60s, from), 0) << host_->Tail();
    EXPECT_LT(host_->WaitFor({"write Written: done"}, 1ms, from), 0) << host_->Tail();
    peer_.resume();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();
}

TEST_F(Road, AlarmTagTelegramIsAnswered) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 1000) +
              "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\nwrite=" +
              ConnectionInfoRequestHex() + "\n");
    // The request written to the raw tag is answered through the telegram
    // road: a ConnectionInfoRsp arrives as a value of the same tag.
    ASSERT_GE(host_->WaitFor({"PEER.$A$PEER = ", "ConnectionInfoRsp"}, 120s), 0) << host_->Tail() << Errors();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The engineering system's road: the test engineering system has the
// browser program's importer (started by COM) read the peer's Dynamic and
// Scalar folders and writes a host project from the tags; the host then
// reads every imported tag through the channel.
struct Imported {
    const char* name;
    const char* address;
    uint32_t type;
    uint32_t bits;
    const char* value;  // the peer's fixed value as the host shows it; null: any
};
const Imported kImported[] = {
    {"Double", "\"s=Dynamic.Double\",\"11;-1\",0", 9, 64, nullptr},
    {"Boolean", "\"s=Scalar.Boolean\",\"1;-1\",0", 1, 8, "true"},
    {"SByte", "\"s=Scalar.SByte\",\"2;-1\",0", 2, 8, "-100"},
    {"Byte", "\"s=Scalar.Byte\",\"3;-1\",0", 3, 8, "200"},
    {"Int16", "\"s=Scalar.Int16\",\"4;-1\",0", 4, 16, "-30000"},
    {"UInt16", "\"s=Scalar.UInt16\",\"5;-1\",0", 5, 16, "60000"},
    {"Int32", "\"s=Scalar.Int32\",\"6;-1\",0", 6, 32, "-2000000000"},
    {"UInt32", "\"s=Scalar.UInt32\",\"7;-1\",0", 7, 32, "4000000000"},
    {"Float", "\"s=Scalar.Float\",\"10;-1\",0", 8, 32, "3.25"},
    // The second Double of the connection.
    {"Double_2", "\"s=Scalar.Double\",\"11;-1\",0", 9, 64, "3.14159265358979"},
    {"String", "\"s=Scalar.String\",\"12;-1\",0", 10, 256, "\"Hello, peer\""},
    {"DateTime", "\"s=Scalar.DateTime\",\"13;-1\",0", 19, 64, "2024-01-02T03:04:05.678Z"},
    {"ByteString", "\"s=Scalar.ByteString\",\"15;-1\",0", 12, 0, "[00 01 02 fe ff]"},
};

TEST_F(Road, TagsImportedThroughTheBrowserAreRead) {
    const fs::path bin = fs::path(root_.path()) / "bin";
    for (const char* file : {PEXOL_BRENNIC, PEXOL_BRENNIC_PS, PEXOL_BRENNIC_TLB, PEXOL_BRENNIC_CONFIG})
        fs::copy_file(file, bin / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    ASSERT_EQ(ChildProcess({(bin / "brennic").string(), "-RegServer"}).Wait(), 0);

    ChildProcess import({PEXOL_IMPORT_PROGRAM, "--project", root_.File("imported"), "--connection", "PEER", "--cycle",
                         "500", ConnectionText(), "ns=1;s=Dynamic", "ns=1;s=Scalar"});
    std::string output;
    for (std::string line = import.ReadLine(120000); !line.empty(); line = import.ReadLine(120000))
        output += line + "\n";
    ASSERT_EQ(import.Wait(), 0) << output;

    // The written project: every scalar kind the host can hold, by the
    // documented type table; the others left out and said so.
    const host::Project project = host::Project::Load(root_.File("imported"));
    ASSERT_EQ(project.tags.size(), std::size(kImported)) << output;
    for (const char* node : {"Int64", "UInt64", "Guid", "LocalizedText"})
        EXPECT_NE(output.find(std::string("left out ns=1;s=Scalar.") + node + ":"), std::string::npos) << output;
    for (const Imported& expected : kImported) {
        SCOPED_TRACE(expected.name);
        const auto tag = std::find_if(project.tags.begin(), project.tags.end(),
                                      [&](const host::ProjectTag& t) { return t.name == expected.name; });
        ASSERT_NE(tag, project.tags.end()) << output;
        EXPECT_EQ(tag->connection, "PEER");
        EXPECT_EQ(tag->address, expected.address);
        EXPECT_EQ(tag->type, expected.type);
        EXPECT_EQ(tag->bits, expected.bits);
        EXPECT_EQ(tag->cycle, 500u);
        // The session keeps the server's namespace table in lower case.
        ASSERT_EQ(project.namespaces.count(tag->ns), 1u);
        std::string uri = project.namespaces.at(tag->ns);
        std::transform(uri.begin(), uri.end(), uri.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(uri, "urn:pexoltestpeer");
    }
    ASSERT_EQ(project.connections.size(), 1u);
    EXPECT_EQ(project.connections[0].text, ConnectionText());

    // The host reads every imported tag with good quality.
    StartHostOn(root_.File("imported"));
    for (const Imported& expected : kImported) {
        const std::string shown = std::string("PEER.") + expected.name + " = " + (expected.value ? expected.value : "");
        ASSERT_GE(host_->WaitFor({shown, "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    }
    // Dynamic.Double keeps changing: a later value of it.
    const long first = host_->WaitFor({"PEER.Double = ", "good"}, 5s);
    ASSERT_GE(host_->WaitFor({"PEER.Double = ", "good"}, 30s, static_cast<size_t>(first) + 1), 0) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

}  // namespace
