// A small encodeable structure with a type record of its own, for the
// extension-object tests.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/base/Encodeable.h"

namespace Opc::Ua::Test {

class CTestStructure : public IEncodeable {
public:
    int32_t Number = 0;

    void Encode(IEncoder&, const char*, int32_t*) const override {}
    void Decode(IDecoder&, const char*) override {}
    const EncodeableTypeDescriptor* GetEncodeableType() const override { return &Record(); }

    // Type id 5001, XML 5002, binary 5003, name "TestStructure".
    static const EncodeableTypeDescriptor& Record();
    // The same class under a record with a namespace URI.
    static const EncodeableTypeDescriptor& RecordWithNamespace();
};

// A CTestStructure that answers the record with a namespace URI.
class CTestStructureInNamespace : public CTestStructure {
public:
    const EncodeableTypeDescriptor* GetEncodeableType() const override { return &RecordWithNamespace(); }
};

inline void* CloneTestStructure(const void* source) {
    const auto& object = static_cast<const CTestStructure&>(*static_cast<const IEncodeable*>(source));
    if (const auto* inNamespace = dynamic_cast<const CTestStructureInNamespace*>(&object))
        return static_cast<IEncodeable*>(std::make_unique<CTestStructureInNamespace>(*inNamespace).release());
    return static_cast<IEncodeable*>(std::make_unique<CTestStructure>(object).release());
}

inline void* CreateTestStructure() { return static_cast<IEncodeable*>(std::make_unique<CTestStructure>().release()); }

inline const EncodeableTypeDescriptor& CTestStructure::Record() {
    static char name[] = "TestStructure";
    static const EncodeableTypeDescriptor record{
        name,    5001,    5003,    5002,    nullptr, sizeof(CTestStructure), nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, CreateTestStructure,    CloneTestStructure};
    return record;
}

inline const EncodeableTypeDescriptor& CTestStructure::RecordWithNamespace() {
    static char name[] = "TestStructure";
    static char uri[] = "urn:test";
    static const EncodeableTypeDescriptor record{
        name,    5001,    5003,    5002,    uri,     sizeof(CTestStructure), nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, CreateTestStructure,    CloneTestStructure};
    return record;
}

}  // namespace Opc::Ua::Test
