// The wire as a connection reads it, with the test playing the other
// process on the far end of a socket pair: frames cut anywhere or several
// in one write, replies out of order, calls of the far end arriving while
// no thread reads or while a caller waits, bytes that are no frame, and the
// sockets either side adds for callers calling at once.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "RemoteTestSink.h"
#include "platform/com/RemoteInternal.h"

namespace {

using com::detail::Connection;
using com::detail::FrameHeader;
using com::detail::FrameType;
using namespace std::chrono_literals;

std::vector<uint8_t> Frame(FrameType type, uint64_t call, uint32_t value, const std::vector<uint8_t>& payload,
                           uint8_t flags = 0) {
    FrameHeader header{};
    header.length = static_cast<uint32_t>(sizeof header + payload.size());
    header.type = type;
    header.flags = flags;
    header.value = value;
    header.call = call;
    std::vector<uint8_t> bytes(header.length);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
    return bytes;
}

// Reads into bytes, and the sockets passed with them into passed; 0 at the end.
ssize_t ReceiveWithSockets(int fd, void* bytes, size_t size, std::deque<int>& passed) {
    iovec part{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        for (size_t i = 0; c->cmsg_type == SCM_RIGHTS && i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int socket = -1;
            std::memcpy(&socket, CMSG_DATA(c) + i * sizeof(int), sizeof socket);
            passed.push_back(socket);
        }
    }
    return n;
}

// One end of a socket pair another process made (and has left).
int SocketOfAnotherProcess() {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        int made[2];
        const char one = 1;
        _exit(socketpair(AF_UNIX, SOCK_STREAM, 0, made) == 0 && com::detail::WriteAll(channel[1], &one, 1, made[0])
                  ? 0
                  : 1);
    }
    close(channel[1]);
    char one = 0;
    std::deque<int> passed;
    const ssize_t n = ReceiveWithSockets(channel[0], &one, 1, passed);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return n == 1 && passed.size() == 1 ? passed.front() : -1;
}

// The far end of the pair: the first socket and those the connection adds.
class Far {
public:
    explicit Far(int fd) { sockets_.push_back({fd, {}, {}}); }
    ~Far() {
        for (auto& socket : sockets_) {
            if (socket.fd >= 0)
                close(socket.fd);
            for (int passed : socket.passed)
                close(passed);
        }
    }
    Far(const Far&) = delete;
    Far& operator=(const Far&) = delete;

    void Write(const std::vector<uint8_t>& bytes, size_t socket = 0) {
        ASSERT_EQ(write(sockets_[socket].fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void WriteWithSocket(const std::vector<uint8_t>& bytes, int passed) {
        ASSERT_TRUE(com::detail::WriteAll(sockets_[0].fd, bytes.data(), bytes.size(), passed));
    }
    // The next whole frame the connection sent.
    FrameHeader Read(std::vector<uint8_t>& payload) {
        size_t socket = 0;
        FrameHeader header{};
        ReadAny(header, payload, socket);
        return header;
    }
    // The next whole frame on any socket, and which; the sockets the
    // connection adds are taken up as their frames come.
    bool ReadAny(FrameHeader& header, std::vector<uint8_t>& payload, size_t& socket) {
        for (;;) {
            for (socket = 0; socket < sockets_.size(); ++socket) {
                auto& s = sockets_[socket];
                if (s.bytes.size() < sizeof header)
                    continue;
                std::memcpy(&header, s.bytes.data(), sizeof header);
                if (s.bytes.size() < header.length)
                    continue;
                payload.assign(s.bytes.begin() + sizeof header, s.bytes.begin() + header.length);
                s.bytes.erase(s.bytes.begin(), s.bytes.begin() + header.length);
                if (header.type == FrameType::kLane && !s.passed.empty()) {
                    sockets_.push_back({s.passed.front(), {}, {}});
                    sockets_[socket].passed.pop_front();
                }
                return true;
            }
            std::vector<pollfd> watch;
            for (auto& s : sockets_)
                watch.push_back({s.fd, POLLIN, 0});
            if (poll(watch.data(), watch.size(), 10000) <= 0)
                return false;
            for (size_t i = 0; i < watch.size(); ++i) {
                if (!(watch[i].revents & (POLLIN | POLLHUP)))
                    continue;
                uint8_t chunk[4096];
                const ssize_t n = ReceiveWithSockets(sockets_[i].fd, chunk, sizeof chunk, sockets_[i].passed);
                if (n <= 0)
                    return false;
                sockets_[i].bytes.insert(sockets_[i].bytes.end(), chunk, chunk + n);
            }
        }
    }
    size_t Sockets() const { return sockets_.size(); }
    int Fd(size_t socket) const { return sockets_[socket].fd; }
    void Close() {
        for (auto& socket : sockets_) {
            if (socket.fd >= 0)
                close(socket.fd);
            socket.fd = -1;
        }
    }

private:
    struct Socket {
        int fd;
        std::vector<uint8_t> bytes;
        std::deque<int> passed;
    };
    std::vector<Socket> sockets_;
};

// addedLanes: the sockets each side may add (0: the one socket only).
struct Pair {
    explicit Pair(size_t addedLanes = 0) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near = std::make_shared<Connection>(fds[0], Connection::Role::kClient, addedLanes);
        near->Start();
        far = std::make_unique<Far>(fds[1]);
    }
    std::shared_ptr<Connection> near;
    std::unique_ptr<Far> far;
};

struct Answer {
    HRESULT hr;
    std::vector<uint8_t> results;
};

std::future<Answer> CallAsync(std::shared_ptr<Connection> connection, ULONG method, std::vector<uint8_t> arguments) {
    return std::async(std::launch::async, [connection, method, arguments] {
        Answer answer{};
        answer.hr = connection->Call(7, IID_NULL, method, arguments,
                                     [&](const std::vector<uint8_t>& results) { answer.results = results; });
        return answer;
    });
}

TEST(RemoteConnection, RepliesArriveWholeCutOrTogether) {
    enum class Delivery { kEachWhole, kByteByByte, kTogetherReversed };
    const struct {
        const char* what;
        Delivery delivery;
    } cases[] = {
        {"each whole", Delivery::kEachWhole},
        {"cut into single bytes", Delivery::kByteByByte},
        {"both in one write, the later call's first", Delivery::kTogetherReversed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        auto first = CallAsync(pair.near, 3, {1, 2, 3});
        auto second = CallAsync(pair.near, 4, std::vector<uint8_t>(5000, 9));
        // Each request's arguments come back as its results, its method as its
        // result; as replies that return objects, read on only once taken.
        std::vector<std::vector<uint8_t>> replies;
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> payload;
            const FrameHeader request = pair.far->Read(payload);
            ASSERT_EQ(request.type, FrameType::kRequest);
            replies.push_back(Frame(FrameType::kReply, request.call, request.value, payload,
                                    com::detail::kHasResults | com::detail::kReturnsObjects));
        }
        if (c.delivery == Delivery::kTogetherReversed) {
            std::vector<uint8_t> both = replies[1];
            both.insert(both.end(), replies[0].begin(), replies[0].end());
            pair.far->Write(both);
        } else {
            for (const auto& reply : replies) {
                if (c.delivery == Delivery::kEachWhole) {
                    pair.far->Write(reply);
                    continue;
                }
                for (uint8_t byte : reply)
                    pair.far->Write({byte});
            }
        }
        ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
        const Answer a = first.get(), b = second.get();
        EXPECT_EQ(a.hr, 3);
        EXPECT_EQ(a.results, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(b.hr, 4);
        EXPECT_EQ(b.results, std::vector<uint8_t>(5000, 9));
    }
}

TEST(RemoteConnection, CallsOfTheFarEndAreServedWhetherOrNotACallerReads) {
    Pair pair;
    // Nobody of ours reads: a call of the far end (asking about an object it
    // was never given) is still answered.
    com::MarshalWriter question;
    question.Write(uint64_t{99});
    question.Write(IID_IUnknown);
    std::vector<uint8_t> payload;
    pair.far->Write(Frame(FrameType::kRequest, 1, com::detail::kRemoteQueryInterface, question.Bytes()));
    FrameHeader reply = pair.far->Read(payload);
    EXPECT_EQ(reply.type, FrameType::kReply);
    EXPECT_EQ(reply.call, 1u);
    EXPECT_EQ(static_cast<HRESULT>(reply.value), CO_E_OBJNOTCONNECTED);

    // The same while our caller waits for its reply: served by another
    // thread, and the caller still gets its own reply after it.
    auto call = CallAsync(pair.near, 5, {});
    const FrameHeader request = pair.far->Read(payload);
    pair.far->Write(Frame(FrameType::kRequest, 2, 77, {}));
    reply = pair.far->Read(payload);
    EXPECT_EQ(reply.call, 2u);
    EXPECT_EQ(static_cast<HRESULT>(reply.value), RPC_E_INVALIDMETHOD);
    pair.far->Write(Frame(FrameType::kReply, request.call, S_FALSE, {}));
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get().hr, S_FALSE);
}

TEST(RemoteConnection, BytesThatAreNoFrameTearTheConnection) {
    auto withLength = [](uint32_t length) {
        std::vector<uint8_t> bytes = Frame(FrameType::kReply, 1, 0, {});
        std::memcpy(bytes.data(), &length, sizeof length);
        return bytes;
    };
    auto ownSocket = [] {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        close(fds[1]);
        return fds[0];
    };
    auto pipeEnd = [] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        close(fds[1]);
        return fds[0];
    };
    const std::vector<uint8_t> lane = Frame(FrameType::kLane, 0, 0, {});
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t addedLanes;
        std::function<int()> passed;  // a socket sent with the bytes
    } cases[] = {
        {"length shorter than a header", withLength(8), 0, nullptr},
        {"length beyond the largest frame", withLength(com::detail::kMaxFrame + 1), 0, nullptr},
        {"unknown type", Frame(static_cast<FrameType>(42), 1, 0, {}), 0, nullptr},
        {"a welcome once connected", Frame(FrameType::kWelcome, 0, com::detail::kProtocolVersion, {}), 0, nullptr},
        {"the far end closes in the middle of a frame", std::vector<uint8_t>(10, 0), 0, nullptr},
        {"a socket added without its socket", lane, 1, nullptr},
        {"a socket added that is a pipe", lane, 1, pipeEnd},
        {"a socket added whose other end is another process", lane, 1, SocketOfAnotherProcess},
        {"a socket added beyond the bound", lane, 0, ownSocket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(c.addedLanes);
        auto call = CallAsync(pair.near, 3, {});
        std::vector<uint8_t> payload;
        pair.far->Read(payload);
        if (c.passed) {
            const int passed = c.passed();
            ASSERT_GE(passed, 0);
            pair.far->WriteWithSocket(c.bytes, passed);
            close(passed);
        } else {
            pair.far->Write(c.bytes);
        }
        if (c.bytes.size() < sizeof(FrameHeader))
            pair.far->Close();
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        // This process lives on: the connection was torn, nobody died.
        EXPECT_EQ(call.get().hr, RPC_E_CONNECTION_TERMINATED);
        EXPECT_EQ(pair.near->Call(7, IID_NULL, 3, {}, [](const std::vector<uint8_t>&) {}),
                  HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
        EXPECT_EQ(pair.near->Lanes(), 1u);
    }
}

TEST(RemoteConnection, CallersAtOnceEachHaveASocketUpToTheBound) {
    Pair pair(2);
    // Nobody is answered before all four wait: the first has the first
    // socket, the next two add one each, the fourth shares one.
    std::vector<std::future<Answer>> calls;
    for (uint8_t i = 0; i < 4; ++i)
        calls.push_back(CallAsync(pair.near, 10 + i, {i}));
    struct Got {
        FrameHeader header;
        std::vector<uint8_t> payload;
        size_t socket;
    };
    std::vector<Got> requests;
    while (requests.size() < 4) {
        Got got{};
        ASSERT_TRUE(pair.far->ReadAny(got.header, got.payload, got.socket));
        if (got.header.type == FrameType::kRequest)
            requests.push_back(got);
        else
            ASSERT_EQ(got.header.type, FrameType::kLane);
    }
    EXPECT_EQ(pair.far->Sockets(), 3u);
    EXPECT_EQ(pair.near->Lanes(), 3u);
    // The added sockets lead to this process.
    for (size_t socket = 1; socket < pair.far->Sockets(); ++socket) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        ASSERT_EQ(getsockopt(pair.far->Fd(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &size), 0);
        EXPECT_EQ(credentials.pid, getpid());
    }
    // Each reply on the socket its request came on, the last first.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        pair.far->Write(
            Frame(FrameType::kReply, it->header.call, it->header.value, it->payload, com::detail::kHasResults),
            it->socket);
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_EQ(calls[i].wait_for(10s), std::future_status::ready);
        const Answer answer = calls[i].get();
        EXPECT_EQ(answer.hr, 10 + i);
        EXPECT_EQ(answer.results, std::vector<uint8_t>{i});
    }
}

TEST(RemoteConnection, SocketsTheFarEndAddsAreServed) {
    Pair pair(1);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    pair.far->WriteWithSocket(Frame(FrameType::kLane, 0, 0, {}), fds[1]);
    close(fds[1]);
    Far added(fds[0]);
    added.Write(Frame(FrameType::kRequest, 1, 77, {}));
    std::vector<uint8_t> payload;
    const FrameHeader reply = added.Read(payload);
    EXPECT_EQ(reply.type, FrameType::kReply);
    EXPECT_EQ(reply.call, 1u);
    EXPECT_EQ(static_cast<HRESULT>(reply.value), RPC_E_INVALIDMETHOD);
    EXPECT_EQ(pair.near->Lanes(), 2u);
}

// An object of ours the far end holds a reference to.
class Counted final : public TestSinkBase {
public:
    STDMETHODIMP OnValue(LONG, LONG*) override { return E_NOTIMPL; }
};

TEST(RemoteConnection, AReleaseWaitsForTheReplyReturningTheObjectOnAnotherSocket) {
    static Counted object;  // outlives the connection's last reference
    Pair pair(1);
    com::detail::InterfaceReference reference{};
    ASSERT_EQ(com::detail::ExportInterface(*pair.near, &object, IID_IUnknown, reference), S_OK);
    ASSERT_EQ(object.References(), 2u);

    // The first caller has the first socket; the second adds one, and its
    // reply (returning the object, the far end's first such reply) stays
    // untaken while the test holds it in its results.
    auto first = CallAsync(pair.near, 1, {});
    std::vector<uint8_t> payload;
    const FrameHeader firstRequest = pair.far->Read(payload);
    std::promise<void> inResults, letGo;
    auto second = std::async(std::launch::async, [&] {
        return pair.near->Call(7, IID_NULL, 2, {}, [&](const std::vector<uint8_t>&) {
            inResults.set_value();
            letGo.get_future().wait();
        });
    });
    FrameHeader secondRequest{};
    size_t socket = 0;
    do
        ASSERT_TRUE(pair.far->ReadAny(secondRequest, payload, socket));
    while (secondRequest.type != FrameType::kRequest);
    ASSERT_EQ(socket, 1u);
    auto returning = Frame(FrameType::kReply, secondRequest.call, S_OK, {1},
                           com::detail::kHasResults | com::detail::kReturnsObjects);
    FrameHeader header{};
    std::memcpy(&header, returning.data(), sizeof header);
    header.object = 1;
    std::memcpy(returning.data(), &header, sizeof header);
    pair.far->Write(returning, 1);
    ASSERT_EQ(inResults.get_future().wait_for(10s), std::future_status::ready);

    // The far end gives the object back after that reply, on the first
    // socket, then answers the first caller there: once that call is over,
    // the release has been read, and held.
    auto release = Frame(FrameType::kRelease, 1, 1, {});
    std::memcpy(&header, release.data(), sizeof header);
    header.object = reference.object;
    std::memcpy(release.data(), &header, sizeof header);
    auto both = release;
    const auto firstReply = Frame(FrameType::kReply, firstRequest.call, S_OK, {});
    both.insert(both.end(), firstReply.begin(), firstReply.end());
    pair.far->Write(both);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().hr, S_OK);
    EXPECT_EQ(object.References(), 2u);

    // Taken: the release is done before the call returns.
    letGo.set_value();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), S_OK);
    EXPECT_EQ(object.References(), 1u);
}

}  // namespace
