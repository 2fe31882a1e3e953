#pragma once
// The value types the runtime knows, in one table: how much room a value
// takes in memory (a SAFEARRAY element, the target of a reference) and
// whether those bytes are the whole value (numbers, copied and sent as
// they are). Arrays, variants, references and the marshalling streams all
// read it, so that they agree on every type.

#include "platform/com/Variant.h"

namespace com {

struct VarTypeInfo {
    VARTYPE vt;
    // Bytes of one value; 0 for VT_EMPTY and VT_NULL, which hold none and
    // are no element type.
    ULONG size;
    // The bytes are the whole value (no text, object or nested variant).
    bool plain;
    // The array feature flag of an array of this type (FADF_BSTR …), or 0.
    USHORT arrayFeature;
};

// The entry of vt (no VT_ARRAY or VT_BYREF bits), or null for a type the
// runtime does not know.
const VarTypeInfo* FindVarType(VARTYPE vt) noexcept;

}  // namespace com
