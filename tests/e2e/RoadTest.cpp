// The main road end to end: pexol-host loads libsarvel.so, the channel
// binds to korvex (started by COM from the test's platform root), korvex
// talks to the node-opcua test peer, and values, states and telegrams come
// back to the host. Every wait is for a signal, with generous bounds.

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "framework/Base64.h"
#include "platform/com/Activation.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"
#include "tests/e2e/HostRun.h"
#include "tests/e2e/PeerAlarms.h"
#include "tests/support/Eventually.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerScript.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pexol::test::HostRun;
using pexol::test::PeerProcess;

// A telegram holding one ConnectionInfoReq with request id 77, as the host
// writes it to the alarm tag, byte for byte as the protocol lays it out
// (marker, function count, type id, request id; little-endian), not made
// by the product's own object stream.
constexpr char kConnectionInfoRequestHex[] = "01 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 4d 00 00 00";
// The start of its answer: one ConnectionInfoRsp for request 77.
constexpr char kConnectionInfoAnswerHex[] = "[01 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 4d 00 00 00";

// Korvex registered in the test's platform root (COM starts it from
// there), the interface library registered, the peer running.
class Road : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(pexol::test::InstallKorvex(root_.path()));
        ASSERT_NO_THROW(peer_.start(PeerOptions()));
    }
    virtual PeerProcess::Options PeerOptions() const { return {}; }
    void TearDown() override {
        host_.reset();
        pexol::test::EndProgramsOf(root_.path());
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
    std::vector<pid_t> ProcessesOf(const char* program) { return pexol::test::ProcessesOf(root_.path(), program); }
    std::string Errors() { return root_.Read("host.err"); }
    // Starts the host on one connection to the peer secured as `login` (the
    // text's security and login fields) with the Level tag, and trusts the
    // peer once korvex has rejected its certificate: the index of the line
    // that said so, -1 when none came.
    long StartSecuredAndTrustThePeer(const std::string& login) {
        root_.Write("project/project.pexol",
                    "[project]\nname=Road\n[connection]\nname=PEER\ntext=" + peer_.endpointUrl() + login +
                        "; <UA2>; 10000; 30000; 10000; 0\n" + Tag("Level", "Dynamic.Double", 11, 9, 64, 500) +
                        "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
        StartHostOn(root_.File("project"));
        const long untrusted = host_->WaitFor({"connection PEER: not established", "certificate is not trusted"}, 120s);
        EXPECT_GE(untrusted, 0) << host_->Tail() << Errors();
        if (untrusted >= 0)
            TrustRejectedCertificates();
        return untrusted;
    }
    // Trusts the server certificates korvex or brennic rejected, as a user
    // does by moving their copies from the rejected folder.
    void TrustRejectedCertificates() {
        const fs::path pki = fs::path(root_.path()) / "bin" / "pki";
        fs::create_directories(pki / "trusted" / "certs");
        for (const auto& entry : fs::directory_iterator(pki / "rejected" / "certs"))
            if (entry.path().extension() == ".der")
                fs::rename(entry.path(), pki / "trusted" / "certs" / entry.path().filename());
    }
    // Waits until no korvex of this root runs (it ends by itself some
    // seconds after its last client); false when one still runs at the end.
    bool WaitForKorvexEnd(std::chrono::seconds limit) {
        auto gone = [&] { return KorvexProcesses().empty(); };
        return pexol::test::PollUntil(gone, true, limit);
    }
    // korvex's trace file from `from` on (its UTF-16 read as ASCII).
    std::string KorvexTrace(size_t from = 0) { return pexol::test::KorvexTraceOf(root_.path(), from); }
    size_t KorvexTraceSize() {
        std::error_code ec;
        const auto size = fs::file_size(fs::path(root_.path()) / "bin" / "korvex_trace.txt", ec);
        return ec ? 0 : static_cast<size_t>(size);
    }
    std::string Diagnostics() { return root_.Read("host/Wemble.log"); }
    // The tag browser installed in this root's bin folder and registered.
    void InstallBrennic() {
        const fs::path bin = fs::path(root_.path()) / "bin";
        for (const char* file : {PEXOL_BRENNIC, PEXOL_BRENNIC_PS, PEXOL_BRENNIC_TLB, PEXOL_BRENNIC_CONFIG})
            fs::copy_file(file, bin / fs::path(file).filename(), fs::copy_options::overwrite_existing);
        ASSERT_EQ(ChildProcess({(bin / "brennic").string(), "-RegServer"}).Wait(), 0);
    }
    // The peer again, accepting the one user-name login given.
    void RestartPeerWithUser(const std::string& user, const std::string& password) {
        peer_.stop();
        PeerProcess::Options options;
        options.user = user;
        options.password = password;
        ASSERT_NO_THROW(peer_.start(options));
    }
    // The sheet's steps that add the peer as a custom server and choose it
    // with the first policy and mode. Rows of the tree: the root, the local
    // group, the custom group and its new-server node; once added, the
    // peer's address and the peer itself.
    std::string ChoosePeerSteps() const {
        return "choose 9074 3\n"
               "mouse 9074 dblclick 110 56\n"
               "type 9109 \"" +
               peer_.endpointUrl() +
               "\"\n"
               "click 1\n"
               "choose 9074 4\n"
               "choose 9085 1\n"
               "choose 9086 1\n";
    }
    // pexol-host edits a connection of the project with the script; what it
    // printed comes back. The pictures named are taken along.
    // `project`: the project folder as given, relative to the platform root
    // (the working directory) where it is not absolute.
    std::string EditConnection(const std::vector<std::string>& edit, const std::string& steps,
                               const std::vector<std::string>& pictures, int exit = 0, std::string project = {}) {
        const std::string scriptFile =
            fs::path(root_.path()).parent_path() / (fs::path(root_.path()).filename().string() + ".script");
        std::ofstream(scriptFile) << steps;
        struct Remove {
            std::string file;
            ~Remove() { fs::remove(file); }
        } remove{scriptFile};
        // With the front end a person would answer once the script is
        // through: a script step that fails must not leave the host waiting
        // for one.
        std::vector<std::string> arguments = {
            "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/bin/timeout", "300", "/usr/bin/env", "-C", root_.path()};
#ifdef PEXOL_SCREENSHOT_FOLDER
        // The pictures of the gallery, through the Qt front end offscreen.
        fs::create_directories(PEXOL_SCREENSHOT_FOLDER);
        for (const std::string& name : pictures)
            fs::remove(fs::path(PEXOL_SCREENSHOT_FOLDER) / (name + ".png"));
        arguments.insert(arguments.end(), {"PEXOL_UI=qt", "QT_QPA_PLATFORM=offscreen",
                                           "PEXOL_SCREENSHOTS=" + std::string(PEXOL_SCREENSHOT_FOLDER)});
#endif
        arguments.insert(arguments.end(), {PEXOL_HOST_PROGRAM, "--project",
                                           project.empty() ? root_.File("project") : project, PEXOL_SARVEL_LIBRARY});
        arguments.insert(arguments.end(), edit.begin(), edit.end());
        arguments.insert(arguments.end(), {"--ui-script", scriptFile});
        ChildProcess editing(arguments);
        std::string output;
        for (std::string line = editing.ReadLine(120000); !line.empty(); line = editing.ReadLine(120000))
            output += line + "\n";
        EXPECT_EQ(editing.Wait(), exit) << output;
#ifdef PEXOL_SCREENSHOT_FOLDER
        for (const std::string& name : pictures)
            EXPECT_GT(fs::file_size(fs::path(PEXOL_SCREENSHOT_FOLDER) / (name + ".png")), 1000u) << name;
#else
        (void)pictures;
#endif
        return output;
    }
    // pexol-import into the project folder `project` with its output and
    // error lines; answers its exit status.
    int Import(const std::string& project, const std::string& text, const std::vector<std::string>& folders,
               std::string& output, const std::string& connection = "PEER") {
        std::vector<std::string> arguments = {"/bin/sh",
                                              "-c",
                                              "exec \"$0\" \"$@\" 2>&1",
                                              PEXOL_IMPORT_PROGRAM,
                                              "--project",
                                              project,
                                              "--connection",
                                              connection,
                                              "--cycle",
                                              "500"};
        // Empty: the project's connection is taken by its name.
        if (!text.empty())
            arguments.push_back(text);
        arguments.insert(arguments.end(), folders.begin(), folders.end());
        ChildProcess import(arguments);
        output.clear();
        for (std::string line = import.ReadLine(120000); !line.empty(); line = import.ReadLine(120000))
            output += line + "\n";
        return import.Wait();
    }

    TempRoot root_;
    PeerProcess peer_;
    std::unique_ptr<HostRun> host_;
};

// A tag of the peer's namespace (host namespace 1) with its address as given.
std::string RawAddressTag(const std::string& name, const std::string& address, int hostType, int bits, int cycle,
                          const std::string& extra = "") {
    return "[tag]\nname=" + name + "\nconnection=PEER\naddress=" + address + "\ntype=" + std::to_string(hostType) +
           "\nbits=" + std::to_string(bits) + "\ncycle=" + std::to_string(cycle) + "\nnamespace=1\n" + extra;
}

// The DER bytes of a certificate file, DER itself or PEM.
std::string CertificateDer(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const size_t start = bytes.find(begin);
    if (start == std::string::npos)
        return bytes;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string der;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = start + begin.size(); i < bytes.size() && bytes[i] != '-'; ++i) {
        const size_t value = alphabet.find(bytes[i]);
        if (value == std::string::npos)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            der += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return der;
}

using pexol::test::Occurrences;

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
    ASSERT_GE(host_->WaitFor({"PEER.T0 = true quality=0x00c0 good"}, kTestPatience), 0) << host_->Tail();
    ASSERT_GE(host_->WaitFor({"PEER.T8 = \"Hello, peer\" quality=0x00c0 good"}, kTestPatience), 0) << host_->Tail();
    // Dynamic.Double keeps changing: a second value of T9 later.
    const long first = host_->WaitFor({"PEER.T9 = ", "good"}, kTestPatience);
    ASSERT_GE(host_->WaitFor({"PEER.T9 = ", "good"}, kTestPatience, static_cast<size_t>(first) + 1), 0)
        << host_->Tail();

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

TEST_F(Road, OddIdsAreReadWholeAndRefusalsAreNamedOnce) {
    StartHost(RawAddressTag("NsLike", "\"s=ns=9;s=fake\",\"11;-1\",0", 9, 64, 500) +
              RawAddressTag("Quoted", "\"s=Addressing.semi;colon \"quoted\"\",\"6;-1\",0", 6, 32, 500) +
              RawAddressTag("Missing", "\"s=Addressing.NoSuchNode\",\"11;-1\",0", 9, 64, 500) +
              RawAddressTag("BadGuid", "\"g=not-a-guid\",\"11;-1\",0", 9, 64, 500) +
              RawAddressTag("BadGuidWrite", "\"g=not-a-guid\",\"6;-1\",0", 6, 32, 0, "write=7\n") +
              Tag("Level", "Dynamic.Double", 11, 9, 64, 500) +
              Tag("UserWrite", "Addressing.UserWrite", 6, 6, 32, 0, "write=7\n"));
    // A string id holding "ns=" and ';', and one holding ';' and quotes:
    // read whole from the host's namespace.
    ASSERT_GE(host_->WaitFor({"PEER.NsLike = 9.5 quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Quoted = 77 quality=0x00c0 good"}, 60s), 0) << host_->Tail();
    // A node the server does not have, and an anonymous write the server
    // refuses: the host keeps its codes, the diagnostics name the server's
    // status.
    ASSERT_GE(host_->WaitFor({"PEER.Missing = (not converted)"}, 60s), 0) << host_->Tail();
    ASSERT_GE(host_->WaitFor({"write UserWrite: failed (status 0x0400"}, 60s), 0) << host_->Tail();
    // A node id korvex cannot parse: a configuration error, named for what
    // it is, for reads and writes alike.
    ASSERT_GE(host_->WaitFor({"PEER.BadGuid = ", "quality=0x0004 bad (config error)"}, kTestPatience), 0)
        << host_->Tail();
    ASSERT_GE(host_->WaitFor({"write BadGuidWrite: failed (status 0x0004", "): BadNodeIdInvalid (0x80330000)"},
                             kTestPatience),
              0)
        << host_->Tail();
    // Some cycles later the refusal is still named once.
    long seen = host_->WaitFor({"PEER.Level = ", "good"}, kTestPatience);
    for (int cycle = 0; cycle < 3 && seen >= 0; ++cycle)
        seen = host_->WaitFor({"PEER.Level = ", "good"}, kTestPatience, static_cast<size_t>(seen) + 1);
    ASSERT_GE(seen, 0) << host_->Tail();
    const std::string diagnostics = Diagnostics();
    EXPECT_EQ(Occurrences(diagnostics,
                          "read of tag Missing (node \"ns=1;s=Addressing.NoSuchNode\",\"11;-1\",0) "
                          "failed: BadNodeIdUnknown (0x80340000)"),
              1u)
        << diagnostics;
    EXPECT_EQ(Occurrences(diagnostics,
                          "(node \"ns=1;s=Addressing.UserWrite\",\"6;-1\",0) failed: BadUserAccessDenied (0x801f0000)"),
              1u)
        << diagnostics;
    EXPECT_EQ(Occurrences(diagnostics,
                          "read of tag BadGuid (node \"ns=1;g=not-a-guid\",\"11;-1\",0) "
                          "failed: BadNodeIdInvalid (0x80330000)"),
              1u)
        << diagnostics;
    EXPECT_GE(host_->WaitFor({"write UserWrite: failed (status 0x0400", "): BadUserAccessDenied (0x801f0000)"}, 0ms), 0)
        << host_->Tail();
    EXPECT_NE(diagnostics.find("\"BadUserAccessDenied\""), std::string::npos) << diagnostics;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A tag that fails while its connection is up says why in its line, as a
// down connection's tags do; a tag of a connection that never came up has
// no time to show.
TEST_F(Road, TagsThatFailAloneSayWhy) {
    struct Row {
        const char* name;
        const char* address;
        std::vector<std::string> shown;  // what its line holds
    };
    const Row rows[] = {
        {"Unknown",
         "\"s=Addressing.NoSuchNode\",\"11;-1\",0",
         {"PEER.Unknown = ", " quality=0x0000 bad ", ": BadNodeIdUnknown (0x80340000)"}},
        {"PastTheEnd",
         "\"s=Array.Int32\",\"6;-1\",[7]",
         {"PEER.PastTheEnd = ", " quality=0x0000 bad ", ": BadIndexRangeNoData (0x80370000)"}},
        // Read as i=0 it would name another node.
        {"NotANumber",
         "\"i=abc\",\"11;-1\",0",
         {"PEER.NotANumber = ", " quality=0x0004 bad (config error) ", ": BadNodeIdInvalid (0x80330000)"}},
        // The host's namespace 7 is one the server does not have.
        {"Foreign",
         "\"s=Dynamic.Double\",\"11;-1\",0",
         {"PEER.Foreign = ", " bad ", ": the server has no namespace urn:not-on-this-server (the host's namespace 7)"}},
    };
    std::string tags;
    for (const Row& row : rows)
        tags += std::string(row.name) == "Foreign"
                    ? "[tag]\nname=Foreign\nconnection=PEER\naddress=" + std::string(row.address) +
                          "\ntype=9\nbits=64\ncycle=500\nnamespace=7\n"
                    : RawAddressTag(row.name, row.address, 9, 64, 500);
    tags += "[namespace]\nindex=7\nuri=urn:not-on-this-server\n";
    const std::string gone =
        "[connection]\nname=GONE\ntext=opc.tcp://127.0.0.1:1,1,1,0; <UA2>; 10000; 30000; "
        "10000; 0\n[tag]\nname=Level\nconnection=GONE\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\","
        "0\ntype=9\nbits=64\ncycle=500\nnamespace=1\n";
    StartHost(tags + Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + gone);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(host_->WaitFor(row.shown, 120s), 0)
            << host_->Lines(std::string("PEER.") + row.name + " = ") << Diagnostics() << Errors();
    }
    EXPECT_GE(host_->WaitFor({"GONE.Level = ", "quality=bad (connection not established) time=no time"}, 60s), 0)
        << host_->Tail();
    // A good tag of the same connection names no reason; the tag of the
    // connection that never came up never showed a time.
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 60s), 0) << host_->Tail();
    std::istringstream all(host_->Tail(std::numeric_limits<size_t>::max()));
    for (std::string line; std::getline(all, line);) {
        if (line.rfind("PEER.Level = ", 0) == 0) {
            EXPECT_EQ(line.find(": "), std::string::npos) << line;
        }
        if (line.rfind("GONE.Level = ", 0) == 0) {
            EXPECT_NE(line.find("time=no time"), std::string::npos) << line;
        }
    }
    // The text that did not parse is named as it is.
    EXPECT_NE(Diagnostics().find("read of tag NotANumber (node \"ns=1;i=abc\",\"11;-1\",0) failed: BadNodeIdInvalid"),
              std::string::npos)
        << Diagnostics();
    EXPECT_NE(Diagnostics().find("read of tag Foreign (node "), std::string::npos) << Diagnostics();
    EXPECT_NE(Diagnostics().find("the server has no namespace urn:not-on-this-server (the host's namespace 7)"),
              std::string::npos)
        << Diagnostics();
    // Some cycles on, the configuration error of the cyclic tag was told
    // once, with no time: the channel found it, no server gave a time.
    long seen = host_->WaitFor({"PEER.Level = ", "good"}, kTestPatience);
    for (int cycle = 0; cycle < 3 && seen >= 0; ++cycle)
        seen = host_->WaitFor({"PEER.Level = ", "good"}, kTestPatience, static_cast<size_t>(seen) + 1);
    ASSERT_GE(seen, 0) << host_->Tail();
    const std::string configError = host_->Lines("PEER.NotANumber = ");
    EXPECT_EQ(Occurrences(configError, "PEER.NotANumber = "), 1u) << configError;
    EXPECT_NE(configError.find("time=no time"), std::string::npos) << configError;
    // The connection that never came up: its error's code stands beside
    // its name in the diagnostics.
    const std::string diagnostics = Diagnostics();
    EXPECT_NE(diagnostics.find("\"0x80ac0000\""), std::string::npos) << diagnostics;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Two hosts in one platform root share one korvex. Their projects number
// the peer's namespace differently; each host's tags are mapped with its
// own project's table, also when its connection comes up only after the
// other host opened its project.
TEST_F(Road, TwoHostsInOneRootEachReadThroughTheirOwnNamespaceTable) {
    const int port = peer_.port();
    peer_.stop();
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    ASSERT_GE(host_->WaitFor({"connection PEER: not established"}, 120s), 0) << host_->Tail() << Errors();
    // The second project's number 2 stands for the peer's namespace; its
    // number 1 for one the peer does not have.
    root_.Write("second/project.pexol",
                "[project]\nname=Second\n[connection]\nname=PEER\ntext=" + ConnectionText() +
                    "\n[tag]\nname=Level\nconnection=PEER\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\",0\ntype=9\n"
                    "bits=64\ncycle=500\nnamespace=2\n[namespace]\nindex=1\nuri=urn:nowhere\n[namespace]\nindex=2\n"
                    "uri=urn:PexolTestPeer\n");
    HostRun second(root_.File("second"), root_.File("second.err"));
    ASSERT_GE(second.WaitFor({"connection PEER: not established"}, 120s), 0)
        << second.Tail() << root_.Read("second.err");
    PeerProcess::Options options;
    options.port = port;
    ASSERT_NO_THROW(peer_.start(options));
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    EXPECT_GE(second.WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0)
        << second.Tail() << root_.Read("second.err");
    EXPECT_EQ(second.Stop(), 0) << root_.Read("second.err");
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A tool that registers korvex may start it just before a host starts:
// korvex then began before any host had installed its data manager, and
// still reads the host's namespace table once the host needs it.
TEST_F(Road, AKorvexStartedBeforeTheHostReadsItsNamespaceTable) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    struct Uninitialize {
        ~Uninitialize() { CoUninitialize(); }
    } uninitialize;
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid), S_OK);
    IUnknown* provider = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, Ottwyn::IID_IChannelProvider,
                               reinterpret_cast<void**>(&provider)),
              S_OK);
    struct Release {
        IUnknown* object;
        ~Release() { object->Release(); }
    } release{provider};
    const std::vector<pid_t> started = KorvexProcesses();
    ASSERT_EQ(started.size(), 1u);
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0)
        << host_->Tail() << Diagnostics() << Errors();
    EXPECT_EQ(KorvexProcesses(), started) << "the korvex started first served the host";
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

TEST_F(Road, APasswordInTheConnectionTextReachesNoTraceOrLog) {
    const std::string secret = "Pw-Secret-4711";
    peer_.stop();
    PeerProcess::Options options;
    options.user = "pexol";
    options.password = secret;
    ASSERT_NO_THROW(peer_.start(options));
    const std::string text = peer_.endpointUrl() + ",1,1,1,pexol," + secret + "; <UA2>; 10000; 30000; 10000; 0";
    root_.Write("project/project.pexol", "[project]\nname=Road\n[connection]\nname=PEER\ntext=" + text + "\n" +
                                             Tag("Level", "Dynamic.Double", 11, 9, 64, 500) +
                                             "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    setenv("PEXOL_WEMBLE_FLAGS", "ffffffff", 1);
    StartHostOn(root_.File("project"));
    // The channel made the connection and korvex tried it: the host says
    // what the password field must hold, without repeating it.
    const std::string mustName =
        "the password field of the connection text must name a password item of the project (OPCUA_PWD_<n>)";
    ASSERT_GE(host_->WaitFor({"connection PEER: not established", mustName}, 120s), 0) << host_->Tail() << Errors();
    EXPECT_NE(Diagnostics().find("Connection PEER is not established: " + mustName), std::string::npos)
        << Diagnostics();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    ASSERT_TRUE(WaitForKorvexEnd(60s));
    // Every trace and log of the run, but the project that holds the text.
    std::u16string wide;
    for (char c : secret)
        wide += static_cast<char16_t>(c);
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "project.pexol")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++files;
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(utf16), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 3u);
    EXPECT_NE(Diagnostics().find(",1,1,1,pexol,********"), std::string::npos) << Diagnostics();
}

TEST_F(Road, ANormalStopTracesNoErrorInKorvex) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + Tag("Once", "Scalar.Int32", 6, 6, 32, 0));
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "good"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Once = -2000000000 quality=0x00c0 good"}, 60s), 0) << host_->Tail();
    const size_t before = KorvexTraceSize();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    ASSERT_TRUE(WaitForKorvexEnd(60s));
    const std::string stop = KorvexTrace(before);
    // The subscriptions go before their session: the server refuses no
    // delete for a closed or unknown session, and nothing is an error,
    // a warning or an exception (the Publish requests the server answers
    // with BadNoSubscription once the last subscription is gone included).
    for (const char* bad : {"ERROR", "WARNING", "EXCEPTION", "The session was closed by the client.",
                            "The session id is not valid.", "DeleteUaSubscription: an OPC UA exception"})
        EXPECT_EQ(stop.find(bad), std::string::npos) << bad << "\n" << stop;
}

// Korvex asked to end while a write of the host waits for a hung server:
// by SIGTERM, and by the end of its last client (the host stopped). Either
// way the write is completed as failed, not lost; korvex ends with status
// 0, and its trace from the stop on holds nothing at error level.
TEST_F(Road, KorvexAskedToEndWithAWriteInFlightFailsItAndEndsCleanly) {
    // COM starts korvex detached: as the subreaper of its descendants the
    // test learns how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The progress lines show when korvex has taken the write.
    setenv("PEXOL_WEMBLE_FLAGS", "10000000", 1);
    const auto taken = [&] { return Occurrences(Diagnostics(), "IConnection->WriteAsync returned 0x00000000"); };
    struct Case {
        const char* what;
        bool signal;  // SIGTERM to korvex, else the host stops
    };
    for (const Case& c : {Case{"SIGTERM", true}, Case{"the last release", false}}) {
        SCOPED_TRACE(c.what);
        StartHost(Tag("Written", "Scalar.UInt16", 5, 5, 16, 0, "write=4242\n"));
        ASSERT_GE(host_->WaitFor({"write Written: done (status 0x0000"}, 120s), 0) << host_->Tail() << Errors();
        const std::vector<pid_t> korvex = KorvexProcesses();
        ASSERT_EQ(korvex.size(), 1u);
        peer_.pause();
        const size_t writes = taken();
        const size_t from = host_->LineCount();
        host_->Signal(SIGUSR1);
        ASSERT_TRUE(Eventually([&] { return taken() > writes; })) << Diagnostics();
        const size_t before = KorvexTraceSize();
        if (c.signal) {
            kill(korvex[0], SIGTERM);
            EXPECT_GE(host_->WaitFor({"write Written: failed (status 0x0400"}, 60s, from), 0) << host_->Tail();
            EXPECT_EQ(host_->Stop(), 0) << Errors();
        } else {
            EXPECT_EQ(host_->Stop(), 0) << Errors();
            EXPECT_GE(host_->WaitFor({"write Written: failed"}, kTestPatience, from), 0) << host_->Tail();
        }
        EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();
        int status = -1;
        EXPECT_TRUE(Eventually([&] { return waitpid(korvex[0], &status, WNOHANG) == korvex[0]; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::string stop = KorvexTrace(before);
        EXPECT_EQ(stop.find("ERROR"), std::string::npos) << stop;
        peer_.resume();
        host_.reset();
        // A korvex the channel started again after the first ends by itself.
        ASSERT_TRUE(WaitForKorvexEnd(60s));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(Road, AConnectionThatNeverComesUpSaysWhy) {
    const std::string settings = "; <UA2>; 10000; 30000; 10000; 0";
    std::string project = "[project]\nname=Road\n";
    // SignAndEncrypt with Basic256Sha256: the peer's certificate is trusted
    // by nobody yet. Sign with Basic256: the peer has no such endpoint.
    // Port 1: nobody listens.
    for (const auto& [name, text] :
         std::vector<std::pair<std::string, std::string>>{{"SECURE", peer_.endpointUrl() + ",3,8,0" + settings},
                                                          {"NOMATCH", peer_.endpointUrl() + ",2,6,0" + settings},
                                                          {"GONE", "opc.tcp://127.0.0.1:1,1,1,0" + settings}})
        project += "[connection]\nname=" + name + "\ntext=" + text + "\n[tag]\nname=Level\nconnection=" + name +
                   "\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\",0\ntype=9\nbits=64\ncycle=500\nnamespace=1\n";
    root_.Write("project/project.pexol", project + "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    StartHostOn(root_.File("project"));
    // The reason comes with a state report whenever korvex learns it, also
    // after the channel's first look at the state; it names the copy's file.
    const std::string rejected = (fs::path(root_.path()) / "bin" / "pki" / "rejected" / "certs").string() + "/";
    EXPECT_GE(host_->WaitFor({"connection SECURE: not established", "certificate is not trusted",
                              "a copy is in " + rejected, ".der; move it to"},
                             120s),
              0)
        << host_->Tail() << Errors();
    EXPECT_GE(host_->WaitFor(
                  {"connection NOMATCH: not established", "no endpoint of", "Sign", "SecurityPolicy#Basic256"}, 60s),
              0)
        << host_->Tail();
    EXPECT_GE(host_->WaitFor({"connection GONE: not established", "cannot be reached"}, 60s), 0) << host_->Tail();
    const std::string diagnostics = Diagnostics();
    for (const char* name : {"SECURE", "NOMATCH", "GONE"})
        EXPECT_NE(diagnostics.find(std::string("Connection ") + name + " is not established: "), std::string::npos)
            << name << "\n"
            << diagnostics;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    // Its trace is whole once it has ended.
    ASSERT_TRUE(WaitForKorvexEnd(60s));
    EXPECT_NE(KorvexTrace().find("cannot activate"), std::string::npos);
}

// A server korvex does not trust yet: the host shows why, naming the file
// of the rejected copy; moved into the trusted store, it is taken at
// korvex's next attempt and values flow, korvex never restarted.
TEST_F(Road, AServerTrustedByMovingItsRejectedCopyDeliversValuesWithoutARestart) {
    root_.Write("project/project.pexol", "[project]\nname=Road\n[connection]\nname=PEER\ntext=" + peer_.endpointUrl() +
                                             ",3,8,0; <UA2>; 10000; 30000; 10000; 0\n" +
                                             Tag("Level", "Dynamic.Double", 11, 9, 64, 500) +
                                             "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    StartHostOn(root_.File("project"));
    const fs::path pki = fs::path(root_.path()) / "bin" / "pki";
    const long refused = host_->WaitFor({"connection PEER: not established", "certificate is not trusted",
                                         "a copy is in " + (pki / "rejected").string()},
                                        120s);
    ASSERT_GE(refused, 0) << host_->Tail() << Errors();
    // korvex saves the copy again at each attempt, through a temporary
    // file beside it: only the copy itself counts.
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(pki / "rejected" / "certs"))
        if (entry.path().extension() == ".der")
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_GE(
        host_->WaitFor({"connection PEER: not established",
                        "a copy is in " + copies[0].string() + "; move it to " + (pki / "trusted" / "certs").string()},
                       kTestPatience),
        0)
        << host_->Tail();
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);

    fs::rename(copies[0], pki / "trusted" / "certs" / copies[0].filename());
    const long up = host_->WaitFor({"connection PEER: established"}, 120s, static_cast<size_t>(refused) + 1);
    ASSERT_GE(up, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s, static_cast<size_t>(up) + 1), 0)
        << host_->Tail();
    EXPECT_EQ(KorvexProcesses(), korvex);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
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

// A server killed once the connection was up: the host hears what
// happened to the connection, in the very line that tells it is lost,
// then why each reconnect attempt fails, as a server unreachable at the
// start is told.
TEST_F(Road, AServerLostAfterItWasUpSaysWhatHappenedThenWhyReconnectsFail) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    const long up = host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s);
    ASSERT_GE(up, 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "good"}, 120s, static_cast<size_t>(up) + 1), 0) << host_->Tail();
    const size_t from = host_->LineCount();
    peer_.kill();
    // The loss itself, in words, whichever way the socket tells it.
    const long lost = host_->WaitFor({"connection PEER: not established"}, 120s, from);
    ASSERT_GE(lost, 0) << host_->Tail();
    const auto says = [&](const char* what) {
        return host_->WaitFor({"connection PEER: not established", what}, 0ms, static_cast<size_t>(lost)) == lost;
    };
    EXPECT_TRUE(says("the network connection to the server was lost") || says("the channel was closed by the server") ||
                says("the server stopped answering"))
        << host_->Tail(host_->LineCount() - from);
    // Then the reconnect's failures, like at the start.
    const long retried =
        host_->WaitFor({"connection PEER: not established", "the server " + peer_.endpointUrl(), "cannot be reached"},
                       120s, static_cast<size_t>(lost) + 1);
    ASSERT_GE(retried, 0) << host_->Tail();
    const std::string diagnostics = Diagnostics();
    EXPECT_NE(diagnostics.find("Connection PEER is not established: the "), std::string::npos);
    EXPECT_NE(diagnostics.find("cannot be reached"), std::string::npos);
    std::printf("%s\n", host_->Tail(host_->LineCount() - static_cast<size_t>(lost)).c_str());
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A peer that trusts no client: once korvex trusts the peer, the peer
// refuses korvex at the secure channel. The reason says so and names the
// file of korvex's certificate that the server must trust; nothing is
// tried on the channel that never opened.
// Anonymous, and with a user whose password the token would encrypt for
// the server of a session that never was.
class RoadRefusedByServer : public Road, public ::testing::WithParamInterface<bool> {};

TEST_P(RoadRefusedByServer, TheReasonNamesTheCertificateFileTheServerMustTrust) {
    peer_.stop();
    PeerProcess::Options options;
    options.extra = {"--no-auto-accept"};
    if (GetParam()) {
        options.user = "pexol";
        options.password = "Refused-Pw-1";
    }
    ASSERT_NO_THROW(peer_.start(options));
    const std::string login = GetParam() ? ",3,8,1,pexol,Refused-Pw-1" : ",3,8,0";
    const long untrusted = StartSecuredAndTrustThePeer(login);
    ASSERT_GE(untrusted, 0);
    const fs::path pki = fs::path(root_.path()) / "bin" / "pki";
    std::string own;
    for (const auto& entry : fs::directory_iterator(pki / "own" / "certs"))
        if (entry.path().extension() == ".der")
            own = entry.path().string();
    ASSERT_FALSE(own.empty());
    const long refused = host_->WaitFor({"connection PEER: not established", "the server refused the connection, Bad",
                                         "the server must trust korvex's certificate " + own},
                                        120s, static_cast<size_t>(untrusted) + 1);
    ASSERT_GE(refused, 0) << host_->Tail();
    std::printf("%s\n", host_->Tail(host_->LineCount() - static_cast<size_t>(refused)).c_str());
    EXPECT_NE(Diagnostics().find("Connection PEER is not established: the server refused the connection, Bad"),
              std::string::npos);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    ASSERT_TRUE(WaitForKorvexEnd(60s));
    // The session of the refused channel was never activated, no user
    // token was built for it.
    const std::string trace = KorvexTrace();
    EXPECT_EQ(trace.find("the session was not created"), std::string::npos);
    EXPECT_EQ(trace.find("BadInvalidState (0x80AF0000): "), std::string::npos);
    EXPECT_EQ(trace.find("BadInvalidArgument (0x80AB0000): "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Logins, RoadRefusedByServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithAUser" : "Anonymous");
                         });

// A peer whose certificate names another application URI than the one it
// describes itself with: korvex, trusting the certificate, refuses the
// server as the session is made. The reason says that korvex refused it,
// naming both URIs, not that the server refused korvex.
TEST_F(Road, AServerWhoseCertificateNamesAnotherUriIsRefusedByKorvexWithBothUris) {
    peer_.stop();
    PeerProcess::Options options;
    options.extra = {"--certificate-uri", "urn:pexol:slow"};
    ASSERT_NO_THROW(peer_.start(options));
    const long untrusted = StartSecuredAndTrustThePeer(",3,8,0");
    ASSERT_GE(untrusted, 0);
    const std::string said =
        "korvex refused the server, BadCertificateUriInvalid (0x80170000): its certificate names the application URI "
        "urn:pexol:slow, but the server describes itself as urn:PexolTestPeer; the server needs a certificate made "
        "for urn:PexolTestPeer";
    const long refused =
        host_->WaitFor({"connection PEER: not established", said}, 120s, static_cast<size_t>(untrusted) + 1);
    ASSERT_GE(refused, 0) << host_->Tail();
    std::printf("%s\n", host_->Tail(host_->LineCount() - static_cast<size_t>(refused)).c_str());
    EXPECT_NE(Diagnostics().find("Connection PEER is not established: " + said), std::string::npos);
    EXPECT_EQ(host_->Tail().find("the server refused the connection"), std::string::npos);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Korvex killed while no call is under way: only the watchdog's silence
// tells. The host hears that the service was lost and is being started
// again; once bound again every tag reads again, the one-time one too.
TEST_F(Road, KorvexKilledTheChannelBindsAgain) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + Tag("Once", "Scalar.Int32", 6, 6, 32, 0));
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Once = -2000000000 quality=0x00c0 good"}, 120s), 0) << host_->Tail();
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    const size_t from = host_->LineCount();
    kill(korvex[0], SIGKILL);
    // The channel notices the silence (12 s), drops the binding, binds again
    // 5 to 6 s later (COM starts a new korvex) and registers the
    // connection and its tags again.
    const long lost = host_->WaitFor({"connection PEER: not established",
                                      "the service was lost (no sign of life for 12 s) and is being started again"},
                                     120s, from);
    ASSERT_GE(lost, 0) << host_->Tail();
    const long back =
        host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 180s, static_cast<size_t>(lost) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s, static_cast<size_t>(back) + 1), 0)
        << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Once = -2000000000 quality=0x00c0 good"}, 120s, static_cast<size_t>(back) + 1), 0)
        << host_->Tail();
    EXPECT_NE(Diagnostics().find("The service gave no sign of life for 12 s: binding again"), std::string::npos);
    std::printf("%s\n", host_->Tail(host_->LineCount() - static_cast<size_t>(lost)).c_str());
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

// A stalled server is no configuration error: from korvex noticing the
// silence until the connection is reported lost, the host's values come
// without a value and with the communication failure korvex gives them, in
// the live table's words.
TEST_F(Road, AStalledServersValuesShowACommunicationFailure) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500));
    const long good = host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s);
    ASSERT_GE(good, 0) << host_->Tail() << Errors();
    peer_.pause();
    const long stalled =
        host_->WaitFor({"PEER.Level = (not converted) quality=0x0018 bad (comm failure)", "status=0x0400"},
                       kTestPatience, static_cast<size_t>(good) + 1);
    EXPECT_GE(stalled, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"connection PEER: not established"}, kTestPatience, static_cast<size_t>(good) + 1), 0)
        << host_->Tail();
    EXPECT_LT(host_->WaitFor({"PEER.Level", "quality=0x0004"}, 0ms, static_cast<size_t>(good) + 1), 0) << host_->Tail();
    peer_.resume();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A message the server never sends (the peer passes over a sequence number)
// may have held the change of any tag of its subscription: the tags are read
// again, and the host's diagnostics name the loss once. A tag whose value
// never changes gets no data change: the read gives the value it has.
TEST_F(Road, ValuesOfAMessageTheServerLostAreReadAgainAndTheLossIsNamed) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 1000) + Tag("Still", "ReadOnly.Double", 11, 9, 64, 1000));
    ASSERT_GE(host_->WaitFor({"PEER.Still = ", "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0) << host_->Tail();
    const size_t before = host_->LineCount();
    peer_.skip(1);
    ASSERT_TRUE(Eventually([&] { return peer_.output().find("skipped 1 sequence numbers") != std::string::npos; }));
    // Read again, or all newer already when a message came before the read.
    const std::string lost = "values of connection PEER were lost";
    ASSERT_TRUE(Eventually([&] { return Diagnostics().find(lost) != std::string::npos; })) << Diagnostics();
    EXPECT_EQ(Occurrences(Diagnostics(), lost), 1u) << Diagnostics();
    EXPECT_NE(Diagnostics().find("the server's messages never came (BadDataLost); read cycle 1000 ms"),
              std::string::npos)
        << Diagnostics();
    // The tag that never changes had its value: the read gave the same one
    // (value and source time), which reaches the host once. The loss's
    // record and the read's values reach the host together.
    for (size_t i = before, end = host_->LineCount(); i < end; ++i)
        EXPECT_EQ(host_->Line(i).rfind("PEER.Still = ", 0), std::string::npos) << host_->Line(i);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A tag of many values over a matrix, a Boolean array or an array of
// Variants of one type gets the server's elements, a matrix row by row and
// as many as the tag holds; a tag longer than the server's array is not
// converted, never filled with zeros the server did not send.
TEST_F(Road, ArrayTagsGetTheServersElements) {
    struct ArrayTag {
        const char* name;
        const char* node;
        int number;
        int hostType;
        int bits;
        const char* shown;
    };
    const ArrayTag tags[] = {
        {"Grid", "Matrix.Int32", 6, 6, 6 * 32, "[1, 2, 3, 4, 5, 6] quality=0x00c0 good"},
        {"GridStart", "Matrix.Int32", 6, 6, 4 * 32, "[1, 2, 3, 4] quality=0x00c0 good"},
        {"Reals", "Matrix.Double", 11, 9, 6 * 64, "[0.5, 1.5, 2.5, 3.5, 4.5, 5.5] quality=0x00c0 good"},
        {"Flags", "Array.Boolean", 1, 1, 3 * 16, "[true, false, true] quality=0x00c0 good"},
        {"Variants", "Elements.Int32Variants", 24, 6, 3 * 32, "[10, 20, 30] quality=0x00c0 good"},
        {"Longer", "Array.Int32", 6, 6, 5 * 32, "(not converted) quality=0x0004 bad (config error)"},
    };
    std::string project;
    for (const ArrayTag& t : tags)
        project += Tag(t.name, t.node, t.number, t.hostType, t.bits, 500);
    StartHost(project);
    for (const ArrayTag& t : tags) {
        SCOPED_TRACE(t.name);
        const std::string shown = std::string("PEER.") + t.name + " = " + t.shown;
        EXPECT_GE(host_->WaitFor({shown}, 120s), 0) << shown << "\n" << host_->Tail();
    }
    // Once not converted is always so: no read of the longer tag is shown good.
    const std::string all = host_->Tail(std::numeric_limits<size_t>::max());
    EXPECT_EQ(all.find("PEER.Longer = ["), std::string::npos) << all;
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
    Eventually([&] { return taken("WriteAsync") > writes && taken("ReadAsync") > reads; });
    ASSERT_GT(taken("WriteAsync"), writes);
    ASSERT_GT(taken("ReadAsync"), reads);
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    kill(korvex[0], SIGKILL);

    EXPECT_GE(host_->WaitFor({"write Written: failed (status 0x0400"}, 60s, from), 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Once = (not converted)", "status=0x0400"}, 60s, from), 0) << host_->Tail();
    EXPECT_LT(host_->WaitFor({"write Written: done"}, 0ms, from), 0) << host_->Tail();
    peer_.resume();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();
}

// A host's pace, as in the plant: `step` once every period until the pace
// ends. Not a wait for anything.
class Pace {
public:
    Pace(std::chrono::milliseconds period, std::function<void()> step)
        : thread_([this, period, step = std::move(step)] {
              std::unique_lock lock(mutex_);
              while (!stop_.wait_for(lock, period, [&] { return stopped_; }))
                  step();
          }) {}
    ~Pace() { End(); }
    void End() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread thread_;
};

// One write as the host, the server and the channel tell of it.
struct WriteTold {
    int value = 0;
    int completions = 0;
    bool done = false;
    std::string reason;         // the host's, of a failed write
    bool executed = false;      // in the server's write log
    bool openAtLoss = false;    // korvex had taken it when the channel failed it
    std::string channelReason;  // of the channel's line for its transaction and tag
    bool channelLine = false;
};

// The writes the host sent (by transaction), with what came of each.
std::map<unsigned, WriteTold> WritesTold(const std::string& host, const std::string& server,
                                         const std::string& diagnostics) {
    std::map<unsigned, WriteTold> writes;
    std::set<int> executed;
    std::istringstream serverLines(server);
    for (std::string line; std::getline(serverLines, line);)
        if (line.rfind("write ns=1;s=Scalar.Int32 ", 0) == 0)
            executed.insert(std::stoi(line.substr(26)));
    unsigned transaction = 0;
    int value = 0;
    char outcome[16] = {};
    std::istringstream hostLines(host);
    for (std::string line; std::getline(hostLines, line);) {
        if (std::sscanf(line.c_str(), "write W: %d sent (transaction %u)", &value, &transaction) == 2) {
            writes[transaction].value = value;
            writes[transaction].executed = executed.count(value) > 0;
        } else if (std::sscanf(line.c_str(), "write W: %15s (status 0x%*x, transaction %u)", outcome, &transaction) ==
                   2) {
            WriteTold& write = writes[transaction];
            ++write.completions;
            write.done = std::string(outcome) == "done";
            const size_t reason = line.find("): ");
            write.reason = reason == std::string::npos ? "" : line.substr(reason + 3);
        }
    }
    std::istringstream channelLines(diagnostics);
    for (std::string line; std::getline(channelLines, line);) {
        int count = 0;
        if (const size_t at = line.find("Connection PEER: write of tag W in transaction ");
            at != std::string::npos &&
            std::sscanf(line.c_str() + at, "Connection PEER: write of tag W in transaction %u (", &transaction) == 1) {
            const size_t reason = line.find(") failed: ");
            writes[transaction].channelLine = true;
            writes[transaction].channelReason = reason == std::string::npos ? "" : line.substr(reason + 10);
        } else if (const size_t open = line.find("Connection PEER: ");
                   open != std::string::npos &&
                   std::sscanf(line.c_str() + open, "Connection PEER: %d open write(s) of transaction %u failed",
                               &count, &transaction) == 2) {
            writes[transaction].openAtLoss = true;
        }
    }
    return writes;
}

// Korvex killed while writes wait at a paused server, and the host writing
// on while the channel binds a new one: each write completes once, and its
// host line carries its own reason, the one of the channel's line for its
// transaction and tag. A write the server executed is done or of unknown
// outcome, never unsent; one said unsent never reached the server; one
// korvex had taken when it died is of unknown outcome (the server's write
// log shows why: it may execute what it had received).
TEST_F(Road, KorvexKilledDuringWritesEachWriteCarriesItsOwnReason) {
    // The channel's progress lines show when korvex has taken a write.
    setenv("PEXOL_WEMBLE_FLAGS", "10000000", 1);
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + Tag("W", "Scalar.Int32", 6, 6, 32, 0));
    ASSERT_GE(host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s), 0)
        << host_->Tail() << Errors();
    const auto taken = [&] { return Occurrences(Diagnostics(), "IConnection->WriteAsync returned 0x00000000"); };

    // Ten writes a second, each of a value of its own: "write W: V sent
    // (transaction N)" ties a value to its completion line.
    int next = 1000;
    Pace writer(100ms, [&] { host_->Say("write W " + std::to_string(next++)); });
    ASSERT_GE(host_->WaitFor({"write W: done"}, 60s), 0) << host_->Tail();
    peer_.pause();
    const size_t before = taken();
    // Korvex holds writes the paused server has not answered: that is when
    // it dies.
    ASSERT_TRUE(Eventually([&] { return taken() >= before + 3; })) << host_->Tail();
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    const size_t from = host_->LineCount();
    kill(korvex[0], SIGKILL);
    peer_.resume();

    const long down = host_->WaitFor({"connection PEER: not established"}, 60s, from);
    ASSERT_GE(down, 0) << host_->Tail();
    const long back =
        host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s, static_cast<size_t>(down) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    ASSERT_GE(host_->WaitFor({"write W: done"}, 60s, static_cast<size_t>(back) + 1), 0) << host_->Tail();
    writer.End();
    // Every write sent has its completion line.
    const auto unanswered = [&] {
        const auto writes = WritesTold(host_->Tail(host_->LineCount()), peer_.output(), "");
        return std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.second.completions == 0; });
    };
    EXPECT_TRUE(Eventually([&] { return unanswered() == 0; })) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();

    const auto writes = WritesTold(host_->Tail(host_->LineCount()), peer_.output(), Diagnostics());
    int failed = 0, notSent = 0, unknown = 0, executedUnknown = 0;
    std::map<std::string, int> reasons;
    for (const auto& [transaction, write] : writes) {
        if (!write.done)
            ++reasons[write.reason];
        SCOPED_TRACE("write " + std::to_string(write.value) + " of transaction " + std::to_string(transaction));
        EXPECT_EQ(write.completions, 1);
        if (write.done) {
            EXPECT_TRUE(write.executed);
            continue;
        }
        ++failed;
        const bool saysNotSent = write.reason.find("it was not sent") != std::string::npos;
        const bool saysUnknown = write.reason.find("its outcome is unknown") != std::string::npos;
        notSent += saysNotSent;
        unknown += saysUnknown;
        executedUnknown += write.executed && saysUnknown;
        EXPECT_FALSE(write.reason.empty());
        EXPECT_TRUE(write.channelLine);
        EXPECT_EQ(write.reason, write.channelReason);
        if (write.executed) {
            EXPECT_TRUE(saysUnknown) << write.reason;
        }
        if (saysNotSent) {
            EXPECT_FALSE(write.executed) << write.reason;
        }
        if (write.openAtLoss) {
            EXPECT_TRUE(saysUnknown) << write.reason;
        }
    }
    std::printf("%zu writes: %d failed, %d not sent, %d of unknown outcome (%d of them executed)\n", writes.size(),
                failed, notSent, unknown, executedUnknown);
    for (const auto& [reason, count] : reasons)
        std::printf("  %d x %s\n", count, reason.c_str());
    // The kill cut off writes korvex held, and the channel turned writes
    // away while the new korvex came.
    EXPECT_GE(unknown, 1);
    EXPECT_GE(notSent, 1);
}

// Korvex stopped while a write waits for it answers nothing at all, no
// keep-alive and no answer to the write. Once the keep-alive's silence
// passes its limit the channel handles it as a dead one: the host hears
// why, the waiting write ends once with that reason, no call waits on, and
// a new korvex is bound and reads again. The stopped one is ended at the
// end.
TEST_F(Road, KorvexThatAnswersNothingIsReplacedAndItsWaitingWriteEndsWithTheSilence) {
    // The channel's error lines: its line of the failed write.
    setenv("PEXOL_WEMBLE_FLAGS", "44000000", 1);
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + Tag("W", "Scalar.Int32", 6, 6, 32, 0));
    ASSERT_GE(host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s), 0)
        << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0) << host_->Tail();
    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    struct Ended {
        pid_t pid;
        ~Ended() {
            kill(pid, SIGKILL);
            kill(pid, SIGCONT);
        }
    } stopped{korvex[0]};
    const size_t from = host_->LineCount();
    ASSERT_EQ(kill(korvex[0], SIGSTOP), 0);
    host_->Say("write W 4711");

    const std::string silence = "the service was lost (no sign of life for 12 s) and is being started again";
    const long lost = host_->WaitFor({"connection PEER: not established", silence}, kTestPatience, from);
    ASSERT_GE(lost, 0) << host_->Tail();
    const long failed = host_->WaitFor({"write W: failed", silence}, kTestPatience, from);
    EXPECT_GE(failed, 0) << host_->Tail();
    const long back = host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, kTestPatience,
                                     static_cast<size_t>(lost) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, kTestPatience, static_cast<size_t>(back) + 1), 0)
        << host_->Tail();
    const std::vector<pid_t> now = KorvexProcesses();
    EXPECT_EQ(now.size(), 2u);
    EXPECT_NE(std::find_if(now.begin(), now.end(), [&](pid_t pid) { return pid != korvex[0]; }), now.end());
    std::printf("%s\n", host_->Tail(host_->LineCount() - from).c_str());

    // The write was answered once, with the silence's reason, on the host's
    // line and the channel's alike.
    const auto writes = WritesTold(host_->Tail(host_->LineCount()), peer_.output(), Diagnostics());
    const auto sent = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.second.value == 4711; });
    ASSERT_NE(sent, writes.end()) << host_->Tail();
    EXPECT_EQ(sent->second.completions, 1);
    EXPECT_FALSE(sent->second.done);
    EXPECT_NE(sent->second.reason.find(silence), std::string::npos) << sent->second.reason;
    EXPECT_EQ(sent->second.reason, sent->second.channelReason);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// What the host keeps asking once a second while korvex is killed, and the
// line that shows one such request failed.
struct Asking {
    const char* name;
    const char* what;
    const char* node;
    int typeId;
    int bits;
    int cycle;
    const char* extra;
    std::vector<std::string> answered;
    std::vector<std::string> failed;
};

void PrintTo(const Asking& asking, std::ostream* out) { *out << asking.name; }

class RoadWhileAsking : public Road, public ::testing::WithParamInterface<Asking> {};

// The plant's way: values cycling, the host asking once a second, korvex
// killed. Every request korvex can no longer take fails at once; that
// failure is no sign of korvex's life, it has the channel bind again at
// once: the connection reported down and its tags bad, the requests
// turned away meanwhile, a new korvex started and the values good again,
// all while the host goes on asking.
TEST_P(RoadWhileAsking, KorvexKilledIsReplacedWhileTheHostKeepsAsking) {
    const Asking& asking = GetParam();
    // Error lines only: they name what started the new binding.
    setenv("PEXOL_WEMBLE_FLAGS", "40000000", 1);
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) +
              Tag("Asked", asking.node, asking.typeId, asking.typeId, asking.bits, asking.cycle, asking.extra));
    ASSERT_GE(host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor(asking.answered, 120s), 0) << host_->Tail();

    // Once a second the host issues the project's one-time reads and writes
    // again.
    Pace pace(1s, [&] { host_->Signal(SIGUSR1); });
    const size_t asked = host_->LineCount();
    const long flowing = host_->WaitFor(asking.answered, 60s, asked);
    EXPECT_GE(flowing, 0) << host_->Tail();

    const std::vector<pid_t> korvex = KorvexProcesses();
    ASSERT_EQ(korvex.size(), 1u);
    const size_t from = host_->LineCount();
    using Clock = std::chrono::steady_clock;
    const auto killed = Clock::now();
    kill(korvex[0], SIGKILL);
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - killed).count(); };

    const long down = host_->WaitFor({"connection PEER: not established"}, 60s, from);
    const double downAfter = seconds();
    ASSERT_GE(down, 0) << "no down report while the host keeps asking\n" << host_->Tail();
    pid_t replacement = 0;
    auto started = [&] {
        for (pid_t pid : KorvexProcesses())
            if (pid != korvex[0])
                replacement = pid;
        return replacement != 0;
    };
    EXPECT_TRUE(Eventually(started)) << host_->Tail();
    const double startedAfter = seconds();
    const long back =
        host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s, static_cast<size_t>(down) + 1);
    ASSERT_GE(back, 0) << host_->Tail();
    const long good = host_->WaitFor({"PEER.Level = ", "quality=0x00c0 good"}, 120s, static_cast<size_t>(back) + 1);
    const double goodAfter = seconds();
    EXPECT_GE(good, 0) << host_->Tail();
    EXPECT_GE(host_->WaitFor(asking.answered, 60s, static_cast<size_t>(back) + 1), 0) << host_->Tail();
    pace.End();

    // While korvex was replaced (5 s and more): the tags bad, the
    // requests failed one after the other, none left waiting.
    const auto between = [&](const std::vector<std::string>& parts) {
        int n = 0;
        for (long at = host_->WaitFor(parts, 0ms, static_cast<size_t>(down)); at >= 0 && at < back;
             at = host_->WaitFor(parts, 0ms, static_cast<size_t>(at) + 1))
            ++n;
        return n;
    };
    EXPECT_GE(between({"PEER.Level = ", "quality=bad (connection not established)"}), 1) << host_->Tail();
    EXPECT_GE(between(asking.failed), 2) << host_->Tail();
    // The new binding was started by the failed call, not by the silence,
    // and the host hears which call found the service gone.
    EXPECT_NE(Diagnostics().find("the service is gone (0x"), std::string::npos);
    EXPECT_GE(host_->WaitFor({"connection PEER: not established", "the service was lost (IConnection->",
                              " failed with 0x800706ba) and is being started again"},
                             0ms, from),
              0)
        << host_->Tail();

    std::printf("korvex killed while %s: down after %.1f s, new korvex after %.1f s, values good after %.1f s\n",
                asking.what, downAfter, startedAfter, goodAfter);
    RecordProperty("down_ms", static_cast<int>(downAfter * 1000));
    RecordProperty("new_korvex_ms", static_cast<int>(startedAfter * 1000));
    RecordProperty("good_ms", static_cast<int>(goodAfter * 1000));
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

INSTANTIATE_TEST_SUITE_P(Requests, RoadWhileAsking,
                         // The written tag cycles as well, so only the writes are repeated.
                         ::testing::Values(Asking{"AWritePerSecond",
                                                  "writing",
                                                  "Scalar.UInt16",
                                                  5,
                                                  16,
                                                  500,
                                                  "write=4242\n",
                                                  {"write Asked: done (status 0x0000"},
                                                  {"write Asked: failed (status 0x0400"}},
                                           Asking{"AOneTimeReadPerSecond",
                                                  "reading once",
                                                  "Scalar.Int32",
                                                  6,
                                                  32,
                                                  0,
                                                  "",
                                                  {"PEER.Asked = -2000000000 quality=0x00c0 good"},
                                                  {"PEER.Asked = ", "status=0x0400"}}),
                         [](const ::testing::TestParamInfo<Asking>& info) { return std::string(info.param.name); });

TEST_F(Road, AlarmTagTelegramIsAnswered) {
    StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 1000) +
              "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\nwrite=" +
              kConnectionInfoRequestHex + "\n");
    // The request written to the raw tag is answered through the telegram
    // road: a ConnectionInfoRsp arrives as a value of the same tag.
    ASSERT_GE(host_->WaitFor({"PEER.$A$PEER = ", "ConnectionInfoRsp"}, 120s), 0) << host_->Tail() << Errors();
    // The answer's bytes as the protocol lays them out, not only as the
    // product's own decoder reads them.
    EXPECT_GE(host_->WaitFor({"PEER.$A$PEER = ", kConnectionInfoAnswerHex}, kTestPatience), 0) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// pexol-host stopped as an operator stops it (SIGTERM) at each phase of its
// road: it ends with status 0, every write it started is completed (failed,
// where the stop cut it off), and from the stop on the channel's
// diagnostics hold no error line. Each phase is reached by waiting for the
// event that marks it, never for a time.
class RoadStop : public Road, public ::testing::WithParamInterface<std::pair<const char*, void (RoadStop::*)()>> {
public:
    // The peer answers nothing: the connection is registered but never up,
    // and the host's first requests have been through the channel (the
    // writes come last).
    void BeforeTheFirstConnection() {
        peer_.pause();
        StartProject();
        ASSERT_TRUE(Eventually([&] {
            const std::string diagnostics = Diagnostics();
            return diagnostics.find(" ChannelUnit::RegisterConnection \"PEER\"") != std::string::npos &&
                   (diagnostics.find("< CConnection::WriteAsync()") != std::string::npos ||
                    diagnostics.find("CConnection::WriteAsync(): \"PEER\" is not operable") != std::string::npos);
        })) << Diagnostics();
        // Korvex answers a write without a session at once ("not sent"):
        // that answer is the road's, not the stop's.
        ASSERT_GE(host_->WaitFor({"write Written: "}, 120s), 0) << host_->Tail() << Errors();
    }
    // Korvex has the write and waits for a hung server.
    void DuringAWrite() {
        StartProject();
        ASSERT_GE(host_->WaitFor({"write Written: done (status 0x0000"}, 120s), 0) << host_->Tail() << Errors();
        peer_.pause();
        Repeat();
    }
    // Korvex has the telegram and the write, and answers.
    void DuringTheTelegramAnswer() {
        StartProject();
        ASSERT_GE(host_->WaitFor({"PEER.$A$PEER = ", "ConnectionInfoRsp"}, 120s), 0) << host_->Tail() << Errors();
        Repeat();
    }
    // Korvex died; the channel waits to bind to a new one.
    void WhileKorvexIsBeingRestarted() {
        StartProject();
        ASSERT_GE(host_->WaitFor({"PEER.Level = ", "good"}, 120s), 0) << host_->Tail() << Errors();
        const std::vector<pid_t> korvex = KorvexProcesses();
        ASSERT_EQ(korvex.size(), 1u);
        kill(korvex[0], SIGKILL);
        ASSERT_GE(host_->WaitFor({"connection PEER: not established"}, 120s), 0) << host_->Tail();
    }

protected:
    void StartProject() {
        // The progress lines show when korvex has taken a request.
        setenv("PEXOL_WEMBLE_FLAGS", "10000000", 1);
        StartHost(Tag("Level", "Dynamic.Double", 11, 9, 64, 500) +
                  Tag("Written", "Scalar.UInt16", 5, 5, 16, 0, "write=4242\n") +
                  "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\nwrite=" +
                  kConnectionInfoRequestHex + "\n");
    }
    size_t Taken(const std::string& diagnostics) {
        return Occurrences(diagnostics, "IConnection->WriteAsync returned 0x00000000");
    }
    // The project's writes once more, until korvex has taken them.
    void Repeat() {
        const size_t before = Taken(Diagnostics());
        host_->Signal(SIGUSR1);
        ASSERT_TRUE(Eventually([&] { return Taken(Diagnostics()) > before; })) << Diagnostics();
    }
};

TEST_P(RoadStop, EndsCleanly) {
    (this->*GetParam().second)();
    if (HasFatalFailure())
        return;
    const size_t from = Diagnostics().size();
    EXPECT_EQ(host_->Stop(), 0) << Errors() << host_->Tail();
    peer_.resume();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors() << host_->Tail(60);
    const std::string stop = Diagnostics().substr(std::min(from, Diagnostics().size()));
    for (const char* bad : {"WriteFormat 0x44", "Promise already satisfied", "Exception"})
        EXPECT_EQ(stop.find(bad), std::string::npos) << bad << "\n" << stop;
}

const auto kPhaseName = [](const auto& info) { return std::string(info.param.first); };

INSTANTIATE_TEST_SUITE_P(
    Phases, RoadStop,
    ::testing::Values(std::make_pair("BeforeTheFirstConnection", &RoadStop::BeforeTheFirstConnection),
                      std::make_pair("DuringAWrite", &RoadStop::DuringAWrite),
                      std::make_pair("DuringTheTelegramAnswer", &RoadStop::DuringTheTelegramAnswer),
                      std::make_pair("WhileKorvexIsBeingRestarted", &RoadStop::WhileKorvexIsBeingRestarted)),
    kPhaseName);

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
    InstallBrennic();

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
        // The namespace URI as the server spells it.
        ASSERT_EQ(project.namespaces.count(tag->ns), 1u);
        EXPECT_EQ(project.namespaces.at(tag->ns), "urn:PexolTestPeer");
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
    const long first = host_->WaitFor({"PEER.Double = ", "good"}, kTestPatience);
    ASSERT_GE(host_->WaitFor({"PEER.Double = ", "good"}, kTestPatience, static_cast<size_t>(first) + 1), 0)
        << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// An array or matrix read into a tag of one value gives its first element,
// for every host type: the server's value, never a filled-in one. The
// peer's reversed arrays start with an element that is no zero.
struct FirstElement {
    const char* name;
    const char* node;
    int number;  // OPC UA data type in the address
    int hostType;
    int bits;
    const char* shown;
};
const FirstElement kFirstElements[] = {
    {"Bool", "Reversed.Boolean", 1, 1, 8, "true"},
    {"Int8", "Reversed.SByte", 2, 2, 8, "127"},
    {"UInt8", "Reversed.Byte", 3, 3, 8, "255"},
    {"Int16", "Reversed.Int16", 4, 4, 16, "32767"},
    {"UInt16", "Reversed.UInt16", 5, 5, 16, "65535"},
    {"Int32", "Reversed.Int32", 6, 6, 32, "2147483647"},
    {"UInt32", "Reversed.UInt32", 7, 7, 32, "4294967295"},
    {"Float", "Reversed.Float", 10, 8, 32, "1.5"},
    {"Double", "Reversed.Double", 11, 9, 64, "2.5"},
    {"Text8", "Reversed.String", 12, 10, 256, "\"Gr\u00fc\u00dfe \U0001F600 \u00fcn\u00efc\u00f8d\u00e9\""},
    {"Text16", "Reversed.String", 12, 11, 512, "\"Gr\u00fc\u00dfe \U0001F600 \u00fcn\u00efc\u00f8d\u00e9\""},
    {"Date", "Reversed.DateTime", 13, 19, 64, "2024-06-30T12:00:00.000Z"},
    {"Raw", "Array.ByteString", 15, 12, 0, "[01 02 03]"},
    {"MatrixInt32", "Matrix.Int32", 6, 6, 32, "1"},
    {"MatrixDouble", "Matrix.Double", 11, 9, 64, "0.5"},
};

TEST_F(Road, AnArrayReadIntoATagOfOneValueGivesItsFirstElement) {
    std::string tags;
    for (const FirstElement& t : kFirstElements)
        tags += RawAddressTag(t.name, "\"s=" + std::string(t.node) + "\",\"" + std::to_string(t.number) + ";-1\",0",
                              t.hostType, t.bits, 500);
    StartHost(tags);
    for (const FirstElement& t : kFirstElements) {
        SCOPED_TRACE(t.name);
        const std::string shown = std::string("PEER.") + t.name + " = " + t.shown;
        EXPECT_GE(host_->WaitFor({shown, "quality=0x00c0 good"}, 120s), 0) << shown << "\n" << host_->Tail();
    }
    const std::string all = host_->Tail(std::numeric_limits<size_t>::max());
    EXPECT_EQ(all.find("not converted"), std::string::npos) << all;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The engineer's road: pexol-host opens the channel's connection sheet for a
// new connection; the scripted engineer adds the peer as a custom server
// through the tag browser, chooses Basic256Sha256 with SignAndEncrypt and a
// user name with its password, and closes with OK. The host then runs the
// project, and the new connection reads the peer's changing value. The
// password lives only in the host's password item of the connection.
TEST_F(Road, AConnectionSetUpInTheSheetReadsThePeer) {
    const std::string user = "engineer";
    const std::string secret = "Gr33n-Valve-4711";
    ASSERT_NO_FATAL_FAILURE(RestartPeerWithUser(user, secret));
    InstallBrennic();
    root_.Write("project/project.pexol", "[project]\nname=Road\n[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    const std::string script = ChoosePeerSteps() +
                               "click 9073\n"
                               "type 9089 \"" +
                               user + "\"\ntype 9090 \"" + secret +
                               "\"\n"
                               "expect enabled 1 true\n"
                               "screenshot connection-sheet-new-peer\n"
                               "tab 1\n"
                               "mouse 9113 click 300 28\n"
                               "screenshot connection-sheet-settings-editor\n"
                               "tab 0\n"
                               "dump\n"
                               "click 1\n";
    const std::string output = EditConnection({"--edit-connection", "--new", "Line4"}, script,
                                              {"connection-sheet-new-peer", "connection-sheet-settings-editor"});

    // The connection as stored: under the name given, its text with the key
    // of the password item and never the password.
    host::Project project = host::Project::Load(root_.File("project"));
    ASSERT_EQ(project.connections.size(), 1u) << output;
    const host::ProjectConnection stored = project.connections[0];
    EXPECT_EQ(stored.name, "Line4");
    EXPECT_NE(output.find("connection " + stored.name + ": stored: "), std::string::npos) << output;
    EXPECT_EQ(stored.text.find(secret), std::string::npos);
    const std::string key = "OPCUA_PWD_" + std::to_string(stored.number);
    EXPECT_NE(stored.text.find(",3,8,1," + user + "," + key), std::string::npos) << stored.text;
    // The host keeps its project data items as they are given.
    const host::ProjectDataItem* item = project.FindData(key, 8);
    ASSERT_NE(item, nullptr) << key;
    EXPECT_EQ(item->text, secret);
    EXPECT_EQ(output.find(secret), std::string::npos) << output;

    // The host reads the peer's changing value through the new connection,
    // once korvex trusts the peer's certificate.
    project.tags.push_back(host::ProjectTag{"Level", stored.name, "\"ns=1;s=Dynamic.Double\",\"11;-1\",0", 9, 64, 500,
                                            std::nullopt, 1, std::nullopt});
    project.Save();
    StartHostOn(root_.File("project"));
    const fs::path pki = fs::path(root_.path()) / "bin" / "pki";
    const std::string prefix = "connection " + stored.name + ": ";
    const long refused = host_->WaitFor({prefix + "not established", "certificate is not trusted"}, 120s);
    ASSERT_GE(refused, 0) << host_->Tail() << Errors();
    TrustRejectedCertificates();
    const long up = host_->WaitFor({prefix + "established"}, 120s, static_cast<size_t>(refused) + 1);
    ASSERT_GE(up, 0) << host_->Tail() << Errors();
    const std::string value = stored.name + ".Level = ";
    const long first = host_->WaitFor({value, "quality=0x00c0 good"}, 120s, static_cast<size_t>(up) + 1);
    ASSERT_GE(first, 0) << host_->Tail();
    ASSERT_GE(host_->WaitFor({value, "quality=0x00c0 good"}, kTestPatience, static_cast<size_t>(first) + 1), 0)
        << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    ASSERT_TRUE(WaitForKorvexEnd(60s));

    // No file of the run holds the password, but the project's password
    // item, in the host's own format.
    std::u16string wide(secret.begin(), secret.end());
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (entry.path().filename() == host::Project::kFileName) {
            const std::string stored = "name=" + key + "\ncategory=8\nvalue=" + secret + "\n";
            ASSERT_EQ(Occurrences(bytes, stored), 1u) << bytes;
            bytes.erase(bytes.find(stored), stored.size());
        }
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(utf16), std::string::npos) << entry.path();
    }

    // Opened again, the connection's page shows an empty password edit whose
    // cue says that one is stored; a new one typed replaces it, and the host
    // says that the password changed though the connection's text did not.
    const std::string newSecret = "Bl4ck-Valve-0815";
    const std::string changed = EditConnection({"--edit-connection", stored.name},
                                               "expect enabled 1 false\n"
                                               "screenshot connection-sheet-stored-password\n"
                                               "type 9096 \"" +
                                                   newSecret +
                                                   "\"\n"
                                                   "expect enabled 1 true\n"
                                                   "click 1\n",
                                               {"connection-sheet-stored-password"});
    EXPECT_NE(changed.find("connection " + stored.name + ": password changed"), std::string::npos) << changed;
    EXPECT_EQ(changed.find(newSecret), std::string::npos) << changed;
    project = host::Project::Load(root_.File("project"));
    ASSERT_EQ(project.connections.size(), 1u);
    EXPECT_EQ(project.connections[0].text, stored.text);
    const host::ProjectDataItem* replaced = project.FindData(key, 8);
    ASSERT_NE(replaced, nullptr) << key;
    EXPECT_EQ(replaced->text, newSecret);
}

// A server whose application name a stored connection has already (the
// project's PexolTestPeer leads to another address, so the sheet does not
// see it as connected): the sheet names the record after the server, and
// OK stores the engineer's choices under the name given with --new.
TEST_F(Road, ANewConnectionIsStoredUnderTheNameGivenWhateverServerItChose) {
    InstallBrennic();
    const std::string other = "opc.tcp://127.0.0.1:9,1,1,0; <UA2>; 10000; 30000; 10000; 0";
    root_.Write("project/project.pexol",
                "[project]\nname=Road\n[connection]\nname=PexolTestPeer\nnumber=1\ntext=" + other + "\n");
    const std::string output =
        EditConnection({"--edit-connection", "--new", "Line4"},
                       ChoosePeerSteps() + "expect text 9076 \"Line4\"\nexpect enabled 1 true\nclick 1\n", {});

    const host::Project project = host::Project::Load(root_.File("project"));
    ASSERT_EQ(project.connections.size(), 2u) << output;
    EXPECT_EQ(project.connections[0].name, "PexolTestPeer");
    EXPECT_EQ(project.connections[0].text, other);
    const host::ProjectConnection& stored = project.connections[1];
    EXPECT_EQ(stored.name, "Line4");
    EXPECT_EQ(stored.number, 2u);
    EXPECT_EQ(stored.text.rfind(peer_.endpointUrl() + ",", 0), 0u) << stored.text;
    EXPECT_EQ(output.find("already"), std::string::npos) << output;
    EXPECT_NE(output.find("connection Line4: stored: " + stored.text), std::string::npos) << output;
}

// A newcomer's first connection: a folder without a project, named relative
// to the working directory; the sheet shows the name given, and OK makes
// the project as an import makes one, with the connection in it.
TEST_F(Road, AFirstConnectionMakesTheProject) {
    InstallBrennic();
    const std::string output = EditConnection(
        {"--edit-connection", "--new", "Line1"},
        ChoosePeerSteps() + "expect text 9076 \"Line1\"\nexpect enabled 1 true\nclick 1\n", {}, 0, "plant/newcomer");
    const host::Project project = host::Project::Load(root_.File("plant/newcomer"));
    EXPECT_EQ(project.name, "newcomer");
    ASSERT_EQ(project.connections.size(), 1u) << output;
    EXPECT_EQ(project.connections[0].name, "Line1");
    EXPECT_EQ(project.connections[0].text.rfind(peer_.endpointUrl() + ",", 0), 0u) << project.connections[0].text;
    EXPECT_NE(output.find("connection Line1: stored: " + project.connections[0].text), std::string::npos) << output;
}

// A connection whose text names a password item not its own number's (a
// connection copied in the project, or renumbered), alone or beside the
// connection whose item it is: a time-out changed in its sheet keeps the
// item and its secret, and the host still logs on with it. A script step
// left once OK has closed the sheet fails the run, which stores nothing.
TEST_F(Road, ATimeOutChangedKeepsThePasswordItemTheConnectionNames) {
    const std::string user = "engineer";
    const std::string secret = "Gr33n-Valve-4711";
    ASSERT_NO_FATAL_FAILURE(RestartPeerWithUser(user, secret));
    InstallBrennic();
    const std::string login = peer_.endpointUrl() + ",1,1,1," + user + ",OPCUA_PWD_1; <UA2>; ";
    const struct {
        const char* what;
        std::string before;  // connections ahead of the one edited
    } cases[] = {
        {"renumbered, alone", ""},
        {"sharing the item of the connection it was copied from",
         "[connection]\nname=Line1\nnumber=1\ntext=" + login + "10000; 30000; 10000; 0\n"},
    };
    // The call time-out is the first row of the settings page.
    const std::string changeTimeOut =
        "tab 1\nmouse 9113 click 300 28\ntype 9114 \"20000\"\nkey RETURN\ntab 0\nexpect enabled 1 true\nclick 1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project =
            "[project]\nname=Road\n[namespace]\nindex=1\nuri=urn:PexolTestPeer\n" + c.before +
            "[connection]\nname=Line3\nnumber=3\ntext=" + login +
            "10000; 30000; 10000; 0\n"
            "[tag]\nname=Level\nconnection=Line3\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\",0\n"
            "type=9\nbits=64\ncycle=500\nnamespace=1\n"
            "[data]\nname=OPCUA_PWD_1\ncategory=8\nvalue=" +
            secret + "\n";
        root_.Write("project/project.pexol", project);

        const std::string failed =
            EditConnection({"--edit-connection", "Line3"}, changeTimeOut + "expect enabled 1 true\n", {}, 1);
        EXPECT_NE(failed.find("FAILED: script line 8: 1 step is left that cannot run: the connection sheet has closed"),
                  std::string::npos)
            << failed;
        EXPECT_EQ(root_.Read("project/project.pexol"), project);

        const std::string output = EditConnection({"--edit-connection", "Line3"}, changeTimeOut, {});
        EXPECT_EQ(output.find(secret), std::string::npos) << output;
        const host::Project stored = host::Project::Load(root_.File("project"));
        const host::ProjectConnection* edited = stored.FindConnection("Line3");
        ASSERT_NE(edited, nullptr);
        EXPECT_EQ(edited->text, login + "20000; 30000; 10000; 0") << output;
        std::vector<std::string> items;
        for (const host::ProjectDataItem& item : stored.data)
            items.push_back(item.name + "=" + item.text);
        EXPECT_EQ(items, std::vector<std::string>{"OPCUA_PWD_1=" + secret});

        StartHostOn(root_.File("project"));
        const long up = host_->WaitFor({"connection Line3: established"}, 120s);
        ASSERT_GE(up, 0) << host_->Tail() << Errors();
        ASSERT_GE(host_->WaitFor({"Line3.Level = ", "quality=0x00c0 good"}, kTestPatience, static_cast<size_t>(up) + 1),
                  0)
            << host_->Tail();
        EXPECT_EQ(host_->Stop(), 0) << Errors();
        ASSERT_TRUE(WaitForKorvexEnd(60s));
    }
}

// The most common server layout: variables held by an object (not a
// folder), with string ids holding blanks, ';', non-ASCII and "ns=". Each
// imports as Object.Variable with its id as it is, and the host reads it.
struct ObjectMember {
    const char* name;
    const char* address;
    uint32_t type;
    const char* value;  // as the host shows it; null: shown imported only
};
const ObjectMember kBoiler[] = {
    {"Boiler 1.Drum Level", "\"s=Plant.Boiler 1.Drum Level\",\"11;-1\",0", 9, "42.5"},
    {"Boiler 1.Pressure", "\"s=Plant.Boiler 1;Pressure\",\"10;-1\",0", 8, "1.25"},
    {"Boiler 1.Temp\u00e9rature", "\"s=Plant.Boiler 1.Temp\u00e9rature\",\"6;-1\",0", 6, "-21"},
    // An "ns=" inside the id is part of the id, not a namespace.
    {"Boiler 1.Setpoint", "\"s=Plant.Boiler 1.ns=9;s=Setpoint\",\"5;-1\",0", 5, "7"},
};

TEST_F(Road, VariablesOfAnObjectAreImportedAndRead) {
    InstallBrennic();
    std::string output;
    ASSERT_EQ(Import(root_.File("imported"), ConnectionText(), {"ns=1;s=Plant.Boiler 1"}, output), 0) << output;
    EXPECT_EQ(output.find("left out"), std::string::npos) << output;
    const host::Project project = host::Project::Load(root_.File("imported"));
    ASSERT_EQ(project.tags.size(), std::size(kBoiler)) << output;
    for (const ObjectMember& expected : kBoiler) {
        SCOPED_TRACE(expected.name);
        const auto tag = std::find_if(project.tags.begin(), project.tags.end(),
                                      [&](const host::ProjectTag& t) { return t.name == expected.name; });
        ASSERT_NE(tag, project.tags.end()) << output;
        EXPECT_EQ(tag->address, expected.address);
        EXPECT_EQ(tag->type, expected.type);
    }

    StartHostOn(root_.File("imported"));
    for (const ObjectMember& expected : kBoiler) {
        if (!expected.value)
            continue;
        const std::string shown = std::string("PEER.") + expected.name + " = " + expected.value;
        EXPECT_GE(host_->WaitFor({shown, "quality=0x00c0 good"}, 120s), 0) << shown << "\n"
                                                                           << host_->Tail() << Errors();
    }
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A node whose number is 0 outside namespace 0 is a node like any other:
// imported as a tag with its address and read by the host.
TEST_F(Road, ANumericZeroOutsideNamespaceZeroIsImportedAndRead) {
    InstallBrennic();
    std::string output;
    ASSERT_EQ(Import(root_.File("zero"), ConnectionText(), {"ns=1;s=Addressing"}, output), 0) << output;
    EXPECT_NE(output.find("tag Zero: \"i=0\",\"6;-1\",0, host type 6, "), std::string::npos) << output;
    EXPECT_EQ(output.find("left out"), std::string::npos) << output;
    const host::Project project = host::Project::Load(root_.File("zero"));
    const auto tag = std::find_if(project.tags.begin(), project.tags.end(),
                                  [](const host::ProjectTag& t) { return t.name == "Zero"; });
    ASSERT_NE(tag, project.tags.end()) << output;
    EXPECT_EQ(tag->address, "\"i=0\",\"6;-1\",0");
    EXPECT_EQ(project.namespaces.at(tag->ns), "urn:PexolTestPeer");

    StartHostOn(root_.File("zero"));
    EXPECT_GE(host_->WaitFor({"PEER.Zero = -17 quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The peer holds five sessions at most, as many plant servers do: an
// import closes the session it opened, so any number in a row succeed and
// none is left behind.
class RoadFewSessions : public Road {
protected:
    PeerProcess::Options PeerOptions() const override {
        PeerProcess::Options options;
        options.extra = {"--max-sessions", "5"};
        return options;
    }
};

TEST_F(RoadFewSessions, ImportsInARowLeaveNoSessionOnTheServer) {
    InstallBrennic();
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE("import " + std::to_string(i + 1));
        std::string output;
        ASSERT_EQ(Import(root_.File("sessions"), ConnectionText(), {"ns=1;s=Addressing"}, output), 0) << output;
        EXPECT_EQ(peer_.sessionCount(), 0) << output;
    }
    EXPECT_EQ(host::Project::Load(root_.File("sessions")).tags.size(), 4u);
}

// What the import makes no tag of is left out with the reason that is true
// for it: an array or a matrix with its dimensions and the address of its
// first element (the import makes tags of one value), an empty array with
// none, a scalar type without a host type by its name. The variables of an
// object and the peer's array and matrix folders.
TEST_F(Road, AnImportSaysWhyEachVariableIsLeftOut) {
    InstallBrennic();
    std::string output;
    ASSERT_EQ(Import(root_.File("recorder"), ConnectionText(), {"ns=1;s=Plant.Recorder"}, output), 0) << output;
    const std::vector<std::string> recorder = {
        "left out ns=1;s=Plant.Recorder.Trend: an array (Double[10000]): the import makes tags of one value; import "
        "one element as \"s=Plant.Recorder.Trend\",\"11;-1\",[0] (index 0 to 9999)",
        "left out ns=1;s=Plant.Recorder.Grid: a matrix (Int32[2,3]): the import makes tags of one value; import one "
        "element as \"s=Plant.Recorder.Grid\",\"6;-1\",[0,0] (indexes 0 to 1, 0 to 2)",
        "left out ns=1;s=Plant.Recorder.Empty: an array (Double[0]) without elements: no element to import",
        "left out ns=1;s=Plant.Recorder.Label: data type LocalizedText has no host data type",
        "left out ns=1;s=Plant.Recorder.Batch: data type Guid has no host data type",
        "left out ns=1;s=Plant.Recorder.Count: data type Int64 has no host data type",
        "left out ns=1;s=Plant.Recorder.Span: data type i=884 (Range) has no host data type",
        "left out ns=1;s=Plant.Recorder.Settings: data type PumpSettings has no host data type",
    };
    for (const std::string& line : recorder)
        EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(Occurrences(output, "left out "), recorder.size()) << output;
    host::Project project = host::Project::Load(root_.File("recorder"));
    ASSERT_EQ(project.tags.size(), 1u) << output;
    EXPECT_EQ(project.tags[0].address, "\"s=Plant.Recorder.Speed\",\"11;-1\",0");
    // The advice holds: the element addresses given read the elements, of
    // the array and of the matrix.
    const std::pair<const char*, const char*> elements[] = {{"Trend3", "\"s=Plant.Recorder.Trend\",\"11;-1\",[3]"},
                                                            {"Grid12", "\"s=Plant.Recorder.Grid\",\"6;-1\",[1,2]"}};
    for (const auto& [name, address] : elements) {
        host::ProjectTag element = project.tags[0];
        element.name = name;
        element.address = address;
        project.tags.push_back(element);
    }
    project.tags.back().type = 6;
    project.tags.back().bits = 32;
    project.Save();
    StartHostOn(root_.File("recorder"));
    EXPECT_GE(host_->WaitFor({"PEER.Trend3 = 0.75", "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    EXPECT_GE(host_->WaitFor({"PEER.Grid12 = 6", "quality=0x00c0 good"}, 120s), 0) << host_->Tail() << Errors();
    EXPECT_EQ(host_->Stop(), 0) << Errors();

    // Folders of nothing but arrays and matrices: every node said why, and
    // no project written.
    EXPECT_EQ(Import(root_.File("arrays"), ConnectionText(), {"ns=1;s=Array", "ns=1;s=Matrix"}, output), 3) << output;
    struct Element {
        const char* type;
        const char* number;  // the data type's numeric id
        size_t count;
    };
    const Element arrays[] = {{"Boolean", "1", 3}, {"SByte", "2", 3},   {"Byte", "3", 3},      {"Int16", "4", 3},
                              {"UInt16", "5", 3},  {"Int32", "6", 3},   {"UInt32", "7", 3},    {"Float", "10", 3},
                              {"Double", "11", 3}, {"String", "12", 3}, {"DateTime", "13", 2}, {"ByteString", "15", 2}};
    for (const Element& element : arrays) {
        const std::string line = std::string("left out ns=1;s=Array.") + element.type + ": an array (" + element.type +
                                 "[" + std::to_string(element.count) +
                                 "]): the import makes tags of one value; import one element as \"s=Array." +
                                 element.type + "\",\"" + element.number + ";-1\",[0] (index 0 to " +
                                 std::to_string(element.count - 1) + ")\n";
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    }
    const std::pair<const char*, int> noElement[] = {{"Int64", 3},         {"UInt64", 3},        {"Guid", 2},
                                                     {"LocalizedText", 2}, {"QualifiedName", 2}, {"StatusCode", 2}};
    for (const auto& [type, count] : noElement) {
        const std::string line = std::string("left out ns=1;s=Array.") + type + ": an array (" + type + "[" +
                                 std::to_string(count) + "]): its elements' data type " + type +
                                 " has no host data type\n";
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    }
    const char* const matrices[] = {
        "Int32: a matrix (Int32[2,3]): the import makes tags of one value; import one element as "
        "\"s=Matrix.Int32\",\"6;-1\",[0,0] (indexes 0 to 1, 0 to 2)\n",
        "Double: a matrix (Double[3,2]): the import makes tags of one value; import one element as "
        "\"s=Matrix.Double\",\"11;-1\",[0,0] (indexes 0 to 2, 0 to 1)\n",
    };
    for (const char* matrix : matrices) {
        const std::string line = std::string("left out ns=1;s=Matrix.") + matrix;
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    }
    for (const char* wrong : {"an object", "Bool[", "holds one value"})
        EXPECT_EQ(output.find(wrong), std::string::npos) << wrong << "\n" << output;
    EXPECT_FALSE(fs::exists(root_.File("arrays/project.pexol")));
}

// Importing into a project keeps what the import did not make, byte for
// byte: data items (the connection's stored password among them), other
// connections and their tags, namespaces, alarms, and the connection's own
// number. A password given in the connection text is refused with the
// cause, before anything is written.
TEST_F(Road, AReImportKeepsWhatTheProjectHeld) {
    const std::string user = "operator";
    const std::string secret = "Blue-Pump-0815";
    ASSERT_NO_FATAL_FAILURE(RestartPeerWithUser(user, secret));
    InstallBrennic();
    const std::string text = peer_.endpointUrl() + ",1,1,1," + user + ",OPCUA_PWD_7; <UA2>; 10000; 30000; 10000; 0";
    host::Project original;
    original.name = "Kept";
    original.folder = root_.File("kept");
    host::ProjectConnection peer;
    peer.name = "PEER";
    peer.text = text;
    peer.number = 7;
    peer.unit = 2;
    host::ProjectConnection other;
    other.name = "OTHER";
    other.text = "opc.tcp://plc9:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0";
    other.number = 3;
    other.enabled = false;
    original.connections = {peer, other};
    original.tags = {
        host::ProjectTag{"Level", "OTHER", "\"s=Level\",\"11;-1\",0", 9, 64, 250, std::nullopt, 2, std::nullopt},
        host::ProjectTag{"Old", "PEER", "\"s=Scalar.Int32\",\"6;-1\",0", 6, 32, 100, std::nullopt, 1, std::nullopt},
    };
    original.namespaces = {{1, "urn:PexolTestPeer"}, {2, "urn:plant"}};
    original.data = {host::ProjectDataItem{"OPCUA_PWD_7", 8, 0, secret},
                     host::ProjectDataItem{"Mox.Generated", 5, 0, ""}, host::ProjectDataItem{"Shift", 8, 0, "night"}};
    const std::string before = host::FormatProject(original);
    root_.Write("kept/project.pexol", before);
    // The engineering system has the project open: the browser reads the
    // password from it.
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    ASSERT_TRUE(host::SetOpenProjectFolder(root_.File("kept")));

    // A password in the text is refused with the cause; nothing is written.
    std::string output;
    const std::string literal =
        peer_.endpointUrl() + ",1,1,1," + user + "," + secret + "; <UA2>; 10000; 30000; 10000; 0";
    EXPECT_EQ(Import(root_.File("kept"), literal, {"ns=1;s=Scalar"}, output), 2) << output;
    EXPECT_NE(output.find("pexol-import: a password must be stored as a project item OPCUA_PWD_<n>: "),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find(secret), std::string::npos) << output;
    EXPECT_EQ(output.find("0x80004005"), std::string::npos) << output;
    EXPECT_EQ(root_.Read("kept/project.pexol"), before);

    // Imported twice with the same connection, the second time by its name
    // alone: the second import finds its tags there, says so and adds
    // nothing, and the connection keeps its text.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Import(root_.File("kept"), round == 0 ? text : "", {"ns=1;s=Plant.Boiler 1"}, output), 0) << output;
        EXPECT_EQ(Occurrences(output, ": in the project already, kept as it is\n"), round == 0 ? 0 : std::size(kBoiler))
            << output;
        for (const ObjectMember& member : kBoiler)
            EXPECT_EQ(output.find(std::string("tag ") + member.name + ": in the project already, kept as it is\n") !=
                          std::string::npos,
                      round == 1)
                << member.name << "\n"
                << output;
        host::Project after = host::Project::Load(root_.File("kept"));
        ASSERT_EQ(after.tags.size(), original.tags.size() + std::size(kBoiler)) << output;
        // The session gives the peer's URI in its own letters: the
        // project's urn:PexolTestPeer is the same namespace.
        for (size_t i = original.tags.size(); i < after.tags.size(); ++i) {
            EXPECT_EQ(after.tags[i].connection, "PEER");
            EXPECT_EQ(after.tags[i].ns, 1u) << after.tags[i].name;
        }
        EXPECT_EQ(output.find("namespace 3: "), std::string::npos) << output;
        // What the import made taken out, the rest is the project as it was.
        after.tags.resize(original.tags.size());
        after.folder = original.folder;
        EXPECT_EQ(host::FormatProject(after), before);
    }
    // The kept password still logs the host's connection on.
    StartHostOn(root_.File("kept"));
    ASSERT_GE(host_->WaitFor({"PEER.Boiler 1.Drum Level = 42.5", "quality=0x00c0 good"}, 120s), 0)
        << host_->Tail() << Errors();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Connections may share a password item: an import into one whose text
// names another's item, and into a new one naming it, succeeds, and each
// connection keeps a number of its own (a new one the first free number,
// written as it is, never 0).
TEST_F(Road, ImportsIntoConnectionsSharingAPasswordItemKeepTheirOwnNumbers) {
    const std::string user = "operator";
    const std::string secret = "Red-Gate-2207";
    ASSERT_NO_FATAL_FAILURE(RestartPeerWithUser(user, secret));
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    const std::string shared = peer_.endpointUrl() + ",1,1,1," + user + ",OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0";
    root_.Write("shared/project.pexol", "[project]\nname=Shared\n[connection]\nname=Line1\nnumber=1\ntext=" + shared +
                                            "\n[connection]\nname=Line3\nnumber=3\ntext=" + shared +
                                            "\n[data]\nname=OPCUA_PWD_1\ncategory=8\nvalue=" + secret + "\n");
    const struct {
        const char* connection;
        std::string text;
        uint32_t number;
    } imports[] = {
        {"Line3", shared, 3},
        {"Line7", shared, 2},
        {"Line8", ConnectionText(), 4},
    };
    for (const auto& c : imports) {
        SCOPED_TRACE(c.connection);
        std::string output;
        ASSERT_EQ(Import(root_.File("shared"), c.text, {"ns=1;s=Plant.Boiler 1"}, output, c.connection), 0) << output;
        const host::Project project = host::Project::Load(root_.File("shared"));
        const host::ProjectConnection* imported = project.FindConnection(c.connection);
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(imported->number, c.number);
        EXPECT_EQ(imported->text, c.text);
        EXPECT_EQ(project.FindConnection("Line1")->number, 1u);
        EXPECT_EQ(root_.Read("shared/project.pexol").find("number=0"), std::string::npos);
    }
}

// A loopback listener for an import's network failures: one that never
// takes a connection off its queue (the system still completes the TCP
// handshake, so the client waits for an answer that never comes), or one
// that closes every connection as it takes it.
class LoopbackListener {
public:
    explicit LoopbackListener(bool closeAtOnce) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        if (closeAtOnce)
            closer_ = std::thread([this] {
                for (int taken; (taken = accept(fd_, nullptr, nullptr)) >= 0;)
                    close(taken);
            });
    }
    ~LoopbackListener() {
        // Wakes the closer's accept.
        shutdown(fd_, SHUT_RDWR);
        if (closer_.joinable())
            closer_.join();
        close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    // The connections a listener that never accepts holds in its queue,
    // taken off it: how many times clients connected (a connection the
    // client has closed since stays queued until taken).
    size_t TakeQueued() {
        size_t queued = 0;
        for (pollfd ready{fd_, POLLIN, 0}; poll(&ready, 1, 0) == 1; ++queued) {
            const int taken = accept(fd_, nullptr, nullptr);
            if (taken < 0)
                break;
            close(taken);
        }
        return queued;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread closer_;
};

// The network's failures as the importer tells them: what happened, not an
// unexpected error or a refused port. The browser's connect wait is made
// short in its configuration, and the text names that wait: a server that
// never answers is connected to once, so the import waits as long as it
// says, not once more for each of the reader's browsers.
TEST_F(Road, AnImportSaysWhatHappenedOnTheNetwork) {
    InstallBrennic();
    const fs::path config = fs::path(root_.path()) / "bin" / fs::path(PEXOL_BRENNIC_CONFIG).filename();
    std::string xml = root_.Read(fs::relative(config, root_.path()).string());
    const std::string commented = "<!-- <TcpConnection_ConnectTimeout>15000</TcpConnection_ConnectTimeout> -->";
    ASSERT_NE(xml.find(commented), std::string::npos);
    xml.replace(xml.find(commented), commented.size(),
                "<TcpConnection_ConnectTimeout>1500</TcpConnection_ConnectTimeout>");
    root_.Write(fs::relative(config, root_.path()).string(), xml);
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    const std::string kept = "[project]\nname=Kept\n";
    root_.Write("imported/project.pexol", kept);
    const LoopbackListener closing(true);
    LoopbackListener silent(false);
    const std::string tail = ",1,1,0; <UA2>; 10000; 30000; 10000; 0";
    const std::string failed =
        "pexol-import: server not reachable: The connection to the OPC UA server failed. The "
        "server cannot be reached. ";
    struct Case {
        const char* name;
        std::string url;
        std::string said;
    };
    const Case cases[] = {
        {"a listener that closes at once", closing.url(),
         failed + "The server closed the connection before it answered. (0x80AE0000)\n"},
        {"a listener that never answers", silent.url(),
         failed + "The server did not answer within 1.5 s. (0x800A0000)\n"},
        {"a host name that does not resolve", "opc.tcp://no-such-host.invalid:4840",
         failed + "The host name no-such-host.invalid is not known. (0x80AC0000)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(Import(root_.File("imported"), c.url + tail, {"i=85"}, output), 2) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << c.said << "\n" << output;
        EXPECT_EQ(root_.Read("imported/project.pexol"), kept);
    }
    EXPECT_EQ(silent.TakeQueued(), 1u);
}

// An import that cannot be made says why, in the browser's own texts, and
// leaves the project as it was.
TEST_F(Road, AnImportThatFailsSaysWhyAndKeepsTheProject) {
    InstallBrennic();
    // A user the peer does not know, with a password the project holds.
    const std::string kept = "[project]\nname=Kept\n[data]\nname=OPCUA_PWD_3\ncategory=8\nvalue=Not-Known-1\n";
    root_.Write("imported/project.pexol", kept);
    const std::string closed = "opc.tcp://127.0.0.1:1,1,1,0; <UA2>; 10000; 30000; 10000; 0";
    // The highest security the peer offers: its certificate is not trusted yet.
    const std::string secured = peer_.endpointUrl() + ",0,0,0; <UA2>; 10000; 30000; 10000; 0";
    const std::string rejected = (fs::path(root_.path()) / "bin/pki/rejected/certs").string();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    const std::string refusedUser = peer_.endpointUrl() + ",1,1,1,stranger,OPCUA_PWD_3; <UA2>; 10000; 30000; 10000; 0";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> folders;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"server not reachable",
         closed,
         {"i=85"},
         {"pexol-import: server not reachable: The connection to the OPC UA server failed. The server cannot be "
          "reached. No network connection to the server's address and port could be made. (0x80AC0000)\n"}},
        {"certificate not trusted",
         secured,
         {"i=85"},
         {"certificate not trusted (copied to the rejected store at " + rejected + "/",
          ".der; move it to " + (fs::path(root_.path()) / "bin/pki/trusted/certs").string() + " to trust the server)"}},
        {"user refused", refusedUser, {"i=85"}, {"user refused"}},
        {"no such node",
         ConnectionText(),
         {"ns=1;s=Scalar", "ns=1;s=NoSuchNode"},
         {"no tag to import from ns=1;s=NoSuchNode", "the project is not written"}},
        {"no variables",
         ConnectionText(),
         {"ns=1;s=Plant"},
         {"left out ns=1;s=Plant.Boiler 1: an object, not a variable", "no tag to import from ns=1;s=Plant"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_NE(Import(root_.File("imported"), c.text, c.folders, output), 0) << output;
        for (const std::string& part : c.said)
            EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
        EXPECT_EQ(root_.Read("imported/project.pexol"), kept);
    }
    std::error_code error;
    EXPECT_EQ(std::distance(fs::directory_iterator(rejected, error), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

// pexol-host on a terminal of tmux's, with a tmux server of the test's own
// (its socket in the test's root): keys typed into it, the screen read back
// as text.
class TerminalRun {
public:
    TerminalRun(const std::string& root, const std::string& command) : socket_(root + "/tmux.sock") {
        unsetenv("TMUX");
        Tmux("new-session -d -s host -x 120 -y 30 " + Quote(command));
    }
    ~TerminalRun() { Tmux("kill-server 2>/dev/null"); }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    static std::string Quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    std::string Screen() { return Tmux("capture-pane -p -t host 2>/dev/null"); }
    void Keys(const std::string& keys) { Tmux("send-keys -t host " + keys); }
    // Polls the screen until one of its lines holds every text of each
    // group; false when it did not within the patience. `screen` is the
    // last screen seen.
    bool WaitFor(const std::vector<std::vector<std::string>>& groups, std::string& screen) {
        auto shown = [&] {
            screen = Screen();
            return Holds(screen, groups);
        };
        return pexol::test::PollUntil(shown, true, 2 * kTestPatience);
    }
    static bool Holds(const std::string& screen, const std::vector<std::vector<std::string>>& groups) {
        for (const auto& parts : groups) {
            bool found = false;
            size_t start = 0;
            while (!found && start < screen.size()) {
                size_t stop = screen.find('\n', start);
                if (stop == std::string::npos)
                    stop = screen.size();
                // "\n" in a part stands for the line's end (tmux drops the blanks there).
                const std::string line = screen.substr(start, stop - start) + "\n";
                found = std::all_of(parts.begin(), parts.end(),
                                    [&](const std::string& part) { return line.find(part) != std::string::npos; });
                start = stop + 1;
            }
            if (!found)
                return false;
        }
        return true;
    }

private:
    std::string Tmux(const std::string& arguments) {
        std::string output;
        if (FILE* pipe = popen(("tmux -S " + Quote(socket_) + " " + arguments).c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, n);
            pclose(pipe);
        }
        return output;
    }
    std::string socket_;
};

}  // namespace

namespace {

TEST_F(Road, TheLiveTableOnATerminalShowsReadsAndWrites) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tmux on this machine for a terminal to drive";
    root_.Write("project/project.pexol",
                "[project]\nname=Road\n[connection]\nname=PEER\ntext=" + ConnectionText() + "\n" +
                    Tag("Level", "Dynamic.Double", 11, 9, 64, 500) + Tag("Setpoint", "Scalar.UInt16", 5, 5, 16, 500) +
                    Tag("Once", "Scalar.Int32", 6, 6, 32, 0) + Tag("Missing", "NoSuchNode", 11, 9, 64, 500) +
                    "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    const std::string status = root_.File("host.status");
    TerminalRun terminal(root_.path(), TerminalRun::Quote(PEXOL_HOST_PROGRAM) + " --project " +
                                           TerminalRun::Quote(root_.File("project")) + " " +
                                           TerminalRun::Quote(PEXOL_SARVEL_LIBRARY) + " 2>" +
                                           TerminalRun::Quote(root_.File("host.err")) + "; echo $? >" +
                                           TerminalRun::Quote(status));
    std::string screen;
    // The header, a live value, the one-time read once, the missing node bad
    // and marked; the first row selected.
    ASSERT_TRUE(terminal.WaitFor({{"Project Road: 4 tags, 1 of 1 connections established"},
                                  {"PEER: established for "},
                                  {"> PEER.Level ", " good "},
                                  {"  PEER.Setpoint ", " good "},
                                  {"  PEER.Once ", " -2000000000 ", " good ", " 1\n"},
                                  {" !PEER.Missing ", " bad"},
                                  {"tags 1-4 of 4", "w write", "q quit"}},
                                 screen))
        << screen << Errors();

    // r reads the selected tag once more.
    terminal.Keys("Down Down");
    ASSERT_TRUE(terminal.WaitFor({{"> PEER.Once "}}, screen)) << screen;
    terminal.Keys("r");
    ASSERT_TRUE(terminal.WaitFor({{"> PEER.Once ", " -2000000000 ", " good ", " 2\n"}}, screen)) << screen;

    // w writes what is typed on the bottom line, parsed as the project's
    // write= is; a text that is no value of the type is refused with why.
    terminal.Keys("Up w");
    ASSERT_TRUE(terminal.WaitFor({{"write PEER.Setpoint (Enter writes, Esc cancels):"}}, screen)) << screen;
    terminal.Keys("-l 777");
    terminal.Keys("Enter");
    ASSERT_TRUE(terminal.WaitFor({{"> PEER.Setpoint ", " 777 ", " good "}, {"write Setpoint: done"}}, screen))
        << screen;
    terminal.Keys("w");
    terminal.Keys("-l 70000");
    terminal.Keys("Enter");
    ASSERT_TRUE(terminal.WaitFor({{"tag Setpoint: \"70000\" is not a value of host type 5 in 16 bits"}}, screen))
        << screen;

    // q ends the host as Ctrl-C does.
    terminal.Keys("q");
    ASSERT_TRUE(Eventually([&] { return root_.Read("host.status") == "0\n"; }))
        << root_.Read("host.status") << Errors();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();
}

// 100 tags cycling at 500 ms from the peer's changing values, and a tag the
// host writes.
class RoadStall : public Road {
protected:
    PeerProcess::Options PeerOptions() const override {
        PeerProcess::Options options;
        options.changing = 100;
        return options;
    }
    static std::string Tags() {
        std::string tags = Tag("W", "Scalar.Int32", 6, 6, 32, 0);
        for (int i = 0; i < 100; ++i)
            tags += Tag("E" + std::to_string(i), "Dynamic.Extra." + std::to_string(i), 11, 9, 64, 500);
        return tags;
    }
    // korvex's threads now (0 without one korvex).
    int KorvexThreads() {
        const std::vector<pid_t> korvex = KorvexProcesses();
        if (korvex.size() != 1)
            return 0;
        std::ifstream status("/proc/" + std::to_string(korvex[0]) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Threads:", 0) == 0)
                return std::stoi(line.substr(8));
        return 0;
    }
    // The peer frozen for 20 s, the host writing `W` once a second meanwhile
    // when `writes`: the seconds from the freeze to the first value shown
    // bad, korvex's most threads meanwhile, and the values written.
    struct Stall {
        double firstBad = -1;
        bool badWhileFrozen = false;
        int threadsBefore = 0;
        int mostThreads = 0;
        std::vector<int> written;
    };
    Stall FreezePeer(bool writes, int& nextValue) {
        Stall stall;
        const long up = host_->WaitFor({"PEER.E0 = ", "quality=0x00c0 good"}, 120s, host_->LineCount());
        EXPECT_GE(up, 0) << host_->Tail();
        stall.threadsBefore = KorvexThreads();
        stall.mostThreads = stall.threadsBefore;
        const size_t from = host_->LineCount();
        const auto frozen = std::chrono::steady_clock::now();
        peer_.pause();
        std::thread watch([&] {
            const long bad = host_->WaitFor({"PEER.E", "(not converted)", "status=0x0400"}, 60s, from);
            if (bad >= 0)
                stall.firstBad = std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
        });
        // The host's pace and korvex's threads, second by second, for 20 s.
        for (int second = 0; second < 20; ++second) {
            if (writes) {
                host_->Say("write W " + std::to_string(nextValue));
                stall.written.push_back(nextValue++);
            }
            const auto next = frozen + std::chrono::seconds(second + 1);
            while (std::chrono::steady_clock::now() < next) {
                stall.mostThreads = std::max(stall.mostThreads, KorvexThreads());
                // paced: the host writes once a second; korvex's threads are sampled between
                std::this_thread::sleep_for(100ms);
            }
        }
        stall.badWhileFrozen = host_->WaitFor({"PEER.E", "(not converted)", "status=0x0400"}, 0ms, from) >= 0;
        peer_.resume();
        watch.join();
        return stall;
    }
};

// A server frozen for 20 s while the host writes every second and reads
// 100 tags cyclically: the values are shown bad as soon as without the
// writes (korvex's keep-alive watch, not the end of a waiting write), korvex
// holds no more threads than before the freeze and its connection's call
// limit (MaxCallsPerConnection, 4), and after the server goes on its write
// log holds the host's values in the order the host wrote them, the last
// one last. Every write the host was told failed says in the diagnostics
// whether it was sent.
TEST_F(RoadStall, PeerFrozenWhileTheHostWritesShowsValuesBadAsSoonAndKeepsTheWriteOrder) {
    // The channel's error lines: what it says of each failed write.
    setenv("PEXOL_WEMBLE_FLAGS", "44000000", 1);
    StartHost(Tags());
    ASSERT_GE(host_->WaitFor({"connection PEER: established (state 2, flags 0x000d)"}, 120s), 0)
        << host_->Tail() << Errors();
    int value = 1;
    const Stall quiet = FreezePeer(false, value);
    const Stall writing = FreezePeer(true, value);
    ASSERT_GE(quiet.firstBad, 0) << host_->Tail();
    ASSERT_GE(writing.firstBad, 0) << host_->Tail();
    std::printf("stall figures: first bad value %.1f s into the freeze without writes, %.1f s with a write a second\n",
                quiet.firstBad, writing.firstBad);
    std::printf("korvex threads: %d before the freeze, at most %d during it (with writes)\n", writing.threadsBefore,
                writing.mostThreads);
    // Both come from the keep-alive watch while the server is still frozen,
    // whatever a write waits for meanwhile.
    EXPECT_TRUE(quiet.badWhileFrozen);
    EXPECT_TRUE(writing.badWhileFrozen);
    EXPECT_LE(writing.mostThreads, writing.threadsBefore + 4);

    // Once the road is back, five writes at once: the server executes them
    // in that order, the last one last.
    ASSERT_GE(host_->WaitFor({"PEER.E0 = ", "quality=0x00c0 good"}, 120s, host_->LineCount()), 0) << host_->Tail();
    size_t from = host_->LineCount();
    int last = 0;
    for (int i = 0; i < 5; ++i)
        host_->Say("write W " + std::to_string(last = value++));
    for (int i = 0; i < 5; ++i) {
        const long done = host_->WaitFor({"write W: done"}, 120s, from);
        ASSERT_GE(done, 0) << host_->Tail();
        from = static_cast<size_t>(done) + 1;
    }
    std::vector<int> log;
    std::istringstream lines(peer_.output());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("write ns=1;s=Scalar.Int32 ", 0) == 0)
            log.push_back(std::stoi(line.substr(26)));
    std::string shown;
    for (int v : log)
        shown += " " + std::to_string(v);
    std::printf("server's write log:%s\n", shown.c_str());
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(std::is_sorted(log.begin(), log.end()) && std::adjacent_find(log.begin(), log.end()) == log.end())
        << "out of issue order:" << shown;
    EXPECT_EQ(log.back(), last) << shown;
    const std::string diagnostics = Diagnostics();
    for (size_t at = diagnostics.find("write of tag W in transaction"); at != std::string::npos;
         at = diagnostics.find("write of tag W in transaction", at + 1)) {
        const std::string line = diagnostics.substr(at, diagnostics.find('\n', at) - at);
        std::printf("diagnostics: ...%s\n", line.c_str());
        // A write that reached the server once it came back, but after it
        // had ended the session, was refused there: not executed, as said.
        EXPECT_TRUE(line.find("it was not sent") != std::string::npos ||
                    line.find("outcome is unknown") != std::string::npos ||
                    line.find("BadSessionIdInvalid (0x80250000); it was not executed") != std::string::npos)
            << line;
    }
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The alarm road: pexol-host's alarm side subscribes the peer's limit alarm
// through the connection's alarm tag, korvex's alarm manager turns the
// peer's events into telegrams, and the host acknowledges, refreshes and
// unsubscribes. The tests drive the tank alarm's input themselves and wait
// for each row it makes; the peer's sine runs with a period of a day, so
// that Alarms.Level stays below its limits for a test's life and raises
// nothing beside them.
class AlarmRoad : public Road {
protected:
    PeerProcess::Options PeerOptions() const override {
        PeerProcess::Options options;
        options.extra = {"--period", "86400"};
        return options;
    }
    // The limit alarms of the peer's Alarms notifier (its namespace through
    // host namespace 1) with FilterId 7 and Severity as process text 2, and
    // optionally every event of its Events notifier with FilterId 8. The
    // alarm tag is read in a cycle of 1,000 ms, as a project sets it, with
    // an ordinary tag of that cycle.
    static std::string Subscriptions(bool events) {
        std::string text = "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\n" +
                           Tag("Level", "Dynamic.Double", 11, 9, 64, 1000) +
                           "[alarms]\nconnection=PEER\nitem=1\nnotifier=ns=1;s=Alarms\nnamespace=1\npv3=Severity\n"
                           "[filter]\nid=7\n[condition]\nfield=EventType\noperator==\nvalue=ExclusiveLimitAlarmType\n";
        if (events)
            text += "[alarms]\nconnection=PEER\nitem=2\nnotifier=ns=1;s=Events\nnamespace=1\n[filter]\nid=8\n";
        return text;
    }
    // Subscribed and refreshed, as the host asks once the connection runs.
    void StartSubscribed(bool events = false) {
        StartHost(Subscriptions(events));
        ASSERT_GE(host_->WaitFor({"alarm PEER: ConnectionInfoRsp ", "result 0 state 1"}, 120s), 0)
            << host_->Tail() << Errors();
        ASSERT_GE(
            host_->WaitFor({"alarm PEER: SubscribeRsp ", events ? "result 0 items 0 0" : "result 0 items 0"}, 60s), 0)
            << host_->Tail() << Errors();
        ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, 60s), 0) << host_->Tail();
        ExpectNoErrorOfTheAlarmTag();
    }
    // The connect read the alarm tag in its cycle as it reads any tag, and
    // that left no error: no line about the tag in the channel's
    // diagnostics, nothing in its error counters, no value shown on the host.
    // A value of the ordinary tag of the same cycle comes after whatever the
    // service answered for the alarm tag.
    void ExpectNoErrorOfTheAlarmTag() {
        ASSERT_GE(host_->WaitFor({"PEER.Level = ", "good"}, 60s), 0) << host_->Tail();
        const std::string diagnostics = Diagnostics();
        EXPECT_EQ(diagnostics.find("Variable $A$PEER in Connection PEER"), std::string::npos) << diagnostics;
        EXPECT_EQ(diagnostics.find("read of tag $A$PEER"), std::string::npos) << diagnostics;
        // "CreateCounter 12 "Last Error Name" 3", then "SetCounter 12 "text" 0".
        std::istringstream lines(diagnostics);
        std::set<std::string> errorCounters;
        for (std::string line; std::getline(lines, line);) {
            const size_t created = line.find("CreateCounter ");
            for (const char* name : {" \"Last Error Name\" ", " \"Last Error in Call\" "}) {
                const size_t at = line.find(name);
                if (created != std::string::npos && at != std::string::npos)
                    errorCounters.insert("SetCounter " + line.substr(created + 14, at - created - 14) + " ");
            }
            for (const std::string& counter : errorCounters) {
                const size_t set = line.find(counter);
                EXPECT_TRUE(set == std::string::npos || line.compare(set + counter.size(), 2, "\"\"") == 0) << line;
            }
        }
        EXPECT_FALSE(errorCounters.empty()) << diagnostics;
        EXPECT_LT(host_->WaitFor({"PEER.$A$PEER = (not converted)"}, 0ms), 0) << host_->Tail();
    }
    // Events lost in the server's queue of the Alarms notifier, as korvex's
    // warning, the host's diagnostics and pexol-host name them: as lost
    // alarms, not as a failed read of the alarm tag, whose error counters
    // still name it.
    void ExpectTheLossNamed(size_t traced) {
        EXPECT_TRUE(Eventually([&] {
            return KorvexTrace(traced).find(
                       "WARNING: CSubscription::OnEventNotification: the server's event queue of "
                       "'1 : Alarms' overflowed, events were lost") != std::string::npos;
        })) << KorvexTrace(traced);
        const std::string lost =
            "alarms of connection PEER were lost: the server's event queue overflowed or its messages never came "
            "(BadDataLost)";
        EXPECT_TRUE(Eventually([&] { return Diagnostics().find(lost) != std::string::npos; })) << Diagnostics();
        EXPECT_GE(host_->WaitFor({"alarm PEER: " + lost}, kTestPatience), 0) << host_->Tail();
        const std::string diagnostics = Diagnostics();
        EXPECT_EQ(diagnostics.find("read of tag $A$PEER (node"), std::string::npos) << diagnostics;
        EXPECT_NE(diagnostics.find("\"read of tag $A$PEER\""), std::string::npos) << diagnostics;
    }
    std::string ReadOnPeer(const std::string& node) { return pexol::test::ReadOnPeer(peer_.endpointUrl(), node); }
    // Writes the tank alarm's input and waits for the host's row that holds
    // every text of `row`, from line `from` on: its index, -1 when none came.
    long DriveTank(double value, const std::vector<std::string>& row, size_t from) {
        const std::string failed = pexol::test::DriveTankAlarm(peer_.endpointUrl(), value);
        EXPECT_EQ(failed, "");
        return failed.empty() ? host_->WaitFor(row, 60s, from) : -1;
    }
    // The EventId (base64) of a row's line.
    std::string EventOf(long line) {
        const std::string text = host_->Line(static_cast<size_t>(std::max(line, 0L)));
        const size_t at = text.find(" event=");
        return at == std::string::npos ? std::string() : text.substr(at + 7, text.find(' ', at + 7) - at - 7);
    }
    // An EventId as the peer prints the ByteString of a call: hexadecimal.
    static std::string HexOfEvent(const std::string& base64) {
        std::vector<uint8_t> bytes;
        Base64Decode(std::wstring(base64.begin(), base64.end()), bytes);
        std::string hex;
        for (uint8_t byte : bytes) {
            hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 15];
        }
        return hex;
    }
};

// What works before korvex has its alarm manager: the host's requests go the
// whole road in the host's own encoding, and korvex's answer to the first
// reads back through it.
TEST_F(AlarmRoad, TheHostAsksTheConnectionStateAndSubscribesWhenItIsUp) {
    StartHost(Subscriptions(false));
    ASSERT_GE(host_->WaitFor({"alarm PEER: sent ConnectionInfoReq request 1"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"alarm PEER: ConnectionInfoRsp request 1 result 0 state 1"}, 60s), 0)
        << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"alarm PEER: sent SubscribeReq request 2"}, kTestPatience), 0) << host_->Tail();
    ASSERT_GE(host_->WaitFor({"write $A$PEER: done (status 0x0000"}, 60s), 0) << host_->Tail();
    host_->Say("frobnicate");
    ASSERT_GE(host_->WaitFor({"alarm: unknown command \"frobnicate\""}, kTestPatience), 0) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    EXPECT_EQ(Errors().find("never completed"), std::string::npos) << Errors();
}

// A limit alarm of the peer through the whole road, its input driven step
// by step: it comes at High, escalates to HighHigh before anyone
// acknowledged it, is acknowledged from the host, shows in a refresh and
// goes. The escalation leaves the alarm active and unacknowledged with a
// new event, and only the newest event can be acknowledged: the host's row
// comes again with it, and the host's acknowledge succeeds. One of the High
// event shown before is refused by the peer, and the host's line and
// diagnostics say why.
TEST_F(AlarmRoad, ALimitAlarmComesIsAcknowledgedRefreshedAndGoes) {
    StartSubscribed();
    const std::string tank = " ns=1;s=Alarms.Tank filter=7 ";
    // The service has not seen the condition before (an inactive one is in
    // no image), so the row is converted by the condition's own state,
    // flags and all, and is no row of a refresh; Severity is process text 2.
    const long came = DriveTank(60,
                                {"alarm PEER: state came" + tank + "state=0x10001 flags=0x5 event=",
                                 " message=\"Condition is 60.000 and state is High\"", " text2=\"150\""},
                                host_->LineCount());
    ASSERT_GE(came, 0) << host_->Lines("alarm PEER: ") << Errors();
    const std::string high = EventOf(came);
    ASSERT_FALSE(high.empty()) << host_->Line(static_cast<size_t>(came));

    const long escalated = DriveTank(95,
                                     {"alarm PEER: came" + tank + "state=0x1 flags=0x0 event=",
                                      " message=\"Condition is 95.000 and state is HighHigh\""},
                                     static_cast<size_t>(came) + 1);
    ASSERT_GE(escalated, 0) << host_->Lines("alarm PEER: ");
    const std::string highHigh = EventOf(escalated);
    ASSERT_NE(highHigh, high);
    host_->Say("ack ns=1;s=Alarms.Tank");
    ASSERT_GE(host_->WaitFor({"alarm PEER: AckRsp ", " result 0"}, 60s, static_cast<size_t>(escalated)), 0)
        << host_->Lines("alarm PEER: ");
    // The peer's own event says acknowledged, and its condition is; a change
    // of a known condition carries its new state and no flags.
    ASSERT_GE(host_->WaitFor({"alarm PEER: acknowledged active" + tank + "state=0x3 flags=0x0",
                              " message=\"Condition is 95.000 and state is HighHigh\""},
                             60s, static_cast<size_t>(escalated)),
              0)
        << host_->Lines("alarm PEER: ");
    EXPECT_NE(ReadOnPeer("ns=1;s=Alarms.Tank-AckedState-Id").find("value true"), std::string::npos);
    EXPECT_EQ(Occurrences(peer_.output(),
                          "call ns=1;s=Alarms.Tank ns=1;s=Alarms.Tank-Acknowledge ByteString:" + HexOfEvent(highHigh)),
              1u)
        << peer_.output();

    // A refresh holds the acknowledged active condition.
    const size_t before = host_->LineCount();
    host_->Say("update");
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", " result 0 alarms "}, 60s, before), 0)
        << host_->Lines("alarm PEER: ");
    EXPECT_GE(host_->WaitFor({"alarm PEER: refresh acknowledged active" + tank + "state=0x10003 flags=0x1",
                              " message=\"Condition is 95.000 and state is HighHigh\""},
                             kTestPatience, before),
              0)
        << host_->Lines("alarm PEER: ");

    // The High event the screen showed first is no longer the alarm's: the
    // peer is called with it and refuses it, and the host says why and
    // what to do.
    const size_t stale = host_->LineCount();
    host_->Say("ack ns=1;s=Alarms.Tank " + high);
    const std::string reason =
        "BadEventIdUnknown (0x809a0000); the alarm changed since it was shown: acknowledge it again";
    EXPECT_GE(host_->WaitFor({"alarm PEER: AckRsp ", " result failed: " + reason}, 60s, stale), 0)
        << host_->Lines("alarm PEER: ");
    EXPECT_NE(Diagnostics().find("(alarm tag $A$PEER) failed: " + reason), std::string::npos) << Diagnostics();
    EXPECT_EQ(Occurrences(peer_.output(), "call ns=1;s=Alarms.Tank ns=1;s=Alarms.Tank-Acknowledge ByteString:"), 2u)
        << peer_.output();

    // Back to normal: the acknowledged row went.
    EXPECT_GE(DriveTank(0, {"alarm PEER: went" + tank + "state=0x2 ", " message=\"Back to normal\""}, stale), 0)
        << host_->Lines("alarm PEER: ");
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Events of a notifier without conditions are rows too, until the host
// unsubscribes them.
TEST_F(AlarmRoad, EventsThatAreNoConditionAreRowsAndUnsubscribeEndsThem) {
    StartSubscribed(true);
    // An event without a condition is converted by its own state, as a
    // refreshed row is, and is no row of a refresh.
    ASSERT_GE(host_->WaitFor({"alarm PEER: state event filter=8 state=0x10001 flags=0x11 ", " message=\"tick "}, 60s),
              0)
        << host_->Tail() << Errors();
    const std::string subscriptions = ReadOnPeer("ns=1;s=Peer.SubscriptionCount");

    host_->Say("unsubscribe");
    const long answered = host_->WaitFor({"alarm PEER: UnsubscribeRsp ", " result 0"}, 60s);
    ASSERT_GE(answered, 0) << host_->Tail();
    // The peer holds fewer subscriptions, and the ticks no longer come: the
    // peer raises one more, and once the host has subscribed again, the
    // rows since the unsubscription begin with a tick after that one.
    EXPECT_TRUE(Eventually([&] { return ReadOnPeer("ns=1;s=Peer.SubscriptionCount") != subscriptions; }))
        << subscriptions;
    const auto lastTick = [&] {
        const std::string read = ReadOnPeer("ns=1;s=Peer.EventCount");
        const size_t at = read.find(" value ");
        return at == std::string::npos ? 0L : std::stol(read.substr(at + 7));
    };
    const long unsubscribed = lastTick();
    ASSERT_GT(unsubscribed, 0L);
    ASSERT_TRUE(Eventually([&] { return lastTick() > unsubscribed; }));
    // A refresh without a subscription fails at once, and the host's
    // diagnostics say why.
    host_->Say("update");
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", " result failed"}, 60s, static_cast<size_t>(answered)), 0)
        << host_->Tail();
    const std::string notRefreshed =
        "alarms of connection PEER were not refreshed: the alarm subscription is gone: BadNoSubscription (0x80790000)";
    EXPECT_TRUE(Eventually([&] { return Diagnostics().find(notRefreshed) != std::string::npos; })) << Diagnostics();
    EXPECT_GE(host_->WaitFor({"alarm PEER: " + notRefreshed}, kTestPatience, static_cast<size_t>(answered)), 0)
        << host_->Tail();

    host_->Say("subscribe");
    ASSERT_GE(host_->WaitFor({"alarm PEER: ", "event filter=8 "}, 60s, static_cast<size_t>(answered) + 1), 0)
        << host_->Tail();
    // The lowest tick in a row since the unsubscription.
    const long newest = lastTick();
    long lowest = 0;
    for (long tick = 1; tick <= newest && lowest == 0; ++tick)
        if (host_->WaitFor({"alarm PEER: ", "event filter=8 ", " message=\"tick " + std::to_string(tick) + "\""}, 0ms,
                           static_cast<size_t>(answered) + 1) >= 0)
            lowest = tick;
    EXPECT_GT(lowest, unsubscribed + 1) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server whose where clauses keep back the start and end of a refresh
// unless they let them through, and one that brackets its refresh on the
// Server object alone while the host watches another notifier or the
// Server object itself: either way the host's refresh ends with the
// server's end, its image holding the active alarm, and not by its
// time-out.
TEST_F(AlarmRoad, TheRefreshEndsWithTheServersMarkersWhereverTheServerSendsThem) {
    const struct {
        const char* peerSwitch;
        bool onServerObject;
    } cases[] = {{"--filter-refresh-markers", false},
                 {"--server-only-refresh-markers", false},
                 {"--server-only-refresh-markers", true}};
    for (const auto& c : cases) {
        const std::string peerSwitch = std::string(c.peerSwitch) + (c.onServerObject ? " (Server object)" : "");
        SCOPED_TRACE(peerSwitch);
        peer_.stop();
        PeerProcess::Options options = PeerOptions();
        options.extra.push_back(c.peerSwitch);
        ASSERT_NO_THROW(peer_.start(options));
        ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), 60), "");
        const size_t traced = KorvexTraceSize();
        const size_t diagnosed = Diagnostics().size();
        std::string subscriptions = Subscriptions(false);
        if (c.onServerObject) {
            const std::string alarms = "notifier=ns=1;s=Alarms\nnamespace=1\n";
            subscriptions.replace(subscriptions.find(alarms), alarms.size(), "notifier=i=2253\nnamespace=0\n");
        }
        StartHost(subscriptions);
        ASSERT_GE(host_->WaitFor({"alarm PEER: SubscribeRsp ", "result 0 items 0"}, 120s), 0)
            << host_->Tail() << Errors();
        const auto subscribed = std::chrono::steady_clock::now();
        const long image = host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, 120s);
        ASSERT_GE(image, 0) << host_->Tail();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - subscribed);
        std::cout << "[ image    ] " << peerSwitch << ": UpdateRsp " << ms.count() << " ms after the SubscribeRsp\n";
        EXPECT_GE(host_->WaitFor({"alarm PEER: refresh came ns=1;s=Alarms.Tank filter=7 state=0x10001"}, kTestPatience,
                                 static_cast<size_t>(image)),
                  0)
            << host_->Tail();
        const std::string trace = KorvexTrace(traced);
        EXPECT_EQ(trace.find("did not end within"), std::string::npos);
        // A normal connect maps no node id that is none.
        const size_t unmapped = trace.find("MapNodeIdToServer: cannot map");
        EXPECT_EQ(unmapped, std::string::npos) << trace.substr(unmapped > 3000 ? unmapped - 3000 : 0, 3300);
        EXPECT_EQ(Diagnostics().find("BadTimeout", diagnosed), std::string::npos) << Diagnostics().substr(diagnosed);
        EXPECT_EQ(peer_.output().find("refresh marker filtered out"), std::string::npos) << peer_.output();
        EXPECT_EQ(host_->Stop(), 0) << Errors();
        host_.reset();
    }
}

// An alarm active when the server went down and inactive when it came back
// is no row of the host's: the refresh after the restart replaces the image.
TEST_F(AlarmRoad, APeerRestartLeavesNoRowOfAnAlarmThatWentMeanwhile) {
    peer_.stop();
    PeerProcess::Options options = PeerOptions();
    options.extra.push_back("--server-only-refresh-markers");
    ASSERT_NO_THROW(peer_.start(options));
    StartSubscribed();
    ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), 60), "");
    ASSERT_GE(host_->WaitFor({"alarm PEER: ", "came ns=1;s=Alarms.Tank filter=7 "}, 60s), 0) << host_->Tail();

    options.port = peer_.port();
    peer_.stop();
    const long down = host_->WaitFor({"alarm PEER: ConnectionStateEvt state 2"}, 120s);
    ASSERT_GE(down, 0) << host_->Tail() << Errors();
    ASSERT_NO_THROW(peer_.start(options));  // the tank's input starts at 0: no alarm
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, 120s, static_cast<size_t>(down)), 0)
        << host_->Tail();
    const size_t before = host_->LineCount();
    host_->Say("list");
    const long listed = host_->WaitFor({"alarm PEER: ", " row(s)"}, kTestPatience, before);
    ASSERT_GE(listed, 0) << host_->Tail();
    EXPECT_LT(host_->WaitFor({"ns=1;s=Alarms.Tank"}, 0s, static_cast<size_t>(listed)), 0) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server whose event queue overflowed tells so with an
// EventQueueOverflowEvent: korvex warns that events were lost and the
// host's diagnostics and pexol-host name the loss of the connection's
// alarms. A refresh the server refuses is named so too, with its status.
TEST_F(AlarmRoad, AServersEventQueueOverflowAndARefusedRefreshAreNamedInTheHostsDiagnostics) {
    StartSubscribed();

    // Each refused refresh says why, the second as the first. Refused
    // before the overflow: korvex's own refresh after the loss would take
    // a refusal meant for the host's.
    peer_.refuseRefresh(2);
    // The peer takes its command on a line of its own: the refresh must not
    // overtake it.
    ASSERT_TRUE(Eventually([&] {
        return peer_.output().find("refusing the next 2 ConditionRefresh calls") != std::string::npos;
    })) << peer_.output();
    const size_t before = host_->LineCount();
    const size_t diagnosed = Diagnostics().size();
    const std::string refused =
        "alarms of connection PEER were not refreshed: the server refused the refresh: BadInternalError (0x80020000)";
    size_t from = before;
    for (int refusal = 1; refusal <= 2; ++refusal) {
        SCOPED_TRACE(refusal);
        host_->Say("update");
        // The host prints the channel's word of the failure before the
        // telegram that bore it.
        const long told = host_->WaitFor({"alarm PEER: " + refused}, 60s, from);
        ASSERT_GE(told, 0) << host_->Lines("alarm PEER: ");
        const long answered =
            host_->WaitFor({"alarm PEER: UpdateRsp ", " result failed"}, kTestPatience, static_cast<size_t>(told));
        ASSERT_GE(answered, 0) << host_->Lines("alarm PEER: ");
        from = static_cast<size_t>(answered) + 1;
    }
    EXPECT_EQ(Occurrences(peer_.output(), "refused the refresh with BadInternalError"), 2u) << peer_.output();

    const size_t traced = KorvexTraceSize();
    peer_.overflow(1);
    ExpectTheLossNamed(traced);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    EXPECT_EQ(Occurrences(host_->Tail(host_->LineCount() - before), "alarm PEER: " + refused), 2u)
        << host_->Lines("alarm PEER: ");
    EXPECT_EQ(Occurrences(Diagnostics().substr(diagnosed), refused), 2u) << Diagnostics().substr(diagnosed);
}

// A server slow with its method calls: the acknowledges time out in korvex
// (30 s for a method call), several in the same instant, while the
// connection's values go on coming. The connection stays up, every
// acknowledge reached the server once and says that its outcome is unknown,
// and the row shows the alarm acknowledged once the server did it.
TEST_F(AlarmRoad, AcknowledgesAnsweredPastTheCallTimeOutLeaveTheConnectionUpAndTheirOutcomeOpen) {
    StartSubscribed();
    ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), 60), "");
    ASSERT_GE(host_->WaitFor({"alarm PEER: ", "came ns=1;s=Alarms.Tank filter=7 "}, 60s), 0) << host_->Tail();
    peer_.slowCalls(33000);
    ASSERT_TRUE(Eventually([&] {
        return peer_.output().find("answering method calls 33000 ms late") != std::string::npos;
    })) << peer_.output();
    const size_t before = host_->LineCount();
    const size_t diagnosed = Diagnostics().size();
    constexpr int kAcknowledges = 10;
    for (int i = 0; i < kAcknowledges; ++i)
        host_->Say("ack ns=1;s=Alarms.Tank");
    const std::string unknown =
        " result failed: BadTimeout (0x800a0000); its outcome is unknown: the server may have acknowledged it; the "
        "alarm list shows it when it did";
    long answered = static_cast<long>(before) - 1;
    for (int i = 0; i < kAcknowledges; ++i) {
        answered = host_->WaitFor({"alarm PEER: AckRsp ", unknown}, 300s, static_cast<size_t>(answered + 1));
        ASSERT_GE(answered, 0) << i << host_->Tail();
    }
    EXPECT_GE(host_->WaitFor({"alarm PEER: acknowledged active ns=1;s=Alarms.Tank filter=7 "}, 120s, before), 0)
        << host_->Tail();
    EXPECT_NE(ReadOnPeer("ns=1;s=Alarms.Tank-AckedState-Id").find("value true"), std::string::npos);
    EXPECT_EQ(Occurrences(peer_.output(), "call ns=1;s=Alarms.Tank ns=1;s=Alarms.Tank-Acknowledge ByteString:"),
              static_cast<size_t>(kAcknowledges))
        << peer_.output();
    EXPECT_LT(host_->WaitFor({"not established"}, 0s, before), 0) << host_->Tail();
    EXPECT_EQ(Diagnostics().find("not established", diagnosed), std::string::npos) << Diagnostics().substr(diagnosed);
    EXPECT_LT(host_->WaitFor({"alarm PEER: ConnectionStateEvt state 2"}, 0s, before), 0) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server with small event queues, as open62541 sends its overflow event:
// one field, the overflow type's NodeId, whatever was selected. korvex
// names the loss as for any overflow event, reads nothing of it as an
// alarm's fields, and the host gets no row of it.
class SmallQueueAlarmRoad : public AlarmRoad {
protected:
    PeerProcess::Options PeerOptions() const override {
        PeerProcess::Options options = AlarmRoad::PeerOptions();
        options.extra.insert(options.extra.end(), {"--event-queue", "10"});
        return options;
    }
};

TEST_F(SmallQueueAlarmRoad, AnOverflowEventOfOneFieldIsNamedAndMakesNoRow) {
    StartSubscribed();
    const size_t traced = KorvexTraceSize();
    const size_t before = host_->LineCount();
    peer_.burst(5000);
    ExpectTheLossNamed(traced);
    ASSERT_GE(host_->WaitFor({"alarm PEER: ", " ns=1;s=Alarms.Tank filter=7 "}, kTestPatience, before), 0)
        << host_->Tail();
    EXPECT_LT(host_->WaitFor({"alarm PEER: ", " time=0000-00-00T00:00:00.000Z"}, 0s, before), 0) << host_->Tail();
    EXPECT_LT(host_->WaitFor({"alarm PEER: ", " message=\"\""}, 0s, before), 0) << host_->Tail();
    const std::string trace = KorvexTrace(traced);
    EXPECT_EQ(trace.find("EXCEPTION"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("ERROR"), std::string::npos) << trace;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A restarted peer is subscribed again and its alarms come again.
TEST_F(AlarmRoad, APeerRestartIsSubscribedAgain) {
    StartSubscribed();
    const int port = peer_.port();
    peer_.stop();
    const long down = host_->WaitFor({"alarm PEER: ConnectionStateEvt state 2"}, 120s);
    ASSERT_GE(down, 0) << host_->Tail() << Errors();
    PeerProcess::Options options = PeerOptions();
    options.port = port;
    ASSERT_NO_THROW(peer_.start(options));
    ASSERT_GE(host_->WaitFor({"alarm PEER: ConnectionStateEvt state 1"}, 120s, static_cast<size_t>(down)), 0)
        << host_->Tail();
    ASSERT_GE(host_->WaitFor({"alarm PEER: SubscribeRsp ", "result 0 items 0"}, 60s, static_cast<size_t>(down)), 0)
        << host_->Tail();
    // The restarted peer's alarm is new to the service's new subscription.
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, 60s, static_cast<size_t>(down)), 0)
        << host_->Tail();
    EXPECT_GE(DriveTank(60, {"alarm PEER: state came ns=1;s=Alarms.Tank filter=7 "}, static_cast<size_t>(down)), 0)
        << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The password of a user-name connection reaches neither a trace nor the
// host's output while the alarm road runs.
TEST_F(AlarmRoad, AUserConnectionsPasswordStaysOutOfTracesAndOutput) {
    const std::string secret = "Alarm-Pw-0815";
    peer_.stop();
    PeerProcess::Options options = PeerOptions();
    options.user = "pexol";
    options.password = secret;
    ASSERT_NO_THROW(peer_.start(options));
    // As the connection sheet stores it: the password in the connection's
    // password item, whose name the connection text carries.
    const std::string text = peer_.endpointUrl() + ",1,1,1,pexol,OPCUA_PWD_7; <UA2>; 10000; 30000; 10000; 0";
    root_.Write("project/project.pexol", "[project]\nname=Road\n[connection]\nname=PEER\ntext=" + text +
                                             "\nnumber=7\n" + Subscriptions(false) +
                                             "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n"
                                             "[data]\nname=OPCUA_PWD_7\ncategory=8\nvalue=" +
                                             secret + "\n");
    StartHostOn(root_.File("project"));
    ASSERT_GE(host_->WaitFor({"alarm PEER: SubscribeRsp ", "result 0 items 0"}, 120s), 0) << host_->Tail() << Errors();
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, 60s), 0) << host_->Tail();
    ASSERT_GE(DriveTank(60, {"alarm PEER: ", "came ns=1;s=Alarms.Tank "}, 0), 0) << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
    ASSERT_TRUE(WaitForKorvexEnd(60s));
    EXPECT_EQ(host_->Tail(100000).find(secret), std::string::npos);
    std::u16string wide(secret.begin(), secret.end());
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "project.pexol")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(utf16), std::string::npos) << entry.path();
    }
}

// A message the server never sends (the peer passes over a sequence number)
// holds back the alarm subscription's later ones until korvex gives up on
// it: the host's diagnostics name the loss as for an overflow, and a refresh
// of korvex's own (request 0) brings the host's list to the peer's
// conditions.
TEST_F(AlarmRoad, AMessageGivenUpOnIsNamedInTheHostsDiagnosticsAndTheListRefreshed) {
    StartSubscribed(true);  // the Events notifier's ticks keep messages coming
    const size_t traced = KorvexTraceSize();
    const size_t before = host_->LineCount();
    peer_.skip(1);
    ASSERT_TRUE(Eventually([&] { return peer_.output().find("skipped 1 sequence numbers") != std::string::npos; }));
    ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), 60), "");
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp request 0 result 0 alarms "}, 120s, before), 0)
        << host_->Tail() << KorvexTrace(traced);
    EXPECT_NE(KorvexTrace(traced).find("never came, events were lost"), std::string::npos) << KorvexTrace(traced);
    EXPECT_TRUE(Eventually([&] {
        return Diagnostics().find(
                   "alarms of connection PEER were lost: the server's event queue overflowed or "
                   "its messages never came (BadDataLost)") != std::string::npos;
    })) << Diagnostics();
    // Active on the host exactly where active on the peer.
    EXPECT_TRUE(Eventually([&] { return pexol::test::AlarmListMatchesPeer(*host_, peer_.endpointUrl()); }))
        << host_->Tail();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// node-opcua's exclusive limit alarm going inactive before anyone
// acknowledged it keeps that activation in a branch and sends the
// condition itself inactive and acknowledged. The host's list shows the
// condition as the server holds it, live and after a refresh: inactive and
// acknowledged, nothing left to do with it.
TEST_F(AlarmRoad, AConditionThatKeepsItsActivationInABranchIsShownAsTheServerHoldsIt) {
    StartSubscribed();
    const std::vector<std::string> pressure = {"ns=1;s=Alarms.Pressure"};
    const auto matches = [&] { return pexol::test::AlarmListMatchesPeer(*host_, peer_.endpointUrl(), pressure, true); };
    const size_t before = host_->LineCount();
    ASSERT_EQ(pexol::test::DriveAlarm(peer_.endpointUrl(), "Alarms.PressureInput", 60), "");
    ASSERT_GE(host_->WaitFor({"alarm PEER: ", "came ns=1;s=Alarms.Pressure filter=7 "}, 60s, before), 0)
        << host_->Lines("alarm PEER: ") << Errors();
    EXPECT_TRUE(Eventually(matches)) << host_->Lines("alarm PEER: ");

    const size_t active = host_->LineCount();
    ASSERT_EQ(pexol::test::DriveAlarm(peer_.endpointUrl(), "Alarms.PressureInput", 0), "");
    ASSERT_GE(host_->WaitFor({"alarm PEER: ", " ns=1;s=Alarms.Pressure filter=7 "}, 60s, active), 0)
        << host_->Lines("alarm PEER: ");
    EXPECT_NE(ReadOnPeer("ns=1;s=Alarms.Pressure-AckedState-Id").find("value true"), std::string::npos)
        << "the peer acknowledged the condition as it went";
    EXPECT_TRUE(Eventually(matches)) << "live\n" << host_->Lines("alarm PEER: ");

    const size_t asked = host_->LineCount();
    host_->Say("update");
    ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, 60s, asked), 0)
        << host_->Lines("alarm PEER: ");
    EXPECT_TRUE(Eventually(matches)) << "after a refresh\n" << host_->Lines("alarm PEER: ");
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A Publish answer lost on its way (the peer drops one of each
// subscription while it keeps their messages) is no loss: korvex asks the server for the message again, and
// the alarm it carried reaches the host once, before the change after it;
// the host's diagnostics name no loss and korvex needs no refresh of its
// own.
TEST_F(AlarmRoad, AnAnswerLostOnTheWireIsAskedForAgainAndNoLoss) {
    StartSubscribed();
    const size_t traced = KorvexTraceSize();
    const size_t before = host_->LineCount();
    peer_.loseAnswers(1);
    ASSERT_TRUE(
        Eventually([&] { return peer_.output().find("losing the next 1 Publish answers") != std::string::npos; }));
    ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), 60), "");
    ASSERT_TRUE(Eventually([&] { return peer_.output().find("lost the answer with message") != std::string::npos; }))
        << peer_.output();
    // The next change's answer shows the gap; the server still lists it.
    ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), 0), "");
    ASSERT_GE(
        host_->WaitFor({"alarm PEER: state acknowledged inactive ns=1;s=Alarms.Tank filter=7 "}, kTestPatience, before),
        0)
        << host_->Tail() << KorvexTrace(traced);
    std::istringstream lines(host_->Tail(host_->LineCount() - before));
    std::vector<std::string> changes;
    std::set<std::string> events;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("alarm PEER: ", 0) != 0 || line.find(" ns=1;s=Alarms.Tank ") == std::string::npos)
            continue;
        // "state came": a change told by the alarm's own state.
        std::string change = line.substr(12);
        if (change.rfind("state ", 0) == 0)
            change = change.substr(6);
        changes.push_back(change.substr(0, change.find(' ')));
        const size_t event = line.find(" event=");
        EXPECT_TRUE(events.insert(line.substr(event, line.find(' ', event + 1) - event)).second) << line;
    }
    // Gone: the peer acknowledged the condition as it went, and the row
    // shows it so.
    EXPECT_EQ(changes, (std::vector<std::string>{"came", "acknowledged"})) << host_->Tail();
    EXPECT_LT(host_->WaitFor({"alarm PEER: UpdateRsp request 0 "}, 0s, before), 0) << host_->Tail();
    EXPECT_EQ(Diagnostics().find("(BadDataLost)"), std::string::npos) << Diagnostics();
    EXPECT_EQ(KorvexTrace(traced).find("never came"), std::string::npos) << KorvexTrace(traced);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A first import in a fresh installation: a platform root where the host
// never ran has no project manager registered, through which the browser
// reads a login's password; the import registers the one beside it.
TEST_F(Road, AFirstImportWithAUserWorksWhereTheHostNeverRan) {
    const std::string user = "operator";
    const std::string secret = "Amber-Gate-2207";
    ASSERT_NO_FATAL_FAILURE(RestartPeerWithUser(user, secret));
    InstallBrennic();
    root_.Write("fresh/project.pexol",
                "[project]\nname=Fresh\n[data]\nname=OPCUA_PWD_1\ncategory=8\nvalue=" + secret + "\n");
    const std::string text = peer_.endpointUrl() + ",1,1,1," + user + ",OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0";
    std::string output;
    ASSERT_EQ(Import(root_.File("fresh"), text, {"ns=1;s=Scalar"}, output), 0) << output;
    EXPECT_NE(output.find("tag Double: \"s=Scalar.Double\",\"11;-1\",0, host type 9, 64 bits, namespace 1\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("password"), std::string::npos) << output;
    EXPECT_EQ(output.find(secret), std::string::npos) << output;
    const host::Project imported = host::Project::Load(root_.File("fresh"));
    EXPECT_FALSE(imported.tags.empty());
    // Imported again, the registration found in place.
    ASSERT_EQ(Import(root_.File("fresh"), text, {"ns=1;s=Scalar"}, output), 0) << output;
    EXPECT_NE(output.find("tag Double: in the project already, kept as it is\n"), std::string::npos) << output;
}

// Names a server may give that a line of text cannot hold: the listing
// carries them whole, the project takes the tab, and what it cannot store
// is left out alone, named by its node id with the reason.
TEST_F(Road, AnImportCarriesServerNamesWholeAndLeavesOutOnlyWhatTheProjectCannotStore) {
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    struct Case {
        const char* node;
        const char* tag;  // the tag made; null: left out
        const char* said;
    };
    const Case cases[] = {
        {"Names.LineBreak", nullptr,
         "left out ns=1;s=Names.LineBreak: its name \"Line\\nBreak\" holds a line break, which a host project cannot "
         "store\n"},
        {"Names.CarriageReturn", nullptr,
         "left out ns=1;s=Names.CarriageReturn: its name \"Carriage\\rReturn\" holds a carriage return, which a host "
         "project cannot store\n"},
        {"Names.Nul", nullptr,
         "left out ns=1;s=Names.Nul: its name \"Nul\\0Name\" holds a NUL character, which a host project cannot "
         "store\n"},
        {"Names.Tab", "Tab\tName", "tag Tab\tName: \"s=Names.Tab\",\"6;-1\",0, host type 6, 32 bits, namespace 1\n"},
        {"Names.Plain", "Plain", "tag Plain: \"s=Names.Plain\",\"6;-1\",0, host type 6, 32 bits, namespace 1\n"},
        // An empty display name: the browse name names the tag.
        {"Names.NoDisplayName", "Unlabelled",
         "tag Unlabelled: \"s=Names.NoDisplayName\",\"6;-1\",0, host type 6, 32 bits, namespace 1\n"},
    };
    std::string output;
    ASSERT_EQ(Import(root_.File("names"), ConnectionText(), {"ns=1;s=Names"}, output), 0) << output;
    const host::Project project = host::Project::Load(root_.File("names"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_NE(output.find(c.said), std::string::npos) << c.said << "\n" << output;
        const std::string address = std::string("\"s=") + c.node + "\",\"6;-1\",0";
        const auto tag = std::find_if(project.tags.begin(), project.tags.end(),
                                      [&](const host::ProjectTag& t) { return t.address == address; });
        if (!c.tag) {
            EXPECT_EQ(tag, project.tags.end());
            continue;
        }
        ASSERT_NE(tag, project.tags.end()) << output;
        EXPECT_EQ(tag->name, c.tag);
    }
    EXPECT_EQ(project.tags.size(), 3u) << output;
    EXPECT_EQ(output.find("lacks its"), std::string::npos) << output;
    EXPECT_EQ(output.find("without id or name"), std::string::npos) << output;
}

// The import takes no tag whose node id the channel's tag address cannot
// hold: such a tag is left out alone, with its node id and why, and a tag
// of the longest id is imported whole, whether its units are letters or
// emoji (two each). A folder asked again comes from the browser's cache
// and says the same; a folder of such tags only is no empty one.
TEST_F(Road, AnImportLeavesOutOnlyTheTagsWhoseNodeIdIsLongerThanATagAddressHolds) {
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    std::string emoji127;
    for (int i = 0; i < 127; ++i)
        emoji127 += "\xF0\x9F\x98\x80";
    struct Case {
        std::string identifier;
        const char* tag;  // the tag made; null: left out
    };
    const Case cases[] = {
        {std::string(254, 'A'), "Letters254"},
        {std::string(255, 'B'), nullptr},
        {emoji127, "Emoji127"},
        {emoji127 + "\xF0\x9F\x98\x80", nullptr},
    };
    std::string output;
    ASSERT_EQ(Import(root_.File("long"), ConnectionText(), {"ns=1;s=LongIds", "ns=1;s=LongIds"}, output), 0) << output;
    const host::Project project = host::Project::Load(root_.File("long"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag ? c.tag : c.identifier.substr(0, 8));
        const std::string address = "\"s=" + c.identifier + "\",\"6;-1\",0";
        const auto tag = std::find_if(project.tags.begin(), project.tags.end(),
                                      [&](const host::ProjectTag& t) { return t.address == address; });
        const std::string leftOut = "left out ns=1;s=" + c.identifier +
                                    ": the node id's identifier is longer than 254 UTF-16 units (a character beyond "
                                    "the Basic Multilingual Plane, such as an emoji, counts 2), more than a tag "
                                    "address holds\n";
        const size_t first = output.find(leftOut);
        if (!c.tag) {
            EXPECT_EQ(tag, project.tags.end());
            ASSERT_NE(first, std::string::npos) << output;
            EXPECT_NE(output.find(leftOut, first + 1), std::string::npos) << "said once of two asks\n" << output;
            continue;
        }
        EXPECT_EQ(first, std::string::npos) << output;
        ASSERT_NE(tag, project.tags.end()) << output;
        EXPECT_EQ(tag->name, c.tag);
        EXPECT_NE(output.find(std::string("tag ") + c.tag + ": " + address + ", host type 6, 32 bits, namespace 1\n"),
                  std::string::npos)
            << output;
    }
    EXPECT_EQ(project.tags.size(), 2u) << output;

    // A folder whose tags are all left out gave what the host cannot hold:
    // the other folders' tags are imported.
    ASSERT_EQ(Import(root_.File("tooLong"), ConnectionText(), {"ns=1;s=LongIds.TooLong", "ns=1;s=Names"}, output), 0)
        << output;
    EXPECT_NE(output.find("no tag to import from ns=1;s=LongIds.TooLong: the tags of the other folders are imported\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("left out ns=1;s=" + std::string(255, 'B') + ": the node id's identifier is longer"),
              std::string::npos)
        << output;
    // The Names folder's three: Tab, Plain and Unlabelled.
    EXPECT_EQ(host::Project::Load(root_.File("tooLong")).tags.size(), 3u) << output;
}

// A new project takes each server's namespace URI as the server spells it.
TEST_F(Road, ImportedNamespaceUrisAreStoredAsTheServersSpellThem) {
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    PeerProcess beta;
    PeerProcess::Options options;
    options.appName = "PeerBeta";
    ASSERT_NO_THROW(beta.start(options));
    struct Case {
        const PeerProcess* peer;
        const char* connection;
        const char* uri;
    };
    const Case cases[] = {{&peer_, "PEER", "urn:PexolTestPeer"}, {&beta, "BETA", "urn:PeerBeta"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string output;
        ASSERT_EQ(Import(root_.File("uris"), c.peer->endpointUrl() + ",1,1,0; <UA2>; 10000; 30000; 10000; 0",
                         {"ns=1;s=Plant.Boiler 1"}, output, c.connection),
                  0)
            << output;
        const host::Project project = host::Project::Load(root_.File("uris"));
        const auto tag = std::find_if(project.tags.begin(), project.tags.end(),
                                      [&](const host::ProjectTag& t) { return t.connection == c.connection; });
        ASSERT_NE(tag, project.tags.end()) << output;
        ASSERT_EQ(project.namespaces.count(tag->ns), 1u);
        EXPECT_EQ(project.namespaces.at(tag->ns), c.uri);
        EXPECT_NE(output.find(std::string("namespace ") + std::to_string(tag->ns) + ": " + c.uri + "\n"),
                  std::string::npos)
            << output;
    }
    EXPECT_EQ(host::Project::Load(root_.File("uris")).namespaces,
              (std::map<uint32_t, std::string>{{1, "urn:PexolTestPeer"}, {2, "urn:PeerBeta"}}));
}

// A folder the browser cannot read says what happened, with the status
// that came: a folder id that is no node id says which part, a server that
// went away mid-browse that the connection was lost and how.
TEST_F(Road, AnImportThatCannotReadAFolderSaysWhatHappened) {
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    const std::string kept = "[project]\nname=Kept\n";
    root_.Write("imported/project.pexol", kept);
    const std::string cannot = "pexol-import: cannot read the tags of ";
    const std::string browsed = "The OPC UA server cannot be browsed. ";
    struct Case {
        const char* folder;
        std::string said;
    };
    const Case cases[] = {
        {"i=abc", cannot + "i=abc: " + browsed +
                      "(i=abc). The node identifier is not valid. The value after i= (abc) is not a number from 0 to "
                      "4294967295. (0x80330000)\n"},
        {"ns=70000;i=1", cannot + "ns=70000;i=1: " + browsed +
                             "(ns=70000;i=1). The node identifier is not valid. Its namespace index 70000 is above "
                             "65535. (0x80330000)\n"},
        {"Dynamic", cannot + "Dynamic: " + browsed +
                        "(Dynamic). The node identifier is not valid. It does not begin with i=, s=, g= or b=, nor "
                        "with ns=<index>; before one of them. (0x80330000)\n"},
        {"ns=1;g=1234", cannot + "ns=1;g=1234: " + browsed +
                            "(ns=1;g=1234). The node identifier is not valid. The value after g= (1234) is not a GUID "
                            "of 8-4-4-4-12 hexadecimal digits. (0x80330000)\n"},
        {"s=", cannot + "s=: " + browsed +
                   "(s=). The node identifier is not valid. The identifier after s= is empty. "
                   "(0x80330000)\n"},
        {"ns=1;b=",
         cannot + "ns=1;b=: " + browsed +
             "(ns=1;b=). The node identifier is not valid. The identifier after b= is empty. (0x80330000)\n"},
        {"b=!!!",
         cannot + "b=!!!: " + browsed +
             "(b=!!!). The node identifier is not valid. The value after b= (!!!) is not base64. (0x80330000)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string output;
        EXPECT_EQ(Import(root_.File("imported"), ConnectionText(), {"ns=1;s=Scalar", c.folder}, output), 2) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << c.said << "\n" << output;
        EXPECT_EQ(output.find("does the node exist"), std::string::npos) << output;
        EXPECT_EQ(root_.Read("imported/project.pexol"), kept);
    }

    // The server goes away as the folder is browsed.
    peer_.stop();
    PeerProcess::Options dying;
    dying.extra = {"--die-on-browse", "ns=1;s=Dynamic"};
    ASSERT_NO_THROW(peer_.start(dying));
    std::string output;
    EXPECT_EQ(Import(root_.File("imported"), ConnectionText(), {"ns=1;s=Dynamic"}, output), 2) << output;
    const std::string lost = cannot + "ns=1;s=Dynamic: " + browsed +
                             "(ns=1;s=Dynamic). The connection to the server was lost. The server closed the "
                             "connection before it answered. (0x80";
    EXPECT_NE(output.find(lost), std::string::npos) << lost << "\n" << output;
    EXPECT_EQ(output.find("does the node exist"), std::string::npos) << output;
    EXPECT_EQ(root_.Read("imported/project.pexol"), kept);
}

// Of several folders, one that holds only what the host cannot hold (here
// objects) is named, and the tags the others gave are imported; a folder
// of nothing at all (most likely a mistyped id) still stops the import.
TEST_F(Road, AFolderOfObjectsOnlyIsNamedAndTheOtherFoldersAreImported) {
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    struct Case {
        std::vector<std::string> folders;
        int exit;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {{"ns=1;s=Plant", "ns=1;s=Scalar"},
         0,
         {"left out ns=1;s=Plant.Boiler 1: an object, not a variable",
          "no tag to import from ns=1;s=Plant: the tags of the other folders are imported\n",
          "tag Double: \"s=Scalar.Double\",\"11;-1\",0, host type 9, 64 bits, namespace 1\n", "project written: "}},
        {{"ns=1;s=Scalar", "ns=1;s=Plant", "ns=1;s=NoSuchNode"},
         3,
         {"pexol-import: no tag to import from ns=1;s=NoSuchNode (no such node, or nothing below it); the project is "
          "not written\n"}},
        {{"ns=1;s=Plant"}, 3, {"pexol-import: no tag to import from ns=1;s=Plant; the project is not written\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders.front() + " ... " + c.folders.back());
        fs::remove_all(root_.File("folders"));
        std::string output;
        EXPECT_EQ(Import(root_.File("folders"), ConnectionText(), c.folders, output), c.exit) << output;
        for (const std::string& part : c.said)
            EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
        EXPECT_EQ(fs::exists(fs::path(root_.File("folders")) / host::Project::kFileName), c.exit == 0);
    }
}

// The import reads the password of the project it imports into, not of the
// one the host has open; a password item the project lacks is named before
// the server is asked, and nothing is written. What is left out says what
// it is: a folder is a folder, a structure names its own data type.
TEST_F(Road, AnImportWithAUserReadsThePasswordOfItsOwnProject) {
    const std::string user = "operator";
    const std::string secret = "Green-Valve-4711";
    ASSERT_NO_FATAL_FAILURE(RestartPeerWithUser(user, secret));
    InstallBrennic();
    // The host has another project open, with another password under the
    // same item.
    root_.Write("other/project.pexol",
                "[project]\nname=Other\n[data]\nname=OPCUA_PWD_5\ncategory=8\nvalue=Not-This-One\n");
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    ASSERT_TRUE(host::SetOpenProjectFolder(root_.File("other")));
    const std::string before = "[project]\nname=Target\n[data]\nname=OPCUA_PWD_5\ncategory=8\nvalue=" + secret + "\n";
    root_.Write("target/project.pexol", before);
    auto text = [&](const std::string& item) {
        return peer_.endpointUrl() + ",1,1,1," + user + "," + item + "; <UA2>; 10000; 30000; 10000; 0";
    };

    std::string output;
    EXPECT_EQ(Import(root_.File("target"), text("OPCUA_PWD_9"), {"ns=1;s=Scalar"}, output), 2) << output;
    EXPECT_NE(
        output.find("pexol-import: the project in " + root_.File("target") + " holds no password item OPCUA_PWD_9\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(root_.Read("target/project.pexol"), before);

    ASSERT_EQ(Import(root_.File("target"), text("OPCUA_PWD_5"), {"i=85", "ns=1;s=Scalar"}, output), 0) << output;
    for (const char* line : {
             "left out i=31915: a folder, not a variable: import its node id for its variables\n",
             "left out ns=1;s=Scalar: a folder, not a variable: import its node id for its variables\n",
             "left out i=2253: an object, not a variable: import its node id for its variables\n",
             "left out ns=1;s=Scalar.ExtensionObject: data type i=884 (Range) has no host data type\n",
             "tag Double: \"s=Scalar.Double\",\"11;-1\",0, host type 9, 64 bits, namespace 1\n",
         })
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    EXPECT_EQ(output.find("lacks its"), std::string::npos) << output;
    EXPECT_EQ(output.find(secret), std::string::npos) << output;
    const host::Project imported = host::Project::Load(root_.File("target"));
    // The connection's own number is the first free one; its text names
    // the item it logs on with.
    ASSERT_EQ(imported.connections.size(), 1u);
    EXPECT_EQ(imported.connections[0].number, 1u);
    EXPECT_FALSE(imported.tags.empty());
    // The host keeps the project it had open.
    EXPECT_EQ(host::OpenProjectFolder(), root_.File("other"));
}

// A log-on that fails inside the browser says why where the engineering
// user looks, with the exit status of a failed connection and never the
// password: a password the server refuses (with its status), one stored in
// a form the browser cannot read, one the browser does not send since it
// would travel in clear.
TEST_F(Road, AnImportWhoseLogOnFailsSaysWhy) {
    const std::string user = "operator";
    const std::string secret = "Right-Pw-31";
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    const std::string text = ",1,1,1," + user + ",OPCUA_PWD_3; <UA2>; 10000; 30000; 10000; 0";
    auto project = [](const std::string& password, const std::string& more) {
        return "[project]\nname=Kept\n[data]\nname=OPCUA_PWD_3\ncategory=8\nvalue=" + password + "\n" + more;
    };
    struct Case {
        const char* name;
        bool clearPasswords;  // the peer's user-name token takes the password in clear
        std::string project;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"refused by the server",
         false,
         project("Wrong-Pw-13", ""),
         {"pexol-import: user refused: ", "The user has no access.", "(0x801F0000)\n"}},
        {"stored in a form that cannot be read",
         false,
         project(secret, "[data]\nname=Mox.Generated\ncategory=5\nvalue=1\n"),
         {"pexol-import: the reader cannot load the connection: The connection to the OPC UA server failed. ",
          "Cause: the connection's enciphered password cannot be deciphered with the project's key QuorvPlus_Key "
          "(0x80004005)\n"}},
        {"not sent in clear",
         true,
         project(secret, ""),
         {"Cause: the password is not sent, it would travel in clear: neither the security policy ",
          " nor the server's user token policy encrypts it; choose a secured policy and mode (0x80E60000)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.stop();
        PeerProcess::Options options;
        options.user = user;
        options.password = secret;
        if (c.clearPasswords)
            options.extra = {"--clear-passwords"};
        ASSERT_NO_THROW(peer_.start(options));
        root_.Write("kept/project.pexol", c.project);
        std::string output;
        EXPECT_EQ(Import(root_.File("kept"), peer_.endpointUrl() + text, {"i=85"}, output), 2) << output;
        for (const std::string& part : c.said)
            EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
        EXPECT_EQ(output.find(secret), std::string::npos) << output;
        EXPECT_EQ(root_.Read("kept/project.pexol"), c.project);
    }
}

// A server whose trust list lacks the browser's certificate refuses its
// secure channel: pexol-import names the file of the certificate the
// browser presented, the one the user hands to the server to trust.
TEST_F(Road, AnImportRefusedByTheServersTrustListNamesTheBrowsersCertificateFile) {
    peer_.stop();
    PeerProcess::Options options;
    options.extra = {"--no-auto-accept"};
    options.pki = root_.File("peer-pki");
    ASSERT_NO_THROW(peer_.start(options));
    InstallBrennic();
    ASSERT_EQ(host::InstallHost(fs::path(PEXOL_HOST_PROGRAM).parent_path().string()), "");
    const std::string text = peer_.endpointUrl() + ",3,8,0; <UA2>; 10000; 30000; 10000; 0";
    // The browser trusts the peer once the user moves its rejected copy.
    std::string output;
    EXPECT_EQ(Import(root_.File("imported"), text, {"i=85"}, output), 2) << output;
    ASSERT_NE(output.find("certificate not trusted"), std::string::npos) << output;
    const fs::path pki = fs::path(root_.path()) / "bin" / "pki";
    TrustRejectedCertificates();

    EXPECT_EQ(Import(root_.File("imported"), text, {"i=85"}, output), 2) << output;
    const std::string said =
        "failed. The server refused the secure channel. The security checks failed. Cause: the server "
        "refused the connection, BadSecurityChecksFailed (0x80130000)";
    const size_t at = output.find(said);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string must = ": the server must trust brennic's certificate ";
    const size_t file = output.find(must, at);
    ASSERT_NE(file, std::string::npos) << output;
    const size_t close = output.find(" (0x80130000)\n", file);
    ASSERT_NE(close, std::string::npos) << output;
    const std::string named = output.substr(file + must.size(), close - file - must.size());
    std::printf("%s", output.c_str());
    EXPECT_EQ(fs::path(named).parent_path(), pki / "own" / "certs") << output;
    // The very certificate the peer refused.
    std::vector<std::string> refused;
    for (const auto& entry : fs::recursive_directory_iterator(root_.File("peer-pki") + "/rejected"))
        if (entry.is_regular_file())
            refused.push_back(entry.path().string());
    ASSERT_EQ(refused.size(), 1u) << output;
    EXPECT_EQ(CertificateDer(refused[0]), CertificateDer(named)) << refused[0] << "\n" << named;
    EXPECT_FALSE(fs::exists(root_.File("imported/project.pexol")));
}

}  // namespace
