// CByteString: a byte array that is the OPC UA ByteString (empty is both
// null and empty). CXmlElement holds the UTF-8 text of an XML element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uasdk/base/BuiltInType.h"

namespace Opc::Ua {

class CByteString : public std::vector<uint8_t> {
public:
    using std::vector<uint8_t>::vector;
    CByteString() = default;
    CByteString(const CByteString&) = default;
    CByteString(CByteString&&) noexcept = default;
    CByteString& operator=(const CByteString&) = default;
    CByteString& operator=(CByteString&&) noexcept = default;
    virtual ~CByteString();

    uint8_t* Data() { return data(); }
    const uint8_t* Data() const { return data(); }
    // Empties the byte string, then appends a copy of `length` bytes.
    void Set(size_t length, const void* bytes);

    // -1, 0 or 1: unsigned bytes in lexicographic order, a proper prefix first.
    int Compare(const CByteString& other) const;
    bool operator==(const CByteString& other) const { return Compare(other) == 0; }
    bool operator<(const CByteString& other) const { return Compare(other) < 0; }

    // Takes the bytes of a stack byte string (data pointer and length, by
    // reference). Up to 4096 bytes the stack's buffer is consumed: it is
    // released and the stack's byte string left at null / -1, so clearing it
    // later frees nothing. A longer buffer is copied and left to its owner.
    // The byte string is emptied first; a length of 0 or below adds nothing.
    void AttachStackBuffer(uint8_t*& data, int32_t& length);
    // Hands the bytes to the caller as a block of the stack's heap (the
    // caller frees it) and empties the byte string; empty gives null / -1.
    void DetachBuffer(uint8_t*& data, int32_t& length);
};

class CXmlElement : public CByteString {
public:
    using CByteString::CByteString;
    CXmlElement() = default;
    CXmlElement(const CXmlElement&) = default;
    CXmlElement(CXmlElement&&) noexcept = default;
    CXmlElement& operator=(const CXmlElement&) = default;
    CXmlElement& operator=(CXmlElement&&) noexcept = default;
    ~CXmlElement() override;

    virtual int32_t GetBuiltInType() const { return BuiltInType_XmlElement; }
};

}  // namespace Opc::Ua
