// One element of an OPC UA array or matrix, for host tags that address an
// element: the view turns an index list into a position (the last index
// varies fastest) and reads or replaces the element by built-in type.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/Variant.h"
#include "uasdk/base/Variant.h"

namespace QvDAS {

// A view on a value that must outlive it; SetElement changes that value in
// place. No operation throws.
class CUaArrayValue {
public:
    explicit CUaArrayValue(Opc::Ua::CVariant* value);

    // Copies the dimension list; a scalar has none (and a notice is printed).
    void ReadDimensions();
    // False unless the list has one entry per dimension and, with two or
    // more dimensions, every index lies below its dimension. A single index
    // is checked by the element access.
    bool LinearIndex(const std::vector<uint32_t>& indices, uint32_t& position) const;

    bool GetElement(uint32_t position, Opc::Ua::CVariant& element) const;
    bool GetElementAt(const std::vector<uint32_t>& indices, Opc::Ua::CVariant& element) const;
    // The scalar must have exactly the element type; Boolean to Double
    // (64-bit integers excluded), String, DateTime and ByteString only.
    bool SetElement(uint32_t position, const Opc::Ua::CVariant& element);
    bool SetElementAt(const std::vector<uint32_t>& indices, const Opc::Ua::CVariant& element);
    // The element in its COM form (the VARIANT is cleared first).
    bool GetElementAsVariant(uint32_t position, VARIANT& element) const;
    bool GetElementAtAsVariant(const std::vector<uint32_t>& indices, VARIANT& element) const;

private:
    Opc::Ua::CVariant* m_value;
    int32_t m_builtInType;
    int32_t m_arrayType;
    Opc::Ua::BuiltInArray<uint32_t> m_dimensions;
};

// The scalar as a one-element array (count 1) or a 1 x ... x 1 matrix, the
// form a write with an index range sends. False for no dimension and for
// types SetElement does not take.
bool ScalarToIndexRangeValue(uint32_t dimensionCount, const Opc::Ua::CVariant& scalar, Opc::Ua::CVariant& result);

// The elements as an array (one dimension) or as a matrix with the given
// dimensions (not checked against the element count). No dimension: false,
// the output cleared.
template <class T>
bool SetArrayOrMatrix(const Opc::Ua::BuiltInArray<uint32_t>& dimensions, const std::vector<T>& elements,
                      Opc::Ua::CVariant& result);
template <class T>
void MakeMatrix(const Opc::Ua::BuiltInArray<uint32_t>& dimensions, const std::vector<T>& elements,
                Opc::Ua::CVariant& result);

// A copy of a value that can be held through a pointer to its base.
class CUaVariantValue : public Opc::Ua::CVariant {
public:
    explicit CUaVariantValue(Opc::Ua::CVariant value) : Opc::Ua::CVariant(std::move(value)) {}
    virtual ~CUaVariantValue() = default;
};

}  // namespace QvDAS
