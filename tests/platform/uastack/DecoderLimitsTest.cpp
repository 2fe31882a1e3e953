// Hostile and oversized input: every case fails with a precise status and
// leaves nothing allocated behind (the fuzz build checks leaks too).

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/platform/uastack/CodecSupport.h"

namespace pexol::test::uastack {
namespace {

// Decodes the bytes as one value of a built-in type and clears the target
// again, whatever the outcome.
OpcUa_StatusCode DecodeAs(OpcUa_Byte type, const Bytes& bytes, const OpcUa_MessageContext& context) {
    // One raw buffer stands in for whichever type is asked for, aligned for the strictest of them.
    // It holds no valid object until the initialise call below.
    alignas(16) unsigned char storage[256];
    // This must come before decoding: when a read fails at its first byte, the clear at the end
    // still finds an empty value rather than random pointers.
    OpcUa_BuiltInType_Initialize(type, storage);
    DecoderSession decoder(bytes, context);
    // This value remains only when the type has no branch below, and that case is also recorded as
    // a test failure.
    OpcUa_StatusCode status = OpcUa_BadInternalError;
    switch (type) {
        case OpcUaId_Int32:
            status = decoder->ReadInt32(decoder.get(), nullptr, reinterpret_cast<OpcUa_Int32*>(storage));
            break;
        case OpcUaId_String:
            status = decoder->ReadString(decoder.get(), nullptr, reinterpret_cast<OpcUa_String*>(storage));
            break;
        case OpcUaId_ByteString:
            status = decoder->ReadByteString(decoder.get(), nullptr, reinterpret_cast<OpcUa_ByteString*>(storage));
            break;
        case OpcUaId_NodeId:
            status = decoder->ReadNodeId(decoder.get(), nullptr, reinterpret_cast<OpcUa_NodeId*>(storage));
            break;
        case OpcUaId_LocalizedText:
            status =
                decoder->ReadLocalizedText(decoder.get(), nullptr, reinterpret_cast<OpcUa_LocalizedText*>(storage));
            break;
        case OpcUaId_DiagnosticInfo:
            status =
                decoder->ReadDiagnosticInfo(decoder.get(), nullptr, reinterpret_cast<OpcUa_DiagnosticInfo*>(storage));
            break;
        case OpcUaId_ExtensionObject:
            status =
                decoder->ReadExtensionObject(decoder.get(), nullptr, reinterpret_cast<OpcUa_ExtensionObject*>(storage));
            break;
        case OpcUaId_Variant:
            status = decoder->ReadVariant(decoder.get(), nullptr, reinterpret_cast<OpcUa_Variant*>(storage));
            break;
        case OpcUaId_DataValue:
            status = decoder->ReadDataValue(decoder.get(), nullptr, reinterpret_cast<OpcUa_DataValue*>(storage));
            break;
        default:
            ADD_FAILURE() << "type " << int(type);
    }
    // Clearing happens after failures too, so whatever a half-finished read left in the target is
    // released.
    OpcUa_BuiltInType_Clear(type, storage);
    return status;
}

// Builds nested input cheaply: each unit opens one more level and the tail closes the innermost.
// Repeat({0x40}, 9, {0x00}) gives ten bytes, which describe ten nested objects. Without a tail the
// chain breaks off in the middle.
Bytes Repeat(const Bytes& unit, int count, const Bytes& tail = {}) {
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Starts from the defaults and lets the caller change single limits, so a refusal can be traced to
// the limit the case names.
OpcUa_MessageContext Limited(std::function<void(OpcUa_MessageContext&)> change) {
    OpcUa_MessageContext context = DefaultContext();
    change(context);
    return context;
}

TEST(UaStackDecoder, RefusesHostileBytes) {
    const OpcUa_MessageContext standard = DefaultContext();
    // With a limit of four, the length 05000000 is refused and 04000000 is accepted, which fixes
    // the limit as inclusive.
    const OpcUa_MessageContext shortStrings = Limited([](auto& c) {
        c.MaxStringLength = 4;
        c.MaxByteStringLength = 4;
    });
    // The array case claims 0x0b = 11 elements, one more than allowed, and carries none of them.
    // Getting the limit status shows that the count is judged before any element is read.
    const OpcUa_MessageContext shortArrays = Limited([](auto& c) { c.MaxArrayLength = 10; });
    // In a diagnostic info, 0x40 announces an inner one. Nine of them and a final 00 make ten
    // levels, which is allowed; eleven and a final 00 make twelve, which is not. The nested
    // variants and data values go 20 units deep, also past the limit.
    const OpcUa_MessageContext shallow = Limited([](auto& c) { c.MaxRecursionDepth = 10; });
    struct Case {
        const char* name;
        OpcUa_Byte type;
        // Numbers are little-endian, so 00ca9a3b is 0x3b9aca00, or 1e9. In a variant's first byte
        // 0x80 marks an array, 0x40 adds dimensions and the low six bits give the type: c6 is an
        // Int32 matrix, 98 an array of variants.
        Bytes bytes;
        // Held by reference, so the contexts have to outlive the table; they are locals declared
        // before it.
        const OpcUa_MessageContext& context;
        // Input that breaks a configured limit and input that is malformed or cut short have
        // different statuses, and each case pins down which one applies.
        OpcUa_StatusCode expected;
    };
    // A length is held against the limit first and the remaining bytes second. The string claiming
    // 0x7fffffff bytes exceeds both and reports the limit, while one claiming 5 with 2 present is
    // within the limit and reports a decoding error. Negative lengths such as feffffff, which is
    // -2, are refused as malformed. The matrix with two elements and a single dimension of 3 fails
    // because the product of its dimensions must equal the element count.
    const Case cases[] = {
        {"truncated Int32", OpcUaId_Int32, FromHex("0102"), standard, OpcUa_BadDecodingError},
        {"string longer than the buffer", OpcUaId_String, FromHex("ffffff7f 4142"), standard,
         OpcUa_BadEncodingLimitsExceeded},
        {"string a little longer than the buffer", OpcUaId_String, FromHex("05000000 4142"), standard,
         OpcUa_BadDecodingError},
        {"negative string length", OpcUaId_String, FromHex("feffffff"), standard, OpcUa_BadDecodingError},
        {"string beyond the limit", OpcUaId_String, FromHex("05000000 4142434445"), shortStrings,
         OpcUa_BadEncodingLimitsExceeded},
        {"string at the limit", OpcUaId_String, FromHex("04000000 41424344"), shortStrings, OpcUa_Good},
        {"byte string beyond the buffer", OpcUaId_ByteString, FromHex("10000000 00"), standard, OpcUa_BadDecodingError},
        {"byte string beyond the limit", OpcUaId_ByteString, FromHex("05000000 0102030405"), shortStrings,
         OpcUa_BadEncodingLimitsExceeded},
        {"negative byte string length", OpcUaId_ByteString, FromHex("00000080"), standard, OpcUa_BadDecodingError},
        {"unknown node id form", OpcUaId_NodeId, FromHex("06 00"), standard, OpcUa_BadDecodingError},
        {"expanded flags on a node id", OpcUaId_NodeId, FromHex("80 05"), standard, OpcUa_BadDecodingError},
        {"string node id truncated", OpcUaId_NodeId, FromHex("03 0100 08000000 4142"), standard,
         OpcUa_BadDecodingError},
        {"unknown localized text bits", OpcUaId_LocalizedText, FromHex("04"), standard, OpcUa_BadDecodingError},
        {"diagnostic chain beyond the depth", OpcUaId_DiagnosticInfo, Repeat({0x40}, 11, {0x00}), shallow,
         OpcUa_BadEncodingLimitsExceeded},
        {"diagnostic chain at the depth", OpcUaId_DiagnosticInfo, Repeat({0x40}, 9, {0x00}), shallow, OpcUa_Good},
        {"diagnostic chain of 100000", OpcUaId_DiagnosticInfo, Repeat({0x40}, 100000, {0x00}), standard,
         OpcUa_BadEncodingLimitsExceeded},
        {"diagnostic chain cut short", OpcUaId_DiagnosticInfo, Repeat({0x40}, 5), standard, OpcUa_BadDecodingError},
        {"extension object body beyond the buffer", OpcUaId_ExtensionObject, FromHex("0102 4d00 01 ff000000 00"),
         standard, OpcUa_BadDecodingError},
        {"extension object with unknown body encoding", OpcUaId_ExtensionObject, FromHex("00 05 03"), standard,
         OpcUa_BadDecodingError},
        {"variant array beyond the limit", OpcUaId_Variant, FromHex("86 0b000000"), shortArrays,
         OpcUa_BadEncodingLimitsExceeded},
        {"variant array of 1e9 elements", OpcUaId_Variant, FromHex("86 00ca9a3b 01000000"), standard,
         OpcUa_BadEncodingLimitsExceeded},
        {"variant array longer than the buffer", OpcUaId_Variant, FromHex("86 00100000 01000000"), standard,
         OpcUa_BadDecodingError},
        {"negative variant array length", OpcUaId_Variant, FromHex("8c f0ffffff"), standard, OpcUa_BadDecodingError},
        {"variant of an unknown type", OpcUaId_Variant, FromHex("1a"), standard, OpcUa_BadDecodingError},
        {"scalar variant in a variant", OpcUaId_Variant, FromHex("18 06 01000000"), standard, OpcUa_BadDecodingError},
        {"matrix whose dimensions miss elements", OpcUaId_Variant,
         FromHex("c6 02000000 01000000 02000000 01000000 03000000"), standard, OpcUa_BadDecodingError},
        {"matrix without dimensions", OpcUaId_Variant, FromHex("c6 01000000 01000000 00000000"), standard,
         OpcUa_BadDecodingError},
        {"variants nested beyond the depth", OpcUaId_Variant, Repeat(FromHex("98 01000000"), 20, FromHex("00")),
         shallow, OpcUa_BadEncodingLimitsExceeded},
        {"data values nested beyond the depth", OpcUaId_DataValue, Repeat(FromHex("01 17"), 20, FromHex("00")), shallow,
         OpcUa_BadEncodingLimitsExceeded},
        {"unknown data value bits", OpcUaId_DataValue, FromHex("40"), standard, OpcUa_BadDecodingError},
    };
    for (const Case& c : cases) {
        // The loop shares one expectation line, so the case name is what identifies a failure.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeAs(c.type, c.bytes, c.context), c.expected);
    }
}

TEST(UaStackDecoder, MessageSizeLimitStopsReading) {
    // The stream holds 12 bytes and the limit is 8. Two integers use up the limit exactly, and the
    // third is refused although its bytes are there.
    DecoderSession decoder(FromHex("01000000 02000000 03000000"), Limited([](auto& c) { c.MaxMessageLength = 8; }));
    OpcUa_Int32 value = 0;
    EXPECT_EQ(decoder->ReadInt32(decoder.get(), nullptr, &value), OpcUa_Good);
    EXPECT_EQ(decoder->ReadInt32(decoder.get(), nullptr, &value), OpcUa_Good);
    EXPECT_EQ(decoder->ReadInt32(decoder.get(), nullptr, &value), OpcUa_BadEncodingLimitsExceeded);
}

TEST(UaStackEncoder, LimitsGiveEncodingLimitsExceeded) {
    // Each limit is set just low enough for one value below to break it: five characters against
    // 4, three bytes against 2, four numbers against 3. The message limit of 10 is for the
    // doubles.
    const OpcUa_MessageContext context = Limited([](auto& c) {
        c.MaxStringLength = 4;
        c.MaxByteStringLength = 2;
        c.MaxMessageLength = 10;
        c.MaxArrayLength = 3;
    });
    OpcUa_String longText;
    OpcUa_String_Initialize(&longText);
    OpcUa_String_AttachToString(&longText, "12345");
    OpcUa_ByteString blob{3, reinterpret_cast<OpcUa_Byte*>(const_cast<char*>("abc"))};
    const OpcUa_Int32 numbers[4] = {1, 2, 3, 4};
    {
        EncoderSession encoder(context);
        OpcUa_Int32 size = 0;
        EXPECT_EQ(encoder->WriteString(encoder.get(), "s", &longText, nullptr), OpcUa_BadEncodingLimitsExceeded);
        // A non-null size asks for the encoded length. The limit applies to that request as well,
        // so a caller learns of it before writing.
        EXPECT_EQ(encoder->WriteString(encoder.get(), "s", &longText, &size), OpcUa_BadEncodingLimitsExceeded);
        EXPECT_EQ(encoder->WriteByteString(encoder.get(), "b", &blob, nullptr), OpcUa_BadEncodingLimitsExceeded);
        EXPECT_EQ(encoder->WriteInt32Array(encoder.get(), "a", numbers, 4, nullptr), OpcUa_BadEncodingLimitsExceeded);
        // The four refusals leave the stream empty, so not even a length prefix went out before
        // the check failed.
        EXPECT_TRUE(encoder.bytes().empty());
    }
    {
        EncoderSession encoder(context);
        const OpcUa_Double value = 1.0;
        // The first double takes 8 of the 10 bytes allowed. The second would bring the total to
        // 16, so it is refused whole instead of filling the two bytes left.
        EXPECT_EQ(encoder->WriteDouble(encoder.get(), "d", &value, nullptr), OpcUa_Good);
        EXPECT_EQ(encoder->WriteDouble(encoder.get(), "d", &value, nullptr), OpcUa_BadEncodingLimitsExceeded);
        EXPECT_EQ(encoder.bytes().size(), 8u);  // nothing half-written
    }
}

// Arrays of variants and data values take their own road for speed; the
// limits of their elements hold there too, and a buffer that grows in the
// middle of an array loses nothing.
TEST(UaStackEncoder, ArraysOfVariantsAndDataValuesKeepTheLimitsAndEveryByte) {
    // These three elements encode to 5, 10 and 21 bytes: a type byte with a 4-byte integer, a type
    // byte with a length and five characters, and a type byte with a count and four floats. The
    // message limits below are built from these sizes.
    OpcUa_Variant variants[3];
    for (OpcUa_Variant& v : variants)
        OpcUa_Variant_Initialize(&v);
    variants[0].Datatype = OpcUaId_Int32;
    variants[0].Value.Int32 = 7;
    variants[1].Datatype = OpcUaId_String;
    OpcUa_String_AttachToString(&variants[1].Value.String, "12345");
    OpcUa_Float floats[4] = {1, 2, 3, 4};
    variants[2].Datatype = OpcUaId_Float;
    variants[2].ArrayType = OpcUa_VariantArrayType_Array;
    variants[2].Value.Array.Length = 4;
    // The array points at the local floats, and the plain copies of this variant made further down
    // share that pointer. For this reason the variants are not cleared.
    variants[2].Value.Array.Value.Array = floats;
    OpcUa_DataValue values[2];
    for (OpcUa_DataValue& v : values) {
        OpcUa_DataValue_Initialize(&v);
        // With its timestamp, each data value takes 14 bytes: a mask byte, the 5-byte variant and
        // 8 for the time.
        v.Value = variants[0];
        v.SourceTimestamp = 1;
    }
    struct Case {
        const char* name;
        OpcUa_MessageContext context;
        const OpcUa_Variant* variant;
    };
    // The message limit of 18 is one byte too small: the count takes 4, the integer 5 and the
    // string 10, which makes 19. The other two cases break a limit inside the second element, not
    // in the outer array.
    const Case cases[] = {
        {"string longer than allowed", Limited([](auto& c) { c.MaxStringLength = 4; }), &variants[1]},
        {"inner array longer than allowed", Limited([](auto& c) { c.MaxArrayLength = 3; }), &variants[2]},
        {"message longer than allowed", Limited([](auto& c) { c.MaxMessageLength = 4 + 5 + 9; }), &variants[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderSession encoder(c.context);
        // The first element is valid in every case, so the refusal has to come from the middle of
        // the array.
        const OpcUa_Variant pair[2] = {variants[0], *c.variant};
        EXPECT_EQ(encoder->WriteVariantArray(encoder.get(), "v", pair, 2, nullptr), OpcUa_BadEncodingLimitsExceeded);
    }
    {
        // Two values need 4 + 14 + 14 = 32 bytes and the limit is 26, so the first fits and the
        // second runs out partway.
        EncoderSession encoder(Limited([](auto& c) { c.MaxMessageLength = 4 + 14 + 8; }));
        EXPECT_EQ(encoder->WriteDataValueArray(encoder.get(), "d", values, 2, nullptr),
                  OpcUa_BadEncodingLimitsExceeded);
    }

    // Thousands of elements outgrow the first buffer several times over.
    std::vector<OpcUa_Variant> many;
    // The three kinds take turns, a thousand of each, so growth can fall inside different kinds of
    // element. The result is 4 + 1000 * (5 + 10 + 21) = 36004 bytes.
    for (int i = 0; i < 3000; ++i)
        many.push_back(variants[static_cast<size_t>(i % 3)]);
    EncoderSession whole(DefaultContext());
    ASSERT_EQ(whole->WriteVariantArray(whole.get(), "v", many.data(), static_cast<OpcUa_Int32>(many.size()), nullptr),
              OpcUa_Good);
    // Builds the reference encoding by hand: an array is its count followed by its elements, so
    // writing these one at a time must give the same bytes as the array call.
    EncoderSession one(DefaultContext());
    const OpcUa_Int32 count = static_cast<OpcUa_Int32>(many.size());
    ASSERT_EQ(one->WriteInt32(one.get(), "n", &count, nullptr), OpcUa_Good);
    for (const OpcUa_Variant& v : many)
        ASSERT_EQ(one->WriteVariant(one.get(), "v", &v, nullptr), OpcUa_Good);
    EXPECT_EQ(whole.bytes(), one.bytes());
    OpcUa_Int32 size = 0;
    // The size request must agree with the real output, including the four bytes of the count.
    ASSERT_EQ(whole->WriteVariantArray(whole.get(), "v", many.data(), count, &size), OpcUa_Good);
    EXPECT_EQ(static_cast<size_t>(size), one.bytes().size());
}

TEST(UaStackEncoder, DiagnosticChainDeeperThanTheLimitIsRefused) {
    OpcUa_DiagnosticInfo outer;
    OpcUa_DiagnosticInfo_Initialize(&outer);
    OpcUa_DiagnosticInfo* last = &outer;
    // Twenty links below the outer object make 21 levels, about twice the limit of 10 set for the
    // encoder.
    for (int i = 0; i < 20; ++i) {
        // Each link comes from the stack's allocator because clearing the outer object releases
        // the whole chain.
        last->InnerDiagnosticInfo =
            static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
        // Initialising leaves the new link's own inner pointer null, which ends the chain until
        // the next round extends it.
        OpcUa_DiagnosticInfo_Initialize(last->InnerDiagnosticInfo);
        last = last->InnerDiagnosticInfo;
    }
    EncoderSession encoder(Limited([](auto& c) { c.MaxRecursionDepth = 10; }));
    EXPECT_EQ(encoder->WriteDiagnosticInfo(encoder.get(), "d", &outer, nullptr), OpcUa_BadEncodingLimitsExceeded);
    // The refused write leaves the chain with the test, and one clear at the top has to free it
    // and reset the pointer.
    OpcUa_DiagnosticInfo_Clear(&outer);
    EXPECT_EQ(outer.InnerDiagnosticInfo, nullptr);
}

}  // namespace
}  // namespace pexol::test::uastack
