// The wire as a connection reads it, with the test playing the other
// process on the far end of a socket pair: frames cut anywhere or several
// in one write, replies out of order, calls of the far end arriving while
// no thread reads or while a caller waits, and bytes that are no frame.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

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

// The far end of the pair.
class Far {
public:
    explicit Far(int fd) : fd_(fd) {}
    ~Far() { Close(); }
    Far(const Far&) = delete;
    Far& operator=(const Far&) = delete;

    void Write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The next whole frame the connection sent.
    FrameHeader Read(std::vector<uint8_t>& payload) {
        FrameHeader header{};
        ReadExactly(&header, sizeof header);
        payload.resize(header.length - sizeof header);
        ReadExactly(payload.data(), payload.size());
        return header;
    }
    void Close() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    void ReadExactly(void* data, size_t size) {
        auto* bytes = static_cast<uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = read(fd_, bytes, size);
            if (n <= 0)
                return;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }
    int fd_;
};

struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near = std::make_shared<Connection>(fds[0], Connection::Role::kClient);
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
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"length shorter than a header", withLength(8)},
        {"length beyond the largest frame", withLength(com::detail::kMaxFrame + 1)},
        {"unknown type", Frame(static_cast<FrameType>(42), 1, 0, {})},
        {"a welcome once connected", Frame(FrameType::kWelcome, 0, com::detail::kProtocolVersion, {})},
        {"the far end closes in the middle of a frame", std::vector<uint8_t>(10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        auto call = CallAsync(pair.near, 3, {});
        std::vector<uint8_t> payload;
        pair.far->Read(payload);
        pair.far->Write(c.bytes);
        if (c.bytes.size() < sizeof(FrameHeader))
            pair.far->Close();
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        // This process lives on: the connection was torn, nobody died.
        EXPECT_EQ(call.get().hr, RPC_E_CONNECTION_TERMINATED);
        EXPECT_EQ(pair.near->Call(7, IID_NULL, 3, {}, [](const std::vector<uint8_t>&) {}),
                  HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    }
}

}  // namespace
