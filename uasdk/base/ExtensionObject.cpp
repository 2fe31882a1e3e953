/*
 * Holds one body, a byte string, an XML element or an encodeable object, as a shared void pointer,
 * with m_encoding telling which. Body checks that tag before casting back, so pointer and tag must
 * change together, and an encodeable must be stored as an IEncodeable pointer, not as one to its
 * derived class. Copying duplicates the body, moving hands it over, and the getters share it with
 * the caller.
 */
#include "uasdk/base/ExtensionObject.h"

#include <utility>

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// The shared pointer takes over the new object. A type record without Clone makes CloneObject
// throw.
std::shared_ptr<IEncodeable> CloneBody(const IEncodeable& body) {
    return std::shared_ptr<IEncodeable>(body.GetEncodeableType()->CloneObject(body));
}

}  // namespace

CExtensionObject::CExtensionObject(const CExtensionObject& other) { *this = other; }

CExtensionObject::CExtensionObject(CExtensionObject&& other) noexcept { MoveAssign(other); }

CExtensionObject& CExtensionObject::operator=(const CExtensionObject& other) {
    if (this == &other)
        return *this;
    // The old body goes before the new one is made, so a copy that throws leaves this object
    // empty.
    Reset();
    if (other.IsEmpty())
        return *this;
    std::shared_ptr<void> body;
    switch (other.m_encoding) {
        case EncodingBinary:
            body = std::make_shared<CByteString>(*other.Body<CByteString>(EncodingBinary));
            break;
        case EncodingXml:
            body = std::make_shared<CXmlElement>(*other.Body<CXmlElement>(EncodingXml));
            break;
        case EncodingEncodeable:
            body = CloneBody(*other.Body<IEncodeable>(EncodingEncodeable));
            break;
        default:
            ThrowInvalidType();
    }
    // Type id, tag and body are set only once the copy has succeeded.
    m_typeId = other.m_typeId;
    m_encoding = other.m_encoding;
    m_body = std::move(body);
    return *this;
}

CExtensionObject& CExtensionObject::operator=(CExtensionObject&& other) noexcept {
    MoveAssign(other);
    return *this;
}

// The source ends up empty, though its type id is copied and stays in it.
void CExtensionObject::MoveAssign(CExtensionObject& source) noexcept {
    if (this == &source)
        return;
    std::shared_ptr<void> body = std::move(source.m_body);
    const int32_t encoding = std::exchange(source.m_encoding, EncodingNone);
    Reset();
    if (encoding == EncodingNone)
        return;
    m_typeId = source.m_typeId;
    m_encoding = encoding;
    m_body = std::move(body);
}

// Keeps m_typeId; callers that need a different one set it afterwards.
void CExtensionObject::Reset() {
    m_body.reset();
    m_encoding = EncodingNone;
}

// The caller's pointer is left null, as its ownership moves into this object.
void CExtensionObject::SetBinaryBody(std::shared_ptr<CByteString>&& body) {
    SetEncodedBody(EncodingBinary, std::move(body));
}

void CExtensionObject::SetXmlBody(std::shared_ptr<CXmlElement>&& body) { SetEncodedBody(EncodingXml, std::move(body)); }

// Shares the object with the caller, so later changes to it show here too; AttachEncodeable takes
// a copy instead.
void CExtensionObject::SetEncodeable(const std::shared_ptr<IEncodeable>& body) {
    Reset();
    if (!body)
        return;
    SetTypeIdFromRecord(*body);
    m_encoding = EncodingEncodeable;
    m_body = body;
}

void CExtensionObject::AttachEncodeable(const IEncodeable& body) {
    // Cloned before the reset, so a type that cannot be cloned throws while the old body is still
    // held.
    std::shared_ptr<IEncodeable> copy = CloneBody(body);
    Reset();
    // For a record with a namespace URI the type id already held stays in force.
    if (body.GetEncodeableType()->NamespaceUri == nullptr)
        SetTypeIdFromRecord(body);
    m_encoding = EncodingEncodeable;
    m_body = std::move(copy);
}

std::shared_ptr<IEncodeable> CExtensionObject::GetEncodeable() const { return Body<IEncodeable>(EncodingEncodeable); }

std::shared_ptr<CByteString> CExtensionObject::GetBinaryBody() const { return Body<CByteString>(EncodingBinary); }

std::shared_ptr<CXmlElement> CExtensionObject::GetXmlBody() const { return Body<CXmlElement>(EncodingXml); }

// Gives null for an empty object and throws BadTypeMismatch for a body of another kind, as when
// GetXmlBody meets a binary body.
template <class T>
std::shared_ptr<T> CExtensionObject::Body(int32_t encoding) const {
    if (m_encoding == EncodingNone)
        return nullptr;
    if (m_encoding != encoding)
        ThrowInvalidType();
    return std::static_pointer_cast<T>(m_body);
}

void CExtensionObject::SetEncodedBody(int32_t encoding, std::shared_ptr<void> body) {
    Reset();
    // Clears the node id even when the body is null, so a caller must set the type id after the
    // body, not before.
    m_typeId.GetNodeId().Clear();
    if (!body)
        return;
    m_encoding = encoding;
    m_body = std::move(body);
}

void CExtensionObject::SetTypeIdFromRecord(const IEncodeable& body) {
    m_typeId.GetNodeId().SetNumeric(body.GetEncodeableType()->BinaryEncodingTypeId);
}

}  // namespace Opc::Ua
