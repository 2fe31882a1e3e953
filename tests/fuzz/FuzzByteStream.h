#pragma once
// A connection's byte stream held in memory: what the connection sends is
// kept for the fuzz target to read (Outbox), or answered at once by a peer
// the target plays (Answering); the target hands the peer's other bytes to
// the connection itself.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/uastack/internal/ByteStream.h"
#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/internal/UaTcp.h"

namespace fuzz {

class Outbox final : public pexol::uastack::ByteStream {
public:
    OpcUa_StatusCode SendAll(const uint8_t* data, size_t length) override {
        if (shut_)
            return OpcUa_BadConnectionClosed;
        sent_.insert(sent_.end(), data, data + length);
        return OpcUa_Good;
    }
    void SetSendDeadline(std::chrono::steady_clock::time_point) override {}
    void ClearSendDeadline() override {}
    OpcUa_StatusCode Receive(uint8_t*, size_t, size_t& received) override {
        received = 0;
        return OpcUa_BadConnectionClosed;
    }
    bool WaitReadable(uint32_t) override { return false; }
    void Shutdown() override { shut_ = true; }

    // The next whole message sent, if one is complete.
    bool Next(pexol::uastack::tcp::MessageHeader& header, pexol::uastack::Bytes& message) {
        if (!sent_.empty()) {
            reader_.Append(sent_.data(), sent_.size());
            sent_.clear();
        }
        OpcUa_StatusCode status = OpcUa_Good;
        return reader_.Next(header, message, status);
    }
    // Forgets what was sent so far.
    void Drop() { sent_.clear(); }

private:
    pexol::uastack::Bytes sent_;
    pexol::uastack::tcp::MessageReader reader_{1 << 20};
    bool shut_ = false;
};

// Each send goes to the peer, which may put an answer in the inbox for the
// connection's next read.
class Answering final : public pexol::uastack::ByteStream {
public:
    using Peer = std::function<void(const uint8_t* data, size_t length, pexol::uastack::Bytes& inbox)>;
    explicit Answering(Peer peer) : peer_(std::move(peer)) {}

    OpcUa_StatusCode SendAll(const uint8_t* data, size_t length) override {
        if (shut_)
            return OpcUa_BadConnectionClosed;
        peer_(data, length, inbox_);
        return OpcUa_Good;
    }
    void SetSendDeadline(std::chrono::steady_clock::time_point) override {}
    void ClearSendDeadline() override {}
    OpcUa_StatusCode Receive(uint8_t* buffer, size_t capacity, size_t& received) override {
        received = std::min(capacity, inbox_.size());
        if (shut_ || received == 0)
            return OpcUa_BadConnectionClosed;
        std::memcpy(buffer, inbox_.data(), received);
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(received));
        return OpcUa_Good;
    }
    bool WaitReadable(uint32_t) override { return !shut_ && !inbox_.empty(); }
    void Shutdown() override { shut_ = true; }

private:
    Peer peer_;
    pexol::uastack::Bytes inbox_;
    bool shut_ = false;
};

}  // namespace fuzz
