/*
 * Lets codec tests move between typed values and raw bytes held in memory. Each session creates a
 * memory stream, creates a codec, then opens the codec on the stream with the caller's limits, and
 * its destructor takes these down with the stream last. Hex text is the readable form of the
 * bytes, and PeerEncode gets output lines from a node script, so a test can compare the two
 * encoders as strings.
 */
#include "tests/platform/uastack/CodecSupport.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "PeerProcess.h"

namespace pexol::test::uastack {

// The high nibble comes first, in lower case and without separators, so 0x5A becomes "5a".
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

Bytes FromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    Bytes bytes;
    // Spaces go before pairing, so a literal can be grouped by field: "06 00" and "0600" give the
    // same two bytes.
    std::string digits;
    for (char c : hex) {
        if (c != ' ')
            digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
    }
    return bytes;
}

// The limits come from the stack's own configuration defaults rather than from numbers repeated
// here. Fields not assigned below stay zero from the empty initialiser.
OpcUa_MessageContext DefaultContext() {
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    OpcUa_MessageContext context{};
    context.MaxAlloc = static_cast<OpcUa_UInt32>(config.iSerializer_MaxAlloc);
    context.MaxStringLength = static_cast<OpcUa_UInt32>(config.iSerializer_MaxStringLength);
    context.MaxByteStringLength = static_cast<OpcUa_UInt32>(config.iSerializer_MaxByteStringLength);
    context.MaxArrayLength = static_cast<OpcUa_UInt32>(config.iSerializer_MaxArrayLength);
    context.MaxMessageLength = static_cast<OpcUa_UInt32>(config.iSerializer_MaxMessageSize);
    context.MaxRecursionDepth = static_cast<OpcUa_UInt32>(config.iSerializer_MaxRecursionDepth);
    return context;
}

EncoderSession::EncoderSession(const OpcUa_MessageContext& context) {
    // The order matters: Open needs both the stream and the encoder. The first bad status ends the
    // chain, so a later call never runs on a pointer that was not created.
    if (OpcUa_IsBad(OpcUa_MemoryStream_CreateWriteable(0, &stream_)) ||
        OpcUa_IsBad(OpcUa_BinaryEncoder_Create(&encoder_)) ||
        OpcUa_IsBad(encoder_->Open(encoder_, stream_, &context))) {
        throw std::runtime_error("cannot open an encoder");
    }
}

EncoderSession::~EncoderSession() {
    if (encoder_ != nullptr) {
        // The encoder was opened on the stream, so it is closed and deleted before the stream
        // goes.
        encoder_->Close(encoder_);
        encoder_->Delete(&encoder_);
    }
    if (stream_ != nullptr)
        stream_->Delete(&stream_);
}

Bytes EncoderSession::bytes() const {
    const OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_MemoryStream_GetBuffer(stream_, &data, &length);
    // This is a copy of what has been written so far, so it can be taken between writes and
    // outlive the session.
    return Bytes(data, data + length);
}

// The bytes move into the member before the stream is created on their address, so the buffer
// lasts as long as the session.
DecoderSession::DecoderSession(Bytes bytes, const OpcUa_MessageContext& context) : bytes_(std::move(bytes)) {
    if (OpcUa_IsBad(
            OpcUa_MemoryStream_CreateReadable(bytes_.data(), static_cast<OpcUa_UInt32>(bytes_.size()), &stream_)) ||
        OpcUa_IsBad(OpcUa_BinaryDecoder_Create(&decoder_)) ||
        OpcUa_IsBad(decoder_->Open(decoder_, stream_, &context))) {
        throw std::runtime_error("cannot open a decoder");
    }
}

DecoderSession::~DecoderSession() {
    if (decoder_ != nullptr) {
        decoder_->Close(decoder_);
        decoder_->Delete(&decoder_);
    }
    if (stream_ != nullptr)
        stream_->Delete(&stream_);
}

OpcUa_UInt32 DecoderSession::remaining() const {
    OpcUa_UInt32 remaining = 0;
    stream_->GetRemaining(stream_, &remaining);
    return remaining;
}

PeerResult PeerEncode(const std::vector<std::string>& cases, std::vector<std::string>& lines, std::string& why) {
    const std::string dir = PeerProcess::peerDir();
    struct stat info {};
    // Looking for the package first lets a caller tell a machine without the peer from a peer that
    // ran and failed.
    if (::stat((dir + "/node_modules/node-opcua-basic-types").c_str(), &info) != 0) {
        why = "node-opcua is not installed in " + dir + " (run scripts/setup)";
        return PeerResult::Unavailable;
    }
    char path[] = "/tmp/uastack-cases-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        why = "no temporary file";
        return PeerResult::Failed;
    }
    ::close(fd);
    {
        // The inner block ends the stream's life, which flushes and closes the file before node
        // reads it.
        std::ofstream out(path);
        out << "[";
        for (size_t i = 0; i < cases.size(); ++i)
            out << (i ? ",\n" : "") << cases[i];
        out << "]";
    }
    // Error output joins normal output, so a script's message ends up in the reason given for a
    // failure.
    const std::string command = "node '" + dir + "/encode.js' < '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) {
        ::unlink(path);
        why = "cannot run node";
        return PeerResult::Failed;
    }
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe.get()))
        output.append(buffer, n);
    // Releasing the pointer first keeps the deleter from closing the pipe a second time, and the
    // explicit call yields the exit status.
    const int status = ::pclose(pipe.release());
    ::unlink(path);
    lines.clear();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline still counts, while a final newline adds no empty line:
        // "aa\nbb" and "aa\nbb\n" both give two.
        if (end == std::string::npos)
            end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    if (status != 0 || lines.size() != cases.size()) {
        why = "encode.js failed: " + output;
        return PeerResult::Failed;
    }
    return PeerResult::Ok;
}

}  // namespace pexol::test::uastack
