/*
 * Turns message objects into body bytes and back, with a fresh stream and binary codec for each
 * call. A Writer or Reader sets up context, stream and codec in its constructor and tears them
 * down in its destructor, so the functions below can return at whatever step fails. Callers check
 * status() before using the codec, which may be null after a failed setup. Since a Reader starts
 * at the first byte, a body can be peeked at and later decoded in full without the calls affecting
 * each other.
 */
#include "platform/uastack/internal/MessageCodec.h"

#include <chrono>

#include "platform/uastack/opcua_decoder.h"
#include "platform/uastack/opcua_encoder.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "platform/uastack/opcua_stream.h"

namespace pexol::uastack {
namespace {

// One encoder or decoder bound to one stream for one message.
class Writer {
public:
    // Each step runs only if the one before it did not fail, and status_ keeps the first failure.
    // The stream gets its size limit from the context, so the context is initialised first.
    Writer() {
        OpcUa_MessageContext_Initialize(&context_);
        status_ = OpcUa_MemoryStream_CreateWriteable(context_.MaxMessageLength, &stream_);
        if (OpcUa_IsNotBad(status_))
            status_ = OpcUa_BinaryEncoder_Create(&encoder_);
        if (OpcUa_IsNotBad(status_))
            status_ = encoder_->Open(encoder_, stream_, &context_);
        opened_ = OpcUa_IsNotBad(status_);
    }
    // The encoder goes before the stream it was opened on, and the context last. Close is called
    // only if Open succeeded; a failed setup may leave an encoder that was created but not opened.
    ~Writer() {
        if (encoder_ != nullptr) {
            if (opened_)
                encoder_->Close(encoder_);
            encoder_->Delete(&encoder_);
        }
        if (stream_ != nullptr)
            stream_->Delete(&stream_);
        OpcUa_MessageContext_Clear(&context_);
    }
    OpcUa_StatusCode status() const { return status_; }
    OpcUa_Encoder* encoder() { return encoder_; }
    // Copies the bytes out, so they outlast the stream, which the destructor deletes. On failure
    // out is left unchanged.
    OpcUa_StatusCode Take(std::vector<uint8_t>& out) {
        const OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0;
        const OpcUa_StatusCode status = OpcUa_MemoryStream_GetBuffer(stream_, &data, &length);
        if (OpcUa_IsBad(status))
            return status;
        out.assign(data, data + length);
        return OpcUa_Good;
    }

private:
    OpcUa_MessageContext context_{};
    OpcUa_OutputStream* stream_ = nullptr;
    OpcUa_Encoder* encoder_ = nullptr;
    OpcUa_StatusCode status_ = OpcUa_Good;
    bool opened_ = false;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t length) {
        OpcUa_MessageContext_Initialize(&context_);
        // The stream counts in 32 bits, and the cast below would turn a length of 0x100000005 into
        // 5. Returning here leaves stream_ and decoder_ null, which the destructor allows for.
        if (length > 0xFFFFFFFFu) {
            status_ = OpcUa_BadEncodingLimitsExceeded;
            return;
        }
        status_ = OpcUa_MemoryStream_CreateReadable(data, static_cast<OpcUa_UInt32>(length), &stream_);
        if (OpcUa_IsNotBad(status_))
            status_ = OpcUa_BinaryDecoder_Create(&decoder_);
        if (OpcUa_IsNotBad(status_))
            status_ = decoder_->Open(decoder_, stream_, &context_);
        opened_ = OpcUa_IsNotBad(status_);
    }
    ~Reader() {
        if (decoder_ != nullptr) {
            if (opened_)
                decoder_->Close(decoder_);
            decoder_->Delete(&decoder_);
        }
        if (stream_ != nullptr)
            stream_->Delete(&stream_);
        OpcUa_MessageContext_Clear(&context_);
    }
    OpcUa_StatusCode status() const { return status_; }
    OpcUa_Decoder* decoder() { return decoder_; }

    // Consumes the node id, leaving the stream at the first field of the body. *id is set only for
    // a numeric id in namespace 0.
    OpcUa_StatusCode ReadEncodingId(uint32_t* id) {
        OpcUa_NodeId node;
        OpcUa_NodeId_Initialize(&node);
        OpcUa_StatusCode status = decoder_->ReadNodeId(decoder_, "TypeId", &node);
        if (OpcUa_IsNotBad(status)) {
            if (node.IdentifierType == OpcUa_IdentifierType_Numeric && node.NamespaceIndex == 0) {
                *id = node.Identifier.Numeric;
            } else {
                status = OpcUa_BadDecodingError;
            }
        }
        // Reached on failure too, since string and opaque identifiers own memory.
        OpcUa_NodeId_Clear(&node);
        return status;
    }

private:
    OpcUa_MessageContext context_{};
    OpcUa_InputStream* stream_ = nullptr;
    OpcUa_Decoder* decoder_ = nullptr;
    OpcUa_StatusCode status_ = OpcUa_Good;
    bool opened_ = false;
};

}  // namespace

// body is replaced only once encoding has succeeded; on an earlier failure it keeps its old
// contents.
OpcUa_StatusCode EncodeMessage(OpcUa_Void* message, OpcUa_EncodeableType* type, std::vector<uint8_t>& body) {
    if (message == nullptr || type == nullptr)
        return OpcUa_BadInvalidArgument;
    Writer w;
    if (OpcUa_IsBad(w.status()))
        return w.status();
    const OpcUa_StatusCode status = w.encoder()->WriteMessage(w.encoder(), message, type);
    if (OpcUa_IsBad(status))
        return status;
    return w.Take(body);
}

// *type is nulled before ReadMessage, so a value left there by the caller does not reach it. If
// the reader cannot be set up, both outputs stay as they were.
OpcUa_StatusCode DecodeMessage(const uint8_t* data, size_t length, OpcUa_EncodeableType** type, OpcUa_Void** message) {
    Reader r(data, length);
    if (OpcUa_IsBad(r.status()))
        return r.status();
    *type = nullptr;
    return r.decoder()->ReadMessage(r.decoder(), type, message);
}

OpcUa_StatusCode PeekEncodingId(const uint8_t* data, size_t length, uint32_t* encodingId) {
    Reader r(data, length);
    if (OpcUa_IsBad(r.status()))
        return r.status();
    return r.ReadEncodingId(encodingId);
}

// Binary fields carry no names or offsets, so the two before the result must be read to get past
// them. With id 397 in the four-byte node id form, the timestamp is at byte 4, the handle at 12
// and the result at 16. The id's value is not checked, so the caller must know that the body is a
// response.
OpcUa_StatusCode PeekServiceResult(const uint8_t* data, size_t length, OpcUa_StatusCode* result) {
    Reader r(data, length);
    if (OpcUa_IsBad(r.status()))
        return r.status();
    uint32_t id = 0;
    OpcUa_StatusCode status = r.ReadEncodingId(&id);
    OpcUa_DateTime timestamp{};
    OpcUa_UInt32 handle = 0;
    if (OpcUa_IsNotBad(status))
        status = r.decoder()->ReadDateTime(r.decoder(), "Timestamp", &timestamp);
    if (OpcUa_IsNotBad(status))
        status = r.decoder()->ReadUInt32(r.decoder(), "RequestHandle", &handle);
    if (OpcUa_IsNotBad(status))
        status = r.decoder()->ReadStatusCode(r.decoder(), "ServiceResult", result);
    return status;
}

OpcUa_StatusCode DecodeStackMessage(const uint8_t* data, size_t length, const OpcUa_EncodeableTypeRecord& record,
                                    OpcUa_Void* object) {
    Reader r(data, length);
    if (OpcUa_IsBad(r.status()))
        return r.status();
    uint32_t id = 0;
    OpcUa_StatusCode status = r.ReadEncodingId(&id);
    if (OpcUa_IsBad(status))
        return status;
    // Checked before decoding, so a body of another type leaves object untouched.
    if (id != record.Type.BinaryEncodingTypeId)
        return OpcUa_BadDecodingError;
    auto* type = const_cast<OpcUa_EncodeableType*>(&record.Type);
    return r.decoder()->ReadEncodeable(r.decoder(), "Body", type, object);
}

OpcUa_StatusCode DecodeRequestHeader(const uint8_t* data, size_t length, OpcUa_RequestHeader* header) {
    Reader r(data, length);
    if (OpcUa_IsBad(r.status()))
        return r.status();
    // Any encoding id will do: only the header that follows matters here.
    OpcUa_NodeId id;
    // Read directly instead of through ReadEncodingId, which would refuse string ids and other
    // namespaces. The id is cleared before the status is tested, so a failed read releases it as
    // well.
    OpcUa_NodeId_Initialize(&id);
    const OpcUa_StatusCode status = r.decoder()->ReadNodeId(r.decoder(), "TypeId", &id);
    OpcUa_NodeId_Clear(&id);
    if (OpcUa_IsBad(status))
        return status;
    return r.decoder()->ReadEncodeable(r.decoder(), "RequestHeader", &OpcUa_RequestHeader_EncodeableType.Type, header);
}

OpcUa_DateTime UtcNow() {
    // 100-ns ticks between 1601-01-01 and 1970-01-01.
    constexpr int64_t kEpochOffset = 116444736000000000LL;
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 are ticks, with the remainder dropped. One second after
    // 1970-01-01 is 10000000 ticks, giving 116444736010000000.
    return kEpochOffset + std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

}  // namespace pexol::uastack
