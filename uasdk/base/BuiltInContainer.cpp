/*
 * Implements the array and matrix containers of built-in values and instantiates them for their
 * element types. A call that receives another container through a base reference first establishes
 * its concrete class: Assign by matching type id and kind, the others by dynamic_cast. Both
 * Compare methods run through CompareSequences, which asks ElementCompare about each pair, and a
 * matrix then compares its dimension list the same way. The template bodies exist only here, so
 * other sources depend on the instantiations at the end.
 */
#include "uasdk/base/BuiltInContainer.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "platform/uastack/opcua_statuscodes.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/NumericRange.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {
namespace {

// Negative when element a orders before element b, positive when after.
template <class T>
int32_t ElementCompare(const T& a, const T& b) {
    // Boolean is a struct, so the arithmetic branch would not take it, and it has no Compare for
    // the last branch. The stored bytes are compared, not their truth values.
    if constexpr (std::is_same_v<T, Boolean>)
        return int32_t{a.value} - int32_t{b.value};
    else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, DateTime>)
        return a < b ? -1 : (b < a ? 1 : 0);  // a NaN counts as equal at its position
    else if constexpr (std::is_same_v<T, std::wstring>)
        return winapi::Utf16Compare(a, b);
    else if constexpr (std::is_same_v<T, CExtensionObject>)
        return a.GetEncoding() < b.GetEncoding() ? -1 : (a.GetEncoding() > b.GetEncoding() ? 1 : 0);
    else
        return a.Compare(b);
}

// Variants (and data values, through theirs) may answer "greater" both ways
// (a NaN) or "less" both ways (an ExtensionObject); all other elements are
// antisymmetric. Every element type answers 0 both ways or neither.
template <class T>
constexpr bool MayBeAsymmetric = std::is_same_v<T, CVariant> || std::is_same_v<T, CDataValue>;

// Lexicographic: the first position at which one element orders before the
// other decides; positions where neither does are passed over; then the
// shorter sequence is less. Walks once, comparing each pair once where the
// answer allows it, so nested arrays cost no more than their size.
template <class T>
int32_t CompareSequences(const std::vector<T>& a, const std::vector<T>& b) {
    // For {1, 5} against {1, 3, 9}, index 0 is a tie and index 1 gives 1, so the lengths are never
    // consulted. For {1, 3} against {1, 3, 9} both pairs tie and the shorter side gives -1.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const int32_t forward = ElementCompare(a[i], b[i]);
        if (forward < 0)
            return -1;
        if (forward > 0) {
            // A "greater" from a variant or data value counts only if the reverse comparison says
            // "less". Otherwise, as with a NaN, the pair is passed over and the walk goes on.
            if constexpr (!MayBeAsymmetric<T>)
                return 1;
            else if (ElementCompare(b[i], a[i]) < 0)
                return 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The static_casts in both Assign methods rely on this check. The kind matters as well as the type
// id, because an array and a matrix of the same element type report the same id.
void RequireSameType(const BuiltInContainerBase& target, const BuiltInContainerBase& source) {
    if (target.GetBuiltInType() != source.GetBuiltInType() || target.GetArrayType() != source.GetArrayType())
        ThrowInvalidType();
}

}  // namespace

// ---- BuiltInArray<T> ----

template <class T>
BuiltInArray<T>::~BuiltInArray() = default;

template <class T>
int32_t BuiltInArray<T>::GetBuiltInType() const {
    return BuiltInTypeOf<T>::value;
}

template <class T>
int32_t BuiltInArray<T>::GetArrayType() const {
    return ArrayKind_Array;
}

template <class T>
BuiltInContainerBase* BuiltInArray<T>::CreateEmpty() const {
    // The unique_ptr gives up ownership at once; the caller must delete the result, which works
    // through the base class because its destructor is virtual.
    return std::make_unique<BuiltInArray<T>>().release();
}

template <class T>
BuiltInContainerBase* BuiltInArray<T>::Clone() const {
    return std::make_unique<BuiltInArray<T>>(*this).release();
}

template <class T>
BuiltInContainerBase& BuiltInArray<T>::Assign(const BuiltInContainerBase& other) {
    // Checked before anything is written, so a mismatch throws with the target unchanged.
    RequireSameType(*this, other);
    if (&other != this)
        static_cast<std::vector<T>&>(*this) = static_cast<const BuiltInArray<T>&>(other);
    return *this;
}

template <class T>
int32_t BuiltInArray<T>::Compare(const BuiltInContainerBase& other) const {
    // The cast also accepts a matrix of T, of which only the elements are then compared. The other
    // way round, a matrix compared with an array throws std::bad_cast.
    return CompareSequences<T>(*this, dynamic_cast<const BuiltInArray<T>&>(other));
}

template <class T>
void BuiltInArray<T>::CopyRange(const CNumericRange& range, BuiltInContainerBase& destination) const {
    if (range.GetDimensionCount() != 1)
        ThrowStatusCode(OpcUa_BadIndexRangeNoData);
    auto& target = dynamic_cast<BuiltInArray<T>&>(destination);
    uint32_t low = 0;
    uint32_t high = 0;
    range.GetBounds(0, low, high);
    const size_t count = this->size();
    // An empty array always ends here, since any low is at least 0, so count - 1 below cannot wrap
    // around.
    if (low >= count)
        ThrowStatusCode(OpcUa_BadIndexRangeNoData);
    // A high bound past the end is cut back, not refused. With 5 elements and the range 3 to 9,
    // last becomes 4 and elements 3 and 4 are copied.
    const size_t last = std::min<size_t>(high, count - 1);
    // Built apart and then moved in: the destination stays as it was on a
    // failure, and may even be this array.
    std::vector<T> selected(this->begin() + low, this->begin() + last + 1);
    static_cast<std::vector<T>&>(target) = std::move(selected);
}

template <class T>
BuiltInArray<T>& BuiltInArray<T>::MoveAssign(BuiltInArray& other) {
    if (&other != this) {
        static_cast<std::vector<T>&>(*this) = std::move(static_cast<std::vector<T>&>(other));
        // A moved-from vector is only guaranteed to be valid, not empty, so the clear makes it so.
        // The self check above keeps it from wiping an array moved onto itself.
        other.clear();
    }
    return *this;
}

template <class T>
BuiltInArray<T>& BuiltInArray<T>::CopyAssign(const BuiltInArray& other) {
    // Only the vector part is copied, so a matrix passed as the source gives its elements without
    // its dimensions.
    if (&other != this)
        static_cast<std::vector<T>&>(*this) = static_cast<const std::vector<T>&>(other);
    return *this;
}

template <class T>
uint32_t BuiltInArray<T>::GetDimensionCount() const {
    return 1;
}

template <class T>
const BuiltInArray<uint32_t>& BuiltInArray<T>::GetDimensions() const {
    // GetDimensionCount answers 1 for an array although there is no list behind it, so callers
    // check the array kind before asking for one.
    ThrowInvalidType();
}

// ---- BuiltInMatrix<T> ----

template <class T>
BuiltInMatrix<T>::~BuiltInMatrix() = default;

template <class T>
int32_t BuiltInMatrix<T>::GetArrayType() const {
    return ArrayKind_Matrix;
}

template <class T>
BuiltInContainerBase* BuiltInMatrix<T>::CreateEmpty() const {
    // Overridden so that code holding only a base pointer gets a matrix, with room for dimensions,
    // and not a plain array.
    return std::make_unique<BuiltInMatrix<T>>().release();
}

template <class T>
BuiltInContainerBase* BuiltInMatrix<T>::Clone() const {
    return std::make_unique<BuiltInMatrix<T>>(*this).release();
}

template <class T>
BuiltInContainerBase& BuiltInMatrix<T>::Assign(const BuiltInContainerBase& other) {
    RequireSameType(*this, other);
    if (&other != this)
        *this = static_cast<const BuiltInMatrix<T>&>(other);
    return *this;
}

template <class T>
int32_t BuiltInMatrix<T>::Compare(const BuiltInContainerBase& other) const {
    const auto& matrix = dynamic_cast<const BuiltInMatrix<T>&>(other);
    // The dimensions decide only when the elements tie: the same six elements as {2, 3} and as {3,
    // 2} compare as -1, because 2 is less than 3.
    if (const int32_t elements = CompareSequences<T>(*this, matrix); elements != 0)
        return elements;
    return CompareSequences<uint32_t>(m_dimensions, matrix.m_dimensions);
}

template <class T>
void BuiltInMatrix<T>::CopyRange(const CNumericRange&, BuiltInContainerBase&) const {
    ThrowStatusCode(OpcUa_BadNotImplemented);
}

template <class T>
BuiltInArray<T>& BuiltInMatrix<T>::MoveAssign(BuiltInArray<T>& other) {
    // The parameter type admits a plain array, so the class is tested at run time, before either
    // side changes.
    auto* matrix = dynamic_cast<BuiltInMatrix<T>*>(&other);
    if (matrix == nullptr)
        ThrowInvalidType();
    if (matrix != this) {
        // The qualified name bypasses virtual dispatch; a plain call would come back to this
        // override without end. Both moves clear their source, so the other matrix ends with
        // neither elements nor dimensions.
        BuiltInArray<T>::MoveAssign(other);
        m_dimensions.MoveAssign(matrix->m_dimensions);
    }
    return *this;
}

template <class T>
BuiltInArray<T>& BuiltInMatrix<T>::CopyAssign(const BuiltInArray<T>& other) {
    const auto* matrix = dynamic_cast<const BuiltInMatrix<T>*>(&other);
    if (matrix == nullptr)
        ThrowInvalidType();
    // The defaulted assignment copies the elements and the dimension list together.
    if (matrix != this)
        *this = *matrix;
    return *this;
}

template <class T>
uint32_t BuiltInMatrix<T>::GetDimensionCount() const {
    // This is the length of the list as set, so a matrix whose dimensions were never set answers
    // 0.
    return static_cast<uint32_t>(m_dimensions.size());
}

template <class T>
const BuiltInArray<uint32_t>& BuiltInMatrix<T>::GetDimensions() const {
    return m_dimensions;
}

template <class T>
void BuiltInMatrix<T>::SetDimensions(const BuiltInArray<uint32_t>& dimensions) {
    m_dimensions.CopyAssign(dimensions);
}

// Explicit instantiation generates every member, so each element type must be complete here and
// must suit a branch of ElementCompare. A new element type needs a line below and a BuiltInTypeOf
// entry.
#define PEXOL_INSTANTIATE_CONTAINERS(T) \
    template class BuiltInArray<T>;     \
    template class BuiltInMatrix<T>

PEXOL_INSTANTIATE_CONTAINERS(Boolean);
PEXOL_INSTANTIATE_CONTAINERS(int8_t);
PEXOL_INSTANTIATE_CONTAINERS(uint8_t);
PEXOL_INSTANTIATE_CONTAINERS(int16_t);
PEXOL_INSTANTIATE_CONTAINERS(uint16_t);
PEXOL_INSTANTIATE_CONTAINERS(int32_t);
PEXOL_INSTANTIATE_CONTAINERS(uint32_t);
PEXOL_INSTANTIATE_CONTAINERS(int64_t);
PEXOL_INSTANTIATE_CONTAINERS(uint64_t);
PEXOL_INSTANTIATE_CONTAINERS(float);
PEXOL_INSTANTIATE_CONTAINERS(double);
PEXOL_INSTANTIATE_CONTAINERS(std::wstring);
PEXOL_INSTANTIATE_CONTAINERS(DateTime);
PEXOL_INSTANTIATE_CONTAINERS(CGuid);
PEXOL_INSTANTIATE_CONTAINERS(CByteString);
PEXOL_INSTANTIATE_CONTAINERS(CXmlElement);
PEXOL_INSTANTIATE_CONTAINERS(CNodeId);
PEXOL_INSTANTIATE_CONTAINERS(CExpandedNodeId);
PEXOL_INSTANTIATE_CONTAINERS(CStatusCode);
PEXOL_INSTANTIATE_CONTAINERS(CQualifiedName);
PEXOL_INSTANTIATE_CONTAINERS(CLocalizedText);
PEXOL_INSTANTIATE_CONTAINERS(CExtensionObject);
PEXOL_INSTANTIATE_CONTAINERS(CDataValue);
PEXOL_INSTANTIATE_CONTAINERS(CVariant);
template class BuiltInArray<CDiagnosticInfo>;  // no matrix of DiagnosticInfo
#undef PEXOL_INSTANTIATE_CONTAINERS

}  // namespace Opc::Ua
