#include "uasdk/base/ByteString.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// Buffers up to this size are taken from the stack instead of left to it.
constexpr int32_t kTakeOverLimit = 4096;

}  // namespace

CByteString::~CByteString() = default;

void CByteString::Set(size_t length, const void* bytes) {
    clear();
    if (length == 0)
        return;
    const auto* first = static_cast<const uint8_t*>(bytes);
    insert(end(), first, first + length);
}

int CByteString::Compare(const CByteString& other) const {
    const size_t common = std::min(size(), other.size());
    if (common > 0) {
        const int bytes = std::memcmp(data(), other.data(), common);
        if (bytes != 0)
            return bytes < 0 ? -1 : 1;
    }
    if (size() == other.size())
        return 0;
    return size() < other.size() ? -1 : 1;
}

void CByteString::AttachStackBuffer(uint8_t*& data, int32_t& length) {
    clear();
    if (length <= 0 || data == nullptr)
        return;
    // The storage of a std::vector cannot adopt a foreign block, so the bytes
    // are copied; for small buffers the stack's block is then released here,
    // which leaves both sides as a take-over would.
    assign(data, data + length);
    if (length <= kTakeOverLimit) {
        OpcUa_Memory_Free(data);
        data = nullptr;
        length = -1;
    }
}

void CByteString::DetachBuffer(uint8_t*& data, int32_t& length) {
    if (empty()) {
        data = nullptr;
        length = -1;
        return;
    }
    if (size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "CByteString::DetachBuffer");
    auto* block = static_cast<uint8_t*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size())));
    if (block == nullptr)
        throw std::bad_alloc();
    std::memcpy(block, this->data(), size());
    data = block;
    length = static_cast<int32_t>(size());
    clear();
    shrink_to_fit();
}

CXmlElement::~CXmlElement() = default;

}  // namespace Opc::Ua
