/*
 * Turns SAFEARRAY contents into separate VARIANTs and VARIANTs into text. ArrayItems lists the
 * index tuples with ArrayIndices, fetches each through ArrayElement and wraps it in an owner that
 * clears it. Failures show up as false or as empty or shorter results, not as errors.
 */
#include "channel/src/dialogs/ArrayElements.h"

namespace sarvel {

bool ArrayElement(SAFEARRAY* array, const std::vector<LONG>& indices, VARIANT& out) {
    VariantInit(&out);
    VARTYPE type = VT_EMPTY;
    if (!array || indices.size() != SafeArrayGetDim(array) || FAILED(SafeArrayGetVartype(array, &type)))
        return false;
    std::vector<LONG> at = indices;
    // The elements are VARIANTs already, so the copy brings its own type along.
    if (type == VT_VARIANT)
        return SUCCEEDED(SafeArrayGetElement(array, at.data(), &out));
    // A DECIMAL overlays the whole VARIANT, so its type is set afterwards.
    void* value = type == VT_DECIMAL ? static_cast<void*>(&out.decVal) : static_cast<void*>(&out.llVal);
    if (FAILED(SafeArrayGetElement(array, at.data(), value))) {
        VariantInit(&out);
        return false;
    }
    out.vt = type;
    return true;
}

std::vector<std::vector<LONG>> ArrayIndices(SAFEARRAY* array) {
    std::vector<std::vector<LONG>> all;
    const UINT dimensions = array ? SafeArrayGetDim(array) : 0;
    if (dimensions == 0)
        return all;
    std::vector<LONG> lower(dimensions), upper(dimensions);
    for (UINT d = 0; d < dimensions; ++d) {
        // SAFEARRAY dimensions count from 1, the vectors from 0. One dimension without elements
        // makes the whole array empty.
        if (FAILED(SafeArrayGetLBound(array, d + 1, &lower[d])) ||
            FAILED(SafeArrayGetUBound(array, d + 1, &upper[d])) || upper[d] < lower[d])
            return all;
    }
    std::vector<LONG> index = lower;
    // Counts like an odometer: a dimension at its upper bound falls back and carries into the
    // next. Bounds 0..1 and 0..2 give (0,0), (1,0), (0,1), (1,1), (0,2), (1,2).
    for (;;) {
        all.push_back(index);
        UINT d = 0;
        while (d < dimensions && index[d] == upper[d]) {
            index[d] = lower[d];
            ++d;
        }
        if (d == dimensions)
            return all;
        ++index[d];
    }
}

std::vector<_variant_t> ArrayItems(const VARIANT& value) {
    std::vector<_variant_t> items;
    // A by-reference VARIANT holds a pointer to the array pointer, so parray would be misread.
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || !value.parray)
        return items;
    for (const std::vector<LONG>& index : ArrayIndices(value.parray)) {
        VARIANT element;
        VariantInit(&element);
        if (!ArrayElement(value.parray, index, element))
            continue;
        _variant_t item;
        // A plain bitwise copy; clearing element as well would release its string or object twice.
        static_cast<VARIANT&>(item) = element;  // takes the element over
        items.push_back(std::move(item));
    }
    return items;
}

std::wstring VariantText(const VARIANT& value) {
    VARIANT text;
    VariantInit(&text);
    std::wstring result;
    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal)
        result = text.bstrVal;
    VariantClear(&text);
    return result;
}

}  // namespace sarvel
