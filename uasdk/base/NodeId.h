// CNodeId: an OPC UA node identifier, numeric (held inline), string, GUID or
// opaque (held on the heap), or null.
//
// Deliberate rules that other code relies on:
//  - Clear() leaves identifier type 255 with namespace index 0xFFFF;
//  - null is the OPC UA null node id: type 255, or namespace 0 with a
//    numeric 0, an empty string, a null GUID or empty opaque bytes;
//  - a numeric 0, a null GUID or empty opaque bytes given to a setter clear
//    the node id (namespace included) in namespace 0 only; in another
//    namespace they are stored, as a node a server may serve;
//  - a copy keeps the source's kind and namespace; a null copy gets
//    namespace index 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "uasdk/base/ByteString.h"
#include "uasdk/base/Guid.h"

namespace Opc::Ua {

class CNodeId {
public:
    enum : uint16_t {
        IdentifierNumeric = 0,
        IdentifierString = 1,
        IdentifierGuid = 2,
        IdentifierOpaque = 3,
        IdentifierNull = 255,
    };

    // Type 255, namespace 0.
    CNodeId() = default;
    // Numeric, also for the number 0.
    CNodeId(uint16_t namespaceIndex, uint32_t number);
    CNodeId(const CNodeId& other);
    // The source is left as a default node id.
    CNodeId(CNodeId&& other) noexcept;
    CNodeId& operator=(const CNodeId& other);
    CNodeId& operator=(CNodeId&& other) noexcept;
    ~CNodeId();

    uint16_t GetIdentifierType() const;
    uint16_t GetNamespaceIndex() const { return m_namespaceIndex; }
    void SetNamespaceIndex(uint16_t namespaceIndex) { m_namespaceIndex = namespaceIndex; }

    // The setters keep the namespace index when the identifier type changes.
    void SetNumeric(uint32_t number);
    void SetString(const std::wstring& text);
    void SetString(std::wstring&& text);
    void SetGuid(const CGuid& guid);
    void SetOpaque(const CByteString& bytes);
    // Opaque bytes from a stack byte string (see CByteString::AttachStackBuffer).
    // Only for a null or opaque node id; otherwise CInvalidTypeException.
    void AttachOpaque(uint8_t*& data, int32_t& length);

    // Each throws CInvalidTypeException "Invalid type" for another type.
    uint32_t GetNumeric() const;
    const std::wstring& GetString() const;
    const CGuid& GetGuid() const;
    const CByteString& GetOpaque() const;

    void Clear();
    bool IsNull() const;

    // By identifier type (null last), namespace index, then identifier
    // (texts in UTF-16 order). A strict weak ordering.
    int Compare(const CNodeId& other) const;
    bool operator==(const CNodeId& other) const { return Compare(other) == 0; }
    bool operator<(const CNodeId& other) const { return Compare(other) < 0; }

private:
    // The alternatives' order is the identifier type (null last).
    using Identifier = std::variant<uint32_t, std::unique_ptr<std::wstring>, std::unique_ptr<CGuid>,
                                    std::unique_ptr<CByteString>, std::monostate>;

    void Assign(const CNodeId& other);
    // Clears when the identifier given is empty in namespace 0.
    bool ClearsAsNull(bool emptyIdentifier);
    template <size_t Index, class T>
    void Store(T&& value);

    Identifier m_identifier{std::monostate{}};
    uint16_t m_namespaceIndex = 0;
};

}  // namespace Opc::Ua
