/*
 * Converts values between SDK classes and stack structures around one stack call. ToStack fills an
 * initialized structure, Release detaches the parts that were only lent, and the stack's own Clear
 * then frees the rest, so the three must run in that order. Compound types are put together from
 * the string, byte string and node id conversions, and the ownership rule of each part carries
 * over to the whole. FromStack goes the other way and leaves the structure in a state that Clear
 * can still handle. The mapper holds no state, so a temporary one does as well.
 */
#include "uasdk/encoding/TypeMapper.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/uastack/opcua_encoder.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/TextConversion.h"

namespace Opc::Ua {
namespace {

// Both surrogate ranges include their end values: D800 to DBFF opens a pair, DC00 to DFFF closes
// it.
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at `pos`, moving past it; a surrogate pair held as two
// units is one code point.
char32_t NextCodePoint(std::wstring_view text, size_t& pos) {
    const auto c = static_cast<char32_t>(text[pos++]);
    // The size test comes before the second read, so a high surrogate in last place is not paired
    // and reaches the throw below.
    if (IsHighSurrogate(c) && pos < text.size() && IsLowSurrogate(static_cast<char32_t>(text[pos]))) {
        const auto low = static_cast<char32_t>(text[pos++]);
        // For the units D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    // A surrogate that gets here has no partner. UTF-8 has no form for it, nor for values above
    // 0x10FFFF, which a 32-bit wchar_t can hold.
    if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF)
        throw std::range_error("bad conversion");
    return c;
}

// Whether UTF-8 is all ASCII, which widens one for one.
std::wstring StackText(const OpcUa_String& value) {
    if (value.strContent == nullptr || value.uLength == 0)
        return {};
    // The extent comes from uLength, not from a terminating NUL. The block is only read and stays
    // with the stack structure.
    return Utf8ToWide(std::string_view(value.strContent, value.uLength));
}

// Points the target at the SDK value's own bytes instead of copying them. The value must stay
// alive and unchanged until Release has dropped the pointer, or Clear would free memory that is
// not the structure's.
void LendBytes(const CByteString& value, OpcUa_ByteString& target) {
    if (value.empty()) {
        // Initialize frees nothing, so the target must not own a buffer when it is handed in.
        OpcUa_ByteString_Initialize(&target);
        return;
    }
    // Length is a signed 32-bit count: 2147483647 bytes still fit, one more would turn negative in
    // the cast below.
    if (value.size() > 0x7FFFFFFFu)
        throw CStatusCodeException(OpcUa_BadEncodingLimitsExceeded);
    target.Length = static_cast<OpcUa_Int32>(value.size());
    target.Data = const_cast<OpcUa_Byte*>(value.data());
}

// The diagnostic fields of one record; the string indexes go by name, since
// the two records hold Locale and LocalizedText in opposite order.
void DiagnosticFieldsToStack(const CDiagnosticInfo& value, OpcUa_DiagnosticInfo& target) {
    // The first four are indexes into a string table, not texts, so plain copies do and there is
    // nothing to release.
    target.SymbolicId = value.SymbolicId;
    target.NamespaceUri = value.NamespaceUri;
    target.Locale = value.Locale;
    target.LocalizedText = value.LocalizedText;
    target.InnerStatusCode = value.InnerStatusCode.GetCode();
    // The one field here with memory of its own. The text becomes a block the record owns, which
    // is why Release has no work to do for diagnostics.
    CTypeMapper().ToStack(value.AdditionalInfo, target.AdditionalInfo);
}

void DiagnosticFieldsFromStack(OpcUa_DiagnosticInfo& value, CDiagnosticInfo& target) {
    target.SymbolicId = value.SymbolicId;
    target.NamespaceUri = value.NamespaceUri;
    target.Locale = value.Locale;
    target.LocalizedText = value.LocalizedText;
    target.InnerStatusCode = CStatusCode(value.InnerStatusCode);
    CTypeMapper().FromStack(value.AdditionalInfo, target.AdditionalInfo);
}

// An object made by a stack record of a type the SDK has no class for: it
// is written back into bytes with that record, so that the value keeps it.
std::shared_ptr<CByteString> EncodeForeignObject(OpcUa_EncodeableType* type, void* object) {
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    // Runs after success and after a failed status alike; the null tests cover a creation that did
    // not succeed. The encoder goes first because it works on the stream.
    auto cleanup = [&] {
        if (encoder != nullptr) {
            encoder->Close(encoder);
            encoder->Delete(&encoder);
        }
        if (stream != nullptr)
            stream->Delete(&stream);
    };
    auto body = std::make_shared<CByteString>();
    OpcUa_StatusCode status = OpcUa_MemoryStream_CreateWriteable(0, &stream);
    // Each step runs only while the status is not Bad, so the first failure skips the rest and its
    // code is kept for the throw at the end.
    if (OpcUa_IsNotBad(status))
        status = OpcUa_BinaryEncoder_Create(&encoder);
    if (OpcUa_IsNotBad(status))
        status = encoder->Open(encoder, stream, &context);
    if (OpcUa_IsNotBad(status))
        status = encoder->WriteEncodeable(encoder, nullptr, object, type, nullptr);
    const OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    if (OpcUa_IsNotBad(status))
        status = OpcUa_MemoryStream_GetBuffer(stream, &data, &length);
    // Copied out before the cleanup, which deletes the stream that the data pointer was taken
    // from.
    if (OpcUa_IsNotBad(status) && length > 0)
        body->assign(data, data + length);
    cleanup();
    // Thrown only after the cleanup, so a Bad status leaves neither encoder nor stream behind.
    ThrowIfBadStatus(status);
    return body;
}

}  // namespace

void WideToStackUtf8(std::wstring_view text, std::string& out) {
    // ASCII, one byte a character, is copied in one pass; from the first
    // other character on, each is encoded.
    out.resize(text.size());
    size_t ascii = 0;
    for (; ascii < text.size(); ++ascii) {
        // The unsigned cast keeps a negative wchar_t from passing as ASCII.
        const auto c = static_cast<uint32_t>(text[ascii]);
        if (c >= 0x80)
            break;
        out[ascii] = static_cast<char>(c);
    }
    // Cuts the buffer back to the ASCII run before anything is appended. For "aé" it had 2 bytes,
    // keeps 1 here, gains C3 A9 and ends with 3.
    out.resize(ascii);
    // The loop header has no step because NextCodePoint moves the position itself, by one or two
    // units.
    for (size_t pos = ascii; pos < text.size();)
        winapi::AppendUtf8(out, NextCodePoint(text, pos));
    // The largest size let through is 0x7FFFFFFE, so the size plus one for the NUL still fits a
    // signed 32-bit length.
    if (out.size() >= 0x7FFFFFFFu)
        throw CStatusCodeException(OpcUa_BadEncodingLimitsExceeded);
}

char* WideToStackUtf8(std::wstring_view text, uint32_t& length) {
    // One buffer per thread keeps its capacity from call to call without locking. The result is
    // copied out before returning, so nothing points into it afterwards.
    thread_local std::string utf8;
    WideToStackUtf8(text, utf8);
    auto* block = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(utf8.size() + 1)));
    if (block == nullptr)
        throw std::bad_alloc();
    // The extra byte is the NUL that c_str guarantees; the length reported leaves it out. An empty
    // text gives a block of one byte and length 0.
    std::memcpy(block, utf8.c_str(), utf8.size() + 1);
    length = static_cast<uint32_t>(utf8.size());
    return block;
}

// ---- towards the stack

void CTypeMapper::ToStack(const std::wstring& value, OpcUa_String& target) const {
    if (value.empty())
        return;
    uint32_t length = 0;
    char* text = WideToStackUtf8(value, length);
    // On success the target owns the block. On a Bad status it does not, so the block is freed
    // here before the throw.
    const OpcUa_StatusCode status = OpcUa_String_AttachWithOwnership(&target, text);
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(text);
        ThrowIfBadStatus(status);
    }
}

void CTypeMapper::ToStack(const CByteString& value, OpcUa_ByteString& target) const { LendBytes(value, target); }

void CTypeMapper::ToStack(const CGuid& value, OpcUa_Guid& target) const {
    // This checks the size only; the copy also relies on both structures having the same field
    // layout.
    static_assert(sizeof(OpcUa_Guid) == sizeof(GUID));
    std::memcpy(&target, static_cast<const GUID*>(&value), sizeof(OpcUa_Guid));
}

void CTypeMapper::ToStack(const CNodeId& value, OpcUa_NodeId& target) const {
    // Frees what the target held and leaves a null numeric id, which is the complete result for a
    // null value: that case returns without carrying a namespace index over. The target must be
    // initialized beforehand.
    OpcUa_NodeId_Clear(&target);
    const uint16_t type = value.GetIdentifierType();
    switch (type) {
        case CNodeId::IdentifierNull:
            return;
        case CNodeId::IdentifierNumeric:
            target.Identifier.Numeric = value.GetNumeric();
            break;
        case CNodeId::IdentifierString:
            OpcUa_String_Initialize(&target.Identifier.String);
            // The type is set before the conversion, which may throw. Clear picks the union member
            // by this type and then finds an initialized string.
            target.IdentifierType = OpcUa_IdentifierType_String;
            ToStack(value.GetString(), target.Identifier.String);
            break;
        case CNodeId::IdentifierGuid: {
            // The union holds a GUID by pointer, so it needs a block from the stack's heap that
            // Clear can free. If the allocation fails, the target is still the cleared id.
            auto* guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
            if (guid == nullptr)
                throw std::bad_alloc();
            ToStack(value.GetGuid(), *guid);
            target.Identifier.Guid = guid;
            break;
        }
        case CNodeId::IdentifierOpaque:
            OpcUa_ByteString_Initialize(&target.Identifier.ByteString);
            // Set early for the same reason as with strings; Release also goes by this type to
            // know that bytes were lent.
            target.IdentifierType = OpcUa_IdentifierType_Opaque;
            LendBytes(value.GetOpaque(), target.Identifier.ByteString);
            break;
        default:
            throw CInvalidTypeException("Invalid type");
    }
    // The SDK's number is written unchanged, so the CNodeId identifier constants must keep the
    // same values as the stack's.
    target.IdentifierType = type;
    target.NamespaceIndex = value.GetNamespaceIndex();
}

void CTypeMapper::ToStack(const CExpandedNodeId& value, OpcUa_ExpandedNodeId& target) const {
    ToStack(value.GetNodeId(), target.NodeId);
    ToStack(value.GetNamespaceUri(), target.NamespaceUri);
    target.ServerIndex = value.GetServerIndex();
}

void CTypeMapper::ToStack(const CQualifiedName& value, OpcUa_QualifiedName& target) const {
    target.NamespaceIndex = value.GetNamespaceIndex();
    ToStack(value.GetName(), target.Name);
}

void CTypeMapper::ToStack(const CLocalizedText& value, OpcUa_LocalizedText& target) const {
    ToStack(value.GetLocale(), target.Locale);
    ToStack(value.GetText(), target.Text);
}

void CTypeMapper::ToStack(const CDiagnosticInfo& value, OpcUa_DiagnosticInfo& target) const {
    // A loop, not recursion: the chain may be as long as a server made it.
    const CDiagnosticInfo* source = &value;
    OpcUa_DiagnosticInfo* record = &target;
    for (;;) {
        DiagnosticFieldsToStack(*source, *record);
        source = source->InnerDiagnosticInfo.get();
        if (source == nullptr)
            return;
        auto* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
        if (inner == nullptr)
            throw std::bad_alloc();
        OpcUa_DiagnosticInfo_Initialize(inner);
        // Linked in before its fields are filled: if a later text or block throws, Clear on the
        // outermost record still reaches each record made so far.
        record->InnerDiagnosticInfo = inner;
        record = inner;
    }
}

void CTypeMapper::ToStack(const CExtensionObject& value, OpcUa_ExtensionObject& target) const {
    ToStack(value.GetTypeId(), target.TypeId);
    target.BodySize = 0;
    switch (value.GetEncoding()) {
        case CExtensionObject::EncodingBinary:
            target.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            LendBytes(*value.GetBinaryBody(), target.Body.Binary);
            break;
        case CExtensionObject::EncodingXml:
            target.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
            LendBytes(*value.GetXmlBody(), target.Body.Xml);
            break;
        case CExtensionObject::EncodingEncodeable: {
            // This reference ends with the block. What keeps the object alive during the stack
            // call is the one held by the extension object.
            const std::shared_ptr<IEncodeable> body = value.GetEncodeable();
            // The stack reads the SDK's descriptor as its own type record, so the two layouts must
            // agree in the part the stack uses.
            target.Body.EncodeableObject.Type = reinterpret_cast<OpcUa_EncodeableType*>(
                const_cast<EncodeableTypeDescriptor*>(body->GetEncodeableType()));
            // The address is that of the IEncodeable base. FromStack casts back to this same type;
            // another one could shift the address.
            target.Body.EncodeableObject.Object = static_cast<void*>(body.get());
            target.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
            break;
        }
        default:
            target.Encoding = OpcUa_ExtensionObjectEncoding_None;
            break;
    }
}

void CTypeMapper::ToStack(const std::wstring& algorithm, const CByteString& signature,
                          OpcUa_SignatureData& target) const {
    ToStack(algorithm, target.Algorithm);
    LendBytes(signature, target.Signature);
}

// ---- release

void CTypeMapper::Release(OpcUa_String&) const {}

// Forgets the pointer without freeing it, so the Clear that follows cannot free the SDK value's
// bytes.
void CTypeMapper::Release(OpcUa_ByteString& value) const { OpcUa_ByteString_Initialize(&value); }

// Only an opaque id lends memory. String and GUID identifiers are blocks the structure owns, and
// dropping them here would leak them.
void CTypeMapper::Release(OpcUa_NodeId& value) const {
    if (value.IdentifierType == OpcUa_IdentifierType_Opaque)
        OpcUa_ByteString_Initialize(&value.Identifier.ByteString);
}

void CTypeMapper::Release(OpcUa_ExpandedNodeId& value) const { Release(value.NodeId); }

void CTypeMapper::Release(OpcUa_QualifiedName&) const {}

void CTypeMapper::Release(OpcUa_LocalizedText&) const {}

void CTypeMapper::Release(OpcUa_DiagnosticInfo&) const {}

void CTypeMapper::Release(OpcUa_ExtensionObject& value) const {
    Release(value.TypeId);
    switch (value.Encoding) {
        case OpcUa_ExtensionObjectEncoding_Binary:
        case OpcUa_ExtensionObjectEncoding_Xml:
            // Both kinds are byte strings in the same union, so one call detaches either.
            OpcUa_ByteString_Initialize(&value.Body.Binary);
            break;
        case OpcUa_ExtensionObjectEncoding_EncodeableObject:
            value.Body.EncodeableObject.Object = nullptr;
            value.Body.EncodeableObject.Type = nullptr;
            break;
        default:
            break;
    }
    // With no encoding left, Clear has no body to free; it still frees the type id's own blocks.
    value.Encoding = OpcUa_ExtensionObjectEncoding_None;
}

// The algorithm is left alone, as its text is a stack block that Clear must free.
void CTypeMapper::Release(OpcUa_SignatureData& value) const { OpcUa_ByteString_Initialize(&value.Signature); }

// ---- from the stack

void CTypeMapper::FromStack(OpcUa_String& value, std::wstring& target) const {
    if (value.strContent == nullptr || value.uLength == 0)
        return;
    target = StackText(value);
}

void CTypeMapper::FromStack(OpcUa_ByteString& value, CByteString& target) const {
    // The length is signed and a null byte string may carry -1, so this covers null as well as
    // empty.
    if (value.Length < 1)
        return;
    target.AttachStackBuffer(value.Data, value.Length);
}

void CTypeMapper::FromStack(const OpcUa_Guid& value, CGuid& target) const {
    std::memcpy(static_cast<GUID*>(&target), &value, sizeof(OpcUa_Guid));
}

void CTypeMapper::FromStack(OpcUa_NodeId& value, CNodeId& target) const {
    switch (value.IdentifierType) {
        case OpcUa_IdentifierType_Numeric:
            target.SetNamespaceIndex(value.NamespaceIndex);
            target.SetNumeric(value.Identifier.Numeric);
            break;
        case OpcUa_IdentifierType_String:
            target.SetNamespaceIndex(value.NamespaceIndex);
            target.SetString(StackText(value.Identifier.String));
            break;
        case OpcUa_IdentifierType_Guid: {
            CGuid guid;
            // A missing block gives the default GUID instead of a failure.
            if (value.Identifier.Guid != nullptr)
                FromStack(*value.Identifier.Guid, guid);
            target.SetNamespaceIndex(value.NamespaceIndex);
            target.SetGuid(guid);
            break;
        }
        case OpcUa_IdentifierType_Opaque:
            if (target.GetIdentifierType() != CNodeId::IdentifierOpaque)
                target.Clear();
            target.SetNamespaceIndex(value.NamespaceIndex);
            if (value.Identifier.ByteString.Length > 0)
                target.AttachOpaque(value.Identifier.ByteString.Data, value.Identifier.ByteString.Length);
            else
                target.SetOpaque(CByteString());
            // What the target copied stays with the stack structure, whose
            // Clear frees it.
            break;
        default:
            throw CInvalidTypeException("Invalid type");
    }
}

void CTypeMapper::FromStack(OpcUa_ExpandedNodeId& value, CExpandedNodeId& target) const {
    FromStack(value.NodeId, target.GetNodeId());
    // Starts from the present text because the string conversion does not touch its target for a
    // null stack string. The name, locale and text below are handled the same way.
    std::wstring uri = target.GetNamespaceUri();
    FromStack(value.NamespaceUri, uri);
    target.SetNamespaceUri(uri);
    target.SetServerIndex(value.ServerIndex);
}

void CTypeMapper::FromStack(OpcUa_QualifiedName& value, CQualifiedName& target) const {
    target.SetNamespaceIndex(value.NamespaceIndex);
    std::wstring name = target.GetName();
    FromStack(value.Name, name);
    target.SetName(name);
}

void CTypeMapper::FromStack(OpcUa_LocalizedText& value, CLocalizedText& target) const {
    std::wstring locale = target.GetLocale();
    std::wstring text = target.GetText();
    FromStack(value.Locale, locale);
    FromStack(value.Text, text);
    target.SetLocale(locale);
    target.SetText(text);
}

void CTypeMapper::FromStack(OpcUa_DiagnosticInfo& value, CDiagnosticInfo& target) const {
    OpcUa_DiagnosticInfo* source = &value;
    CDiagnosticInfo* record = &target;
    for (;;) {
        DiagnosticFieldsFromStack(*source, *record);
        source = source->InnerDiagnosticInfo;
        if (source == nullptr)
            return;
        // Replaces any inner record the target had at this level, so the next round fills a fresh
        // one.
        record->InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
        record = record->InnerDiagnosticInfo.get();
    }
}

void CTypeMapper::FromStack(OpcUa_ExtensionObject& value, CExtensionObject& target) const {
    // Storing a body clears the type id's node id, so the body goes first and
    // the type id received with it is put back afterwards.
    CExpandedNodeId typeId;
    FromStack(value.TypeId, typeId);
    switch (value.Encoding) {
        case OpcUa_ExtensionObjectEncoding_Binary: {
            auto body = std::make_shared<CByteString>();
            FromStack(value.Body.Binary, *body);
            // Cleared here because the encoding becomes None at the end; Clear then skips the
            // body, and anything left in it would leak.
            OpcUa_ByteString_Clear(&value.Body.Binary);
            target.SetBinaryBody(std::move(body));
            target.SetTypeId(typeId);
            break;
        }
        case OpcUa_ExtensionObjectEncoding_Xml: {
            auto body = std::make_shared<CXmlElement>();
            FromStack(value.Body.Xml, *body);
            OpcUa_ByteString_Clear(&value.Body.Xml);
            target.SetXmlBody(std::move(body));
            target.SetTypeId(typeId);
            break;
        }
        case OpcUa_ExtensionObjectEncoding_EncodeableObject: {
            auto* type = value.Body.EncodeableObject.Type;
            void* object = value.Body.EncodeableObject.Object;
            if (object == nullptr || type == nullptr)
                break;
            // A Create function marks a type of the SDK. Without one the object is no IEncodeable
            // and must not be cast to it.
            const auto* record = reinterpret_cast<const EncodeableTypeDescriptor*>(type);
            if (record->Create == nullptr) {
                // Not an SDK object: keep its bytes, under the id it came with.
                std::shared_ptr<CByteString> body = EncodeForeignObject(type, object);
                target.SetBinaryBody(std::move(body));
                target.SetTypeId(typeId);
                break;  // the stack's Clear frees the object
            }
            // Detached before the shared pointer is made: its constructor deletes the object when
            // it throws, and Clear would then free it a second time.
            value.Body.EncodeableObject.Object = nullptr;
            value.Body.EncodeableObject.Type = nullptr;
            target.SetEncodeable(std::shared_ptr<IEncodeable>(static_cast<IEncodeable*>(object)));
            break;
        }
        default:
            target.Reset();
            target.SetTypeId(typeId);
            break;
    }
    // Clear goes by the encoding to find what to free, so it is kept for a foreign object. An
    // object that was taken over is null by now.
    if (value.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
        value.Body.EncodeableObject.Object != nullptr)
        return;  // the foreign object stays for the stack's Clear
    value.Encoding = OpcUa_ExtensionObjectEncoding_None;
}

}  // namespace Opc::Ua
