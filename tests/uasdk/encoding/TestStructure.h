#pragma once
// A structure registered with the stack for the tests, shaped as generated
// structures are: a record, fields of every kind (number, text, variant,
// array of built-ins, array of structures, enumeration, enumeration array).

#include <cstdint>
#include <string>

#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"

namespace pexol::test::encoding {

// Objects the stack may release itself live on the stack's heap.
#define PEXOL_TEST_STACK_HEAP                                                  \
    static void* operator new(size_t size);                                    \
    static void operator delete(void* object) noexcept

enum class TestColor : int32_t { Red = 1, Yellow = 4, Green = 5 };

class CTestInner : public Opc::Ua::IEncodeable {
public:
    PEXOL_TEST_STACK_HEAP;
    uint32_t Id = 0;
    Opc::Ua::CLocalizedText Name;

    void Encode(Opc::Ua::IEncoder& encoder, const char* fieldName, int32_t* size) const override;
    void Decode(Opc::Ua::IDecoder& decoder, const char* fieldName) override;
    const Opc::Ua::EncodeableTypeDescriptor* GetEncodeableType() const override;
    static const Opc::Ua::EncodeableTypeDescriptor Type;
};

class CTestStructure : public Opc::Ua::IEncodeable {
public:
    PEXOL_TEST_STACK_HEAP;
    int32_t Number = 0;
    std::wstring Text;
    Opc::Ua::CVariant Value;
    Opc::Ua::BuiltInArray<double> Samples;
    Opc::Ua::CEncodeableArray<CTestInner> Items;
    TestColor Color = TestColor::Red;
    Opc::Ua::CEnumeratedArray<TestColor> Colors;

    void Encode(Opc::Ua::IEncoder& encoder, const char* fieldName, int32_t* size) const override;
    void Decode(Opc::Ua::IDecoder& decoder, const char* fieldName) override;
    const Opc::Ua::EncodeableTypeDescriptor* GetEncodeableType() const override;
    static const Opc::Ua::EncodeableTypeDescriptor Type;
};

extern const Opc::Ua::EnumTypeDescriptor TestColorType;
// Both records, null-terminated.
extern const Opc::Ua::EncodeableTypeDescriptor* const TestTypeTable[];

// A structure with every field set, one inner item holding a variant.
CTestStructure SampleStructure();

}  // namespace pexol::test::encoding

template <>
const Opc::Ua::EnumTypeDescriptor* Opc::Ua::EnumTypeOf<pexol::test::encoding::TestColor>();
