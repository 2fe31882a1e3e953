/*
 * Implements the stack's stream interface over memory, one kind for writing and one for reading.
 * Each object contains the public stream structure, whose Handle points back to the object, and
 * the static functions get from one to the other that way. Writes append to a growing buffer up to
 * a limit; reads move a position over bytes that belong to the caller. Creation fills in the
 * function pointers, and these also serve to recognise a memory stream later.
 */
#include "platform/uastack/opcua_stream.h"

#include <new>

#include "platform/uastack/internal/MemoryStream.h"

namespace pexol::uastack {
namespace {

// Largest value of a signed 32-bit integer; the bound for streams created with a maximum of 0.
constexpr OpcUa_UInt32 kLargestBuffer = 0x7FFFFFFFu;

OpcUa_StatusCode WriteToMemory(OpcUa_OutputStream* stream, const OpcUa_Byte* buffer, OpcUa_UInt32 count) {
    auto* self = static_cast<WriteableMemoryStream*>(stream->Handle);
    const OpcUa_UInt32 limit = self->maxSize == 0 ? kLargestBuffer : self->maxSize;
    // Compares with the room left, since adding count to the size could wrap around. With a limit
    // of 100 and 90 bytes held, 10 more pass and 11 are refused. A refused write leaves the buffer
    // as it was.
    if (count > limit - self->buffer.size())
        return OpcUa_BadEncodingLimitsExceeded;
    // Tested before the pointer, so an empty write with a null buffer succeeds.
    if (count == 0)
        return OpcUa_Good;
    if (buffer == nullptr)
        return OpcUa_BadInvalidArgument;
    return self->buffer.Append(buffer, count) ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

OpcUa_StatusCode WritePosition(OpcUa_OutputStream* stream, OpcUa_UInt32* position) {
    if (position == nullptr)
        return OpcUa_BadInvalidArgument;
    *position = static_cast<OpcUa_UInt32>(static_cast<WriteableMemoryStream*>(stream->Handle)->buffer.size());
    return OpcUa_Good;
}

OpcUa_Void DeleteWriteable(OpcUa_OutputStream** stream) {
    if (stream == nullptr || *stream == nullptr)
        return;
    // The stream structure is part of this object, so the one delete frees both. The caller's
    // pointer is nulled, which makes a second call do nothing.
    delete static_cast<WriteableMemoryStream*>((*stream)->Handle);
    *stream = nullptr;
}

OpcUa_StatusCode ReadFromMemory(OpcUa_InputStream* stream, OpcUa_Byte* buffer, OpcUa_UInt32 count) {
    auto* self = static_cast<ReadableMemoryStream*>(stream->Handle);
    // All or nothing: at position 8 of 10 a read of 2 succeeds, while a read of 3 fails and leaves
    // the position at 8. The subtraction cannot wrap as long as position stays within length,
    // which this check ensures.
    if (count > self->length - self->position)
        return OpcUa_BadDecodingError;
    if (count == 0)
        return OpcUa_Good;
    if (buffer == nullptr)
        return OpcUa_BadInvalidArgument;
    __builtin_memcpy(buffer, self->data + self->position, count);
    self->position += count;
    return OpcUa_Good;
}

OpcUa_StatusCode ReadPosition(OpcUa_InputStream* stream, OpcUa_UInt32* position) {
    if (position == nullptr)
        return OpcUa_BadInvalidArgument;
    *position = static_cast<ReadableMemoryStream*>(stream->Handle)->position;
    return OpcUa_Good;
}

OpcUa_StatusCode ReadRemaining(OpcUa_InputStream* stream, OpcUa_UInt32* remaining) {
    if (remaining == nullptr)
        return OpcUa_BadInvalidArgument;
    auto* self = static_cast<ReadableMemoryStream*>(stream->Handle);
    *remaining = self->length - self->position;
    return OpcUa_Good;
}

OpcUa_Void DeleteReadable(OpcUa_InputStream** stream) {
    if (stream == nullptr || *stream == nullptr)
        return;
    delete static_cast<ReadableMemoryStream*>((*stream)->Handle);
    *stream = nullptr;
}

}  // namespace

// Handle is untyped, so the write function identifies the kind of stream. Any other stream gives
// nullptr instead of a wrong cast.
WriteableMemoryStream* AsMemoryStream(OpcUa_OutputStream* stream) {
    return (stream != nullptr && stream->Write == &WriteToMemory) ? static_cast<WriteableMemoryStream*>(stream->Handle)
                                                                  : nullptr;
}

ReadableMemoryStream* AsMemoryStream(OpcUa_InputStream* stream) {
    return (stream != nullptr && stream->Read == &ReadFromMemory) ? static_cast<ReadableMemoryStream*>(stream->Handle)
                                                                  : nullptr;
}

}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

OpcUa_StatusCode OpcUa_MemoryStream_CreateWriteable(OpcUa_UInt32 nMaxSize, OpcUa_OutputStream** ppStream) {
    if (ppStream == nullptr)
        return OpcUa_BadInvalidArgument;
    // The callers use a C interface, so a failed allocation has to come back as a status and not
    // as an exception.
    auto* self = new (std::nothrow) WriteableMemoryStream{};
    if (self == nullptr)
        return OpcUa_BadOutOfMemory;
    self->maxSize = nMaxSize;
    self->stream.Handle = self;
    self->stream.Write = &WriteToMemory;
    self->stream.GetPosition = &WritePosition;
    self->stream.Delete = &DeleteWriteable;
    *ppStream = &self->stream;
    return OpcUa_Good;
}

// Hands out the stream's own buffer without copying. Fetch pointer and length again after further
// writes, because growing may move the bytes.
OpcUa_StatusCode OpcUa_MemoryStream_GetBuffer(OpcUa_OutputStream* pStream, const OpcUa_Byte** ppData,
                                              OpcUa_UInt32* pLength) {
    WriteableMemoryStream* self = AsMemoryStream(pStream);
    if (self == nullptr || ppData == nullptr || pLength == nullptr)
        return OpcUa_BadInvalidArgument;
    *ppData = self->buffer.data();
    *pLength = static_cast<OpcUa_UInt32>(self->buffer.size());
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_MemoryStream_Reset(OpcUa_OutputStream* pStream) {
    WriteableMemoryStream* self = AsMemoryStream(pStream);
    if (self == nullptr)
        return OpcUa_BadInvalidArgument;
    // Empties the content only; the limit and the stream itself stay usable for the next message.
    self->buffer.clear();
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_MemoryStream_CreateReadable(const OpcUa_Byte* pData, OpcUa_UInt32 nLength,
                                                   OpcUa_InputStream** ppStream) {
    if (ppStream == nullptr || (pData == nullptr && nLength != 0))
        return OpcUa_BadInvalidArgument;
    auto* self = new (std::nothrow) ReadableMemoryStream{};
    if (self == nullptr)
        return OpcUa_BadOutOfMemory;
    // Only the pointer is kept, so the bytes must stay in place and unchanged for as long as the
    // stream is read. Null is accepted together with length 0.
    self->data = pData;
    self->length = nLength;
    self->position = 0;
    self->stream.Handle = self;
    self->stream.Read = &ReadFromMemory;
    self->stream.GetPosition = &ReadPosition;
    self->stream.GetRemaining = &ReadRemaining;
    self->stream.Delete = &DeleteReadable;
    *ppStream = &self->stream;
    return OpcUa_Good;
}

}  // extern "C"
