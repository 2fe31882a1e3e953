// How the typed variables move a native value in and out of a Variant: the
// built-in type of each element type, the exact shape test, and the copy
// each way. bool travels as the Variant's one-byte Boolean.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::TypedValue {

// The built-in type id of an element type (bool as Boolean).
template <class T>
inline constexpr int32_t BuiltInTypeOfElement = BuiltInTypeOf<T>::value;
template <>
inline constexpr int32_t BuiltInTypeOfElement<bool> = BuiltInType_Boolean;

// The element of a BuiltInArray of T: bool as Boolean.
template <class T>
struct ArrayElementOf {
    using type = T;
};
template <>
struct ArrayElementOf<bool> {
    using type = Boolean;
};
template <class T>
using ArrayElement = typename ArrayElementOf<T>::type;

// True only for exactly the built-in type and array kind asked for.
inline bool Holds(const CVariant& value, int32_t builtInType, int32_t arrayKind) {
    return value.GetBuiltInType() == builtInType && value.GetArrayType() == arrayKind;
}

template <class T>
bool IsScalarOf(const CVariant& value) {
    return Holds(value, BuiltInTypeOfElement<T>, ArrayKind_Scalar);
}

inline void Put(CVariant& to, bool value) { to.SetBoolean(value); }
inline void Put(CVariant& to, uint8_t value) { to.SetByte(value); }
inline void Put(CVariant& to, uint16_t value) { to.SetUInt16(value); }
inline void Put(CVariant& to, int32_t value) { to.SetInt32(value); }
inline void Put(CVariant& to, uint32_t value) { to.SetUInt32(value); }
inline void Put(CVariant& to, uint64_t value) { to.SetUInt64(value); }
inline void Put(CVariant& to, double value) { to.SetDouble(value); }
inline void Put(CVariant& to, const std::wstring& value) { to.SetString(value); }
inline void Put(CVariant& to, DateTime value) { to.SetDateTime(value); }
inline void Put(CVariant& to, const CByteString& value) { to.SetByteString(value); }
inline void Put(CVariant& to, const CNodeId& value) { to.SetNodeId(value); }
inline void Put(CVariant& to, const CQualifiedName& value) { to.SetQualifiedName(value); }
inline void Put(CVariant& to, const CLocalizedText& value) { to.SetLocalizedText(value); }

// The Variant has passed IsScalarOf for the target's type.
inline void Take(const CVariant& from, bool& to) { to = from.GetBoolean(); }
inline void Take(const CVariant& from, uint8_t& to) { to = from.GetByte(); }
inline void Take(const CVariant& from, uint16_t& to) { to = from.GetUInt16(); }
inline void Take(const CVariant& from, int32_t& to) { to = from.GetInt32(); }
inline void Take(const CVariant& from, uint32_t& to) { to = from.GetUInt32(); }
inline void Take(const CVariant& from, uint64_t& to) { to = from.GetUInt64(); }
inline void Take(const CVariant& from, double& to) { to = from.GetDouble(); }
inline void Take(const CVariant& from, std::wstring& to) { to = from.GetString(); }
inline void Take(const CVariant& from, DateTime& to) { to = from.GetDateTime(); }
inline void Take(const CVariant& from, CByteString& to) { to = from.GetByteString(); }
inline void Take(const CVariant& from, CNodeId& to) { to = from.GetNodeId(); }
inline void Take(const CVariant& from, CQualifiedName& to) { to = from.GetQualifiedName(); }
inline void Take(const CVariant& from, CLocalizedText& to) { to = from.GetLocalizedText(); }

// The decoded body of an ExtensionObject as a T; null when the body is of
// another structure type. No body at all is BadInvalidArgument (a
// status-code exception); encoded bytes only are "Invalid type".
template <class T>
std::shared_ptr<const T> BodyAs(const CExtensionObject& object) {
    std::shared_ptr<IEncodeable> body = object.GetEncodeable();
    if (!body)
        ThrowInvalidArgument("the ExtensionObject has no body");
    return std::dynamic_pointer_cast<const T>(body);
}

template <class T>
CExtensionObject Wrap(const T& body) {
    CExtensionObject object;
    object.AttachEncodeable(body);
    return object;
}

// The member kinds a structure variable assembles from its children.
template <class T>
inline constexpr bool IsStructure = std::is_base_of_v<IEncodeable, T>;
template <class T>
inline constexpr bool IsStructureArray = false;
template <class E>
inline constexpr bool IsStructureArray<CEncodeableArray<E>> = true;

// Refusals of the rank and dimension setters: BadInvalidArgument.
void CheckScalarRank(int32_t valueRank);
void RefuseArrayRank();
void CheckScalarDimensions(const BuiltInArray<uint32_t>& dimensions);
void CheckArrayDimensions(const BuiltInArray<uint32_t>& dimensions);

}  // namespace Opc::Ua::TypedValue
