/*
 * Reads built-in values, structures and whole messages in OPC UA binary form from an input stream
 * into the caller's memory. Create hands out the function table embedded in a new BinaryDecoder,
 * Open ties it to a stream and a message context, and reads on a closed decoder fail. A read goes
 * through Run to a Reader, whose methods call one another down to Raw, or to Peek and Advance,
 * where bytes are taken. A structure's own Decode function calls back into the same table, so the
 * byte count and nesting depth live in BinaryDecoder and hold across the whole nest. Lengths from
 * the wire are checked against the limits and the bytes left before memory is allocated for them.
 */
#include <cstring>
#include <new>

#include "platform/uastack/internal/BuiltInTypes.h"
#include "platform/uastack/internal/CodecState.h"
#include "platform/uastack/internal/MemoryStream.h"
#include "platform/uastack/internal/StackState.h"
#include "platform/uastack/internal/WireFormat.h"
#include "platform/uastack/opcua_decoder.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_proxystub.h"

namespace pexol::uastack {
namespace {

using namespace wire;

// The state behind one decoder handle. It outlives the single call, while a Reader is built anew
// for each call and only refers to it.
struct BinaryDecoder : CodecState {
    // The table callers hold a pointer to. It is part of this object, so it must not be freed by
    // itself; its Handle points back to the object.
    OpcUa_Decoder api;
    OpcUa_InputStream* stream = nullptr;
    // Set when the stream is a memory stream, else null. Reads then move its position directly and
    // do not go through the stream's Read function.
    ReadableMemoryStream* memory = nullptr;
    // Bytes consumed since Open. MessageRoom measures the message limit against it and Object uses
    // it to tell how much of a body was decoded, so each path that takes bytes must add to it.
    OpcUa_UInt32 read = 0;
};

// Gives the state only while the decoder is open, so a null handle and a closed decoder look the
// same to the caller. Open itself cannot use it, since it starts from a closed decoder.
BinaryDecoder* Self(OpcUa_Decoder* decoder) {
    if (decoder == nullptr)
        return nullptr;
    auto* self = static_cast<BinaryDecoder*>(decoder->Handle);
    return (self != nullptr && self->open) ? self : nullptr;
}

// Counts one level of nesting for as long as it lives. Variants and structures can contain each
// other through arrays and extension objects, and without this bound a short input could drive the
// recursion until the stack runs out.
class DepthGuard {
public:
    // The level is counted even when it is one too many; the destructor takes it back on each
    // return path, so the depth is right again after a failure.
    explicit DepthGuard(BinaryDecoder& d) : d_(d) { ++d_.depth; }
    ~DepthGuard() { --d_.depth; }
    // Exactly maxDepth levels are allowed: with a maximum of 3, the third nested guard passes and
    // the fourth is exceeded.
    bool Exceeded() const { return d_.depth > d_.maxDepth; }

private:
    BinaryDecoder& d_;
};

// The fewest bytes one element of a built-in type takes on the wire; an
// array length is checked against it before anything is allocated.
OpcUa_UInt32 MinimumWireSize(OpcUa_Byte type) {
    // These are lower bounds, not exact sizes. A figure that is too low merely lets the check pass
    // earlier, but one that is too high would refuse valid arrays.
    switch (type) {
        case OpcUaId_Int16:
        case OpcUaId_UInt16:
        case OpcUaId_QualifiedName:
            return 2;
        case OpcUaId_Int32:
        case OpcUaId_UInt32:
        case OpcUaId_Float:
        case OpcUaId_String:
        case OpcUaId_ByteString:
        case OpcUaId_XmlElement:
        case OpcUaId_StatusCode:
            return 4;
        case OpcUaId_Int64:
        case OpcUaId_UInt64:
        case OpcUaId_Double:
        case OpcUaId_DateTime:
            return 8;
        case OpcUaId_Guid:
            return 16;
        // One byte is enough for types that can consist of their leading byte alone, such as a
        // Variant holding Null, or a DataValue or LocalizedText whose mask is 0.
        default:
            return 1;
    }
}

// Types whose empty value is all zero bytes: a new array of them is
// initialised in one step.
constexpr bool InitializesToZero(OpcUa_Byte type) {
    switch (type) {
        case OpcUaId_String:
        case OpcUaId_Guid:
        case OpcUaId_NodeId:
        case OpcUaId_DataValue:
        case OpcUaId_Variant:
            return true;
        default:
            // Numbers stored as they lie on the wire are zero when their bytes are zero. A type
            // left out here is still handled correctly, only element by element through its
            // initialiser.
            return IsWireLayout(type);
    }
}

// The decoding itself, one method per wire form. Methods that fill a value expect an initialised
// target, and after a failure the target may be partly filled but can still be cleared by its
// owner.
class Reader {
public:
    explicit Reader(BinaryDecoder& d) : d_(d) {}

    // Bytes the stream still holds, or the largest count when it cannot tell.
    OpcUa_UInt32 Remaining() const {
        // The position never passes the length, so the unsigned subtraction cannot wrap. While
        // ExtensionObject decodes a body, the length is the end of that body and not of the whole
        // stream.
        if (d_.memory != nullptr)
            return d_.memory->length - d_.memory->position;
        OpcUa_UInt32 remaining = 0;
        if (d_.stream->GetRemaining != nullptr && OpcUa_IsNotBad(d_.stream->GetRemaining(d_.stream, &remaining))) {
            return remaining;
        }
        // With the largest count the checks on lengths pass, and a length that is too large is
        // then caught by the limits or by the read itself.
        return 0xFFFFFFFFu;
    }

    // Most reads come straight from a memory stream that holds the bytes;
    // everything else (limits, the end of the bytes, other streams, empty
    // reads) takes the long way.
    OpcUa_StatusCode Raw(void* target, OpcUa_UInt32 n) {
        ReadableMemoryStream* m = d_.memory;
        // For n of 0 the subtraction wraps to the largest value and the test fails, which sends
        // empty reads to RawSlowly. One comparison thus covers both the empty read and the end of
        // the bytes.
        if (m != nullptr && n - 1 < m->length - m->position && n <= MessageRoom()) {
            std::memcpy(target, m->data + m->position, n);
            m->position += n;
            d_.read += n;
            return OpcUa_Good;
        }
        return RawSlowly(target, n);
    }

    // The next n bytes of a memory stream, when it holds them and the
    // message limit allows them, else nullptr; Advance then moves past what
    // was used. Values read this way go without a check per field.
    const OpcUa_Byte* Peek(OpcUa_UInt32 n) const {
        // Nothing is consumed here, so a caller may look ahead and still fall back to the ordinary
        // reads from the same position. Null also covers streams that are not in memory.
        const ReadableMemoryStream* m = d_.memory;
        if (m == nullptr || n > m->length - m->position || n > MessageRoom())
            return nullptr;
        return m->data + m->position;
    }
    // Valid only after Peek has returned bytes for at least n; it checks nothing itself and would
    // otherwise follow a null memory pointer or pass the end.
    void Advance(OpcUa_UInt32 n) {
        d_.memory->position += n;
        d_.read += n;
    }

    // The size of a scalar number or Boolean after a variant's encoding byte,
    // or 0 for any other variant.
    static OpcUa_UInt32 PlainScalarSize(OpcUa_Byte encoding) {
        if ((encoding & kVariantArray) != 0)
            return 0;
        // The mask drops the dimensions flag, so a scalar that carries it is treated like one
        // without it. Boolean is named separately because its byte has to be normalised and cannot
        // simply be copied.
        const OpcUa_Byte type = encoding & kVariantTypeMask;
        return type == OpcUaId_Boolean ? 1 : WireLayoutSize(type);
    }

    // Stores a plain scalar (PlainScalarSize) from its bytes into an empty
    // variant.
    static void PlainScalar(OpcUa_Byte encoding, const OpcUa_Byte* bytes, OpcUa_UInt32 size, OpcUa_Variant& value) {
        // The caller must have made sure that the variant is empty, because whatever it held is
        // overwritten without being freed.
        value.Datatype = encoding & kVariantTypeMask;
        value.ArrayType = OpcUa_VariantArrayType_Scalar;
        // The size alone picks the copy, since the members of the value share one place: a Float
        // and an Int32 both take the 4-byte case.
        switch (size) {
            case 1:
                value.Value.Byte =
                    value.Datatype == OpcUaId_Boolean ? (bytes[0] != 0 ? OpcUa_True : OpcUa_False) : bytes[0];
                break;
            case 2:
                std::memcpy(&value.Value, bytes, 2);
                break;
            case 4:
                std::memcpy(&value.Value, bytes, 4);
                break;
            default:
                std::memcpy(&value.Value, bytes, 8);
                break;
        }
    }

    // Such a variant owns no memory and can be overwritten without a Clear.
    static bool IsEmpty(const OpcUa_Variant& value) {
        return value.Datatype == OpcUaId_Null && value.ArrayType == OpcUa_VariantArrayType_Scalar;
    }

    // What the message limit still allows, where a limit of 0 means none. Each addition to read is
    // preceded by a check against this room, so read never passes the limit and the subtraction
    // cannot wrap. With a limit of 1000 and 700 bytes read, the room is 300.
    OpcUa_UInt32 MessageRoom() const {
        const OpcUa_UInt32 limit = d_.context.MaxMessageLength != 0 ? d_.context.MaxMessageLength : 0xFFFFFFFFu;
        return limit - d_.read;
    }

    // The complete version of Raw, kept out of line so that the short path stays small where it is
    // inlined. It also decides which error a failed read reports.
    __attribute__((noinline)) OpcUa_StatusCode RawSlowly(void* target, OpcUa_UInt32 n) {
        if (n == 0)
            return OpcUa_Good;
        // Tested before the end of the bytes, so a read that breaks both bounds reports the limit
        // and not malformed data.
        if (n > MessageRoom())
            return OpcUa_BadEncodingLimitsExceeded;
        if (d_.memory != nullptr) {
            ReadableMemoryStream& m = *d_.memory;
            if (n > m.length - m.position)
                return OpcUa_BadDecodingError;
            std::memcpy(target, m.data + m.position, n);
            m.position += n;
        } else {
            UA_RETURN_IF_BAD(d_.stream->Read(d_.stream, static_cast<OpcUa_Byte*>(target), n));
        }
        // Counted only once the bytes have arrived; a failed stream read leaves the count as it
        // was.
        d_.read += n;
        return OpcUa_Good;
    }

    // Reads into a scratch buffer instead of moving a position, because that works for every kind
    // of stream and keeps the limit and the count in force. Skipping 600 bytes takes steps of 256,
    // 256 and 88.
    OpcUa_StatusCode Skip(OpcUa_UInt32 n) {
        OpcUa_Byte scratch[256];
        while (n > 0) {
            const OpcUa_UInt32 step = n < sizeof(scratch) ? n : static_cast<OpcUa_UInt32>(sizeof(scratch));
            UA_RETURN_IF_BAD(Raw(scratch, step));
            n -= step;
        }
        return OpcUa_Good;
    }

    // Copies the bytes straight into the value. This relies on the little-endian check in
    // WireFormat.h and on N having the same size in memory as on the wire, so it must not be used
    // for structures with padding.
    template <class N>
    OpcUa_StatusCode Num(N& value) {
        return Raw(&value, sizeof(value));
    }

    // Any byte other than 0 counts as true and is stored as OpcUa_True, so later comparisons with
    // that constant hold.
    OpcUa_StatusCode Boolean(OpcUa_Boolean& value) {
        OpcUa_Byte byte = 0;
        UA_RETURN_IF_BAD(Num(byte));
        value = byte != 0 ? OpcUa_True : OpcUa_False;
        return OpcUa_Good;
    }

    // A length prefix of a string or byte string: -1 is null, other negative
    // values are malformed, and the bytes must fit the limit and the stream.
    OpcUa_StatusCode BodyLength(OpcUa_Int32& length, OpcUa_UInt32 limit) {
        UA_RETURN_IF_BAD(Num(length));
        if (length < -1)
            return OpcUa_BadDecodingError;
        // Null (-1) and empty (0) both succeed here with nothing to read; the caller tells them
        // apart by the sign.
        if (length <= 0)
            return OpcUa_Good;
        const auto n = static_cast<OpcUa_UInt32>(length);
        // A limit of 0 means none, for the limit of the kind as well as for the largest
        // allocation.
        if ((limit != 0 && n > limit) || (d_.context.MaxAlloc != 0 && n > d_.context.MaxAlloc)) {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        // Stops a short message from causing a large allocation: a prefix that announces 1,000,000
        // bytes with 50 left is refused before any memory is requested.
        if (n > Remaining())
            return OpcUa_BadDecodingError;
        return OpcUa_Good;
    }

    OpcUa_StatusCode StringLength(OpcUa_Int32& length) { return BodyLength(length, d_.context.MaxStringLength); }

    OpcUa_StatusCode String(OpcUa_String& value) {
        OpcUa_Int32 length = 0;
        UA_RETURN_IF_BAD(StringLength(length));
        // A null string leaves the target untouched, so the target has to be initialised as null
        // beforehand.
        if (length < 0)
            return OpcUa_Good;
        if (length == 0)
            return OpcUa_String_AttachToString(&value, "");
        const auto n = static_cast<OpcUa_UInt32>(length);
        // One byte more than the wire length for the terminator. The length is at most 0x7FFFFFFF,
        // so the addition cannot wrap.
        auto* text = static_cast<OpcUa_CharA*>(OpcUa_Memory_Alloc(n + 1));
        if (text == nullptr)
            return OpcUa_BadOutOfMemory;
        const OpcUa_StatusCode status = Raw(text, n);
        if (OpcUa_IsBad(status)) {
            OpcUa_Memory_Free(text);
            return status;
        }
        text[n] = 0;
        // The old content is released only after the new text has been read in full, so a failed
        // read leaves the target's previous value intact.
        OpcUa_String_Clear(&value);
        value.strContent = text;
        value.uLength = n;
        // Marks the buffer as belonging to the string, so that clearing the string frees it.
        value.uFlags = OPCUA_STRING_OWNED;
        return OpcUa_Good;
    }

    OpcUa_StatusCode ByteString(OpcUa_ByteString& value) {
        OpcUa_Int32 length = 0;
        UA_RETURN_IF_BAD(BodyLength(length, d_.context.MaxByteStringLength));
        OpcUa_ByteString_Clear(&value);
        if (length <= 0) {
            // Keeps -1 for null and 0 for empty, so the difference on the wire survives in the
            // decoded value.
            value.Length = length;
            return OpcUa_Good;
        }
        auto* data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
        if (data == nullptr)
            return OpcUa_BadOutOfMemory;
        const OpcUa_StatusCode status = Raw(data, static_cast<OpcUa_UInt32>(length));
        if (OpcUa_IsBad(status)) {
            OpcUa_Memory_Free(data);
            return status;
        }
        // Attached only after the read has succeeded. On failure the buffer is freed above and the
        // target stays cleared.
        value.Data = data;
        value.Length = length;
        return OpcUa_Good;
    }

    // The first three fields are numbers and are read one by one as little-endian values; the last
    // eight bytes are a plain sequence without byte order.
    OpcUa_StatusCode Guid(OpcUa_Guid& value) {
        UA_RETURN_IF_BAD(Num(value.Data1));
        UA_RETURN_IF_BAD(Num(value.Data2));
        UA_RETURN_IF_BAD(Num(value.Data3));
        return Raw(value.Data4, sizeof(value.Data4));
    }

    // Reads what follows the encoding byte. The identifier type is set before the identifier is
    // read, so that after a failure Clear knows which kind of identifier it has to release.
    OpcUa_StatusCode NodeIdBody(OpcUa_NodeId& value, OpcUa_Byte form) {
        OpcUa_NodeId_Clear(&value);
        switch (form) {
            case kNodeIdTwoByte: {
                OpcUa_Byte id = 0;
                UA_RETURN_IF_BAD(Num(id));
                value.Identifier.Numeric = id;
                return OpcUa_Good;
            }
            // The namespace takes one byte and the identifier two. The bytes 02 39 30 after the
            // encoding byte give namespace 2 and identifier 0x3039, which is 12345.
            case kNodeIdFourByte: {
                OpcUa_Byte ns = 0;
                OpcUa_UInt16 id = 0;
                UA_RETURN_IF_BAD(Num(ns));
                UA_RETURN_IF_BAD(Num(id));
                value.NamespaceIndex = ns;
                value.Identifier.Numeric = id;
                return OpcUa_Good;
            }
            case kNodeIdNumeric:
                UA_RETURN_IF_BAD(Num(value.NamespaceIndex));
                return Num(value.Identifier.Numeric);
            case kNodeIdString:
                UA_RETURN_IF_BAD(Num(value.NamespaceIndex));
                value.IdentifierType = OpcUa_IdentifierType_String;
                // The identifier's members share storage, so the string must be put into its empty
                // state first; String leaves a null string untouched and would otherwise expose
                // leftover bytes.
                OpcUa_String_Initialize(&value.Identifier.String);
                return String(value.Identifier.String);
            case kNodeIdGuid: {
                UA_RETURN_IF_BAD(Num(value.NamespaceIndex));
                auto* guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
                if (guid == nullptr)
                    return OpcUa_BadOutOfMemory;
                OpcUa_Guid_Initialize(guid);
                value.IdentifierType = OpcUa_IdentifierType_Guid;
                // Linked before its fields are read: if the bytes run out, the caller's Clear of
                // the node id frees the allocation.
                value.Identifier.Guid = guid;
                return Guid(*guid);
            }
            case kNodeIdByteString:
                UA_RETURN_IF_BAD(Num(value.NamespaceIndex));
                value.IdentifierType = OpcUa_IdentifierType_Opaque;
                OpcUa_ByteString_Initialize(&value.Identifier.ByteString);
                return ByteString(value.Identifier.ByteString);
            default:
                return OpcUa_BadDecodingError;
        }
    }

    OpcUa_StatusCode NodeId(OpcUa_NodeId& value) {
        OpcUa_Byte encoding = 0;
        UA_RETURN_IF_BAD(Num(encoding));
        // The two flag bits belong to an ExpandedNodeId only. In a plain NodeId they would
        // announce fields that nothing here reads, so they make the input malformed.
        if ((encoding & ~kNodeIdFormMask) != 0)
            return OpcUa_BadDecodingError;
        return NodeIdBody(value, encoding);
    }

    OpcUa_StatusCode ExpandedNodeId(OpcUa_ExpandedNodeId& value) {
        OpcUa_Byte encoding = 0;
        UA_RETURN_IF_BAD(Num(encoding));
        // The flags are masked off for the form and tested afterwards. On the wire the namespace
        // URI comes before the server index, so the order of the two tests matters.
        UA_RETURN_IF_BAD(NodeIdBody(value.NodeId, encoding & kNodeIdFormMask));
        if (encoding & kExpandedNamespaceUri)
            UA_RETURN_IF_BAD(String(value.NamespaceUri));
        if (encoding & kExpandedServerIndex)
            UA_RETURN_IF_BAD(Num(value.ServerIndex));
        return OpcUa_Good;
    }

    OpcUa_StatusCode QualifiedName(OpcUa_QualifiedName& value) {
        UA_RETURN_IF_BAD(Num(value.NamespaceIndex));
        return String(value.Name);
    }

    OpcUa_StatusCode LocalizedText(OpcUa_LocalizedText& value) {
        OpcUa_Byte mask = 0;
        UA_RETURN_IF_BAD(Num(mask));
        // An unknown bit may stand for a field of unknown length, after which the rest of the
        // stream could no longer be lined up.
        if (mask & ~(kTextLocale | kTextText))
            return OpcUa_BadDecodingError;
        if (mask & kTextLocale)
            UA_RETURN_IF_BAD(String(value.Locale));
        if (mask & kTextText)
            UA_RETURN_IF_BAD(String(value.Text));
        return OpcUa_Good;
    }

    // Inner records are read in a loop, each linked as soon as it exists so
    // that a failure leaves a chain the caller's Clear frees; the depth of the
    // chain is bounded like any other nesting.
    OpcUa_StatusCode DiagnosticInfo(OpcUa_DiagnosticInfo& first) {
        OpcUa_DiagnosticInfo* info = &first;
        for (OpcUa_UInt32 level = 1;; ++level) {
            // Takes the place of a DepthGuard, since the loop does not recurse. With a depth of 0
            // and a maximum of 3, three linked records are read and the fourth is refused before
            // its mask is taken.
            if (d_.depth + level > d_.maxDepth)
                return OpcUa_BadEncodingLimitsExceeded;
            OpcUa_Byte mask = 0;
            UA_RETURN_IF_BAD(Num(mask));
            if (mask & 0x80)
                return OpcUa_BadDecodingError;
            if (mask & kDiagSymbolicId)
                UA_RETURN_IF_BAD(Num(info->SymbolicId));
            if (mask & kDiagNamespaceUri)
                UA_RETURN_IF_BAD(Num(info->NamespaceUri));
            // Locale is read before the localized text although its bit, 0x08, is the higher one;
            // following the order of the bits would swap the two numbers.
            if (mask & kDiagLocale)
                UA_RETURN_IF_BAD(Num(info->Locale));
            if (mask & kDiagLocalizedText)
                UA_RETURN_IF_BAD(Num(info->LocalizedText));
            if (mask & kDiagAdditionalInfo)
                UA_RETURN_IF_BAD(String(info->AdditionalInfo));
            if (mask & kDiagInnerStatusCode)
                UA_RETURN_IF_BAD(Num(info->InnerStatusCode));
            if ((mask & kDiagInnerDiagnosticInfo) == 0)
                return OpcUa_Good;
            auto* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
            if (inner == nullptr)
                return OpcUa_BadOutOfMemory;
            // The new record must be in its empty state before it is linked, because a failure on
            // its very first byte already leads to a Clear of the chain.
            OpcUa_DiagnosticInfo_Initialize(inner);
            info->InnerDiagnosticInfo = inner;
            info = inner;
        }
    }

    // A structure decoded from exactly `length` bytes (or its own length
    // when length is negative).
    OpcUa_StatusCode Object(OpcUa_Void* object, OpcUa_EncodeableType& type, OpcUa_Int32 length = -1) {
        if (type.Decode == nullptr)
            return OpcUa_BadDecodingError;
        DepthGuard guard(d_);
        if (guard.Exceeded())
            return OpcUa_BadEncodingLimitsExceeded;
        // Decode calls back through the table and so moves the shared count; the difference
        // afterwards is what this structure consumed, nested parts included.
        const OpcUa_UInt32 before = d_.read;
        UA_RETURN_IF_BAD(type.Decode(object, &d_.api));
        if (length < 0)
            return OpcUa_Good;
        const OpcUa_UInt32 used = d_.read - before;
        // With a length of 20, a decoder that used 16 bytes has 4 skipped, while one that used 24
        // has read into whatever follows and the structure is refused.
        if (used > static_cast<OpcUa_UInt32>(length))
            return OpcUa_BadDecodingError;
        // Fields a newer peer appended are skipped.
        return Skip(static_cast<OpcUa_UInt32>(length) - used);
    }

    // Looks a type up by its numeric id and namespace. Other kinds of identifier cannot match, and
    // without a type table every id is unknown; neither case is an error in the stream by itself.
    OpcUa_StatusCode FindType(const OpcUa_NodeId& id, OpcUa_EncodeableType** type) {
        *type = nullptr;
        if (d_.types == nullptr || id.IdentifierType != OpcUa_IdentifierType_Numeric)
            return OpcUa_BadNotFound;
        return OpcUa_EncodeableTypeTable_FindByIndex(d_.types, id.Identifier.Numeric, id.NamespaceIndex, type);
    }

    OpcUa_StatusCode ExtensionObject(OpcUa_ExtensionObject& value) {
        // Releases what the target held, since the cases below attach a new body without looking
        // at the old one.
        OpcUa_ExtensionObject_Clear(&value);
        UA_RETURN_IF_BAD(NodeId(value.TypeId.NodeId));
        OpcUa_Byte encoding = 0;
        UA_RETURN_IF_BAD(Num(encoding));
        switch (encoding) {
            // Only the type id is kept; the object counts as having no body.
            case kBodyNone:
                return OpcUa_Good;
            case kBodyXml:
                value.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
                OpcUa_ByteString_Initialize(&value.Body.Xml);
                UA_RETURN_IF_BAD(ByteString(value.Body.Xml));
                // A null body has length -1, but its size is reported as 0.
                value.BodySize = value.Body.Xml.Length > 0 ? value.Body.Xml.Length : 0;
                return OpcUa_Good;
            case kBodyBinary:
                break;
            default:
                return OpcUa_BadDecodingError;
        }
        OpcUa_EncodeableType* type = nullptr;
        if (OpcUa_IsBad(FindType(value.TypeId.NodeId, &type))) {
            // Unknown to us: the caller gets the body's bytes.
            value.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            OpcUa_ByteString_Initialize(&value.Body.Binary);
            UA_RETURN_IF_BAD(ByteString(value.Body.Binary));
            value.BodySize = value.Body.Binary.Length > 0 ? value.Body.Binary.Length : 0;
            return OpcUa_Good;
        }
        OpcUa_Int32 length = 0;
        UA_RETURN_IF_BAD(BodyLength(length, d_.context.MaxByteStringLength));
        // A known type is about to be decoded from this body, so a null body is malformed. A
        // length of 0 is allowed and succeeds if the type's decoder needs no bytes.
        if (length < 0)
            return OpcUa_BadDecodingError;
        OpcUa_Void* object = nullptr;
        UA_RETURN_IF_BAD(OpcUa_EncodeableObject_Create(type, &object));
        OpcUa_StatusCode status;
        if (d_.memory != nullptr) {
            // The body cannot reach past its own length, whatever its decoder does.
            ReadableMemoryStream& m = *d_.memory;
            // Moves the end of the stream to the end of the body: at position 40 with a length of
            // 24 it becomes 64. BodyLength has checked that the body fits, so the end can only
            // move inwards, also for an extension object within another.
            const OpcUa_UInt32 end = m.length;
            m.length = m.position + static_cast<OpcUa_UInt32>(length);
            status = Object(object, *type, length);
            // Restored before the status is looked at, so that a failed body does not leave the
            // stream cut short.
            m.length = end;
        } else {
            // Other streams offer no end to move, so an overrun is noticed afterwards by the
            // length check in Object.
            status = Object(object, *type, length);
        }
        if (OpcUa_IsBad(status)) {
            // The object has not been attached to value yet and has to be deleted here; beyond
            // this point value owns it.
            OpcUa_EncodeableObject_Delete(type, &object);
            return status;
        }
        value.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        value.Body.EncodeableObject.Type = type;
        value.Body.EncodeableObject.Object = object;
        value.BodySize = length;
        return OpcUa_Good;
    }

    // The common data value, a number with its status and time stamps, read
    // from bytes checked once. False when it is another kind or the bytes
    // are not all there: the field by field way then decides.
    bool PlainDataValue(OpcUa_DataValue& value) {
        // Until every check has passed, nothing is written or consumed, so returning false lets
        // DataValue start again from the same byte.
        const OpcUa_Byte* p = Peek(1);
        if (p == nullptr || (p[0] & 0xC0) != 0)
            return false;
        const OpcUa_Byte mask = p[0];
        OpcUa_UInt32 scalar = 0;
        if ((mask & kValueValue) != 0) {
            // The variant inside would take one more level of nesting. At the maximum depth this
            // way steps aside, and Variant then reports the exceeded limit. A variant that still
            // holds something is left as well, because Variant clears it first.
            if (Peek(2) == nullptr || d_.depth >= d_.maxDepth || !IsEmpty(value.Value))
                return false;
            scalar = PlainScalarSize(p[1]);
            if (scalar == 0)
                return false;
        }
        // The full size, worked out from the mask before any field is touched. Mask 0x0D with a
        // Double is 1 for the mask, 1 + 8 for the variant, 8 for the source time and 8 for the
        // server time, 26 bytes in all.
        const OpcUa_UInt32 total =
            1 + (scalar != 0 ? 1 + scalar : 0) + ((mask & kValueStatusCode) ? 4 : 0) +
            ((mask & kValueSourceTimestamp) ? 8 : 0) + ((mask & kValueSourcePicoseconds) ? 2 : 0) +
            ((mask & kValueServerTimestamp) ? 8 : 0) + ((mask & kValueServerPicoseconds) ? 2 : 0);
        if (Peek(total) == nullptr)
            return false;
        const OpcUa_Byte* at = p + 1;
        // Copies one field and moves on by its size in memory, which therefore has to agree with
        // the sizes added up in total.
        const auto take = [&at](auto& field) {
            std::memcpy(&field, at, sizeof(field));
            at += sizeof(field);
        };
        if (scalar != 0) {
            PlainScalar(at[0], at + 1, scalar, value.Value);
            at += 1 + scalar;
        }
        // The order of these steps is the order on the wire, with each picosecond field directly
        // after its own time stamp, and not the order of the mask bits.
        if (mask & kValueStatusCode)
            take(value.StatusCode);
        if (mask & kValueSourceTimestamp)
            take(value.SourceTimestamp);
        if (mask & kValueSourcePicoseconds)
            take(value.SourcePicoseconds);
        if (mask & kValueServerTimestamp)
            take(value.ServerTimestamp);
        if (mask & kValueServerPicoseconds)
            take(value.ServerPicoseconds);
        Advance(total);
        return true;
    }

    OpcUa_StatusCode DataValue(OpcUa_DataValue& value) {
        if (PlainDataValue(value))
            return OpcUa_Good;
        OpcUa_Byte mask = 0;
        UA_RETURN_IF_BAD(Num(mask));
        // The two highest bits have no field assigned, so what would follow them is unknown.
        if (mask & 0xC0)
            return OpcUa_BadDecodingError;
        if (mask & kValueValue)
            UA_RETURN_IF_BAD(Variant(value.Value));
        if (mask & kValueStatusCode)
            UA_RETURN_IF_BAD(Num(value.StatusCode));
        if (mask & kValueSourceTimestamp)
            UA_RETURN_IF_BAD(Num(value.SourceTimestamp));
        if (mask & kValueSourcePicoseconds)
            UA_RETURN_IF_BAD(Num(value.SourcePicoseconds));
        if (mask & kValueServerTimestamp)
            UA_RETURN_IF_BAD(Num(value.ServerTimestamp));
        if (mask & kValueServerPicoseconds)
            UA_RETURN_IF_BAD(Num(value.ServerPicoseconds));
        return OpcUa_Good;
    }

    OpcUa_StatusCode Variant(OpcUa_Variant& value) {
        // Taken before anything is read, so nested variants are bounded however they are reached,
        // through arrays, data values or structures.
        DepthGuard guard(d_);
        if (guard.Exceeded())
            return OpcUa_BadEncodingLimitsExceeded;
        // An empty target (the usual one: a new array element) owns nothing.
        if (!IsEmpty(value))
            OpcUa_Variant_Clear(&value);
        // A number or Boolean from bytes checked once; the dimensions flag
        // without the array flag carries nothing.
        if (const OpcUa_Byte* p = Peek(1)) {
            const OpcUa_UInt32 scalar = PlainScalarSize(p[0]);
            // When the value is not all there, nothing has been consumed, and the field by field
            // way below reads the encoding again and reports the proper error.
            if (scalar != 0 && Peek(1 + scalar) != nullptr) {
                PlainScalar(p[0], p + 1, scalar, value);
                Advance(1 + scalar);
                return OpcUa_Good;
            }
        }
        OpcUa_Byte encoding = 0;
        UA_RETURN_IF_BAD(Num(encoding));
        const OpcUa_Byte type = encoding & kVariantTypeMask;
        if (type > OpcUaId_DiagnosticInfo)
            return OpcUa_BadDecodingError;
        if ((encoding & kVariantArray) == 0) {
            // The dimensions flag without the array flag carries nothing.
            if (type == OpcUaId_Variant)
                return OpcUa_BadDecodingError;
            return Scalar(type, value);
        }
        if (type == OpcUaId_Null)
            return OpcUa_BadDecodingError;
        OpcUa_Void* elements = nullptr;
        OpcUa_Int32 count = 0;
        // On failure Array leaves nothing allocated and the variant is still empty, so returning
        // at once leaks nothing.
        UA_RETURN_IF_BAD(Array(type, &elements, &count));
        // Set once elements exist; from here on the variant must describe them on each way out, or
        // they could not be freed.
        value.Datatype = type;
        if ((encoding & kVariantDimensions) == 0) {
            value.ArrayType = OpcUa_VariantArrayType_Array;
            value.Value.Array.Length = count;
            value.Value.Array.Value.Array = elements;
            return OpcUa_Good;
        }
        // Matrix: the dimensions must account for every element.
        value.ArrayType = OpcUa_VariantArrayType_Matrix;
        value.Value.Matrix.Value.Array = elements;
        OpcUa_Void* dimensions = nullptr;
        OpcUa_Int32 dimensionCount = 0;
        // A null array has count -1 and is treated as having no elements when it is compared with
        // the dimensions.
        const OpcUa_Int32 elementCount = count < 0 ? 0 : count;
        OpcUa_StatusCode status = Array(OpcUaId_Int32, &dimensions, &dimensionCount);
        if (OpcUa_IsNotBad(status)) {
            // Starts at -1 when there are no dimensions, which can never equal an element count,
            // so a matrix without dimensions is refused. Dimensions 2, 3 and 4 give 24 and need
            // exactly 24 elements.
            OpcUa_Int64 product = dimensionCount > 0 ? 1 : -1;
            for (OpcUa_Int32 i = 0; i < dimensionCount && product >= 0; ++i) {
                const OpcUa_Int32 dimension = static_cast<OpcUa_Int32*>(dimensions)[i];
                // Both factors fit in 31 bits, so the 64-bit product cannot overflow before it is
                // compared. A negative dimension or a product that is too large becomes -1, which
                // ends the loop and fails the comparison below.
                product = (dimension < 0 || product * dimension > 0x7FFFFFFF) ? -1 : product * dimension;
            }
            if (product != elementCount)
                status = OpcUa_BadDecodingError;
        }
        if (OpcUa_IsBad(status)) {
            // Leave a variant that Clear can free: a plain array of the elements.
            OpcUa_Memory_Free(dimensions);
            value.ArrayType = OpcUa_VariantArrayType_Array;
            value.Value.Array.Length = elementCount;
            value.Value.Array.Value.Array = elements;
            return status;
        }
        value.Value.Matrix.NoOfDimensions = dimensionCount;
        value.Value.Matrix.Dimensions = static_cast<OpcUa_Int32*>(dimensions);
        return OpcUa_Good;
    }

    OpcUa_StatusCode Scalar(OpcUa_Byte type, OpcUa_Variant& value) {
        // These types are kept behind a pointer in the variant, so storage for one element is
        // allocated first and then filled.
        if (IsBoxedScalar(type)) {
            void* boxed = OpcUa_Memory_Alloc(OpcUa_BuiltInType_ElementSize(type));
            if (boxed == nullptr)
                return OpcUa_BadOutOfMemory;
            OpcUa_BuiltInType_Initialize(type, boxed);
            // Type and pointer are set before the element is read, so that after a failure
            // clearing the variant finds and frees the box and what it already holds.
            value.Datatype = type;
            value.Value.NodeId = static_cast<OpcUa_NodeId*>(boxed);  // every boxed scalar shares this place
            return Element(type, boxed);
        }
        switch (type) {
            // Null has no bytes after the encoding byte, and the variant is already empty.
            case OpcUaId_Null:
                return OpcUa_Good;
            case OpcUaId_String:
                value.Datatype = type;
                return String(value.Value.String);
            case OpcUaId_ByteString:
            case OpcUaId_XmlElement:
                value.Datatype = type;
                OpcUa_ByteString_Initialize(&value.Value.ByteString);
                return ByteString(value.Value.ByteString);
            default:
                value.Datatype = type;
                return Element(type, &value.Value);
        }
    }

    // Reads one value by its type id. The pointer must refer to initialised storage of exactly
    // that type; nothing here can verify it, as the casts follow the id alone.
    OpcUa_StatusCode Element(OpcUa_Byte type, void* p) {
        switch (type) {
            case OpcUaId_Boolean:
                return Boolean(*static_cast<OpcUa_Boolean*>(p));
            case OpcUaId_SByte:
                return Num(*static_cast<OpcUa_SByte*>(p));
            case OpcUaId_Byte:
                return Num(*static_cast<OpcUa_Byte*>(p));
            case OpcUaId_Int16:
                return Num(*static_cast<OpcUa_Int16*>(p));
            case OpcUaId_UInt16:
                return Num(*static_cast<OpcUa_UInt16*>(p));
            case OpcUaId_Int32:
                return Num(*static_cast<OpcUa_Int32*>(p));
            // A status code is an unsigned 32-bit number on the wire and in memory, so it shares
            // this case, as a DateTime shares the one for Int64.
            case OpcUaId_UInt32:
            case OpcUaId_StatusCode:
                return Num(*static_cast<OpcUa_UInt32*>(p));
            case OpcUaId_Int64:
            case OpcUaId_DateTime:
                return Num(*static_cast<OpcUa_Int64*>(p));
            case OpcUaId_UInt64:
                return Num(*static_cast<OpcUa_UInt64*>(p));
            case OpcUaId_Float:
                return Num(*static_cast<OpcUa_Float*>(p));
            case OpcUaId_Double:
                return Num(*static_cast<OpcUa_Double*>(p));
            case OpcUaId_String:
                return String(*static_cast<OpcUa_String*>(p));
            case OpcUaId_Guid:
                return Guid(*static_cast<OpcUa_Guid*>(p));
            case OpcUaId_ByteString:
            case OpcUaId_XmlElement:
                return ByteString(*static_cast<OpcUa_ByteString*>(p));
            case OpcUaId_NodeId:
                return NodeId(*static_cast<OpcUa_NodeId*>(p));
            case OpcUaId_ExpandedNodeId:
                return ExpandedNodeId(*static_cast<OpcUa_ExpandedNodeId*>(p));
            case OpcUaId_QualifiedName:
                return QualifiedName(*static_cast<OpcUa_QualifiedName*>(p));
            case OpcUaId_LocalizedText:
                return LocalizedText(*static_cast<OpcUa_LocalizedText*>(p));
            case OpcUaId_ExtensionObject:
                return ExtensionObject(*static_cast<OpcUa_ExtensionObject*>(p));
            case OpcUaId_DataValue:
                return DataValue(*static_cast<OpcUa_DataValue*>(p));
            case OpcUaId_Variant:
                return Variant(*static_cast<OpcUa_Variant*>(p));
            case OpcUaId_DiagnosticInfo:
                return DiagnosticInfo(*static_cast<OpcUa_DiagnosticInfo*>(p));
            default:
                return OpcUa_BadDecodingError;
        }
    }

    // An array length: -1 is null, other negative values are malformed; the
    // elements must fit the limits and the bytes left.
    OpcUa_StatusCode ArrayLength(OpcUa_Int32& count, OpcUa_UInt32 elementSize, OpcUa_UInt32 minimumWireSize) {
        UA_RETURN_IF_BAD(Num(count));
        if (count < -1)
            return OpcUa_BadDecodingError;
        if (count <= 0)
            return OpcUa_Good;
        // Widened to 64 bits so that the products below cannot wrap and slip under the limits.
        const auto n = static_cast<OpcUa_UInt64>(count);
        if (d_.context.MaxArrayLength != 0 && n > d_.context.MaxArrayLength)
            return OpcUa_BadEncodingLimitsExceeded;
        const OpcUa_UInt64 bytes = n * elementSize;
        // The bound of 0x7FFFFFFF applies even when no limit is set. Array and ObjectArray compute
        // the same product in 32 bits and depend on it.
        if (bytes > 0x7FFFFFFFu || (d_.context.MaxAlloc != 0 && bytes > d_.context.MaxAlloc)) {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        // Ties the count to the bytes actually present: 100 Doubles need 800 bytes, so with 500
        // left the array is refused before it is allocated.
        if (n * minimumWireSize > Remaining())
            return OpcUa_BadDecodingError;
        return OpcUa_Good;
    }

    // On failure nothing is left allocated: *array is NULL and *count 0.
    OpcUa_StatusCode Array(OpcUa_Byte type, OpcUa_Void** array, OpcUa_Int32* count) {
        *array = nullptr;
        *count = 0;
        const OpcUa_UInt32 size = OpcUa_BuiltInType_ElementSize(type);
        if (size == 0)
            return OpcUa_BadDecodingError;
        OpcUa_Int32 length = 0;
        UA_RETURN_IF_BAD(ArrayLength(length, size, MinimumWireSize(type)));
        // Null and empty arrays both give a null pointer; only the count, -1 or 0, tells them
        // apart.
        if (length <= 0) {
            *count = length;
            return OpcUa_Good;
        }
        const OpcUa_UInt32 total = static_cast<OpcUa_UInt32>(length) * size;
        auto* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(total));
        if (bytes == nullptr)
            return OpcUa_BadOutOfMemory;
        if (IsWireLayout(type) || type == OpcUaId_Boolean) {
            // Numbers arrive as they lie in memory: one copy for all.
            const OpcUa_StatusCode status = Raw(bytes, total);
            if (OpcUa_IsBad(status)) {
                OpcUa_Memory_Free(bytes);
                return status;
            }
            if (type == OpcUaId_Boolean) {
                // The bulk copy brings in raw bytes, so each is normalised as in Boolean. An
                // element is one byte, which makes total the number of elements too.
                for (OpcUa_UInt32 i = 0; i < total; ++i)
                    bytes[i] = bytes[i] != 0 ? OpcUa_True : OpcUa_False;
            }
            *array = bytes;
            *count = length;
            return OpcUa_Good;
        }
        // All elements are initialised before the first is read. If one fails, the whole array can
        // then be cleared, including elements that were never reached.
        if (InitializesToZero(type)) {
            std::memset(bytes, 0, total);
        } else {
            for (OpcUa_Int32 i = 0; i < length; ++i)
                OpcUa_BuiltInType_Initialize(type, bytes + static_cast<size_t>(i) * size);
        }
        for (OpcUa_Int32 i = 0; i < length; ++i) {
            // The common arrays of values go without the dispatch by type.
            void* element = bytes + static_cast<size_t>(i) * size;
            const OpcUa_StatusCode status = type == OpcUaId_Variant ? Variant(*static_cast<OpcUa_Variant*>(element))
                                            : type == OpcUaId_DataValue
                                                ? DataValue(*static_cast<OpcUa_DataValue*>(element))
                                                : Element(type, element);
            if (OpcUa_IsBad(status)) {
                void* doomed = bytes;
                // Clears the full length and not only the elements read so far; those after the
                // failed one are still in their initial state.
                OpcUa_BuiltInType_ClearArray(type, &doomed, length);
                return status;
            }
        }
        *array = bytes;
        *count = length;
        return OpcUa_Good;
    }

    OpcUa_StatusCode ObjectArray(OpcUa_EncodeableType& type, OpcUa_Void** array, OpcUa_Int32* count) {
        *array = nullptr;
        *count = 0;
        // The distance between elements as well as the size of the allocation. A type that gives
        // no size cannot be laid out as an array.
        const OpcUa_UInt32 size = type.AllocationSize;
        if (size == 0)
            return OpcUa_BadDecodingError;
        OpcUa_Int32 length = 0;
        // How few bytes a structure may take is not known here, so one byte each is assumed as the
        // minimum.
        UA_RETURN_IF_BAD(ArrayLength(length, size, 1));
        if (length <= 0) {
            *count = length;
            return OpcUa_Good;
        }
        auto* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length) * size));
        if (bytes == nullptr)
            return OpcUa_BadOutOfMemory;
        // Gives defined contents to elements of a type without an initialiser; otherwise a failure
        // would have Clear run over uninitialised memory.
        std::memset(bytes, 0, static_cast<size_t>(length) * size);
        for (OpcUa_Int32 i = 0; i < length; ++i) {
            if (type.Initialize != nullptr)
                type.Initialize(bytes + static_cast<size_t>(i) * size);
        }
        for (OpcUa_Int32 i = 0; i < length; ++i) {
            // Elements carry no length of their own, unlike the body of an extension object, so
            // each ends where its decoder stops.
            const OpcUa_StatusCode status = Object(bytes + static_cast<size_t>(i) * size, type);
            if (OpcUa_IsBad(status)) {
                void* doomed = bytes;
                OpcUa_EncodeableArray_Clear(&type, &doomed, length);
                return status;
            }
        }
        *array = bytes;
        *count = length;
        return OpcUa_Good;
    }

private:
    BinaryDecoder& d_;
};

// The common entry of the read functions: refuses a closed decoder, then hands the callback a
// Reader. Building one for each call costs nothing that matters, as the position, count and depth
// are in the BinaryDecoder.
template <class Fn>
OpcUa_StatusCode Run(OpcUa_Decoder* decoder, Fn&& read) {
    BinaryDecoder* d = Self(decoder);
    if (d == nullptr)
        return OpcUa_BadInvalidState;
    Reader reader(*d);
    return read(reader);
}

// One instance for each built-in type, chosen at compile time. The unnamed parameter of the
// interface is not used, since binary fields are found by their order alone.
template <class T, OpcUa_Byte Id>
OpcUa_StatusCode ReadScalar(OpcUa_Decoder* decoder, const OpcUa_CharA*, T* value) {
    if (value == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(decoder, [&](Reader& r) {
        // A number needs none of the dispatch by type.
        if constexpr (IsWireLayout(Id)) {
            return r.Num(*value);
        } else {
            return r.Element(Id, value);
        }
    });
}

template <class T, OpcUa_Byte Id>
OpcUa_StatusCode ReadArray(OpcUa_Decoder* decoder, const OpcUa_CharA*, T** array, OpcUa_Int32* count) {
    if (array == nullptr || count == nullptr)
        return OpcUa_BadInvalidArgument;
    // The array functions work on untyped pointers; Id and T have to belong together, because the
    // element size is taken from Id while the caller indexes by T.
    return Run(decoder, [&](Reader& r) { return r.Array(Id, reinterpret_cast<OpcUa_Void**>(array), count); });
}

OpcUa_StatusCode ReadEncodeable(OpcUa_Decoder* decoder, const OpcUa_CharA*, OpcUa_EncodeableType* type,
                                OpcUa_Void* value) {
    if (type == nullptr || value == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(decoder, [&](Reader& r) { return r.Object(value, *type); });
}

// An enumeration is read as a plain Int32. The value is not compared with the enumeration's
// members, so a number unknown to it reaches the caller.
OpcUa_StatusCode ReadEnumerated(OpcUa_Decoder* decoder, const OpcUa_CharA*, OpcUa_EnumeratedType*, OpcUa_Int32* value) {
    if (value == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(decoder, [&](Reader& r) { return r.Num(*value); });
}

OpcUa_StatusCode ReadEncodeableArray(OpcUa_Decoder* decoder, const OpcUa_CharA*, OpcUa_EncodeableType* type,
                                     OpcUa_Void** array, OpcUa_Int32* count) {
    if (type == nullptr || array == nullptr || count == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(decoder, [&](Reader& r) { return r.ObjectArray(*type, array, count); });
}

OpcUa_StatusCode ReadEnumeratedArray(OpcUa_Decoder* decoder, const OpcUa_CharA*, OpcUa_EnumeratedType*,
                                     OpcUa_Int32** array, OpcUa_Int32* count) {
    if (array == nullptr || count == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(decoder,
               [&](Reader& r) { return r.Array(OpcUaId_Int32, reinterpret_cast<OpcUa_Void**>(array), count); });
}

// Reads a type id followed by the structure it names. If the caller passes a type in ppType, only
// that type is accepted; with null there, the type found is returned. Both outputs are set
// together, and only on success.
OpcUa_StatusCode ReadMessage(OpcUa_Decoder* decoder, OpcUa_EncodeableType** ppType, OpcUa_Void** ppMessage) {
    if (ppType == nullptr || ppMessage == nullptr)
        return OpcUa_BadInvalidArgument;
    *ppMessage = nullptr;
    return Run(decoder, [&](Reader& r) {
        OpcUa_NodeId id;
        OpcUa_NodeId_Initialize(&id);
        OpcUa_StatusCode status = r.NodeId(id);
        OpcUa_EncodeableType* type = nullptr;
        // An unknown type is an error here, unlike in an extension object, because a message has
        // no length with which its bytes could be handed on.
        if (OpcUa_IsNotBad(status) && OpcUa_IsBad(r.FindType(id, &type)))
            status = OpcUa_BadDecodingError;
        // The id may own a string, a Guid or a byte string, also after a partial read, so it is
        // cleared before the first return.
        OpcUa_NodeId_Clear(&id);
        UA_RETURN_IF_BAD(status);
        if (*ppType != nullptr && *ppType != type)
            return OpcUa_BadDecodingError;
        OpcUa_Void* message = nullptr;
        UA_RETURN_IF_BAD(OpcUa_EncodeableObject_Create(type, &message));
        status = r.Object(message, *type);
        if (OpcUa_IsBad(status)) {
            // The message has not been handed out yet, so it is deleted here together with
            // whatever was decoded into it.
            OpcUa_EncodeableObject_Delete(type, &message);
            return status;
        }
        *ppType = type;
        *ppMessage = message;
        return OpcUa_Good;
    });
}

// Starts a new decoding on a closed decoder. The stream is only referred to and has to stay alive
// until Close.
OpcUa_StatusCode Open(OpcUa_Decoder* decoder, OpcUa_InputStream* stream, const OpcUa_MessageContext* context) {
    if (decoder == nullptr || decoder->Handle == nullptr || stream == nullptr || context == nullptr) {
        return OpcUa_BadInvalidArgument;
    }
    auto* d = static_cast<BinaryDecoder*>(decoder->Handle);
    if (d->open)
        return OpcUa_BadInvalidState;
    d->stream = stream;
    d->memory = AsMemoryStream(stream);
    // The message limit counts from here, so a decoder that is used again starts with its full
    // room.
    d->read = 0;
    d->Begin(*context);
    return OpcUa_Good;
}

// Ends the decoding and forgets the stream without closing or freeing it; that stays with the
// caller. Values already decoded are not affected.
OpcUa_Void Close(OpcUa_Decoder* decoder) {
    if (decoder == nullptr || decoder->Handle == nullptr)
        return;
    auto* d = static_cast<BinaryDecoder*>(decoder->Handle);
    d->End();
    d->stream = nullptr;
    d->memory = nullptr;
}

OpcUa_Void Delete(OpcUa_Decoder** decoder) {
    if (decoder == nullptr || *decoder == nullptr)
        return;
    // The table that decoder points to lies inside the object deleted here, so this releases both
    // and the pointer must not be used afterwards.
    delete static_cast<BinaryDecoder*>((*decoder)->Handle);
    *decoder = nullptr;
}

}  // namespace
}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

OpcUa_StatusCode OpcUa_BinaryDecoder_Create(OpcUa_Decoder** ppDecoder) {
    if (ppDecoder == nullptr)
        return OpcUa_BadInvalidArgument;
    // The empty parentheses matter: they zero the object first, so an entry of the table that is
    // not set below is null and not a stray address.
    auto* d = new (std::nothrow) BinaryDecoder();
    if (d == nullptr)
        return OpcUa_BadOutOfMemory;
    OpcUa_Decoder& api = d->api;
    api.Handle = d;
    api.Open = &Open;
    api.Close = &Close;
    api.Delete = &Delete;
// Pastes the type name into the entry, the C type and the id. For Int32 it yields api.ReadInt32 =
// &ReadScalar<OpcUa_Int32, OpcUaId_Int32>, which keeps the type and the id in step.
#define UA_SCALAR(T) api.Read##T = &ReadScalar<OpcUa_##T, OpcUaId_##T>;
#define UA_ARRAY(T) api.Read##T##Array = &ReadArray<OpcUa_##T, OpcUaId_##T>;
    UA_FOR_EACH_BUILTIN_TYPE(UA_SCALAR)
    UA_FOR_EACH_BUILTIN_TYPE(UA_ARRAY)
#undef UA_ARRAY
#undef UA_SCALAR
    api.ReadEncodeable = &ReadEncodeable;
    api.ReadEnumerated = &ReadEnumerated;
    api.ReadEncodeableArray = &ReadEncodeableArray;
    api.ReadEnumeratedArray = &ReadEnumeratedArray;
    api.ReadMessage = &ReadMessage;
    *ppDecoder = &api;
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_BinaryDecoder_GetRemaining(OpcUa_Decoder* pDecoder) {
    // The Open pointer shows whether the decoder was created here. It is compared before Self,
    // because the Handle of another kind of decoder must not be cast to BinaryDecoder.
    if (pDecoder == nullptr || pDecoder->Open != &Open)
        return 0xFFFFFFFFu;
    BinaryDecoder* d = Self(pDecoder);
    if (d == nullptr)
        return 0xFFFFFFFFu;
    Reader reader(*d);
    const OpcUa_UInt32 remaining = reader.Remaining();
    const OpcUa_UInt32 room = reader.MessageRoom();
    // The smaller of the two bounds is what can really be read: 500 bytes in the stream but room
    // for 300 under the message limit gives 300. The largest count means that neither is known.
    return remaining < room ? remaining : room;
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadRaw(OpcUa_Decoder* pDecoder, OpcUa_Void* pTarget, OpcUa_UInt32 nCount) {
    if (pDecoder == nullptr || pDecoder->Open != &Open)
        return OpcUa_BadNotSupported;
    // A null target is fine for a count of 0, which reads nothing and succeeds on an open decoder.
    if (pTarget == nullptr && nCount != 0)
        return OpcUa_BadInvalidArgument;
    return Run(pDecoder, [&](Reader& r) { return r.Raw(pTarget, nCount); });
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadStringLength(OpcUa_Decoder* pDecoder, OpcUa_Int32* pLength) {
    if (pDecoder == nullptr || pDecoder->Open != &Open)
        return OpcUa_BadNotSupported;
    if (pLength == nullptr)
        return OpcUa_BadInvalidArgument;
    // Consumes only the length prefix, after the same checks as for a whole string. The caller
    // then has to read that many bytes itself, or the next read starts within the text.
    return Run(pDecoder, [&](Reader& r) { return r.StringLength(*pLength); });
}

OpcUa_Void OpcUa_EncodeableArray_Clear(OpcUa_EncodeableType* pType, OpcUa_Void** ppArray, OpcUa_Int32 nCount) {
    if (ppArray == nullptr || *ppArray == nullptr)
        return;
    // Without a type or its Clear function only the array's own memory is freed; anything the
    // elements own is not released.
    if (pType != nullptr && pType->Clear != nullptr) {
        auto* bytes = static_cast<OpcUa_Byte*>(*ppArray);
        for (OpcUa_Int32 i = 0; i < nCount; ++i)
            pType->Clear(bytes + static_cast<size_t>(i) * pType->AllocationSize);
    }
    // Freed after the elements, whose Clear still needs the memory. The caller's pointer is then
    // set to null, so a second call does nothing.
    OpcUa_Memory_Free(*ppArray);
    *ppArray = nullptr;
}

}  // extern "C"
