// The array and matrix containers of OPC UA built-in values.
//
// BuiltInArray<T> is a std::vector<T> that code knowing T uses directly;
// BuiltInContainerBase lets code that knows only a built-in type id and an
// array kind create, copy, compare and cut containers. BuiltInMatrix<T> adds
// a dimension list; it does not check it against the element count, nor
// interpret the order of the flat elements: whoever fills it keeps them in
// agreement.
//
// The containers exist for the 25 element types of BuiltInTypeOf below (no
// matrix of DiagnosticInfo); they are instantiated in BuiltInContainer.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uasdk/base/Boolean.h"
#include "uasdk/base/BuiltInType.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/Guid.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {

class CExtensionObject;
class CDataValue;
class CVariant;
class CDiagnosticInfo;
class CNumericRange;

// The built-in type id of an element type.
template <class T>
struct BuiltInTypeOf;
#define PEXOL_BUILT_IN_TYPE_OF(T, id)        \
    template <>                              \
    struct BuiltInTypeOf<T> {                \
        static constexpr int32_t value = id; \
    }
PEXOL_BUILT_IN_TYPE_OF(Boolean, BuiltInType_Boolean);
PEXOL_BUILT_IN_TYPE_OF(int8_t, BuiltInType_SByte);
PEXOL_BUILT_IN_TYPE_OF(uint8_t, BuiltInType_Byte);
PEXOL_BUILT_IN_TYPE_OF(int16_t, BuiltInType_Int16);
PEXOL_BUILT_IN_TYPE_OF(uint16_t, BuiltInType_UInt16);
PEXOL_BUILT_IN_TYPE_OF(int32_t, BuiltInType_Int32);
PEXOL_BUILT_IN_TYPE_OF(uint32_t, BuiltInType_UInt32);
PEXOL_BUILT_IN_TYPE_OF(int64_t, BuiltInType_Int64);
PEXOL_BUILT_IN_TYPE_OF(uint64_t, BuiltInType_UInt64);
PEXOL_BUILT_IN_TYPE_OF(float, BuiltInType_Float);
PEXOL_BUILT_IN_TYPE_OF(double, BuiltInType_Double);
PEXOL_BUILT_IN_TYPE_OF(std::wstring, BuiltInType_String);
PEXOL_BUILT_IN_TYPE_OF(DateTime, BuiltInType_DateTime);
PEXOL_BUILT_IN_TYPE_OF(CGuid, BuiltInType_Guid);
PEXOL_BUILT_IN_TYPE_OF(CByteString, BuiltInType_ByteString);
PEXOL_BUILT_IN_TYPE_OF(CXmlElement, BuiltInType_XmlElement);
PEXOL_BUILT_IN_TYPE_OF(CNodeId, BuiltInType_NodeId);
PEXOL_BUILT_IN_TYPE_OF(CExpandedNodeId, BuiltInType_ExpandedNodeId);
PEXOL_BUILT_IN_TYPE_OF(CStatusCode, BuiltInType_StatusCode);
PEXOL_BUILT_IN_TYPE_OF(CQualifiedName, BuiltInType_QualifiedName);
PEXOL_BUILT_IN_TYPE_OF(CLocalizedText, BuiltInType_LocalizedText);
PEXOL_BUILT_IN_TYPE_OF(CExtensionObject, BuiltInType_ExtensionObject);
PEXOL_BUILT_IN_TYPE_OF(CDataValue, BuiltInType_DataValue);
PEXOL_BUILT_IN_TYPE_OF(CVariant, BuiltInType_Variant);
PEXOL_BUILT_IN_TYPE_OF(CDiagnosticInfo, BuiltInType_DiagnosticInfo);
#undef PEXOL_BUILT_IN_TYPE_OF

// Array kinds, as the variant numbers them.
enum ArrayKind : int32_t {
    ArrayKind_Scalar = 0,
    ArrayKind_Array = 1,
    ArrayKind_Matrix = 2,
};

template <class T>
class BuiltInArray;

class BuiltInContainerBase {
public:
    virtual ~BuiltInContainerBase() = default;
    virtual int32_t GetBuiltInType() const = 0;
    // ArrayKind_Array or ArrayKind_Matrix.
    virtual int32_t GetArrayType() const = 0;
    // New containers of the same class, owned by the caller.
    virtual BuiltInContainerBase* CreateEmpty() const = 0;
    virtual BuiltInContainerBase* Clone() const = 0;
    // CInvalidTypeException unless the other has the same type id and kind.
    virtual BuiltInContainerBase& Assign(const BuiltInContainerBase& other) = 0;
    // -1, 0 or 1; std::bad_cast when the other holds another element type.
    virtual int32_t Compare(const BuiltInContainerBase& other) const = 0;
    // Copies the elements a one-dimensional range selects into the
    // destination (an array of the same element type), replacing its
    // elements. Nothing is touched when it fails.
    virtual void CopyRange(const CNumericRange& range, BuiltInContainerBase& destination) const = 0;

protected:
    BuiltInContainerBase() = default;
    BuiltInContainerBase(const BuiltInContainerBase&) = default;
    BuiltInContainerBase& operator=(const BuiltInContainerBase&) = default;
};

template <class T>
class BuiltInArray : public std::vector<T>, public BuiltInContainerBase {
public:
    using std::vector<T>::vector;
    BuiltInArray() = default;
    BuiltInArray(const BuiltInArray&) = default;
    BuiltInArray(BuiltInArray&&) noexcept = default;
    BuiltInArray(const std::vector<T>& elements) : std::vector<T>(elements) {}                 // NOLINT
    BuiltInArray(std::vector<T>&& elements) noexcept : std::vector<T>(std::move(elements)) {}  // NOLINT
    BuiltInArray& operator=(const BuiltInArray&) = default;
    BuiltInArray& operator=(BuiltInArray&&) noexcept = default;
    ~BuiltInArray() override;

    int32_t GetBuiltInType() const override;
    int32_t GetArrayType() const override;
    BuiltInContainerBase* CreateEmpty() const override;
    BuiltInContainerBase* Clone() const override;
    BuiltInContainerBase& Assign(const BuiltInContainerBase& other) override;
    int32_t Compare(const BuiltInContainerBase& other) const override;
    void CopyRange(const CNumericRange& range, BuiltInContainerBase& destination) const override;

    // Takes the other's elements (a matrix gives its elements only) and
    // leaves it empty.
    virtual BuiltInArray& MoveAssign(BuiltInArray& other);
    virtual BuiltInArray& CopyAssign(const BuiltInArray& other);
    // 1 for an array.
    virtual uint32_t GetDimensionCount() const;
    // An array has no dimension list: CInvalidTypeException.
    virtual const BuiltInArray<uint32_t>& GetDimensions() const;
};

template <class T>
class BuiltInMatrix : public BuiltInArray<T> {
public:
    BuiltInMatrix() = default;
    BuiltInMatrix(const BuiltInMatrix&) = default;
    BuiltInMatrix(BuiltInMatrix&&) noexcept = default;
    BuiltInMatrix& operator=(const BuiltInMatrix&) = default;
    BuiltInMatrix& operator=(BuiltInMatrix&&) noexcept = default;
    ~BuiltInMatrix() override;

    int32_t GetArrayType() const override;
    BuiltInContainerBase* CreateEmpty() const override;
    BuiltInContainerBase* Clone() const override;
    BuiltInContainerBase& Assign(const BuiltInContainerBase& other) override;
    // Elements first, then the dimension lists.
    int32_t Compare(const BuiltInContainerBase& other) const override;
    // Not supported for matrices: BadNotImplemented.
    void CopyRange(const CNumericRange& range, BuiltInContainerBase& destination) const override;
    // The other must be a matrix too (CInvalidTypeException otherwise).
    BuiltInArray<T>& MoveAssign(BuiltInArray<T>& other) override;
    BuiltInArray<T>& CopyAssign(const BuiltInArray<T>& other) override;
    uint32_t GetDimensionCount() const override;
    const BuiltInArray<uint32_t>& GetDimensions() const override;
    // Copies the lengths; no check against the element count.
    virtual void SetDimensions(const BuiltInArray<uint32_t>& dimensions);

private:
    BuiltInArray<uint32_t> m_dimensions;
};

}  // namespace Opc::Ua
