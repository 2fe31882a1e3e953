/*
 * Looks up a value type in one constant table and hands out a pointer into it, which stays valid
 * for the whole run and is never freed.
 */
#include "platform/com/VarTypeTable.h"

#include <algorithm>
#include <iterator>

#include "platform/com/SafeArray.h"

namespace com {
namespace {

constexpr ULONG kPointer = sizeof(void*);

// The order carries no meaning, as the search compares vt. An entry of size 0 is refused by
// IsVariantType in an array or behind a reference.
constexpr VarTypeInfo kVarTypes[] = {
    {VT_EMPTY, 0, true, 0},
    {VT_NULL, 0, true, 0},
    {VT_I1, 1, true, 0},
    {VT_UI1, 1, true, 0},
    {VT_I2, 2, true, 0},
    {VT_UI2, 2, true, 0},
    {VT_BOOL, 2, true, 0},
    {VT_I4, 4, true, 0},
    {VT_UI4, 4, true, 0},
    {VT_INT, 4, true, 0},
    {VT_UINT, 4, true, 0},
    {VT_R4, 4, true, 0},
    {VT_ERROR, 4, true, 0},
    {VT_I8, 8, true, 0},
    {VT_UI8, 8, true, 0},
    {VT_R8, 8, true, 0},
    {VT_CY, 8, true, 0},
    {VT_DATE, 8, true, 0},
    {VT_BSTR, kPointer, false, FADF_BSTR},
    {VT_UNKNOWN, kPointer, false, FADF_UNKNOWN},
    {VT_DISPATCH, kPointer, false, FADF_DISPATCH},
    {VT_VARIANT, sizeof(VARIANT), false, FADF_VARIANT},
    {VT_DECIMAL, sizeof(DECIMAL), false, 0},
};

}  // namespace

const VarTypeInfo* FindVarType(VARTYPE vt) noexcept {
    const auto found = std::find_if(std::begin(kVarTypes), std::end(kVarTypes),
                                    [vt](const VarTypeInfo& info) { return info.vt == vt; });
    // The end iterator is no entry, so it must become null here.
    return found == std::end(kVarTypes) ? nullptr : found;
}

}  // namespace com
