#pragma once
// The memory streams' state, shared with the encoder and decoder so that
// they can move bytes without a call per value when the stream is one of
// these.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/uastack/opcua_stream.h"

namespace pexol::uastack {

// The growing block of a writeable memory stream. Appending copies into
// spare capacity: growth doubles, so a message of many small values moves
// its bytes a few times only, and new capacity is never filled first.
class ByteBuffer {
public:
    const OpcUa_Byte* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t spare() const { return capacity_ - size_; }
    void clear() { size_ = 0; }

    // The caller has checked that n fits the spare capacity.
    void AppendToSpare(const void* bytes, size_t n) {
        std::memcpy(data_.get() + size_, bytes, n);
        size_ += n;
    }
    // Where the next bytes go when written in place; Commit then counts
    // what was put there (no more than spare()).
    OpcUa_Byte* end() { return data_.get() + size_; }
    void Commit(size_t n) { size_ += n; }
    // False, and nothing changed, when memory runs out.
    bool Append(const void* bytes, size_t n) {
        if (n == 0)
            return true;
        if (n > spare() && !Grow(size_ + n))
            return false;
        AppendToSpare(bytes, n);
        return true;
    }

private:
    bool Grow(size_t needed) {
        size_t capacity = capacity_ < 4096 ? 4096 : capacity_ * 2;
        if (capacity < needed)
            capacity = needed;
        std::unique_ptr<OpcUa_Byte[]> grown(new (std::nothrow) OpcUa_Byte[capacity]);
        if (grown == nullptr)
            return false;
        if (size_ > 0)
            std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<OpcUa_Byte[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct WriteableMemoryStream {
    OpcUa_OutputStream stream;
    ByteBuffer buffer;
    OpcUa_UInt32 maxSize;  // 0: none
};

struct ReadableMemoryStream {
    OpcUa_InputStream stream;
    const OpcUa_Byte* data;
    OpcUa_UInt32 length;
    OpcUa_UInt32 position;
};

// The memory stream behind a stream, or nullptr for any other stream.
WriteableMemoryStream* AsMemoryStream(OpcUa_OutputStream* stream);
ReadableMemoryStream* AsMemoryStream(OpcUa_InputStream* stream);

}  // namespace pexol::uastack
