// Reading the elements of a SAFEARRAY whatever their element type: the
// configuration pages get arrays from the browser object (trace texts,
// user-token kinds) as VARIANT arrays or as arrays of plain numbers.
#pragma once

#include <vector>

#include <string>

#include "platform/com/ComUtil.h"
#include "platform/com/SafeArray.h"

namespace sarvel {

// The element at the indices (first dimension first) as a VARIANT the
// caller clears; false (out left empty) for a bad index or element type.
bool ArrayElement(SAFEARRAY* array, const std::vector<LONG>& indices, VARIANT& out);

// Every index list of the array in its element order (the first index
// varying fastest); empty for no array or an empty one.
std::vector<std::vector<LONG>> ArrayIndices(SAFEARRAY* array);

// The elements of a one-dimensional array, each as its own VARIANT; empty
// for no array.
std::vector<_variant_t> ArrayItems(const VARIANT& value);

// The text of a VARIANT of any kind that converts to one; empty otherwise.
std::wstring VariantText(const VARIANT& value);

}  // namespace sarvel
