// Hostile clients against our endpoint: more connections than it takes,
// clients that start messages and never end them, channels that go silent
// or trickle bytes, and, in a child process with lowered limits, running
// out of threads and descriptors. Each time the bound holds and the
// endpoint goes on serving a well-behaved client.

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "TransportSupport.h"
#include "platform/uastack/internal/MessageCodec.h"
#include "tests/support/Eventually.h"

namespace pexol::test::uastack {
namespace {

namespace tcp = pexol::uastack::tcp;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunkSize = 8192;
constexpr uint32_t kMaxMessage = 32768;
// Hang guard of every wait below; none of them is expected to come close.
constexpr auto kGuard = std::chrono::seconds(20);

OpcUa_ProxyStubConfiguration Settings(const std::function<void(OpcUa_ProxyStubConfiguration&)>& change = {}) {
    OpcUa_ProxyStubConfiguration config = SmallLimits(kChunkSize, kMaxMessage);
    if (change)
        change(config);
    return config;
}

// A well-behaved client: a channel of our own stack and one TestStack call.
// While the endpoint refuses it for want of resources it tries again (the
// endpoint frees them as other connections end).
OpcUa_StatusCode ServedEcho(const std::string& url, int32_t iteration) {
    OpcUa_StatusCode status = OpcUa_BadTcpNotEnoughResources;
    Eventually([&] {
        Channel channel;
        status = channel.Connect(url, 10000);
        if (status == OpcUa_Good) {
            TestCall call(iteration);
            Answer answer = Invoke(channel.handle(), TestStackRequest_Record, call.request);
            if (answer.status != OpcUa_Good)
                status = answer.status;
            else if (answer.type != &TestStackResponse_Record.Type)
                status = OpcUa_BadUnexpectedError;
            else if (answer.As<TestStackResponse>()->Output.Value.Int32 != iteration)
                status = OpcUa_BadUnexpectedError;
        }
        return status != OpcUa_BadTcpNotEnoughResources;
    });
    return status;
}

size_t Entries(const char* folder) {
    size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

TEST(EndpointLimitsTest, AFinishedConnectionGivesBackItsThreadAndDescriptorAtOnce) {
    const OpcUa_ProxyStubConfiguration config = Settings();
    StackGuard stack(&config);
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(0), OpcUa_Good);
    const size_t descriptors = Entries("/proc/self/fd");
    const size_t threads = Entries("/proc/self/task");
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<RawClient>(endpoint.port(), kChunkSize));
            clients.back()->Hello();
        }
        clients.back()->Open();
        EXPECT_GE(Entries("/proc/self/fd"), descriptors + 6);
        EXPECT_GE(Entries("/proc/self/task"), threads + 3);
    }
    // Nobody connects meanwhile: the endpoint frees them as they end.
    EXPECT_TRUE(Eventually([&] {
        return Entries("/proc/self/fd") <= descriptors && Entries("/proc/self/task") <= threads;
    })) << Entries("/proc/self/fd")
        << " descriptors, " << Entries("/proc/self/task") << " threads";
    EXPECT_EQ(ServedEcho(endpoint.url(), 7), OpcUa_Good);
}

TEST(EndpointLimitsTest, ConnectionsBeyondTheCapAreRefusedWithNotEnoughResources) {
    const OpcUa_ProxyStubConfiguration config =
        Settings([](OpcUa_ProxyStubConfiguration& c) { c.uTcpListener_MaxConnections = 3; });
    StackGuard stack(&config);
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(0), OpcUa_Good);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(endpoint.port(), kChunkSize));
        held.back()->Hello();
    }
    for (int i = 0; i < 2; ++i) {
        RawClient extra(endpoint.port(), kChunkSize);
        tcp::MessageType answer = tcp::MessageType::Acknowledge;
        ASSERT_TRUE(extra.SayHello(answer));
        EXPECT_EQ(answer, tcp::MessageType::Error);
        EXPECT_EQ(extra.errorCode(), OpcUa_BadTcpNotEnoughResources);
        EXPECT_TRUE(extra.WaitClosed());
    }
    {
        Channel channel;
        EXPECT_EQ(channel.Connect(endpoint.url(), 5000), OpcUa_BadTcpNotEnoughResources);
    }
    // One leaves: its place is free again once its thread has ended.
    held.pop_back();
    EXPECT_EQ(ServedEcho(endpoint.url(), 11), OpcUa_Good);
}

TEST(EndpointLimitsTest, UnfinishedMessagesOfAllConnectionsStayWithinTheEndpointsBudget) {
    constexpr uint32_t kBudget = 64000;
    const OpcUa_ProxyStubConfiguration config =
        Settings([](OpcUa_ProxyStubConfiguration& c) { c.uTcpListener_MaxBufferedBytes = kBudget; });
    StackGuard stack(&config);
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(0), OpcUa_Good);
    // Starts messages (each within the maximum message size and all within
    // what one connection may hold) and never ends them. The small
    // unreadable request that follows is answered (with a fault) only once
    // the endpoint has taken every chunk before it.
    uint32_t requestId = 10;
    auto hog = [&](RawClient& client, int messages, int chunks) {
        for (int m = 0; m < messages; ++m, ++requestId) {
            for (int i = 0; i < chunks; ++i)
                client.Send(client.Chunk(tcp::kIntermediate, 7000, client.NextSequence(), requestId));
        }
        client.Send(client.Chunk(tcp::kFinal, 10, client.NextSequence(), 3));
        tcp::MessageType answer = tcp::MessageType::Error;
        return client.Receive(answer) && answer == tcp::MessageType::Message;
    };
    RawClient first(endpoint.port(), kChunkSize);
    first.Hello();
    first.Open();
    ASSERT_TRUE(hog(first, 2, 3));  // 42000 held

    RawClient second(endpoint.port(), kChunkSize);
    second.Hello();
    second.Open();
    ASSERT_TRUE(hog(second, 1, 3));  // 63000 held in all
    // 70000 would pass the budget, though this connection alone holds less
    // than one maximum message.
    second.Send(second.Chunk(tcp::kIntermediate, 7000, second.NextSequence(), 99));
    EXPECT_EQ(second.ErrorCode(), OpcUa_BadTcpNotEnoughResources);

    // The refused connection's bytes came back with its refusal.
    EXPECT_EQ(ServedEcho(endpoint.url(), 12), OpcUa_Good);
    RawClient third(endpoint.port(), kChunkSize);
    third.Hello();
    third.Open();
    EXPECT_TRUE(hog(third, 1, 3));
}

TEST(EndpointLimitsTest, SilentOrTricklingOpenChannelsAreClosedAtTheIdleTime) {
    const OpcUa_ProxyStubConfiguration config =
        Settings([](OpcUa_ProxyStubConfiguration& c) { c.uTcpListener_IdleTimeout = 1000; });
    StackGuard stack(&config);
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(0), OpcUa_Good);
    struct Case {
        const char* name;
        bool trickle;  // sends one byte of a chunk now and then, never the whole
    } cases[] = {{"silent", false}, {"trickling", true}};
    int closed = 0;
    for (const Case& c : cases) {
        RawClient client(endpoint.port(), kChunkSize);
        client.Hello();
        client.Open();
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            if (!c.trickle)
                return;
            const pexol::uastack::Bytes chunk = client.Chunk(tcp::kFinal, 4000, client.NextSequence());
            for (size_t i = 0; i < chunk.size() && !done; ++i) {
                client.Send(pexol::uastack::Bytes{chunk[i]});
                // paced: a client that sends a byte now and then, slower than the endpoint's patience
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        EXPECT_EQ(client.ErrorCode(), OpcUa_BadTimeout) << c.name;
        done = true;
        trickler.join();
        ++closed;
        EXPECT_TRUE(Eventually([&] { return endpoint.closed() == closed; })) << c.name;
    }
    EXPECT_EQ(ServedEcho(endpoint.url(), 13), OpcUa_Good);
}

// Answers calls of a negative iteration with a megabyte, a few of which
// fill whatever the sockets between the two sides buffer; others are echoed.
void AnswerWithAMegabyte(OpcUa_Endpoint endpoint, OpcUa_Handle context, TestStackRequest* request) {
    const int32_t iteration = request->Iteration;
    Delete(&TestStackRequest_Record.Type, request);
    if (iteration >= 0) {
        TestEndpoint::Echo(endpoint, &context, iteration);
        return;
    }
    constexpr OpcUa_Int32 kMegabyte = 1 << 20;
    auto* response = New<TestStackResponse>(TestStackResponse_Record);
    response->Output.Datatype = OpcUaId_ByteString;
    response->Output.Value.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(kMegabyte));
    response->Output.Value.ByteString.Length = kMegabyte;
    std::memset(response->Output.Value.ByteString.Data, 0x5A, kMegabyte);
    // The client that does not read makes this fail once it is closed.
    OpcUa_Endpoint_EndSendResponse(endpoint, &context, OpcUa_Good, response, &TestStackResponse_Record.Type);
    Delete(&TestStackResponse_Record.Type, response);
}

TEST(EndpointLimitsTest, AClientThatTakesNoResponsesIsClosedAtTheSendTimeWhileOthersAreServed) {
    constexpr uint32_t kSendTimeoutMs = 500;
    const OpcUa_ProxyStubConfiguration config =
        Settings([](OpcUa_ProxyStubConfiguration& c) { c.uTcpListener_SendTimeout = kSendTimeoutMs; });
    StackGuard stack(&config);
    TestEndpoint endpoint(&AnswerWithAMegabyte);
    ASSERT_EQ(endpoint.Open(0), OpcUa_Good);
    RawClient hoarder(endpoint.port(), kChunkSize);
    hoarder.Hello();
    hoarder.Open();
    const auto start = Clock::now();
    for (int32_t i = 1; i <= 24; ++i) {
        TestCall call(-i);
        pexol::uastack::Bytes body;
        ASSERT_EQ(pexol::uastack::EncodeMessage(call.request, &TestStackRequest_Record.Type, body), OpcUa_Good);
        hoarder.SendRequest(body, 100 + static_cast<uint32_t>(i));
    }
    // Its connection's thread is stuck in a send meanwhile; others have
    // threads of their own.
    EXPECT_EQ(ServedEcho(endpoint.url(), 14), OpcUa_Good);
    auto timedOut = [&] {
        const auto statuses = endpoint.closedWith();
        return std::count(statuses.begin(), statuses.end(), OpcUa_BadTimeout);
    };
    ASSERT_TRUE(Eventually([&] { return timedOut() > 0; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kSendTimeoutMs));
    EXPECT_EQ(timedOut(), 1);
    // Whatever went out before is there to read, and then the end.
    EXPECT_TRUE(hoarder.WaitClosed());
    EXPECT_EQ(ServedEcho(endpoint.url(), 15), OpcUa_Good);
}

// --- limits of the process, in a child ------------------------------------

int g_toParent = -1;

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

OpcUa_Void TraceToParent(const OpcUa_CharA* line) {
    std::string text = line;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    WriteAll(g_toParent, text);
}

// Makes the process's thread count its own: RLIMIT_NPROC counts the threads
// of every process of a user, so the child becomes a user of its own (root
// switches to an unused uid; others enter a user namespace, where the count
// starts afresh). Only while single-threaded.
bool BecomeOwnUser(std::string& why) {
    if (geteuid() == 0) {
        const uid_t id = 0x7FFF0000u + static_cast<uid_t>(getpid() & 0xFFFF);
        if (setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0)
            return true;
        why = std::string("cannot switch to an unused user: ") + std::strerror(errno);
        return false;
    }
    if (unshare(CLONE_NEWUSER) == 0)
        return true;
    why = std::string("no user namespace: ") + std::strerror(errno);
    return false;
}

enum class Limit { Threads, Descriptors };

// Lowers the limit to what the process uses now plus headroom.
bool LowerLimit(Limit limit, rlim_t headroom, std::string& why) {
    const int resource = limit == Limit::Threads ? RLIMIT_NPROC : RLIMIT_NOFILE;
    rlim_t bound = 0;
    if (limit == Limit::Threads) {
        bound = Entries("/proc/self/task") + headroom;
    } else {
        // New descriptors take the lowest free numbers below the limit: it
        // goes where headroom numbers are still free beneath it.
        std::set<rlim_t> open;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.')
                    open.insert(std::strtoul(entry->d_name, nullptr, 10));
            }
            closedir(dir);
        }
        for (rlim_t free = 0; free < headroom; ++bound)
            free += open.count(bound) == 0;
    }
    rlimit value{};
    getrlimit(resource, &value);
    value.rlim_cur = bound;
    if (value.rlim_max != RLIM_INFINITY && value.rlim_max < value.rlim_cur)
        value.rlim_cur = value.rlim_max;
    if (setrlimit(resource, &value) == 0)
        return true;
    why = std::string("setrlimit: ") + std::strerror(errno);
    return false;
}

[[noreturn]] void RunChild(Limit limit, rlim_t headroom, int toParent, int fromParent) {
    g_toParent = toParent;
    std::string why;
    if (limit == Limit::Threads && !BecomeOwnUser(why)) {
        WriteAll(toParent, "skip " + why + "\n");
        _exit(3);
    }
    g_OpcUa_P_TraceHook = &TraceToParent;
    const OpcUa_ProxyStubConfiguration config = Settings([](OpcUa_ProxyStubConfiguration& c) {
        c.bProxyStub_Trace_Enabled = OpcUa_True;
        c.uProxyStub_Trace_Level = OPCUA_TRACE_LEVEL_WARNING | OPCUA_TRACE_LEVEL_ERROR;
    });
    {
        StackGuard stack(&config);
        TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
        if (OpcUa_IsBad(endpoint.Open(0)))
            _exit(2);
        if (!LowerLimit(limit, headroom, why)) {
            WriteAll(toParent, "skip " + why + "\n");
            _exit(3);
        }
        WriteAll(toParent, "port " + std::to_string(endpoint.port()) + "\n");
        // Serves until the parent closes its end.
        for (;;) {
            char c = 0;
            const ssize_t n = read(fromParent, &c, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
    }
    _exit(0);
}

// Our endpoint (the TestStack echo) in a child process whose thread or
// descriptor limit is lowered to what it uses plus headroom. The child's
// stack trace (warnings and errors) comes back line by line.
class ChildEndpoint {
public:
    ChildEndpoint(Limit limit, rlim_t headroom) {
        int lines[2];
        int control[2];
        if (pipe(lines) != 0 || pipe(control) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(lines[0]);
            close(control[1]);
            RunChild(limit, headroom, lines[1], control[0]);
        }
        close(lines[1]);
        close(control[0]);
        lines_ = lines[0];
        control_ = control[1];
        if (pid_ < 0)
            return;
        const auto deadline = Clock::now() + kGuard;
        while (port_ == 0 && skip_.empty() && ReadLine(deadline)) {
            const std::string& line = seen_.back();
            if (line.rfind("port ", 0) == 0)
                port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
            if (line.rfind("skip ", 0) == 0)
                skip_ = line.substr(5);
        }
    }
    ~ChildEndpoint() {
        std::string how;
        Stop(how);
        if (lines_ >= 0)
            close(lines_);
    }
    uint16_t port() const { return port_; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    const std::string& skip() const { return skip_; }
    // Whether a trace line holding text came (waiting up to ms for it).
    bool Saw(const std::string& text, int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (size_t i = 0;; ++i) {
            if (i < seen_.size()) {
                if (seen_[i].find(text) != std::string::npos)
                    return true;
                continue;
            }
            if (!ReadLine(deadline))
                return false;
        }
    }
    // Ends the child; true when it exited by itself with status 0.
    bool Stop(std::string& how) {
        if (pid_ <= 0)
            return false;
        if (control_ >= 0)
            close(control_);
        control_ = -1;
        int status = 0;
        if (!Eventually([&] { return waitpid(pid_, &status, WNOHANG) != 0; })) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            how = "did not end";
            pid_ = -1;
            return false;
        }
        pid_ = -1;
        if (WIFSIGNALED(status)) {
            how = "killed by signal " + std::to_string(WTERMSIG(status));
            return false;
        }
        how = "exit status " + std::to_string(WEXITSTATUS(status));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    // Reads until one more whole line is in seen_; false at the deadline or
    // once the child is gone.
    bool ReadLine(Clock::time_point deadline) {
        for (;;) {
            const size_t end = partial_.find('\n');
            if (end != std::string::npos) {
                seen_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{lines_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(lines_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            partial_.append(buffer, static_cast<size_t>(n));
        }
    }
    pid_t pid_ = -1;
    int lines_ = -1;
    int control_ = -1;
    uint16_t port_ = 0;
    std::string skip_;
    std::string partial_;
    std::vector<std::string> seen_;
};

// Runs the body against a child endpoint with the limit lowered (the
// parent's own stack started for its clients); the child must then end by
// itself, alive and well.
void WithChild(Limit limit, rlim_t headroom, const std::function<void(ChildEndpoint&)>& body) {
    ChildEndpoint child(limit, headroom);
    if (!child.skip().empty())
        GTEST_SKIP() << child.skip();
    ASSERT_NE(child.port(), 0);
    const OpcUa_ProxyStubConfiguration config = Settings();
    StackGuard stack(&config);
    body(child);
    std::string how;
    EXPECT_TRUE(child.Stop(how)) << how;
}

TEST(EndpointLimitsTest, WithoutThreadsConnectionsAreRefusedAndServedAgainOnceThreadsEnd) {
    WithChild(Limit::Threads, 4, [](ChildEndpoint& child) {
        std::vector<std::unique_ptr<RawClient>> held;
        OpcUa_StatusCode refused = OpcUa_Good;
        for (int i = 0; i < 64 && refused == OpcUa_Good; ++i) {
            auto client = std::make_unique<RawClient>(child.port(), kChunkSize);
            tcp::MessageType answer = tcp::MessageType::Error;
            ASSERT_TRUE(client->SayHello(answer)) << "connection " << i << " got no answer";
            if (answer == tcp::MessageType::Acknowledge) {
                held.push_back(std::move(client));
            } else {
                refused = client->errorCode();
            }
        }
        EXPECT_EQ(refused, OpcUa_BadTcpNotEnoughResources);
        EXPECT_FALSE(held.empty());
        held.clear();
        EXPECT_EQ(ServedEcho(child.url(), 21), OpcUa_Good);
    });
}

TEST(EndpointLimitsTest, WithoutDescriptorsTheEndpointWaitsAndAcceptsAgainOnceConnectionsEnd) {
    WithChild(Limit::Descriptors, 6, [](ChildEndpoint& child) {
        std::vector<std::unique_ptr<RawClient>> held;
        std::unique_ptr<RawClient> waiting;
        for (int i = 0; i < 64 && waiting == nullptr; ++i) {
            auto client = std::make_unique<RawClient>(child.port(), kChunkSize);
            client->SendHello();
            // Either the endpoint takes it and answers, or it says it has no
            // descriptor left and the connection waits in the backlog.
            bool answered = false;
            bool exhausted = false;
            const auto deadline = Clock::now() + kGuard;
            while (!answered && !exhausted && Clock::now() < deadline) {
                answered = client->Readable(20);
                exhausted = !answered && child.Saw("no descriptor", 20);
            }
            if (exhausted) {
                waiting = std::move(client);
                break;
            }
            ASSERT_TRUE(answered) << "connection " << i << " neither answered nor deferred";
            tcp::MessageType answer = tcp::MessageType::Error;
            ASSERT_TRUE(client->Receive(answer));
            ASSERT_EQ(answer, tcp::MessageType::Acknowledge) << "connection " << i;
            held.push_back(std::move(client));
        }
        ASSERT_NE(waiting, nullptr);
        held.clear();
        tcp::MessageType answer = tcp::MessageType::Error;
        ASSERT_TRUE(waiting->Receive(answer));
        EXPECT_EQ(answer, tcp::MessageType::Acknowledge);
        waiting.reset();
        EXPECT_EQ(ServedEcho(child.url(), 22), OpcUa_Good);
    });
}

}  // namespace
}  // namespace pexol::test::uastack
