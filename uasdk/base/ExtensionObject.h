// CExtensionObject: a structure value, as an encoded body (binary or XML) or
// as a decoded encodeable object. Bodies are shared references; copies made
// by assignment are private deep copies.
//
// Storing an encoded body clears the node id of the type identifier, so a
// caller that knows the type sets the body first and the type id after it.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/base/ByteString.h"
#include "uasdk/base/Encodeable.h"
#include "uasdk/base/ExpandedNodeId.h"

namespace Opc::Ua {

class CExtensionObject {
public:
    enum : int32_t {
        EncodingNone = 0,
        EncodingBinary = 1,
        EncodingXml = 2,
        EncodingEncodeable = 3,
    };

    CExtensionObject() = default;
    // As operator=, from a default object.
    CExtensionObject(const CExtensionObject& other);
    // As MoveAssign.
    CExtensionObject(CExtensionObject&& other) noexcept;
    // Deep copy. An empty source leaves this object empty with its own type
    // id.
    CExtensionObject& operator=(const CExtensionObject& other);
    CExtensionObject& operator=(CExtensionObject&& other) noexcept;
    // Takes the source's body and type id and empties the source; an empty
    // source only empties this object (its type id stays).
    void MoveAssign(CExtensionObject& source) noexcept;

    // Releases the body; the type id stays.
    void Reset();
    bool IsEmpty() const { return m_encoding == EncodingNone; }
    int32_t GetEncoding() const { return m_encoding; }

    const CExpandedNodeId& GetTypeId() const { return m_typeId; }
    CExpandedNodeId& GetTypeId() { return m_typeId; }
    void SetTypeId(const CExpandedNodeId& typeId) { m_typeId = typeId; }

    // Take the caller's reference as the body and clear the type id's node
    // id (namespace URI and server index stay).
    void SetBinaryBody(std::shared_ptr<CByteString>&& body);
    void SetXmlBody(std::shared_ptr<CXmlElement>&& body);
    // Shares the object; the type id's node id becomes the binary encoding
    // id of the object's type record (namespace index kept).
    void SetEncodeable(const std::shared_ptr<IEncodeable>& body);
    // Stores a private copy made by the type record's Clone; the type id is
    // set as by SetEncodeable only when the record has no namespace URI.
    void AttachEncodeable(const IEncodeable& body);

    // The body when the encoding matches, empty for an empty object,
    // CInvalidTypeException for a body of another encoding.
    std::shared_ptr<IEncodeable> GetEncodeable() const;
    std::shared_ptr<CByteString> GetBinaryBody() const;
    std::shared_ptr<CXmlElement> GetXmlBody() const;

    // By encoding alone: type ids and bodies are not compared.
    bool operator<(const CExtensionObject& other) const { return m_encoding < other.m_encoding; }

private:
    template <class T>
    std::shared_ptr<T> Body(int32_t encoding) const;
    void SetEncodedBody(int32_t encoding, std::shared_ptr<void> body);
    void SetTypeIdFromRecord(const IEncodeable& body);

    CExpandedNodeId m_typeId;
    int32_t m_encoding = EncodingNone;
    std::shared_ptr<void> m_body;
};

}  // namespace Opc::Ua
