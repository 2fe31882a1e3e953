/*
 * Reads and replaces single elements of an array or matrix held in a CVariant, and builds arrays
 * and matrices from plain vectors. An index list goes through LinearIndex to a flat position; the
 * element access then picks the C++ type with VisitBuiltInType, casts the container to it and
 * checks the position against its size. PutScalar and TakeScalar carry one element into and out of
 * a CVariant. Reading covers more types than writing, which IsSettable limits to those TakeScalar
 * can deliver. Exceptions inside the element access come back as false.
 */
#include "service/core/ArrayValue.h"

#include <type_traits>

#include "framework/ServicePrint.h"
#include "service/core/ValueConversion.h"
#include "uasdk/base/BuiltInTypeDispatch.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExtensionObject.h"

using namespace Opc::Ua;

namespace QvDAS {
namespace {

// Picks the setter from the C++ type at compile time, so the target's built-in type follows T and
// not what the target held before. A type without a branch still compiles and throws when it is
// reached, which GetElement turns into false.
template <class T>
void PutScalar(CVariant& target, const T& value) {
    if constexpr (std::is_same_v<T, Boolean>)
        target.SetBoolean(value != 0);
    else if constexpr (std::is_same_v<T, int8_t>)
        target.SetSByte(value);
    else if constexpr (std::is_same_v<T, uint8_t>)
        target.SetByte(value);
    else if constexpr (std::is_same_v<T, int16_t>)
        target.SetInt16(value);
    else if constexpr (std::is_same_v<T, uint16_t>)
        target.SetUInt16(value);
    else if constexpr (std::is_same_v<T, int32_t>)
        target.SetInt32(value);
    else if constexpr (std::is_same_v<T, uint32_t>)
        target.SetUInt32(value);
    else if constexpr (std::is_same_v<T, int64_t>)
        target.SetInt64(value);
    else if constexpr (std::is_same_v<T, uint64_t>)
        target.SetUInt64(value);
    else if constexpr (std::is_same_v<T, float>)
        target.SetFloat(value);
    else if constexpr (std::is_same_v<T, double>)
        target.SetDouble(value);
    else if constexpr (std::is_same_v<T, std::wstring>)
        target.SetString(value);
    else if constexpr (std::is_same_v<T, DateTime>)
        target.SetDateTime(value);
    else if constexpr (std::is_same_v<T, CGuid>)
        target.SetGuid(value);
    else if constexpr (std::is_same_v<T, CByteString>)
        target.SetByteString(value);
    else if constexpr (std::is_same_v<T, CXmlElement>)
        target.SetXmlElement(value);
    else if constexpr (std::is_same_v<T, CNodeId>)
        target.SetNodeId(value);
    else if constexpr (std::is_same_v<T, CExpandedNodeId>)
        target.SetExpandedNodeId(value);
    else if constexpr (std::is_same_v<T, CStatusCode>)
        target.SetStatusCode(value);
    else if constexpr (std::is_same_v<T, CQualifiedName>)
        target.SetQualifiedName(value);
    else if constexpr (std::is_same_v<T, CLocalizedText>)
        target.SetLocalizedText(value);
    else if constexpr (std::is_same_v<T, CExtensionObject>)
        target.SetExtensionObject(value);
    else if constexpr (std::is_same_v<T, CDataValue>)
        target.SetDataValue(value);
    else if constexpr (std::is_same_v<T, CVariant>)
        target = value;
    else
        ThrowInvalidType();
}

// The scalar of the element types an element may be replaced with; other
// types and a scalar of another type throw "Invalid type".
template <class T>
T TakeScalar(const CVariant& scalar) {
    if constexpr (std::is_same_v<T, Boolean>)
        return scalar.GetBoolean();
    else if constexpr (std::is_same_v<T, int8_t>)
        return scalar.GetSByte();
    else if constexpr (std::is_same_v<T, uint8_t>)
        return scalar.GetByte();
    else if constexpr (std::is_same_v<T, int16_t>)
        return scalar.GetInt16();
    else if constexpr (std::is_same_v<T, uint16_t>)
        return scalar.GetUInt16();
    else if constexpr (std::is_same_v<T, int32_t>)
        return scalar.GetInt32();
    else if constexpr (std::is_same_v<T, uint32_t>)
        return scalar.GetUInt32();
    else if constexpr (std::is_same_v<T, float>)
        return scalar.GetFloat();
    else if constexpr (std::is_same_v<T, double>)
        return scalar.GetDouble();
    else if constexpr (std::is_same_v<T, std::wstring>)
        return scalar.GetString();
    else if constexpr (std::is_same_v<T, DateTime>)
        return scalar.GetDateTime();
    else if constexpr (std::is_same_v<T, CByteString>)
        return scalar.GetByteString();
    else
        ThrowInvalidType();
}

// Must name the same types as the branches of TakeScalar: a type listed only here would compile
// and then throw on every write.
template <class T>
constexpr bool IsSettable =
    std::is_same_v<T, Boolean> || std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> ||
    std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> ||
    std::is_same_v<T, uint32_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::wstring> || std::is_same_v<T, DateTime> || std::is_same_v<T, CByteString>;

bool IsArrayOrMatrix(int32_t kind) { return kind == ArrayKind_Array || kind == ArrayKind_Matrix; }

}  // namespace

// The pointer is dereferenced at once, so it must not be null. Type and array kind are read here
// and not again; a view whose value later changes its type has to be made anew.
CUaArrayValue::CUaArrayValue(CVariant* value)
    : m_value(value), m_builtInType(value->GetBuiltInType()), m_arrayType(value->GetArrayType()) {
    ReadDimensions();
}

// A second call refreshes the dimensions only. For a scalar the list stays empty, which makes
// LinearIndex refuse every index list.
void CUaArrayValue::ReadDimensions() {
    if (IsArrayOrMatrix(m_arrayType))
        m_dimensions = m_value->GetArrayDimensions();
    else
        TracePrint(L"CUaArrayValue: OPC UA value is NOT an array!");
}

bool CUaArrayValue::LinearIndex(const std::vector<uint32_t>& indices, uint32_t& position) const {
    const size_t n = m_dimensions.size();
    if (n == 0 || indices.size() != n)
        return false;
    // With several dimensions an index that is too large could still give a position inside the
    // container, but of another element: in a 2 x 3 matrix, {0, 3} would give 3, which is element
    // {1, 0}. With one dimension the container's size check is enough.
    if (n >= 2) {
        bool inside = true;
        for (size_t k = 0; k < n; ++k)
            inside = inside && indices[k] < m_dimensions[k];
        if (!inside)
            return false;
    }
    // Runs from the last dimension to the first; stride is the number of elements one step in
    // dimension k skips. For dimensions {2, 3, 4} and indices {1, 2, 3}: 3 * 1 = 3, then 2 * 4
    // makes 11, then 1 * 12 makes 23, the last of the 24 elements.
    uint32_t linear = 0;
    uint32_t stride = 1;
    for (size_t k = n; k-- > 0;) {
        linear += indices[k] * stride;
        stride *= m_dimensions[k];
    }
    position = linear;
    return true;
}

bool CUaArrayValue::GetElement(uint32_t position, CVariant& element) const {
    // Cleared before any check, so a caller that gets false never sees an element of an earlier
    // call.
    element.Clear();
    if (!IsArrayOrMatrix(m_arrayType) || m_builtInType < BuiltInType_Boolean || m_builtInType > BuiltInType_Variant)
        return false;
    try {
        if (m_builtInType == BuiltInType_Variant) {
            // Copied first: the element is itself a value of any type.
            const CUaVariantValue copy(*m_value);
            const auto& elements = dynamic_cast<const BuiltInArray<CVariant>&>(copy.GetContainer());
            if (position >= elements.size())
                return false;
            element = elements[position];
            return true;
        }
        return VisitBuiltInType(m_builtInType, [&](auto type) {
            using T = typename decltype(type)::type;
            // A cast to a reference throws std::bad_cast when the container is not of this type;
            // the handler below turns that into false.
            const auto& elements = dynamic_cast<const BuiltInArray<T>&>(m_value->GetContainer());
            if (position >= elements.size())
                return false;
            PutScalar(element, elements[position]);
            return true;
        });
    } catch (...) {
        // Cleared again because the exception may have come after the element was partly set.
        element.Clear();
        return false;
    }
}

bool CUaArrayValue::GetElementAt(const std::vector<uint32_t>& indices, CVariant& element) const {
    element.Clear();
    uint32_t position = 0;
    return LinearIndex(indices, position) && GetElement(position, element);
}

bool CUaArrayValue::SetElement(uint32_t position, const CVariant& element) {
    if (!IsArrayOrMatrix(m_arrayType))
        return false;
    try {
        return VisitBuiltInType(m_builtInType, [&](auto type) {
            using T = typename decltype(type)::type;
            if constexpr (IsSettable<T>) {
                // Taken before the container is touched: a scalar of the wrong type throws here
                // and leaves the array unchanged.
                T replacement = TakeScalar<T>(element);
                // The view was made on a value it may change.
                auto& elements =
                    dynamic_cast<BuiltInArray<T>&>(const_cast<BuiltInContainerBase&>(m_value->GetContainer()));
                if (position >= elements.size())
                    return false;
                elements[position] = std::move(replacement);
                return true;
            } else {
                return false;
            }
        });
    } catch (...) {
        return false;
    }
}

bool CUaArrayValue::SetElementAt(const std::vector<uint32_t>& indices, const CVariant& element) {
    uint32_t position = 0;
    return LinearIndex(indices, position) && SetElement(position, element);
}

bool CUaArrayValue::GetElementAsVariant(uint32_t position, VARIANT& element) const {
    // VariantClear frees what the VARIANT holds, so the caller must pass an initialized one.
    VariantClear(&element);
    CVariant scalar;
    if (!GetElement(position, scalar))
        return false;
    return UaValueToVariant(scalar, element);
}

bool CUaArrayValue::GetElementAtAsVariant(const std::vector<uint32_t>& indices, VARIANT& element) const {
    // Needed here as well, because a refused index list never reaches GetElementAsVariant and
    // would leave the old content in place.
    VariantClear(&element);
    uint32_t position = 0;
    return LinearIndex(indices, position) && GetElementAsVariant(position, element);
}

template <class T>
void MakeMatrix(const BuiltInArray<uint32_t>& dimensions, const std::vector<T>& elements, CVariant& result) {
    BuiltInMatrix<T> matrix;
    matrix.assign(elements.begin(), elements.end());
    matrix.SetDimensions(dimensions);
    result.SetContainer(matrix);
}

template <class T>
bool SetArrayOrMatrix(const BuiltInArray<uint32_t>& dimensions, const std::vector<T>& elements, CVariant& result) {
    result.Clear();
    if (dimensions.empty())
        return false;
    // With one dimension only the number of entries in the list counts, not its value: the array
    // gets as many elements as the vector has, so {5} with three elements gives an array of three.
    if (dimensions.size() == 1)
        result.SetContainer(BuiltInArray<T>(elements));
    else
        MakeMatrix(dimensions, elements, result);
    return true;
}

// The templates are defined in this file and not in the header, so other files can link only
// against the types instantiated here. The list matches IsSettable; a newly settable type needs a
// line here too.
#define PEXOL_ARRAY_VALUE_TYPE(T)                                                                       \
    template bool SetArrayOrMatrix<T>(const BuiltInArray<uint32_t>&, const std::vector<T>&, CVariant&); \
    template void MakeMatrix<T>(const BuiltInArray<uint32_t>&, const std::vector<T>&, CVariant&)
PEXOL_ARRAY_VALUE_TYPE(Boolean);
PEXOL_ARRAY_VALUE_TYPE(int8_t);
PEXOL_ARRAY_VALUE_TYPE(uint8_t);
PEXOL_ARRAY_VALUE_TYPE(int16_t);
PEXOL_ARRAY_VALUE_TYPE(uint16_t);
PEXOL_ARRAY_VALUE_TYPE(int32_t);
PEXOL_ARRAY_VALUE_TYPE(uint32_t);
PEXOL_ARRAY_VALUE_TYPE(float);
PEXOL_ARRAY_VALUE_TYPE(double);
PEXOL_ARRAY_VALUE_TYPE(std::wstring);
PEXOL_ARRAY_VALUE_TYPE(DateTime);
PEXOL_ARRAY_VALUE_TYPE(CByteString);
#undef PEXOL_ARRAY_VALUE_TYPE

bool ScalarToIndexRangeValue(uint32_t dimensionCount, const CVariant& scalar, CVariant& result) {
    try {
        if (scalar.GetArrayType() != ArrayKind_Scalar)
            return false;
        // Every dimension is 1, so their product matches the single element: a count of 3 gives
        // {1, 1, 1}. A count of 0 gives an empty list, which SetArrayOrMatrix refuses after
        // clearing the result.
        const BuiltInArray<uint32_t> dimensions(dimensionCount, 1u);
        return VisitBuiltInType(scalar.GetBuiltInType(), [&](auto type) {
            using T = typename decltype(type)::type;
            if constexpr (IsSettable<T>) {
                // Copied out of the scalar before SetArrayOrMatrix clears the result.
                const std::vector<T> elements{TakeScalar<T>(scalar)};
                return SetArrayOrMatrix<T>(dimensions, elements, result);
            } else {
                return false;
            }
        });
    } catch (...) {
        return false;
    }
}

}  // namespace QvDAS
