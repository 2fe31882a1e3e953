// Sample values of the built-in types, each away from its type's default and
// varied by a seed, and field-wise comparison that names the first field
// that differs. The generated samples (GeneratedSamples.h) build on them.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"

namespace pexol::test::encoding {

// The path to the first difference, innermost part first while it is built.
struct Mismatch {
    std::string path;
    std::string detail;

    // Records what differs; always false.
    bool Note(const std::string& what) {
        detail = what;
        return false;
    }
    // Prefixes the path with the enclosing field or index; always false.
    bool In(const std::string& part) {
        path = path.empty() ? part : part + (path[0] == '[' ? "" : ".") + path;
        return false;
    }
    std::string Text() const { return path + ": " + detail; }
};

void FillSample(bool& value, int seed);
void FillSample(Opc::Ua::Boolean& value, int seed);
void FillSample(int8_t& value, int seed);
void FillSample(uint8_t& value, int seed);
void FillSample(int16_t& value, int seed);
void FillSample(uint16_t& value, int seed);
void FillSample(int32_t& value, int seed);
void FillSample(uint32_t& value, int seed);
void FillSample(int64_t& value, int seed);
void FillSample(uint64_t& value, int seed);
void FillSample(float& value, int seed);
void FillSample(double& value, int seed);
void FillSample(std::wstring& value, int seed);
void FillSample(Opc::Ua::DateTime& value, int seed);
void FillSample(Opc::Ua::CGuid& value, int seed);
void FillSample(Opc::Ua::CByteString& value, int seed);
void FillSample(Opc::Ua::CXmlElement& value, int seed);
void FillSample(Opc::Ua::CNodeId& value, int seed);
void FillSample(Opc::Ua::CExpandedNodeId& value, int seed);
void FillSample(Opc::Ua::CStatusCode& value, int seed);
void FillSample(Opc::Ua::CQualifiedName& value, int seed);
void FillSample(Opc::Ua::CLocalizedText& value, int seed);
// Odd seeds: a binary body of an unregistered type; even seeds: a decoded
// Range structure.
void FillSample(Opc::Ua::CExtensionObject& value, int seed);
void FillSample(Opc::Ua::CDataValue& value, int seed);
void FillSample(Opc::Ua::CVariant& value, int seed);
// With one inner record.
void FillSample(Opc::Ua::CDiagnosticInfo& value, int seed);
// A Bad code, never 0.
uint32_t SampleStatusCode(int seed);

// Two elements.
template <class T>
void FillSample(Opc::Ua::BuiltInArray<T>& array, int seed) {
    array.resize(2);
    FillSample(array[0], seed);
    FillSample(array[1], seed + 1);
}

bool SameValue(const Opc::Ua::CExtensionObject& a, const Opc::Ua::CExtensionObject& b, Mismatch& mismatch);
bool SameValue(const Opc::Ua::CVariant& a, const Opc::Ua::CVariant& b, Mismatch& mismatch);
bool SameValue(const Opc::Ua::CDataValue& a, const Opc::Ua::CDataValue& b, Mismatch& mismatch);
bool SameValue(const Opc::Ua::CDiagnosticInfo& a, const Opc::Ua::CDiagnosticInfo& b, Mismatch& mismatch);
// Null node ids are the same whatever namespace index they keep.
bool SameValue(const Opc::Ua::CNodeId& a, const Opc::Ua::CNodeId& b, Mismatch& mismatch);
bool SameValue(const Opc::Ua::CExpandedNodeId& a, const Opc::Ua::CExpandedNodeId& b, Mismatch& mismatch);
bool SameValue(const std::wstring& a, const std::wstring& b, Mismatch& mismatch);

// Everything with an equality operator.
template <class T>
bool SameValue(const T& a, const T& b, Mismatch& mismatch) {
    return a == b || mismatch.Note("values differ");
}

// Size, then element by element. The element overloads, those of the
// generated classes included, are found through Mismatch's namespace where
// the template is used.
template <class T>
bool SameElements(const std::vector<T>& a, const std::vector<T>& b, Mismatch& mismatch) {
    if (a.size() != b.size())
        return mismatch.Note("size " + std::to_string(a.size()) + " != " + std::to_string(b.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        if (!SameValue(a[i], b[i], mismatch))
            return mismatch.In("[" + std::to_string(i) + "]");
    }
    return true;
}

template <class T>
bool SameValue(const Opc::Ua::BuiltInArray<T>& a, const Opc::Ua::BuiltInArray<T>& b, Mismatch& mismatch) {
    return SameElements<T>(a, b, mismatch);
}

template <class T>
bool SameValue(const Opc::Ua::CEncodeableArray<T>& a, const Opc::Ua::CEncodeableArray<T>& b, Mismatch& mismatch) {
    return SameElements<T>(a, b, mismatch);
}

// A field of a structure: on a difference its name joins the path.
template <class T>
bool SameField(const T& a, const T& b, const char* field, Mismatch& mismatch) {
    return SameValue(a, b, mismatch) || mismatch.In(field);
}

template <class T>
bool SameValue(const Opc::Ua::CEnumeratedArray<T>& a, const Opc::Ua::CEnumeratedArray<T>& b, Mismatch& mismatch) {
    return static_cast<const std::vector<T>&>(a) == static_cast<const std::vector<T>&>(b) ||
           mismatch.Note("enumerated values differ");
}

inline bool SameValue(const Opc::Ua::Boolean& a, const Opc::Ua::Boolean& b, Mismatch& mismatch) {
    return a.value == b.value || mismatch.Note("values differ");
}

}  // namespace pexol::test::encoding
