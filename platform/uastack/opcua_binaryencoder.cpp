/*
 * Encodes OPC UA built-in values, arrays and structures into the binary wire format behind a C
 * table of function pointers. The Write entries, WriteRaw included, pass through Run, which builds
 * a Writer that either counts bytes or sends them to the stream, so sizing and writing share
 * nearly all their code. Structures call back into the same table from their own GetSize and
 * Encode functions, and the nesting depth and byte count therefore live in the encoder, not in the
 * short-lived Writer. Open must come before a write and Close before the next Open; the caller's
 * stream is borrowed in between.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/uastack/internal/BuiltInTypes.h"
#include "platform/uastack/internal/CodecState.h"
#include "platform/uastack/internal/MemoryStream.h"
#include "platform/uastack/internal/StackState.h"
#include "platform/uastack/internal/WireFormat.h"
#include "platform/uastack/opcua_encoder.h"
#include "platform/uastack/opcua_proxystub.h"

namespace pexol::uastack {
namespace {

using namespace wire;

// The C interface is embedded in this object and its Handle points back here, so the object must
// stay at one address from Create to Delete, and freeing it frees the interface too.
struct BinaryEncoder : CodecState {
    OpcUa_Encoder api;
    OpcUa_OutputStream* stream = nullptr;
    // The same stream seen as a memory buffer, or null; null sends the bytes through the stream's
    // own Write function.
    WriteableMemoryStream* memory = nullptr;
    // Bytes put out since Open. It is charged against the message limit and lets Object check how
    // much a structure wrote; counting a size leaves it alone.
    OpcUa_UInt32 written = 0;
};

// Gives null for a missing, unbound or closed encoder alike; Run turns that into BadInvalidState.
BinaryEncoder* Self(OpcUa_Encoder* encoder) {
    if (encoder == nullptr)
        return nullptr;
    auto* self = static_cast<BinaryEncoder*>(encoder->Handle);
    return (self != nullptr && self->open) ? self : nullptr;
}

// Where bytes go: nowhere (sizing) or the encoder's stream.
struct CountSink {
    // Takes the encoder only so that Writer can construct either sink in the same way.
    explicit CountSink(BinaryEncoder&) {}
    OpcUa_StatusCode Put(const void*, size_t n) {
        // The source pointer is not read, so callers may pass null with a size. The sum has 64
        // bits because it is compared with the Int32 range only at the end, in Run.
        count += n;
        return OpcUa_Good;
    }
    // Nothing is written in place while counting.
    struct Window {
        OpcUa_Byte* at;
        OpcUa_Byte* end;
    };
    // An empty window makes PutInPlace refuse each element for lack of room, so while counting
    // Each measures them one by one through the long way.
    Window Open() { return {nullptr, nullptr}; }
    void Commit(size_t n) { count += n; }
    OpcUa_UInt64 count = 0;
};

struct StreamSink {
    explicit StreamSink(BinaryEncoder& e) : encoder(e) {}

    // Most values go straight into the spare capacity of a memory stream;
    // everything else (growth, limits, other streams, and empty writes, whose
    // source may be null) takes the long way.
    OpcUa_StatusCode Put(const void* data, size_t n) {
        BinaryEncoder& e = encoder;
        WriteableMemoryStream* m = e.memory;
        // For n = 0 the subtraction wraps to the largest size_t and the test fails, which sends
        // empty writes the long way. Otherwise it means n <= spare: 4 bytes into a spare of 4
        // gives 3 < 4 and fits, into a spare of 3 gives 3 < 3 and does not.
        if (m != nullptr && n - 1 < m->buffer.spare() && n <= MessageRoom(e) && n <= MemoryRoom(*m)) {
            m->buffer.AppendToSpare(data, n);
            e.written += static_cast<OpcUa_UInt32>(n);
            return OpcUa_Good;
        }
        return PutSlowly(data, n);
    }

    // The bytes that may be written in place with nothing else checked: the
    // spare capacity of a memory stream within both limits. Values are put
    // there one after another and counted once by Commit; a value that does
    // not fit takes Put's way, which grows the buffer or reports the limit.
    struct Window {
        OpcUa_Byte* at;
        OpcUa_Byte* end;
    };
    Window Open() {
        WriteableMemoryStream* m = encoder.memory;
        if (m == nullptr)
            return {nullptr, nullptr};
        // The tightest of the three bounds wins: with 100 bytes spare, 40 left in the message and
        // 60 left in the stream, the window is 40 bytes long.
        const size_t room = std::min({m->buffer.spare(), MessageRoom(encoder), MemoryRoom(*m)});
        OpcUa_Byte* at = m->buffer.end();
        return {at, at + room};
    }
    void Commit(size_t n) {
        // Needed before the dereference below: without a memory stream the window is empty and
        // encoder.memory is null.
        if (n == 0)
            return;
        encoder.memory->buffer.Commit(n);
        encoder.written += static_cast<OpcUa_UInt32>(n);
    }

    static size_t MessageRoom(const BinaryEncoder& e) {
        // A limit of 0 means none was set, and the Int32 maximum applies. The subtraction is
        // unsigned, so `written` must not pass the limit; each place that raises it has first
        // checked the room.
        const OpcUa_UInt32 limit = e.context.MaxMessageLength != 0 ? e.context.MaxMessageLength : 0x7FFFFFFFu;
        return limit - e.written;
    }
    static size_t MemoryRoom(const WriteableMemoryStream& m) {
        // Here too 0 stands for the Int32 maximum. The buffer must not already be larger than the
        // cap, or the unsigned difference would wrap to a huge room.
        const size_t cap = m.maxSize != 0 ? m.maxSize : 0x7FFFFFFFu;
        return cap - m.buffer.size();
    }

    // Kept out of line so that the short path in Put stays small wherever it is inlined. Limits
    // are tested before any output, and `written` is raised only once the bytes are accepted, so a
    // refused piece leaves the count as it was.
    __attribute__((noinline)) OpcUa_StatusCode PutSlowly(const void* data, size_t n) {
        BinaryEncoder& e = encoder;
        // Sizing does not come through here, so a stream is required only for real output.
        if (e.stream == nullptr)
            return OpcUa_BadInvalidState;
        if (n > MessageRoom(e))
            return OpcUa_BadEncodingLimitsExceeded;
        if (e.memory != nullptr) {
            if (n > MemoryRoom(*e.memory))
                return OpcUa_BadEncodingLimitsExceeded;
            if (!e.memory->buffer.Append(data, n))
                return OpcUa_BadOutOfMemory;
        } else {
            // The cast loses nothing: n has just been checked against MessageRoom, which fits in
            // 32 bits.
            UA_RETURN_IF_BAD(
                e.stream->Write(e.stream, static_cast<const OpcUa_Byte*>(data), static_cast<OpcUa_UInt32>(n)));
        }
        e.written += static_cast<OpcUa_UInt32>(n);
        return OpcUa_Good;
    }
    BinaryEncoder& encoder;
};

// The wire size of a scalar that a variant holds in place and that is
// written from memory as it stands: the numbers, and Boolean as one byte.
constexpr std::array<OpcUa_Byte, 256> kPlainScalarSize = [] {
    // Built at compile time and indexed by the type byte of a variant. An entry of 0 means that
    // the type is not plain memory and needs other handling.
    std::array<OpcUa_Byte, 256> sizes{};
    for (size_t type = 0; type < sizes.size(); ++type)
        sizes[type] = static_cast<OpcUa_Byte>(WireLayoutSize(static_cast<OpcUa_Byte>(type)));
    // Set by hand because a Boolean is not copied as it stands: its writers turn each nonzero
    // value into 1.
    sizes[OpcUaId_Boolean] = 1;
    return sizes;
}();

// The encoding mask of a data value: which of its optional fields go out.
inline OpcUa_Byte DataValueMask(const OpcUa_DataValue& value) {
    // Fields at their default are left out and the reader restores them: a Null value, a Good
    // status, zero times and zero picoseconds. An Int32 with a Good status and only a source
    // timestamp sets two bits, kValueValue and kValueSourceTimestamp.
    OpcUa_Byte mask = 0;
    if (value.Value.Datatype != OpcUaId_Null)
        mask |= kValueValue;
    if (value.StatusCode != OpcUa_Good)
        mask |= kValueStatusCode;
    if (value.SourceTimestamp != 0)
        mask |= kValueSourceTimestamp;
    if (value.ServerTimestamp != 0)
        mask |= kValueServerTimestamp;
    if (value.SourcePicoseconds != 0)
        mask |= kValueSourcePicoseconds;
    if (value.ServerPicoseconds != 0)
        mask |= kValueServerPicoseconds;
    return mask;
}

// Writes the fields after the value that `mask` names, in wire order, at
// `at` (room for all of them is the caller's); returns the end.
inline OpcUa_Byte* PutDataValueFields(const OpcUa_DataValue& value, OpcUa_Byte mask, OpcUa_Byte* at) {
    // Copies through memcpy because `at` has no particular alignment once a mask byte or a string
    // has gone before.
    const auto put = [&at](const auto& field) {
        std::memcpy(at, &field, sizeof(field));
        at += sizeof(field);
    };
    // The order of these tests is the wire order, which differs from the order in which the mask
    // is built: the source picoseconds come before the server timestamp. Together the fields take
    // at most 4 + 8 + 2 + 8 + 2 = 24 bytes.
    if (mask & kValueStatusCode)
        put(value.StatusCode);
    if (mask & kValueSourceTimestamp)
        put(value.SourceTimestamp);
    if (mask & kValueSourcePicoseconds)
        put(value.SourcePicoseconds);
    if (mask & kValueServerTimestamp)
        put(value.ServerTimestamp);
    if (mask & kValueServerPicoseconds)
        put(value.ServerPicoseconds);
    return at;
}

// What the in-place writers below must respect, read once per array.
struct InPlaceLimits {
    // In both limits 0 means unlimited.
    OpcUa_UInt32 maxString;
    OpcUa_UInt32 maxArray;
};

// The common variants written in place between `at` and `end`: a number or
// Boolean, a string, an array of numbers. Returns the end of what was
// written, or nullptr when the value takes the long way (another kind, a
// value the long way refuses, or too little room); nothing then counts.
// Both are inlined into the loop over an array's elements: a call per
// element costs as much as the element's bytes.
__attribute__((always_inline)) inline OpcUa_Byte* PutInPlace(const OpcUa_Variant& value, OpcUa_Byte* at,
                                                             const OpcUa_Byte* end, const InPlaceLimits& limits) {
    const OpcUa_Byte type = value.Datatype;
    const size_t room = static_cast<size_t>(end - at);
    if (value.ArrayType == OpcUa_VariantArrayType_Scalar) {
        // A plain scalar asks for nine free bytes whatever its size, because the copy below has a
        // fixed length. An Int16 needs three bytes, yet with only five left it is handed to the
        // long way.
        const size_t size = kPlainScalarSize[type];
        if (size != 0) {
            // All eight bytes of the union go; only the scalar's count.
            if (room < 1 + sizeof(OpcUa_Int64))
                return nullptr;
            at[0] = type;
            if (type == OpcUaId_Boolean) {
                at[1] = value.Value.Boolean != 0 ? 1 : 0;
            } else {
                // A copy of constant length needs no branch on the size. The surplus bytes lie
                // past the returned end, where the next value overwrites them or they stay
                // uncommitted.
                std::memcpy(at + 1, &value.Value, sizeof(OpcUa_Int64));
            }
            return at + 1 + size;
        }
        if (type != OpcUaId_String)
            return nullptr;
        // A null string is left to the long way, which writes the length -1 for it. The test for
        // room < 5 must stand before room - 5, which would wrap otherwise. A text of 3 bytes takes
        // 1 for the type, 4 for the length and 3 for the content, 8 in all.
        const OpcUa_String& text = value.Value.String;
        if (text.strContent == nullptr || text.uLength > 0x7FFFFFFFu ||
            (limits.maxString != 0 && text.uLength > limits.maxString) || room < 5 || room - 5 < text.uLength) {
            return nullptr;
        }
        const auto length = static_cast<OpcUa_Int32>(text.uLength);
        at[0] = type;
        std::memcpy(at + 1, &length, sizeof(length));
        std::memcpy(at + 5, text.strContent, text.uLength);
        return at + 5 + text.uLength;
    }
    if (value.ArrayType != OpcUa_VariantArrayType_Array)
        return nullptr;
    // The table above serves scalars only; an array is copied whole, so its element type must have
    // the same layout in memory as on the wire.
    const size_t size = WireLayoutSize(type);
    const OpcUa_Int32 count = value.Value.Array.Length;
    const void* array = value.Value.Array.Value.Array;
    // Dividing the room instead of multiplying the count rules out overflow. For 1000 Doubles, a
    // room of 8005 gives 8000 / 8 = 1000 and fits, while 8004 gives 999 and does not. A negative
    // count is left to the long way, which writes it as -1.
    if (size == 0 || count < 0 || (limits.maxArray != 0 && static_cast<OpcUa_UInt32>(count) > limits.maxArray) ||
        (count > 0 && array == nullptr) || room < 5 || (room - 5) / size < static_cast<size_t>(count)) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(count) * size;
    at[0] = static_cast<OpcUa_Byte>(type | kVariantArray);
    std::memcpy(at + 1, &count, sizeof(count));
    // An empty array may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes != 0)
        std::memcpy(at + 5, array, bytes);
    return at + 5 + bytes;
}

// A data value whose variant the one above writes, in place; as above.
__attribute__((always_inline)) inline OpcUa_Byte* PutInPlace(const OpcUa_DataValue& value, OpcUa_Byte* at,
                                                             const OpcUa_Byte* end, const InPlaceLimits& limits) {
    const OpcUa_Byte mask = DataValueMask(value);
    // Covers both a full window and the null window of a sink that offers none.
    if (at == end)
        return nullptr;
    // The mask's byte is skipped now and filled in last. If the variant or the room check gives
    // up, the bytes already put down do not matter, since the caller commits only up to the last
    // accepted element.
    OpcUa_Byte* p = at + 1;
    if (mask & kValueValue) {
        p = PutInPlace(value.Value, p, end, limits);
        if (p == nullptr)
            return nullptr;
    }
    // Room for every optional field, so that each needs no check of its own.
    if (static_cast<size_t>(end - p) < 4 + 8 + 2 + 8 + 2)
        return nullptr;
    *at = mask;
    return PutDataValueFields(value, mask, p);
}

// Raises the nesting depth for the lifetime of a nested value.
class DepthGuard {
public:
    // The constructor raises the depth even past the limit and the destructor takes it back, so a
    // caller may return early on Exceeded and the depth still balances.
    explicit DepthGuard(BinaryEncoder& e) : e_(e) { ++e_.depth; }
    ~DepthGuard() { --e_.depth; }
    // Asked after the increment, so a value at exactly maxDepth is still accepted: with maxDepth
    // 10, the tenth level passes and the eleventh is refused.
    bool Exceeded() const { return e_.depth > e_.maxDepth; }

private:
    BinaryEncoder& e_;
};

// Turns values into wire bytes for either sink. A value is measured and written by the same
// methods, which keeps both results equal; only Object has a separate branch for each sink.
template <class Sink>
class Writer {
public:
    explicit Writer(BinaryEncoder& e) : e_(e), sink_(e) {}
    Sink& sink() { return sink_; }

    OpcUa_StatusCode Raw(const void* data, size_t n) { return sink_.Put(data, n); }
    // Sends the number's bytes as they lie in memory. The wire is little-endian, so this relies on
    // a little-endian host, as do the array copies and the in-place writers.
    template <class N>
    OpcUa_StatusCode Num(N value) {
        return Raw(&value, sizeof(value));
    }
    OpcUa_StatusCode Boolean(OpcUa_Boolean value) { return Num<OpcUa_Byte>(value != 0 ? 1 : 0); }

    OpcUa_StatusCode String(const OpcUa_String& value) {
        // Null and empty stay distinct on the wire: a null pointer gives the length -1, a non-null
        // pointer with length 0 gives the length 0.
        if (value.strContent == nullptr)
            return Num<OpcUa_Int32>(-1);
        // The wire length is a signed 32-bit number, so longer text is refused even when no limit
        // is configured.
        if (value.uLength > 0x7FFFFFFFu ||
            (e_.context.MaxStringLength != 0 && value.uLength > e_.context.MaxStringLength)) {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        UA_RETURN_IF_BAD(Num<OpcUa_Int32>(static_cast<OpcUa_Int32>(value.uLength)));
        return Raw(value.strContent, value.uLength);
    }

    OpcUa_StatusCode ByteString(const OpcUa_ByteString& value) {
        // Any negative length counts as null and is written as -1. Length 0 is valid without data,
        // and a positive length without data is an error.
        if (value.Length < 0)
            return Num<OpcUa_Int32>(-1);
        if (value.Length > 0 && value.Data == nullptr)
            return OpcUa_BadInvalidArgument;
        if (e_.context.MaxByteStringLength != 0 &&
            static_cast<OpcUa_UInt32>(value.Length) > e_.context.MaxByteStringLength) {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        UA_RETURN_IF_BAD(Num<OpcUa_Int32>(value.Length));
        return Raw(value.Data, static_cast<size_t>(value.Length));
    }

    OpcUa_StatusCode Guid(const OpcUa_Guid& value) {
        // The first three parts are numbers and go through Num one by one; the last is an array of
        // bytes and goes out as it stands.
        UA_RETURN_IF_BAD(Num(value.Data1));
        UA_RETURN_IF_BAD(Num(value.Data2));
        UA_RETURN_IF_BAD(Num(value.Data3));
        return Raw(value.Data4, sizeof(value.Data4));
    }

    // Picks the shortest form that holds a numeric id. `flags` carries the bits of an expanded id,
    // which share the first byte with the form; the fields they announce are written afterwards by
    // ExpandedNodeId.
    OpcUa_StatusCode NodeId(const OpcUa_NodeId& value, OpcUa_Byte flags = 0) {
        const OpcUa_UInt16 ns = value.NamespaceIndex;
        switch (value.IdentifierType) {
            case OpcUa_IdentifierType_Numeric: {
                const OpcUa_UInt32 id = value.Identifier.Numeric;
                // With a namespace URI or server index the full form is used, as
                // other stacks write it and some decoders expect it.
                if (flags != 0) {
                    UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdNumeric | flags));
                    UA_RETURN_IF_BAD(Num(ns));
                    return Num(id);
                }
                // One byte for the form and one for the id: id 85 in namespace 0 takes 2 bytes.
                if (ns == 0 && id <= 0xFF) {
                    UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdTwoByte | flags));
                    return Num(static_cast<OpcUa_Byte>(id));
                }
                // Form, one byte of namespace and two of id: id 1000 in namespace 2 takes 4 bytes.
                // With namespace 300 or id 70000 the full form below is needed, 1 + 2 + 4 = 7
                // bytes.
                if (ns <= 0xFF && id <= 0xFFFF) {
                    UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdFourByte | flags));
                    UA_RETURN_IF_BAD(Num(static_cast<OpcUa_Byte>(ns)));
                    return Num(static_cast<OpcUa_UInt16>(id));
                }
                UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdNumeric | flags));
                UA_RETURN_IF_BAD(Num(ns));
                return Num(id);
            }
            case OpcUa_IdentifierType_String:
                UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdString | flags));
                UA_RETURN_IF_BAD(Num(ns));
                return String(value.Identifier.String);
            case OpcUa_IdentifierType_Guid: {
                UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdGuid | flags));
                UA_RETURN_IF_BAD(Num(ns));
                // A missing Guid is written as all zeros instead of being refused, so the
                // identifier still has its fixed length on the wire.
                static const OpcUa_Guid kNullGuid = {};
                return Guid(value.Identifier.Guid != nullptr ? *value.Identifier.Guid : kNullGuid);
            }
            case OpcUa_IdentifierType_Opaque:
                UA_RETURN_IF_BAD(Num<OpcUa_Byte>(kNodeIdByteString | flags));
                UA_RETURN_IF_BAD(Num(ns));
                return ByteString(value.Identifier.ByteString);
            default:
                return OpcUa_BadEncodingError;
        }
    }

    OpcUa_StatusCode ExpandedNodeId(const OpcUa_ExpandedNodeId& value) {
        OpcUa_Byte flags = 0;
        // A null and an empty URI are both left out. The two optional fields must follow the node
        // id in this order, URI first, because the reader knows only from the flags which are
        // present.
        const bool hasUri = value.NamespaceUri.strContent != nullptr && value.NamespaceUri.uLength > 0;
        if (hasUri)
            flags |= kExpandedNamespaceUri;
        if (value.ServerIndex != 0)
            flags |= kExpandedServerIndex;
        UA_RETURN_IF_BAD(NodeId(value.NodeId, flags));
        if (hasUri)
            UA_RETURN_IF_BAD(String(value.NamespaceUri));
        if (value.ServerIndex != 0)
            UA_RETURN_IF_BAD(Num(value.ServerIndex));
        return OpcUa_Good;
    }

    OpcUa_StatusCode QualifiedName(const OpcUa_QualifiedName& value) {
        UA_RETURN_IF_BAD(Num(value.NamespaceIndex));
        return String(value.Name);
    }

    OpcUa_StatusCode LocalizedText(const OpcUa_LocalizedText& value) {
        // Empty parts are dropped just like null ones, so a text with neither part is a single
        // zero mask byte.
        OpcUa_Byte mask = 0;
        if (value.Locale.strContent != nullptr && value.Locale.uLength > 0)
            mask |= kTextLocale;
        if (value.Text.strContent != nullptr && value.Text.uLength > 0)
            mask |= kTextText;
        UA_RETURN_IF_BAD(Num(mask));
        if (mask & kTextLocale)
            UA_RETURN_IF_BAD(String(value.Locale));
        if (mask & kTextText)
            UA_RETURN_IF_BAD(String(value.Text));
        return OpcUa_Good;
    }

    // The chain is a list, written in a loop; its length still counts
    // against the nesting limit, as the reader would refuse it.
    OpcUa_StatusCode DiagnosticInfo(const OpcUa_DiagnosticInfo& first) {
        OpcUa_UInt32 level = 0;
        for (const OpcUa_DiagnosticInfo* info = &first; info != nullptr; info = info->InnerDiagnosticInfo) {
            // Each link counts as one level below the current depth. With depth 2 and maxDepth 4
            // the links reach 3 and 4, and a third would reach 5 and is refused, after the first
            // two have gone out.
            if (e_.depth + ++level > e_.maxDepth)
                return OpcUa_BadEncodingLimitsExceeded;
            OpcUa_Byte mask = 0;
            // The four index fields use -1 for absent; 0 is a real index and is written.
            if (info->SymbolicId != -1)
                mask |= kDiagSymbolicId;
            if (info->NamespaceUri != -1)
                mask |= kDiagNamespaceUri;
            if (info->Locale != -1)
                mask |= kDiagLocale;
            if (info->LocalizedText != -1)
                mask |= kDiagLocalizedText;
            if (info->AdditionalInfo.strContent != nullptr && info->AdditionalInfo.uLength > 0)
                mask |= kDiagAdditionalInfo;
            if (info->InnerStatusCode != OpcUa_Good)
                mask |= kDiagInnerStatusCode;
            // This bit tells the reader that another record follows. The inner record comes last
            // on the wire, so the next turn of the loop writes it in the right place without
            // recursion.
            if (info->InnerDiagnosticInfo != nullptr)
                mask |= kDiagInnerDiagnosticInfo;
            UA_RETURN_IF_BAD(Num(mask));
            if (mask & kDiagSymbolicId)
                UA_RETURN_IF_BAD(Num(info->SymbolicId));
            if (mask & kDiagNamespaceUri)
                UA_RETURN_IF_BAD(Num(info->NamespaceUri));
            if (mask & kDiagLocale)
                UA_RETURN_IF_BAD(Num(info->Locale));
            if (mask & kDiagLocalizedText)
                UA_RETURN_IF_BAD(Num(info->LocalizedText));
            if (mask & kDiagAdditionalInfo)
                UA_RETURN_IF_BAD(String(info->AdditionalInfo));
            if (mask & kDiagInnerStatusCode)
                UA_RETURN_IF_BAD(Num(info->InnerStatusCode));
        }
        return OpcUa_Good;
    }

    // The NodeId of an object body: the record's binary encoding id in the
    // namespace of the record.
    OpcUa_StatusCode EncodingId(const OpcUa_EncodeableType& type) {
        OpcUa_NodeId id;
        // Only the number and sometimes the namespace are set below, so the initialised id must
        // already be numeric and in namespace 0. That is the result for a record without a URI or
        // with the standard one.
        OpcUa_NodeId_Initialize(&id);
        id.Identifier.Numeric = type.BinaryEncodingTypeId;
        if (type.NamespaceUri != nullptr && *type.NamespaceUri != 0 &&
            std::strcmp(type.NamespaceUri, OpcUa_Namespace_Uri) != 0) {
            // The index on the wire depends on the type table, so a URI that cannot be looked up
            // there is an error; going on would name a type in the wrong namespace.
            if (e_.types == nullptr || OpcUa_IsBad(OpcUa_EncodeableTypeTable_GetNamespaceIndex(
                                           e_.types, type.NamespaceUri, &id.NamespaceIndex))) {
                return OpcUa_BadEncodingError;
            }
        }
        return NodeId(id);
    }

    OpcUa_StatusCode ObjectSize(OpcUa_Void* object, OpcUa_EncodeableType& type, OpcUa_Int32& size) {
        if (object == nullptr || type.GetSize == nullptr)
            return OpcUa_BadEncodingError;
        size = 0;
        // GetSize may call back into this encoder for nested members, so the guard also bounds the
        // recursion while sizing.
        DepthGuard guard(e_);
        if (guard.Exceeded())
            return OpcUa_BadEncodingLimitsExceeded;
        UA_RETURN_IF_BAD(type.GetSize(object, &e_.api, &size));
        // A negative size must stop here: it would be written as a body length and turned into a
        // huge size_t by Object.
        return size < 0 ? OpcUa_BadEncodingError : OpcUa_Good;
    }

    // A structure's own bytes: counted through GetSize, written through
    // Encode (which must then write exactly that many).
    OpcUa_StatusCode Object(OpcUa_Void* object, OpcUa_EncodeableType& type, OpcUa_Int32 expected = -1) {
        if constexpr (std::is_same_v<Sink, CountSink>) {
            // A size the caller already has is reused. ExtensionObject has just measured the
            // object, and a second GetSize at each level would double the work with every level of
            // nesting, 1024 times as much for ten.
            OpcUa_Int32 size = expected;
            if (size < 0)
                UA_RETURN_IF_BAD(ObjectSize(object, type, size));
            return Raw(nullptr, static_cast<size_t>(size));
        } else {
            if (object == nullptr || type.Encode == nullptr)
                return OpcUa_BadEncodingError;
            DepthGuard guard(e_);
            if (guard.Exceeded())
                return OpcUa_BadEncodingLimitsExceeded;
            // Encode writes through the interface and so through new Writers, but they all raise
            // the same counter. The difference is right only if no bytes put in place are still
            // uncommitted; Each commits before it calls the long way.
            const OpcUa_UInt32 before = e_.written;
            UA_RETURN_IF_BAD(type.Encode(object, &e_.api));
            // The length is already on the wire at this point. If 12 bytes were announced and 10
            // written, the reader would lose its place, so the write fails. An expected size of -1
            // means that no length was sent and nothing is compared.
            if (expected >= 0 && e_.written - before != static_cast<OpcUa_UInt32>(expected))
                return OpcUa_BadEncodingError;
            return OpcUa_Good;
        }
    }

    OpcUa_StatusCode ExtensionObject(const OpcUa_ExtensionObject& value) {
        switch (value.Encoding) {
            case OpcUa_ExtensionObjectEncoding_None:
                // Of the expanded type id only the node id part is written, in this case and in
                // the next two.
                UA_RETURN_IF_BAD(NodeId(value.TypeId.NodeId));
                return Num(kBodyNone);
            case OpcUa_ExtensionObjectEncoding_Binary:
                UA_RETURN_IF_BAD(NodeId(value.TypeId.NodeId));
                UA_RETURN_IF_BAD(Num(kBodyBinary));
                return ByteString(value.Body.Binary);
            case OpcUa_ExtensionObjectEncoding_Xml:
                UA_RETURN_IF_BAD(NodeId(value.TypeId.NodeId));
                UA_RETURN_IF_BAD(Num(kBodyXml));
                return ByteString(value.Body.Xml);
            case OpcUa_ExtensionObjectEncoding_EncodeableObject: {
                OpcUa_EncodeableType* type = value.Body.EncodeableObject.Type;
                OpcUa_Void* object = value.Body.EncodeableObject.Object;
                if (type == nullptr || object == nullptr)
                    return OpcUa_BadEncodingError;
                // The length stands before the body and output is not revisited, so the size is
                // taken first. The type id comes from the record's type, not from value.TypeId.
                OpcUa_Int32 size = 0;
                UA_RETURN_IF_BAD(ObjectSize(object, *type, size));
                UA_RETURN_IF_BAD(EncodingId(*type));
                UA_RETURN_IF_BAD(Num(kBodyBinary));
                UA_RETURN_IF_BAD(Num(size));
                return Object(object, *type, size);
            }
            default:
                return OpcUa_BadEncodingError;
        }
    }

    // The size of a scalar variant of a number or Boolean that may be
    // written here (its nesting within the limit), or 0.
    size_t PlainScalarSize(const OpcUa_Variant& value) const {
        // The depth test matches the guard in Variant: both refuse when one more level would pass
        // maxDepth. The 0 sends the value to the full path, which reports the error.
        if (value.ArrayType != OpcUa_VariantArrayType_Scalar || e_.depth >= e_.maxDepth)
            return 0;
        return value.Datatype == OpcUaId_Boolean ? 1 : WireLayoutSize(value.Datatype);
    }

    // Puts what PlainScalarSize measured at `at`; returns the end.
    static OpcUa_Byte* PlainScalar(const OpcUa_Variant& value, size_t size, OpcUa_Byte* at) {
        *at++ = value.Datatype;
        if (value.Datatype == OpcUaId_Boolean) {
            *at = value.Value.Boolean != 0 ? 1 : 0;
        } else {
            // All members of a union begin at its address, so its first `size` bytes are the
            // number.
            std::memcpy(at, &value.Value, size);
        }
        return at + size;
    }

    OpcUa_StatusCode DataValue(const OpcUa_DataValue& value) {
        // Two routes give the same bytes: a small frame for a plain or absent value, and field by
        // field for the rest. A change to the order or the set of fields must be made here and in
        // PutDataValueFields.
        const OpcUa_Byte mask = DataValueMask(value);
        // The common case, a number with its status and time stamps, is put
        // together here and goes out in one piece.
        const size_t scalar = (mask & kValueValue) != 0 ? PlainScalarSize(value.Value) : 0;
        if (scalar != 0 || (mask & kValueValue) == 0) {
            // Room for the largest case: mask, variant with type and eight bytes, status, and both
            // times with their picoseconds, 34 bytes in all. A Double with only a source timestamp
            // uses 1 + 9 + 8 = 18 of them.
            OpcUa_Byte frame[1 + 9 + 4 + 8 + 2 + 8 + 2];
            OpcUa_Byte* at = frame;
            *at++ = mask;
            if (scalar != 0)
                at = PlainScalar(value.Value, scalar, at);
            at = PutDataValueFields(value, mask, at);
            return Raw(frame, static_cast<size_t>(at - frame));
        }
        UA_RETURN_IF_BAD(Num(mask));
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

    OpcUa_StatusCode Variant(const OpcUa_Variant& value) {
        const size_t scalar = PlainScalarSize(value);
        if (scalar != 0) {
            // Type byte and number go out in one Put instead of two. This path skips the guard
            // because PlainScalarSize has already checked the depth.
            OpcUa_Byte frame[1 + 8];
            return Raw(frame, static_cast<size_t>(PlainScalar(value, scalar, frame) - frame));
        }
        DepthGuard guard(e_);
        if (guard.Exceeded())
            return OpcUa_BadEncodingLimitsExceeded;
        const OpcUa_Byte type = value.Datatype;
        // The type shares its byte with the array and dimension bits, so ids beyond the built-in
        // types must not get through.
        if (type > OpcUaId_DiagnosticInfo)
            return OpcUa_BadEncodingError;
        switch (value.ArrayType) {
            case OpcUa_VariantArrayType_Scalar:
                // A variant may hold an array of variants, but not a single variant directly.
                if (type == OpcUaId_Variant)
                    return OpcUa_BadEncodingError;
                // For a Null variant this byte is all there is, as Scalar adds nothing.
                UA_RETURN_IF_BAD(Num(type));
                return Scalar(type, value.Value);
            case OpcUa_VariantArrayType_Array:
                if (type == OpcUaId_Null)
                    return OpcUa_BadEncodingError;
                UA_RETURN_IF_BAD(Num(static_cast<OpcUa_Byte>(type | kVariantArray)));
                return Array(type, value.Value.Array.Value.Array, value.Value.Array.Length);
            case OpcUa_VariantArrayType_Matrix: {
                const OpcUa_VariantMatrixValue& matrix = value.Value.Matrix;
                if (type == OpcUaId_Null || matrix.NoOfDimensions < 1 || matrix.Dimensions == nullptr)
                    return OpcUa_BadEncodingError;
                // Both the running product and each dimension are at most 0x7FFFFFFF before the
                // multiplication, so 64 bits cannot overflow. Dimensions 2, 3 and 4 give 24
                // elements, and a single 0 gives an empty array.
                OpcUa_Int64 count = 1;
                for (OpcUa_Int32 i = 0; i < matrix.NoOfDimensions; ++i) {
                    if (matrix.Dimensions[i] < 0)
                        return OpcUa_BadEncodingError;
                    count *= matrix.Dimensions[i];
                    if (count > 0x7FFFFFFF)
                        return OpcUa_BadEncodingLimitsExceeded;
                }
                // The elements go out as one flat array, followed by the dimensions as an Int32
                // array. A 2 by 3 matrix of Int32 takes 1 byte of type, 4 + 24 for the elements
                // and 4 + 8 for the dimensions, 41 bytes.
                UA_RETURN_IF_BAD(Num(static_cast<OpcUa_Byte>(type | kVariantArray | kVariantDimensions)));
                UA_RETURN_IF_BAD(Array(type, matrix.Value.Array, static_cast<OpcUa_Int32>(count)));
                return Array(OpcUaId_Int32, matrix.Dimensions, matrix.NoOfDimensions);
            }
            default:
                return OpcUa_BadEncodingError;
        }
    }

    OpcUa_StatusCode Scalar(OpcUa_Byte type, const OpcUa_VariantUnion& value) {
        // Boxed types are held through a pointer. The NodeId member is read for all of them merely
        // as that pointer, and Element casts it to the real type by the type id.
        if (IsBoxedScalar(type)) {
            if (value.NodeId == nullptr)
                return OpcUa_BadInvalidArgument;
            return Element(type, value.NodeId);
        }
        switch (type) {
            case OpcUaId_Null:
                return OpcUa_Good;
            case OpcUaId_String:
                return String(value.String);
            case OpcUaId_ByteString:
            case OpcUaId_XmlElement:
                return ByteString(value.ByteString);
            default:
                // Numbers lie in the union itself, so its address serves as the address of the
                // element.
                return Element(type, &value);
        }
    }

    // The pointer must refer to an object of the C type that belongs to `type`; nothing here can
    // check it. Scalars and array elements of a variant both end up in this dispatch.
    OpcUa_StatusCode Element(OpcUa_Byte type, const void* p) {
        switch (type) {
            case OpcUaId_Boolean:
                return Boolean(*static_cast<const OpcUa_Boolean*>(p));
            case OpcUaId_SByte:
                return Num(*static_cast<const OpcUa_SByte*>(p));
            case OpcUaId_Byte:
                return Num(*static_cast<const OpcUa_Byte*>(p));
            case OpcUaId_Int16:
                return Num(*static_cast<const OpcUa_Int16*>(p));
            case OpcUaId_UInt16:
                return Num(*static_cast<const OpcUa_UInt16*>(p));
            case OpcUaId_Int32:
                return Num(*static_cast<const OpcUa_Int32*>(p));
            case OpcUaId_UInt32:
            case OpcUaId_StatusCode:
                return Num(*static_cast<const OpcUa_UInt32*>(p));
            case OpcUaId_Int64:
            case OpcUaId_DateTime:
                return Num(*static_cast<const OpcUa_Int64*>(p));
            case OpcUaId_UInt64:
                return Num(*static_cast<const OpcUa_UInt64*>(p));
            case OpcUaId_Float:
                return Num(*static_cast<const OpcUa_Float*>(p));
            case OpcUaId_Double:
                return Num(*static_cast<const OpcUa_Double*>(p));
            case OpcUaId_String:
                return String(*static_cast<const OpcUa_String*>(p));
            case OpcUaId_Guid:
                return Guid(*static_cast<const OpcUa_Guid*>(p));
            case OpcUaId_ByteString:
            case OpcUaId_XmlElement:
                return ByteString(*static_cast<const OpcUa_ByteString*>(p));
            case OpcUaId_NodeId:
                return NodeId(*static_cast<const OpcUa_NodeId*>(p));
            case OpcUaId_ExpandedNodeId:
                return ExpandedNodeId(*static_cast<const OpcUa_ExpandedNodeId*>(p));
            case OpcUaId_QualifiedName:
                return QualifiedName(*static_cast<const OpcUa_QualifiedName*>(p));
            case OpcUaId_LocalizedText:
                return LocalizedText(*static_cast<const OpcUa_LocalizedText*>(p));
            case OpcUaId_ExtensionObject:
                return ExtensionObject(*static_cast<const OpcUa_ExtensionObject*>(p));
            case OpcUaId_DataValue:
                return DataValue(*static_cast<const OpcUa_DataValue*>(p));
            case OpcUaId_Variant:
                return Variant(*static_cast<const OpcUa_Variant*>(p));
            case OpcUaId_DiagnosticInfo:
                return DiagnosticInfo(*static_cast<const OpcUa_DiagnosticInfo*>(p));
            default:
                return OpcUa_BadEncodingError;
        }
    }

    OpcUa_StatusCode Length(OpcUa_Int32 count) {
        // Every negative count is written as -1, the wire's null array, which is distinct from an
        // empty array with the count 0.
        if (count < 0)
            return Num<OpcUa_Int32>(-1);
        if (e_.context.MaxArrayLength != 0 && static_cast<OpcUa_UInt32>(count) > e_.context.MaxArrayLength) {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        return Num(count);
    }

    OpcUa_StatusCode Array(OpcUa_Byte type, const void* array, OpcUa_Int32 count) {
        UA_RETURN_IF_BAD(Length(count));
        // Returns before the pointer is looked at, so null is accepted for an empty or null array
        // and refused only when elements are expected.
        if (count <= 0)
            return OpcUa_Good;
        if (array == nullptr)
            return OpcUa_BadInvalidArgument;
        // The distance between elements in memory, which for strings and structures has nothing to
        // do with their size on the wire.
        const size_t size = OpcUa_BuiltInType_ElementSize(type);
        // Numbers are laid out in memory as on the wire: one copy for all.
        if (IsWireLayout(type))
            return Raw(array, static_cast<size_t>(count) * size);
        // The common arrays of values go without the dispatch by type.
        if (type == OpcUaId_Variant)
            return Each(static_cast<const OpcUa_Variant*>(array), count, &Writer::Variant);
        if (type == OpcUaId_DataValue)
            return Each(static_cast<const OpcUa_DataValue*>(array), count, &Writer::DataValue);
        const auto* bytes = static_cast<const OpcUa_Byte*>(array);
        for (OpcUa_Int32 i = 0; i < count; ++i)
            UA_RETURN_IF_BAD(Element(type, bytes + static_cast<size_t>(i) * size));
        return OpcUa_Good;
    }

    // Elements go in place while they fit and PutInPlace takes them, and are
    // counted once per run; the others take the long way, `write`. Their
    // variants are one level down, as in the long way.
    template <class T>
    OpcUa_StatusCode Each(const T* elements, OpcUa_Int32 count, OpcUa_StatusCode (Writer::*write)(const T&)) {
        const InPlaceLimits limits{e_.context.MaxStringLength, e_.context.MaxArrayLength};
        // The variants of the elements need one more level. Without it each element takes the long
        // way, where a variant is refused but a data value without a value still passes.
        const bool inPlace = e_.depth < e_.maxDepth;
        OpcUa_Int32 i = 0;
        // Suppose 5 variants of which only the third is a node id. The first window takes elements
        // 0 and 1, `write` handles element 2, a second window takes 3 and 4, and the loop ends
        // with i equal to count.
        while (i < count) {
            if (inPlace) {
                // Opened afresh in each round because the long way may have grown the buffer and
                // moved it, which would leave old pointers dangling.
                const auto window = sink_.Open();
                OpcUa_Byte* at = window.at;
                for (; i < count; ++i) {
                    OpcUa_Byte* next = PutInPlace(elements[i], at, window.end, limits);
                    if (next == nullptr)
                        break;
                    at = next;
                }
                // Must come before `write`, which appends at the end of the buffer and would
                // otherwise overwrite the uncommitted run.
                sink_.Commit(static_cast<size_t>(at - window.at));
                // Leaves before elements[i] would be read past the end of the array.
                if (i == count)
                    break;
            }
            UA_RETURN_IF_BAD((this->*write)(elements[i]));
            ++i;
        }
        return OpcUa_Good;
    }

    OpcUa_StatusCode ObjectArray(OpcUa_Void* array, OpcUa_Int32 count, OpcUa_EncodeableType& type) {
        UA_RETURN_IF_BAD(Length(count));
        if (count <= 0)
            return OpcUa_Good;
        // The objects lie side by side in memory, AllocationSize bytes apart. With a size of 0,
        // every turn of the loop would encode the first one.
        if (array == nullptr || type.AllocationSize == 0)
            return OpcUa_BadInvalidArgument;
        auto* bytes = static_cast<OpcUa_Byte*>(array);
        // No length precedes the single objects, so Object gets no expected size to compare.
        for (OpcUa_Int32 i = 0; i < count; ++i)
            UA_RETURN_IF_BAD(Object(bytes + static_cast<size_t>(i) * type.AllocationSize, type));
        return OpcUa_Good;
    }

private:
    BinaryEncoder& e_;
    Sink sink_;
};

// Runs one write: with a size pointer it only counts.
template <class Fn>
OpcUa_StatusCode Run(OpcUa_Encoder* encoder, OpcUa_Int32* size, Fn&& write) {
    BinaryEncoder* e = Self(encoder);
    if (e == nullptr)
        return OpcUa_BadInvalidState;
    // Counting uses a sink of its own and leaves the stream and `written` alone, so a size may be
    // asked for between two writes. The string, array and nesting limits apply here as well, but
    // the message length is checked only when writing.
    if (size != nullptr) {
        Writer<CountSink> writer(*e);
        UA_RETURN_IF_BAD(write(writer));
        // The caller's size is set only on success and when the total fits in an Int32.
        if (writer.sink().count > 0x7FFFFFFFu)
            return OpcUa_BadEncodingLimitsExceeded;
        *size = static_cast<OpcUa_Int32>(writer.sink().count);
        return OpcUa_Good;
    }
    // If the write fails midway, the pieces already accepted stay in the stream and in `written`.
    Writer<StreamSink> writer(*e);
    return write(writer);
}

// The unnamed text parameter is part of the interface's signature and is ignored, as the binary
// form carries no field names.
template <class T, OpcUa_Byte Id>
OpcUa_StatusCode WriteScalar(OpcUa_Encoder* encoder, const OpcUa_CharA*, const T* value, OpcUa_Int32* size) {
    if (value == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(encoder, size, [&](auto& w) {
        // A number needs none of the dispatch by type.
        if constexpr (IsWireLayout(Id)) {
            return w.Num(*value);
        } else {
            return w.Element(Id, value);
        }
    });
}

template <class T, OpcUa_Byte Id>
OpcUa_StatusCode WriteArray(OpcUa_Encoder* encoder, const OpcUa_CharA*, const T* array, OpcUa_Int32 count,
                            OpcUa_Int32* size) {
    // A null array is not refused here because Array accepts it when the count is 0 or negative.
    return Run(encoder, size, [&](auto& w) { return w.Array(Id, array, count); });
}

OpcUa_StatusCode WriteEncodeable(OpcUa_Encoder* encoder, const OpcUa_CharA*, OpcUa_Void* value,
                                 OpcUa_EncodeableType* type, OpcUa_Int32* size) {
    if (value == nullptr || type == nullptr)
        return OpcUa_BadInvalidArgument;
    // Writes just the fields of the structure, without type id or length, so the reader must know
    // the type beforehand.
    return Run(encoder, size, [&](auto& w) { return w.Object(value, *type); });
}

// An enumeration goes out as a plain Int32. Its type argument is ignored, and the value is not
// compared with the defined members.
OpcUa_StatusCode WriteEnumerated(OpcUa_Encoder* encoder, const OpcUa_CharA*, const OpcUa_Int32* value,
                                 OpcUa_EnumeratedType*, OpcUa_Int32* size) {
    if (value == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(encoder, size, [&](auto& w) { return w.Num(*value); });
}

OpcUa_StatusCode WriteEncodeableArray(OpcUa_Encoder* encoder, const OpcUa_CharA*, OpcUa_Void* array, OpcUa_Int32 count,
                                      OpcUa_EncodeableType* type, OpcUa_Int32* size) {
    if (type == nullptr)
        return OpcUa_BadInvalidArgument;
    return Run(encoder, size, [&](auto& w) { return w.ObjectArray(array, count, *type); });
}

OpcUa_StatusCode WriteEnumeratedArray(OpcUa_Encoder* encoder, const OpcUa_CharA*, const OpcUa_Int32* array,
                                      OpcUa_Int32 count, OpcUa_EnumeratedType*, OpcUa_Int32* size) {
    return Run(encoder, size, [&](auto& w) { return w.Array(OpcUaId_Int32, array, count); });
}

OpcUa_StatusCode WriteMessage(OpcUa_Encoder* encoder, OpcUa_Void* message, OpcUa_EncodeableType* type) {
    if (message == nullptr || type == nullptr)
        return OpcUa_BadInvalidArgument;
    // The type id comes first so that the receiver can choose the decoder; unlike in an extension
    // object no body length follows. The null size means that a message is always written, not
    // measured.
    return Run(encoder, nullptr, [&](auto& w) {
        UA_RETURN_IF_BAD(w.EncodingId(*type));
        return w.Object(message, *type);
    });
}

OpcUa_StatusCode Open(OpcUa_Encoder* encoder, OpcUa_OutputStream* stream, const OpcUa_MessageContext* context) {
    if (encoder == nullptr || encoder->Handle == nullptr || context == nullptr)
        return OpcUa_BadInvalidArgument;
    auto* e = static_cast<BinaryEncoder*>(encoder->Handle);
    // An encoder that is still open is refused before its state is touched, so the write in
    // progress can go on.
    if (e->open)
        return OpcUa_BadInvalidState;
    e->stream = stream;
    e->memory = AsMemoryStream(stream);
    // The message limit is thus counted afresh for each Open, whatever the stream already holds.
    e->written = 0;
    e->Begin(*context);
    return OpcUa_Good;
}

OpcUa_Void Close(OpcUa_Encoder* encoder) {
    if (encoder == nullptr || encoder->Handle == nullptr)
        return;
    // The stream is neither closed nor freed; the encoder only forgets it and can be opened again
    // with another one.
    auto* e = static_cast<BinaryEncoder*>(encoder->Handle);
    e->End();
    e->stream = nullptr;
    e->memory = nullptr;
}

OpcUa_Void Delete(OpcUa_Encoder** encoder) {
    if (encoder == nullptr || *encoder == nullptr)
        return;
    // The interface lies inside the deleted object, so the caller's pointer dies with it. It is
    // then set to null, which makes a second Delete through the same variable return early.
    delete static_cast<BinaryEncoder*>((*encoder)->Handle);
    *encoder = nullptr;
}

}  // namespace
}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" OpcUa_StatusCode OpcUa_BinaryEncoder_Create(OpcUa_Encoder** ppEncoder) {
    if (ppEncoder == nullptr)
        return OpcUa_BadInvalidArgument;
    // The caller may be C code, so failure must come back as null and not as an exception. The
    // empty parentheses zero the interface first, and an entry not assigned below stays null.
    auto* e = new (std::nothrow) BinaryEncoder();
    if (e == nullptr)
        return OpcUa_BadOutOfMemory;
    OpcUa_Encoder& api = e->api;
    api.Handle = e;
    api.Open = &Open;
    api.Close = &Close;
    api.Delete = &Delete;
// The pasted names must match across interface, C type and type id: Int32 sets api.WriteInt32 to
// WriteScalar<OpcUa_Int32, OpcUaId_Int32>, and the second macro does the same for
// api.WriteInt32Array. A type added to the list needs both entries in OpcUa_Encoder.
#define UA_SCALAR(T) api.Write##T = &WriteScalar<OpcUa_##T, OpcUaId_##T>;
#define UA_ARRAY(T) api.Write##T##Array = &WriteArray<OpcUa_##T, OpcUaId_##T>;
    UA_FOR_EACH_BUILTIN_TYPE(UA_SCALAR)
    UA_FOR_EACH_BUILTIN_TYPE(UA_ARRAY)
#undef UA_ARRAY
#undef UA_SCALAR
    api.WriteEncodeable = &WriteEncodeable;
    api.WriteEnumerated = &WriteEnumerated;
    api.WriteEncodeableArray = &WriteEncodeableArray;
    api.WriteEnumeratedArray = &WriteEnumeratedArray;
    api.WriteMessage = &WriteMessage;
    *ppEncoder = &api;
    return OpcUa_Good;
}

extern "C" OpcUa_StatusCode OpcUa_BinaryEncoder_WriteRaw(OpcUa_Encoder* pEncoder, const OpcUa_Void* pData,
                                                         OpcUa_UInt32 nCount, OpcUa_Int32* pSize) {
    // Another kind of encoder would keep something else behind Handle, which Self would misread as
    // a BinaryEncoder. The address of this file's Open function identifies the encoders created
    // here.
    if (pEncoder == nullptr || pEncoder->Open != &Open)
        return OpcUa_BadNotSupported;
    if (pData == nullptr && nCount != 0)
        return OpcUa_BadInvalidArgument;
    // The bytes go out without a length prefix and unexamined, but still count against the message
    // limit.
    return Run(pEncoder, pSize, [&](auto& w) { return w.Raw(pData, nCount); });
}
