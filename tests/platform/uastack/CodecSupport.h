#pragma once
// Encoder/decoder sessions over memory streams, hex helpers and the bridge
// to node-opcua's encoder (tests/peer/encode.js) for the stack's tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uastack/opcua.h"

namespace pexol::test::uastack {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& bytes);
Bytes FromHex(std::string_view hex);

// The standard limits, no proxy/stub table.
OpcUa_MessageContext DefaultContext();

// An open encoder writing into memory; closed and freed on destruction.
class EncoderSession {
public:
    explicit EncoderSession(const OpcUa_MessageContext& context = DefaultContext());
    ~EncoderSession();
    EncoderSession(const EncoderSession&) = delete;
    EncoderSession& operator=(const EncoderSession&) = delete;
    OpcUa_Encoder* operator->() const { return encoder_; }
    OpcUa_Encoder* get() const { return encoder_; }
    Bytes bytes() const;

private:
    OpcUa_OutputStream* stream_ = nullptr;
    OpcUa_Encoder* encoder_ = nullptr;
};

// An open decoder over a copy of the bytes.
class DecoderSession {
public:
    explicit DecoderSession(Bytes bytes, const OpcUa_MessageContext& context = DefaultContext());
    ~DecoderSession();
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;
    OpcUa_Decoder* operator->() const { return decoder_; }
    OpcUa_Decoder* get() const { return decoder_; }
    // Bytes not yet read.
    OpcUa_UInt32 remaining() const;

private:
    Bytes bytes_;
    OpcUa_InputStream* stream_ = nullptr;
    OpcUa_Decoder* decoder_ = nullptr;
};

// Runs tests/peer/encode.js over the cases (JSON texts) and returns one
// hex line (or "error: ...") per case. Unavailable: node-opcua is not
// installed; Failed: the script did not answer every case.
enum class PeerResult { Ok, Unavailable, Failed };
PeerResult PeerEncode(const std::vector<std::string>& cases, std::vector<std::string>& lines, std::string& why);

}  // namespace pexol::test::uastack
