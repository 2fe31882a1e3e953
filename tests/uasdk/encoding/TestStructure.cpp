/*
 * Two nested structures are written and read field by field and described to the stack by static
 * descriptors. Encode and Decode must visit the fields in the same order, because the binary form
 * holds no field names. GetEncodeableType hands back the same descriptor that the type table
 * lists, and SampleStructure supplies a filled value to send through this path.
 */
#include "tests/uasdk/encoding/TestStructure.h"

#include <new>

#include "platform/uastack/opcua_memory.h"
#include "uasdk/encoding/EncodeableType.h"
#include "uasdk/encoding/IDecoder.h"
#include "uasdk/encoding/IEncoder.h"

namespace pexol::test::encoding {

using namespace Opc::Ua;

namespace {

// The null name ends the list, so new colours go before it; the numbers repeat those of TestColor
// and must change with them.
const EnumValueDescriptor kColors[] = {{"Red", 1}, {"Yellow", 4}, {"Green", 5}, {nullptr, 0}};

}  // namespace

const EnumTypeDescriptor TestColorType{"TestColor", kColors, 910100, 910101};

const EncodeableTypeDescriptor CTestInner::Type = MakeStructureType<CTestInner>("TestInner", 910010, 910012, 910011);
const EncodeableTypeDescriptor CTestStructure::Type =
    MakeStructureType<CTestStructure>("TestStructure", 910000, 910002, 910001);
const EncodeableTypeDescriptor* const TestTypeTable[] = {&CTestStructure::Type, &CTestInner::Type, nullptr};

void CTestInner::Encode(IEncoder& encoder, const char*, int32_t* size) const {
    encoder.WriteUInt32(&Id, "Id", size);
    encoder.WriteLocalizedText(&Name, "Name", size);
}

void CTestInner::Decode(IDecoder& decoder, const char*) {
    decoder.ReadUInt32(&Id, "Id");
    decoder.ReadLocalizedText(&Name, "Name");
}

const EncodeableTypeDescriptor* CTestInner::GetEncodeableType() const { return &Type; }

void CTestStructure::Encode(IEncoder& encoder, const char*, int32_t* size) const {
    encoder.WriteInt32(&Number, "Number", size);
    encoder.WriteString(&Text, "Text", size);
    encoder.WriteVariant(&Value, "Value", size);
    encoder.WriteDoubleArray(&Samples, "Samples", size);
    encoder.WriteEncodeableArray(&Items, Items.elementType(), "Items", size);
    // The cast works on the enumeration's own storage and relies on TestColor being declared over
    // int32_t; another underlying type would make the encoder read the wrong width.
    encoder.WriteEnumerated(reinterpret_cast<const int32_t*>(&Color), &TestColorType, "Color", size);
    encoder.WriteEnumeratedArray(&Colors, "Colors", size);
}

void CTestStructure::Decode(IDecoder& decoder, const char*) {
    decoder.ReadInt32(&Number, "Number");
    decoder.ReadString(&Text, "Text");
    decoder.ReadVariant(&Value, "Value");
    decoder.ReadDoubleArray(&Samples, "Samples");
    decoder.ReadEncodeableArray(&Items, Items.elementType(), "Items");
    decoder.ReadEnumerated(reinterpret_cast<int32_t*>(&Color), &TestColorType, "Color");
    decoder.ReadEnumeratedArray(&Colors, "Colors");
}

const EncodeableTypeDescriptor* CTestStructure::GetEncodeableType() const { return &Type; }

CTestStructure SampleStructure() {
    CTestStructure s;
    s.Number = -42;
    s.Text = L"Grüße 😀";
    s.Value.SetContainer(BuiltInArray<std::wstring>{L"a", L"b"});
    s.Samples = BuiltInArray<double>{0.5, 1.5};
    // Items must be sized before they are indexed. The second item keeps its default Name, so set
    // and unset localized texts are both present.
    s.Items.resize(2);
    s.Items[0].Id = 7;
    s.Items[0].Name = CLocalizedText(L"de", L"sieben");
    s.Items[1].Id = 8;
    s.Color = TestColor::Green;
    s.Colors = {TestColor::Yellow, TestColor::Red};
    return s;
}

}  // namespace pexol::test::encoding

// Stands outside the test namespace because a specialization must be declared in a namespace that
// encloses Opc::Ua.
template <>
const Opc::Ua::EnumTypeDescriptor* Opc::Ua::EnumTypeOf<pexol::test::encoding::TestColor>() {
    return &pexol::test::encoding::TestColorType;
}
