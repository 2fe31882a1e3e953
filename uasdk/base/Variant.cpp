/*
 * Holds one built-in value, as scalar, array or matrix, in a small buffer: types that fit live in
 * the buffer itself, others on the heap with their pointer kept there. The type id and the kind
 * together name the C++ type behind the bytes, and VisitStoredType turns that pair back into a
 * static type. Emplace creates a value, TakeValue moves it, CopyFrom copies it and ReleaseValue
 * destroys it; the first three need an empty target, so callers clear first. Setters secure their
 * argument before clearing, as it may be part of the variant. Copying and comparing nested values
 * is limited in depth, while clearing them works without recursion.
 */
#include "uasdk/base/Variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "framework/Clock.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/BuiltInTypeDispatch.h"
#include "uasdk/base/DataTypeBaseTypeMap.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/NestingGuard.h"

namespace Opc::Ua {
namespace {

// Values the variant holds in itself (see the class comment): they fit, and
// moving them cannot fail, so neither can moving the variant.
template <class S>
constexpr bool FitsInline() {
    // The move must not throw because TakeValue is noexcept. A type that fails one of these tests
    // goes to the heap, where moving the variant just hands over the pointer.
    return sizeof(S) <= CVariant::kInlineBytes && alignof(S) <= 8 && std::is_nothrow_move_constructible_v<S> &&
           std::is_nothrow_destructible_v<S>;
}
template <class S>
constexpr bool IsInline = FitsInline<S>();

// Inline scalars that are their bytes: copied, moved and dropped without a
// look at their type.
template <class T>
constexpr bool IsPlain = FitsInline<T>() && std::is_trivially_copyable_v<T>;

template <class T>
constexpr uint32_t TypeBit() {
    // One bit per type id: id 6 gives 0x40.
    return uint32_t{1} << BuiltInTypeOf<T>::value;
}

// The type ids whose scalars are plain, as bits.
template <class... T>
constexpr uint32_t PlainTypes() {
    // Folds the bits of the plain types together; the others add 0. Null is not listed, so an
    // empty variant does not count as plain.
    return ((IsPlain<T> ? TypeBit<T>() : 0u) | ...);
}
// A type missing from this list is still handled correctly: it merely takes the longer way through
// VisitStoredType.
constexpr uint32_t kPlainScalars =
    PlainTypes<Boolean, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, float, double,
               std::wstring, DateTime, CGuid, CByteString, CXmlElement, CNodeId, CExpandedNodeId, CStatusCode,
               CQualifiedName, CLocalizedText, CExtensionObject, CDataValue, CVariant, CDiagnosticInfo>();

// These checks pin the storage choice. A type that grows, or gains a move that may throw, stops
// the build here and does not slip to the heap unnoticed.
static_assert(IsPlain<Boolean> && IsPlain<double> && IsPlain<DateTime> && IsPlain<CStatusCode> && IsPlain<CGuid>);
static_assert(IsInline<std::wstring> && IsInline<CByteString> && IsInline<CXmlElement> && IsInline<CNodeId>);
static_assert(IsInline<BuiltInArray<CVariant>> && IsInline<BuiltInArray<std::wstring>>);
// A variant cannot fit into its own buffer, and a DataValue contains a variant, so both need the
// heap.
static_assert(!IsInline<CVariant> && !IsInline<CDataValue> && !IsInline<BuiltInMatrix<int32_t>>);

// f(std::type_identity<S>{}) for the type S a variant of this type id and
// kind stores: the scalar type T, BuiltInArray<T> or BuiltInMatrix<T>.
template <class F>
void VisitStoredType(int32_t builtInType, int32_t kind, F&& f) {
    VisitBuiltInType(builtInType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Every kind other than scalar and array is taken as matrix. For a DiagnosticInfo matrix f
        // is not called at all, which SetContainer notices by its copy staying empty.
        if (kind == ArrayKind_Scalar)
            f(std::type_identity<T>{});
        else if (kind == ArrayKind_Array)
            f(std::type_identity<BuiltInArray<T>>{});
        else if constexpr (!std::is_same_v<T, CDiagnosticInfo>)  // no matrix of DiagnosticInfo
            f(std::type_identity<BuiltInMatrix<T>>{});
    });
}

// Used where a difference could overflow: the lowest int32_t minus 1 does not fit, but the
// comparison still gives -1.
template <class T>
int32_t ThreeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

CVariant::CVariant(const CVariant& other) { CopyFrom(other); }

// Leaves the source empty, not merely in some valid state.
CVariant::CVariant(CVariant&& other) noexcept { TakeValue(other); }

CVariant& CVariant::operator=(const CVariant& other) {
    if (this != &other) {
        // Copied apart first: the source may live inside this variant, and
        // a failed copy leaves this variant as it was.
        CVariant copy(other);
        // From here on nothing can fail; the copy, the one step that may throw, is done.
        MoveAssign(copy);
    }
    return *this;
}

CVariant& CVariant::operator=(CVariant&& other) noexcept {
    MoveAssign(other);
    return *this;
}

void CVariant::MoveAssign(CVariant& source) noexcept {
    if (this == &source)
        return;
    CVariant taken(std::move(source));  // the source may be nested in this variant
    // The value is held by taken now, so clearing may destroy the source along with the rest of
    // this variant. It also gives TakeValue the empty target it needs.
    Clear();
    TakeValue(taken);
}

void CVariant::Clear() noexcept {
    if (IsEmpty())
        return;
    // Types without variants inside need no work list.
    if (!HoldsNestedVariants()) {
        ReleaseValue();
        return;
    }
    // Nested values are unhooked into a work list and released one level at
    // a time, so a value nested many thousand levels deep (as a server may
    // send it) never recurses through the destructors.
    std::vector<CVariant> pending;
    // After this the container holds only empty variants, so releasing it stops at the first
    // level. For a variant A holding B holding C with an Int32, the list first gets B; A is
    // released, then B hands over C and dies, then C dies.
    MoveNestedVariantsInto(pending);
    ReleaseValue();
    while (!pending.empty()) {
        // Moved out before pop_back: the next call appends to the same vector, which may relocate
        // its elements.
        CVariant next(std::move(pending.back()));
        pending.pop_back();
        // next gives up its nested values before its destructor runs at the end of the loop body,
        // so that destructor finds only empty ones.
        next.MoveNestedVariantsInto(pending);
    }
}

int32_t CVariant::GetValueRank() const {
    switch (m_kind) {
        case ArrayKind_Scalar:
            return -1;
        case ArrayKind_Array:
            return 1;
        case ArrayKind_Matrix:
            // 0 stands for one or more dimensions in OPC UA, so the actual number has to come from
            // GetArrayDimensions.
            return 0;
        default:
            return -2;
    }
}

// Returns a reference in each case. Scalars and empty variants share one static empty list, arrays
// a static list with the single entry 0, which is not the array's length. For a matrix it refers
// into the stored value and ends with it.
const BuiltInArray<uint32_t>& CVariant::GetArrayDimensions() const {
    static const BuiltInArray<uint32_t> scalarDimensions;
    static const BuiltInArray<uint32_t> arrayDimensions(std::vector<uint32_t>{0u});
    if (m_kind == ArrayKind_Array)
        return arrayDimensions;
    if (m_kind != ArrayKind_Matrix)
        return scalarDimensions;
    return VisitBuiltInType(m_builtInType, [this](auto tag) -> const BuiltInArray<uint32_t>& {
        using T = typename decltype(tag)::type;
        // The cast names the array type, not the matrix type, because the visitor is compiled for
        // DiagnosticInfo too, which has no matrix.
        return static_cast<const BuiltInArray<T>&>(Container()).GetDimensions();
    });
}

// Wrapped in Boolean because the template derives the type id from its argument type. The setters
// below rely on the same deduction, so the parameter type decides what is stored.
void CVariant::SetBoolean(bool value) { SetScalar<Boolean>(Boolean(value)); }
void CVariant::SetSByte(int8_t value) { SetScalar(value); }
void CVariant::SetByte(uint8_t value) { SetScalar(value); }
void CVariant::SetInt16(int16_t value) { SetScalar(value); }
void CVariant::SetUInt16(uint16_t value) { SetScalar(value); }
void CVariant::SetInt32(int32_t value) { SetScalar(value); }
void CVariant::SetUInt32(uint32_t value) { SetScalar(value); }
void CVariant::SetInt64(int64_t value) { SetScalar(value); }
void CVariant::SetUInt64(uint64_t value) { SetScalar(value); }
void CVariant::SetFloat(float value) { SetScalar(value); }
void CVariant::SetDouble(double value) { SetScalar(value); }
void CVariant::SetString(const std::wstring& value) { SetScalar(value); }
// A null pointer gives a String of length zero, not an empty variant.
void CVariant::SetString(const wchar_t* value) { SetScalar(std::wstring(value != nullptr ? value : L"")); }
void CVariant::SetDateTime(DateTime value) { SetScalar(value); }
void CVariant::SetGuid(const CGuid& value) { SetScalar(value); }
void CVariant::SetByteString(const CByteString& value) { SetScalar(value); }
void CVariant::SetXmlElement(const CXmlElement& value) { SetScalar(value); }
void CVariant::SetNodeId(const CNodeId& value) { SetScalar(value); }
void CVariant::SetExpandedNodeId(const CExpandedNodeId& value) { SetScalar(value); }
void CVariant::SetStatusCode(CStatusCode value) { SetScalar(value); }
void CVariant::SetQualifiedName(const CQualifiedName& value) { SetScalar(value); }
void CVariant::SetLocalizedText(const CLocalizedText& value) { SetScalar(value); }
void CVariant::SetExtensionObject(const CExtensionObject& value) { SetScalar(value); }
void CVariant::SetDataValue(const CDataValue& value) { SetScalar(value); }

void CVariant::SetContainer(const BuiltInContainerBase& container) {
    // Copied apart first: the container may be this variant's own.
    CVariant copy;
    const int32_t builtInType = container.GetBuiltInType();
    const int32_t kind = container.GetArrayType();
    // The container's own type id and kind select the concrete type to copy. A scalar kind matches
    // no container type, so nothing is emplaced.
    VisitStoredType(builtInType, kind, [&](auto tag) {
        using S = typename decltype(tag)::type;
        if constexpr (std::is_base_of_v<BuiltInContainerBase, S>)
            copy.Emplace<S>(builtInType, kind, static_cast<const S&>(container));
    });
    if (copy.IsEmpty())
        ThrowInvalidType();  // no container of that type id and kind
    // Reached only with a complete copy, so a failure above leaves the old value in place.
    Clear();
    TakeValue(copy);
}

const BuiltInContainerBase& CVariant::GetContainer() const {
    if (IsEmpty() || (m_kind != ArrayKind_Array && m_kind != ArrayKind_Matrix))
        ThrowInvalidType();
    return Container();
}

BuiltInContainerBase& CVariant::GetMatrix() {
    // An empty variant is refused as well, since its kind is Scalar.
    if (m_kind != ArrayKind_Matrix)
        ThrowInvalidType();
    return Container();
}

const BuiltInContainerBase& CVariant::GetMatrix() const {
    if (m_kind != ArrayKind_Matrix)
        ThrowInvalidType();
    return Container();
}

BuiltInMatrix<CVariant>& CVariant::GetVariantMatrix() {
    // Both tests are needed: the static_cast below would accept a container of another element
    // type without notice.
    if (m_kind != ArrayKind_Matrix || m_builtInType != BuiltInType_Variant)
        ThrowInvalidType();
    return static_cast<BuiltInMatrix<CVariant>&>(Container());
}

const BuiltInMatrix<CVariant>& CVariant::GetVariantMatrix() const {
    if (m_kind != ArrayKind_Matrix || m_builtInType != BuiltInType_Variant)
        ThrowInvalidType();
    return static_cast<const BuiltInMatrix<CVariant>&>(Container());
}

// Orders by type id, then by kind, and looks at the values only when both agree. Callers should
// use the sign, not the size, of the result.
int32_t CVariant::Compare(const CVariant& other) const {
    if (m_builtInType != other.m_builtInType)
        return m_builtInType - other.m_builtInType;
    if (m_kind != other.m_kind)
        return m_kind - other.m_kind;
    // The types are equal here, so both sides are empty; that throws and does not count as equal.
    // Empty against non-empty was already decided by the type id.
    if (IsEmpty())
        ThrowInvalidType();
    // Arrays, data values and variants can lead back into this method, and each level takes stack.
    NestingGuard guard;
    guard.Check("values nested too deep to compare");
    if (m_kind != ArrayKind_Scalar)
        return Container().Compare(other.Container());
    switch (m_builtInType) {
        case BuiltInType_Boolean:
            // The 8-bit and 16-bit types widen to 32 bits first, so their difference cannot
            // overflow: -128 against 127 gives -255.
            return int32_t{Scalar<Boolean>().value} - int32_t{other.Scalar<Boolean>().value};
        case BuiltInType_SByte:
            return int32_t{Scalar<int8_t>()} - int32_t{other.Scalar<int8_t>()};
        case BuiltInType_Byte:
            return int32_t{Scalar<uint8_t>()} - int32_t{other.Scalar<uint8_t>()};
        case BuiltInType_Int16:
            return int32_t{Scalar<int16_t>()} - int32_t{other.Scalar<int16_t>()};
        case BuiltInType_UInt16:
            return int32_t{Scalar<uint16_t>()} - int32_t{other.Scalar<uint16_t>()};
        case BuiltInType_Int32:
            // From 32 bits on a subtraction could overflow, hence ThreeWay.
            return ThreeWay(Scalar<int32_t>(), other.Scalar<int32_t>());
        case BuiltInType_UInt32:
            return ThreeWay(Scalar<uint32_t>(), other.Scalar<uint32_t>());
        case BuiltInType_Int64:
            return ThreeWay(Scalar<int64_t>(), other.Scalar<int64_t>());
        case BuiltInType_UInt64:
            return ThreeWay(Scalar<uint64_t>(), other.Scalar<uint64_t>());
        case BuiltInType_StatusCode:
            return Scalar<CStatusCode>().Compare(other.Scalar<CStatusCode>());
        case BuiltInType_DateTime:
            return ThreeWay(Scalar<DateTime>(), other.Scalar<DateTime>());
        case BuiltInType_Float: {
            const float a = Scalar<float>(), b = other.Scalar<float>();
            // With a NaN on either side both tests fail and the result is 1, even for a NaN
            // against itself, so such values have no consistent order. Double behaves the same
            // way.
            return b > a ? -1 : (a == b ? 0 : 1);
        }
        case BuiltInType_Double: {
            const double a = Scalar<double>(), b = other.Scalar<double>();
            return b > a ? -1 : (a == b ? 0 : 1);
        }
        case BuiltInType_String:
            return winapi::Utf16Compare(Scalar<std::wstring>(), other.Scalar<std::wstring>());
        case BuiltInType_Guid:
            return Scalar<CGuid>().Compare(other.Scalar<CGuid>());
        case BuiltInType_ByteString:
            return Scalar<CByteString>().Compare(other.Scalar<CByteString>());
        case BuiltInType_XmlElement:
            return Scalar<CXmlElement>().Compare(other.Scalar<CXmlElement>());
        case BuiltInType_NodeId:
            return Scalar<CNodeId>().Compare(other.Scalar<CNodeId>());
        case BuiltInType_ExpandedNodeId:
            return Scalar<CExpandedNodeId>().Compare(other.Scalar<CExpandedNodeId>());
        case BuiltInType_QualifiedName:
            return Scalar<CQualifiedName>().Compare(other.Scalar<CQualifiedName>());
        case BuiltInType_LocalizedText:
            return Scalar<CLocalizedText>().Compare(other.Scalar<CLocalizedText>());
        case BuiltInType_ExtensionObject:
            return -1;  // never equal, whichever comes first
        case BuiltInType_DataValue:
            return Scalar<CDataValue>().Compare(other.Scalar<CDataValue>());
        case BuiltInType_Variant:
            return Scalar<CVariant>().Compare(other.Scalar<CVariant>());
        default:
            ThrowInvalidType();
    }
}

template <class T>
T& CVariant::Scalar() {
    // The const overload does the check. Casting const away is allowed because this object is not
    // const here.
    return const_cast<T&>(std::as_const(*this).Scalar<T>());
}

template <class T>
const T& CVariant::Scalar() const {
    // The type must match exactly, with no numeric conversion: asking an Int16 variant for int32_t
    // throws, and so does asking an empty one.
    if (m_builtInType != BuiltInTypeOf<T>::value || m_kind != ArrayKind_Scalar)
        ThrowInvalidType();
    return Stored<T>();
}

template <class T>
BuiltInArray<T>& CVariant::Array() {
    return const_cast<BuiltInArray<T>&>(std::as_const(*this).Array<T>());
}

template <class T>
const BuiltInArray<T>& CVariant::Array() const {
    // A matrix is refused here too, although its elements could be viewed as an array.
    if (m_builtInType != BuiltInTypeOf<T>::value || m_kind != ArrayKind_Array)
        ThrowInvalidType();
    return Stored<BuiltInArray<T>>();
}

template <class T>
void CVariant::SetScalar(const T& value) {
    if constexpr (IsPlain<T>) {
        // The argument may refer into this variant's own buffer, which Clear and Emplace would
        // change. Copying a plain value cannot fail, so a local copy is enough.
        const T copy = value;
        Clear();
        Emplace<T>(BuiltInTypeOf<T>::value, ArrayKind_Scalar, copy);
    } else {
        // Copied apart first: the value may be part of this variant.
        CVariant copy;
        copy.Emplace<T>(BuiltInTypeOf<T>::value, ArrayKind_Scalar, value);
        // The old value is dropped only once the new one exists, so a copy that throws changes
        // nothing.
        Clear();
        TakeValue(copy);
    }
}

// Unchecked access: S has to be exactly the type that Emplace stored. It returns a mutable
// reference from a const method, so callers must add const back where it belongs.
template <class S>
S& CVariant::Stored() const {
    // std::launder is needed to reach an object that placement new created in a byte buffer.
    if constexpr (IsInline<S>)
        return *std::launder(reinterpret_cast<S*>(const_cast<std::byte*>(m_value)));
    else
        return *static_cast<S*>(HeapPointer());
}

// Writes over the buffer without destroying what is there, so the variant must be empty.
template <class S, class... Args>
void CVariant::Emplace(int32_t builtInType, int32_t kind, Args&&... args) {
    if constexpr (IsInline<S>) {
        ::new (static_cast<void*>(m_value)) S(std::forward<Args>(args)...);
    } else {
        // The buffer then owns the object through its raw pointer, until ReleaseValue deletes it
        // or TakeValue passes it on.
        void* pointer = std::make_unique<S>(std::forward<Args>(args)...).release();
        std::memcpy(m_value, &pointer, sizeof pointer);
    }
    // Set last: if the constructor or the allocation throws, the ids still describe an empty
    // variant and nothing is released later.
    m_builtInType = builtInType;
    m_kind = kind;
}

void* CVariant::HeapPointer() const {
    void* pointer = nullptr;
    // The pointer was stored as bytes, so it is read back the same way. This is meaningful only
    // for types that are not inline.
    std::memcpy(&pointer, m_value, sizeof pointer);
    return pointer;
}

bool CVariant::HoldsPlainBytes() const {
    // An Int32 scalar qualifies, an array of Int32 does not: the array owns memory, although the
    // type id is the same.
    return m_kind == ArrayKind_Scalar && ((kPlainScalars >> m_builtInType) & 1u) != 0;
}

// Valid only for arrays and matrices; callers check the kind first, as a scalar would be read as a
// container.
BuiltInContainerBase& CVariant::Container() const {
    return VisitBuiltInType(m_builtInType, [this](auto tag) -> BuiltInContainerBase& {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, CDiagnosticInfo>) {
            if (m_kind == ArrayKind_Matrix)
                return Stored<BuiltInMatrix<T>>();
        }
        return Stored<BuiltInArray<T>>();
    });
}

void CVariant::TakeValue(CVariant& source) noexcept {
    if (source.IsEmpty())
        return;
    const int32_t builtInType = source.m_builtInType;
    const int32_t kind = source.m_kind;
    if (source.HoldsPlainBytes()) {
        // The whole buffer is copied whatever the type's size, which spares the type lookup.
        std::memcpy(m_value, source.m_value, sizeof m_value);
    } else {
        VisitStoredType(builtInType, kind, [&](auto tag) {
            using S = typename decltype(tag)::type;
            if constexpr (IsInline<S>) {
                S& from = source.Stored<S>();
                ::new (static_cast<void*>(m_value)) S(std::move(from));
                // The moved-from object must be destroyed here, because the source is marked empty
                // below and will not do it itself.
                from.~S();
            } else {
                // Only the pointer changes hands. The heap object stays where it is, so references
                // to it remain valid.
                std::memcpy(m_value, source.m_value, sizeof(void*));
            }
        });
    }
    m_builtInType = builtInType;
    m_kind = kind;
    // These ids alone make the source empty. Without the reset, both variants would destroy the
    // same value.
    source.m_builtInType = BuiltInType_Null;
    source.m_kind = ArrayKind_Scalar;
}

void CVariant::CopyFrom(const CVariant& other) {
    if (other.IsEmpty())
        return;
    if (other.HoldsPlainBytes()) {
        std::memcpy(m_value, other.m_value, sizeof m_value);
        // The kind needs no assignment: plain values are scalars, and an empty target has that
        // kind already.
        m_builtInType = other.m_builtInType;
        return;
    }
    // Copying a nested value comes back here through the copy constructor, one level at a time.
    // Empty and plain values returned above, so they do not count as a level.
    NestingGuard guard;
    guard.Check("values nested too deep to copy");
    VisitStoredType(other.m_builtInType, other.m_kind, [&](auto tag) {
        using S = typename decltype(tag)::type;
        if constexpr (std::is_same_v<S, CDiagnosticInfo>)
            ThrowInvalidType();  // never a scalar
        else
            Emplace<S>(other.m_builtInType, other.m_kind, other.Stored<S>());
    });
}

bool CVariant::HoldsNestedVariants() const {
    // Looks at the type id alone, so arrays and matrices of these two types count as well.
    return m_builtInType == BuiltInType_Variant || m_builtInType == BuiltInType_DataValue;
}

// Takes one level only. The container and its elements stay in place, emptied, until the caller
// releases them.
void CVariant::MoveNestedVariantsInto(std::vector<CVariant>& pending) {
    if (!HoldsNestedVariants())
        return;
    auto take = [&pending](CVariant& nested) {
        if (!nested.IsEmpty())
            pending.push_back(std::move(nested));
    };
    const bool variants = m_builtInType == BuiltInType_Variant;
    if (m_kind == ArrayKind_Scalar) {
        if (variants)
            take(Stored<CVariant>());
        else
            take(Stored<CDataValue>().Value);
    } else if (variants) {
        for (CVariant& element : static_cast<BuiltInArray<CVariant>&>(Container()))
            take(element);
    } else {
        // Only the Value part of a data value is taken; its status and timestamps go with the
        // container.
        for (CDataValue& element : static_cast<BuiltInArray<CDataValue>&>(Container()))
            take(element.Value);
    }
}

// Needs a non-empty variant, as there is no stored type to visit for Null; Clear tests this before
// calling.
void CVariant::ReleaseValue() noexcept {
    if (!HoldsPlainBytes()) {
        // An inline object gets its destructor called in place, while a heap object is put into a
        // unique_ptr that deletes it at the end of the lambda.
        VisitStoredType(m_builtInType, m_kind, [this](auto tag) {
            using S = typename decltype(tag)::type;
            if constexpr (IsInline<S>)
                Stored<S>().~S();
            else
                std::unique_ptr<S> value(&Stored<S>());
        });
    }
    m_builtInType = BuiltInType_Null;
    m_kind = ArrayKind_Scalar;
}

void CVariant::SetDefaultValue(const CNodeId& dataType, int32_t valueRank,
                               const BuiltInArray<uint32_t>* arrayDimensions) {
    // The old value is gone from here on, also when the method returns early or throws.
    Clear();
    const int32_t builtInType = DataTypeBaseTypeMap::GetBuiltInType(dataType);
    // Rank -1 and -2 give a scalar, 1 and -3 an array, 0 and 2 a matrix. With another rank, such
    // as 3, the variant stays empty.
    const bool scalar = valueRank == -1 || valueRank == -2;
    const bool array = valueRank == 1 || valueRank == -3;
    const bool matrix = valueRank == 0 || valueRank == 2;
    if (!scalar && !array && !matrix)
        return;
    // The empty variant itself serves as the scalar default for these types; arrays and matrices
    // of them are refused.
    if (builtInType == BuiltInType_Null || builtInType == BuiltInType_Variant) {
        if (scalar)
            return;
        ThrowStatusCode(OpcUa_BadNotImplemented);
    }
    VisitBuiltInType(builtInType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, CDiagnosticInfo> || std::is_same_v<T, CVariant>) {
            ThrowStatusCode(OpcUa_BadNotImplemented);
        } else if (scalar) {
            // T() is value-initialised, so numbers start at zero and texts are empty.
            SetScalar(T());
        } else if (array) {
            Emplace<BuiltInArray<T>>(builtInType, ArrayKind_Array);
        } else {
            // The dimensions are set on a local matrix, so the variant is still empty if that
            // throws.
            BuiltInMatrix<T> empty;
            if (arrayDimensions != nullptr)
                empty.SetDimensions(*arrayDimensions);
            Emplace<BuiltInMatrix<T>>(builtInType, ArrayKind_Matrix, std::move(empty));
        }
    });
}

// The accessor templates have their bodies in this file, so other files can link only with the
// types instantiated below. A new built-in type needs its own line.
#define PEXOL_VARIANT_ACCESSORS(T)                  \
    template T& CVariant::Scalar<T>();              \
    template const T& CVariant::Scalar<T>() const;  \
    template BuiltInArray<T>& CVariant::Array<T>(); \
    template const BuiltInArray<T>& CVariant::Array<T>() const

PEXOL_VARIANT_ACCESSORS(Boolean);
PEXOL_VARIANT_ACCESSORS(int8_t);
PEXOL_VARIANT_ACCESSORS(uint8_t);
PEXOL_VARIANT_ACCESSORS(int16_t);
PEXOL_VARIANT_ACCESSORS(uint16_t);
PEXOL_VARIANT_ACCESSORS(int32_t);
PEXOL_VARIANT_ACCESSORS(uint32_t);
PEXOL_VARIANT_ACCESSORS(int64_t);
PEXOL_VARIANT_ACCESSORS(uint64_t);
PEXOL_VARIANT_ACCESSORS(float);
PEXOL_VARIANT_ACCESSORS(double);
PEXOL_VARIANT_ACCESSORS(std::wstring);
PEXOL_VARIANT_ACCESSORS(DateTime);
PEXOL_VARIANT_ACCESSORS(CGuid);
PEXOL_VARIANT_ACCESSORS(CByteString);
PEXOL_VARIANT_ACCESSORS(CXmlElement);
PEXOL_VARIANT_ACCESSORS(CNodeId);
PEXOL_VARIANT_ACCESSORS(CExpandedNodeId);
PEXOL_VARIANT_ACCESSORS(CStatusCode);
PEXOL_VARIANT_ACCESSORS(CQualifiedName);
PEXOL_VARIANT_ACCESSORS(CLocalizedText);
PEXOL_VARIANT_ACCESSORS(CExtensionObject);
PEXOL_VARIANT_ACCESSORS(CDataValue);
PEXOL_VARIANT_ACCESSORS(CVariant);
#undef PEXOL_VARIANT_ACCESSORS

// Turns a Double in milliseconds into ticks. The fraction is dropped toward zero: 1500.7 counts as
// 1500 and -1.5 as -1. Other types, Float included, are refused and not converted.
int64_t VariantToDuration(const CVariant& value) {
    if (value.GetBuiltInType() != BuiltInType_Double || value.GetArrayType() != ArrayKind_Scalar)
        ThrowStatusCode(OpcUa_BadNotSupported);
    // Whole milliseconds whose tick count fits in 64 bits.
    constexpr double maxMilliseconds =
        static_cast<double>(std::numeric_limits<int64_t>::max() / utils::TicksPerMillisecond);
    const double milliseconds = std::trunc(value.GetDouble());
    // Written as a negated test so that NaN, for which every comparison is false, is refused too.
    // The limit keeps the multiplication below within 64 bits.
    if (!(std::fabs(milliseconds) <= maxMilliseconds))
        ThrowStatusCode(OpcUa_BadOutOfRange, "duration out of range");
    return static_cast<int64_t>(milliseconds) * utils::TicksPerMillisecond;
}

}  // namespace Opc::Ua
