// Structures through the stack: a registered SDK record decodes an
// extension object's body into the SDK class, the record callbacks keep
// exceptions inside and report the right codes, and the SDK's copies of the
// stack's own records take the stack's place.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/uasdk/encoding/EncodingTestSupport.h"
#include "tests/uasdk/encoding/TestStructure.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/encoding/EncodeableType.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// The structure has no values of its own until Initialize fills it, so it must not be used before
// that call.
OpcUa_MessageContext StackContext() {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    return context;
}

// The number of items is asserted before they are indexed. A failed ASSERT leaves only this
// function, and the calling test goes on.
void ExpectSample(const CTestStructure& s) {
    const CTestStructure expected = SampleStructure();
    EXPECT_EQ(s.Number, expected.Number);
    EXPECT_EQ(s.Text, expected.Text);
    EXPECT_EQ(s.Value.Compare(expected.Value), 0);
    EXPECT_EQ(s.Samples, expected.Samples);
    ASSERT_EQ(s.Items.size(), 2);
    EXPECT_EQ(s.Items[0].Id, 7u);
    EXPECT_EQ(s.Items[0].Name, expected.Items[0].Name);
    EXPECT_EQ(s.Items[1].Id, 8u);
    EXPECT_EQ(s.Color, TestColor::Green);
    // Both sides are viewed as the plain vectors they derive from, by reference and without a
    // copy, so that the comparison of std::vector applies.
    EXPECT_EQ(static_cast<const std::vector<TestColor>&>(s.Colors),
              static_cast<const std::vector<TestColor>&>(expected.Colors));
}

class EncodeableTest : public ::testing::Test {
protected:
    // m_stack is a member and so is built before SetUp runs: the types are added to a stack that
    // is already running.
    void SetUp() override { AddTypesToStack(TestTypeTable); }
    // The limits are array elements, nesting levels and bytes of a string. The last is kept low so
    // that a 100-character text exceeds it while the sample's own texts fit.
    RunningStack m_stack{65536, 100, 64};
};

TEST_F(EncodeableTest, RegisteredStructureComesBackAsTheSdkClassFromAnExtensionObject) {
    CVariant value;
    {
        // The inner scope destroys this object before the variant is encoded, so the variant has
        // to keep the body alive by itself.
        CExtensionObject object;
        object.SetEncodeable(std::shared_ptr<IEncodeable>(new CTestStructure(SampleStructure())));
        value.SetExtensionObject(object);
    }
    const Bytes bytes =
        SdkEncode([&](IEncoder& e, int32_t* size) { e.WriteVariant(&value, "v", size); }, StackContext());
    // Variant of ExtensionObject; type id: the binary encoding id 910002
    // (numeric form, namespace 0); a binary body follows.
    ASSERT_GE(bytes.size(), 9u);
    // 16 is type 22, ExtensionObject; 02 is the numeric node id form and 0000 its namespace;
    // b2e20d00 is 0x000DE2B2 with the low byte first, which is 910002; 01 announces a binary body.
    EXPECT_EQ(Hex(Bytes(bytes.begin(), bytes.begin() + 9)), "16020000b2e20d0001");

    CVariant decoded;
    EXPECT_EQ(SdkDecode(
                  bytes, [&](IDecoder& d) { d.ReadVariant(&decoded, "v"); }, StackContext()),
              0u);
    const CExtensionObject& object = decoded.GetExtensionObject();
    ASSERT_EQ(object.GetEncoding(), CExtensionObject::EncodingEncodeable);
    EXPECT_EQ(object.GetTypeId().GetNodeId(), CNodeId(0, 910002));
    // The cast gives null if the body were of any other class, so this shows that the SDK class
    // itself was created.
    const auto body = std::dynamic_pointer_cast<CTestStructure>(object.GetEncodeable());
    ASSERT_NE(body, nullptr);
    ExpectSample(*body);
}

TEST_F(EncodeableTest, StructureNestedInsideItsOwnVariantDecodesThroughTheCallbacks) {
    CTestStructure outer = SampleStructure();
    CExtensionObject inner;
    inner.SetEncodeable(std::shared_ptr<IEncodeable>(new CTestStructure(SampleStructure())));
    // The sample now carries a second sample in its variant, so encoding and decoding the outer
    // one enters the same type again before it has finished.
    outer.Value.SetExtensionObject(inner);
    const Bytes bytes =
        SdkEncode([&](IEncoder& e, int32_t* size) { e.WriteEncodeable(&outer, &CTestStructure::Type, "s", size); },
                  StackContext());
    // The size is computed without writing and must equal the bytes really written. An extension
    // object's binary body is preceded by its length, so a wrong size would mislead the reader of
    // the nested structure.
    EXPECT_EQ(SdkSize([&](IEncoder& e, int32_t* size) { e.WriteEncodeable(&outer, &CTestStructure::Type, "s", size); }),
              static_cast<int32_t>(bytes.size()));

    CTestStructure decoded;
    SdkDecode(
        bytes, [&](IDecoder& d) { d.ReadEncodeable(&decoded, &CTestStructure::Type, "s"); }, StackContext());
    const auto body = std::dynamic_pointer_cast<CTestStructure>(decoded.Value.GetExtensionObject().GetEncodeable());
    ASSERT_NE(body, nullptr);
    ExpectSample(*body);
}

TEST_F(EncodeableTest, CallbacksReportSizesAndFailuresAsStatusCodes) {
    uastack::EncoderSession encoder(StackContext());
    CTestStructure empty;
    // Starts at -1, which no byte count can equal, so a callback that leaves it unset is noticed.
    OpcUa_Int32 size = -1;
    // The callbacks take a void pointer, which loses the type. The object is therefore first
    // converted to IEncodeable, so that the address passed is that of the base the callback
    // expects.
    EXPECT_EQ(CTestStructure::Type.GetSize(&static_cast<IEncodeable&>(empty), encoder.get(), &size), OpcUa_Good);
    EXPECT_EQ(CTestStructure::Type.Encode(&static_cast<IEncodeable&>(empty), encoder.get()), OpcUa_Good);
    EXPECT_EQ(size, static_cast<OpcUa_Int32>(encoder.bytes().size()));

    // A text beyond the stack's 64-byte limit: the structure callback passes
    // the stack's code on, a message callback reports an encoding error.
    CTestStructure longText;
    longText.Text.assign(100, L'x');
    uastack::EncoderSession second(StackContext());
    EXPECT_EQ(CTestStructure::Type.Encode(&static_cast<IEncodeable&>(longText), second.get()),
              OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(MessageEncode(&static_cast<IEncodeable&>(longText), second.get()), OpcUa_BadEncodingError);

    // The same on the way in: a 100-byte string on the wire.
    Bytes wire = {0, 0, 0, 0, 100, 0, 0, 0};
    // The text's bytes are really there, 108 in all with the two leading numbers, so the refusal
    // comes from the 64-byte limit and not from a short stream.
    wire.resize(wire.size() + 100, 'x');
    for (auto [decode, expected] : {std::pair{CTestStructure::Type.Decode, OpcUa_BadEncodingLimitsExceeded},
                                    std::pair{&MessageDecode, OpcUa_BadDecodingError}}) {
        // Each callback gets a decoder of its own, as the one before has already moved through its
        // stream.
        uastack::DecoderSession decoder(wire, StackContext());
        CTestStructure target;
        EXPECT_EQ(decode(&static_cast<IEncodeable&>(target), decoder.get()), expected);
    }
    // A truncated stream.
    uastack::DecoderSession truncated(Bytes{1, 0}, StackContext());
    CTestStructure target;
    // Two bytes end inside the first four-byte field.
    EXPECT_EQ(CTestStructure::Type.Decode(&static_cast<IEncodeable&>(target), truncated.get()), OpcUa_BadDecodingError);
}

TEST_F(EncodeableTest, FactoriesAndClearUseTheRecordsClass) {
    CTestStructure::Type.Clear(nullptr);  // nothing happens
    // Create returns a void pointer to the IEncodeable part and leaves the object to the caller,
    // so it is cast to exactly that type before unique_ptr takes it over.
    std::unique_ptr<IEncodeable> made(static_cast<IEncodeable*>(CTestStructure::Type.Create()));
    EXPECT_EQ(made->GetEncodeableType(), &CTestStructure::Type);
    const CTestStructure sample = SampleStructure();
    std::unique_ptr<IEncodeable> copy(
        static_cast<IEncodeable*>(CTestStructure::Type.Clone(&static_cast<const IEncodeable&>(sample))));
    ExpectSample(dynamic_cast<CTestStructure&>(*copy));

    // Clear destroys in place; the storage is the caller's to free.
    void* object = CTestStructure::Type.Create();
    CTestStructure::Type.Clear(object);
    // Only the storage is released: a delete here would run the destructor a second time.
    OpcUa_Memory_Free(object);
}

TEST_F(EncodeableTest, ArrayElementsByIndex) {
    CEncodeableArray<CTestInner> items;
    items.resize(3);
    items[2].Id = 3;
    EXPECT_EQ(static_cast<CTestInner*>(items.element(2))->Id, 3u);
    // With three elements the valid indexes are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(ThrownStatus([&] { items.element(3); }), OpcUa_BadInvalidArgument);
    EXPECT_EQ(items.elementType(), CTestInner().GetEncodeableType());

    CEnumeratedArray<TestColor> colors{TestColor::Red};
    EXPECT_EQ(*colors.element(0), 1);
    EXPECT_EQ(ThrownStatus([&] { colors.element(1); }), OpcUa_BadInvalidArgument);
    EXPECT_EQ(colors.enumerationType(), &TestColorType);
    EXPECT_STREQ(TestColorType.FindName(4), "Yellow");
    // The values of an enumeration may have gaps: a number without a name gives null, not the name
    // of a neighbour.
    EXPECT_EQ(TestColorType.FindName(2), nullptr);
}

TEST_F(EncodeableTest, NullAndEmptyArraysOfStructures) {
    const Bytes nullArray = SdkEncode([](IEncoder& e, int32_t* size) {
        e.WriteEncodeableArray(nullptr, &CTestInner::Type, "a", size);
        e.WriteEnumeratedArray(nullptr, "b", size);
    });
    // A null array is written as length -1, four bytes ff, and two of them make the eight bytes.
    // An empty array is a length of 0 instead.
    EXPECT_EQ(Hex(nullArray), "ffffffffffffffff");
    CEncodeableArray<CTestInner> items;
    // The array starts with two elements so that decoding a length of 0 has to remove them.
    items.resize(2);
    SdkDecode(Bytes{0, 0, 0, 0}, [&](IDecoder& d) { d.ReadEncodeableArray(&items, &CTestInner::Type, "a"); });
    EXPECT_EQ(items.size(), 0);
}

TEST(StackTypeCopiesTest, KnownTypesBecomeSdkCopiesAtFixedAddresses) {
    std::vector<OpcUa_EncodeableType*> first;
    {
        // The block ends this stack before the next one starts, so the addresses gathered in it
        // are compared across a full restart.
        RunningStack stack;
        for (OpcUa_EncodeableType** entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry)
            first.push_back(*entry);
        ASSERT_FALSE(first.empty());
        for (OpcUa_EncodeableType* type : first) {
            // The SDK descriptor is read through the stack's pointer, and the fields checked below
            // belong to the SDK's form of the record. Null there marks a type of the stack that
            // has no SDK class to create.
            const auto* record = reinterpret_cast<const EncodeableTypeDescriptor*>(type);
            EXPECT_EQ(record->Create, nullptr) << record->TypeName;
            EXPECT_EQ(record->BaseType, nullptr) << record->TypeName;
        }
        // A stack message still decodes through the copied record.
        OpcUa_ServiceFault fault;
        OpcUa_ServiceFault_Initialize(&fault);
        fault.ResponseHeader.ServiceResult = OpcUa_BadTimeout;
        uastack::EncoderSession encoder(StackContext());
        ASSERT_EQ(encoder->WriteMessage(encoder.get(), &fault, &OpcUa_ServiceFault_EncodeableType.Type), OpcUa_Good);
        uastack::DecoderSession decoder(encoder.bytes(), StackContext());
        OpcUa_EncodeableType* type = nullptr;
        void* message = nullptr;
        ASSERT_EQ(decoder->ReadMessage(decoder.get(), &type, &message), OpcUa_Good);
        // The type is compared by address: the decoder must have found the record through the
        // table, not through some other record of the same name.
        EXPECT_NE(std::find(first.begin(), first.end(), type), first.end());
        EXPECT_EQ(static_cast<OpcUa_ServiceFault*>(message)->ResponseHeader.ServiceResult, OpcUa_BadTimeout);
        // The decoder allocated the message, so it is released here through its type, while the
        // stack is still running.
        OpcUa_EncodeableObject_Delete(type, &message);
    }
    RunningStack again;
    std::vector<OpcUa_EncodeableType*> second;
    for (OpcUa_EncodeableType** entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry)
        second.push_back(*entry);
    // Compares the addresses in order, so an added, missing or moved entry fails as well.
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace pexol::test::encoding
