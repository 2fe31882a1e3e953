/*
 * Reads single elements out of a SAFEARRAY with one or more dimensions: ArrayIndices lists the
 * index vectors, and ArrayElement copies the element at one such vector into a VARIANT.
 */
#include "channel/src/ArrayElements.h"

namespace sarvel {

bool ArrayElement(SAFEARRAY* array, const std::vector<LONG>& indices, VARIANT& out) {
    // VariantInit frees nothing, so `out` must not own anything on entry.
    VariantInit(&out);
    VARTYPE type = VT_EMPTY;
    if (!array || indices.size() != SafeArrayGetDim(array) || FAILED(SafeArrayGetVartype(array, &type)))
        return false;
    std::vector<LONG> at = indices;
    if (type == VT_VARIANT)
        return SUCCEEDED(SafeArrayGetElement(array, at.data(), &out));
    // A DECIMAL overlays the whole VARIANT, so its type is set afterwards.
    void* value = type == VT_DECIMAL ? static_cast<void*>(&out.decVal) : static_cast<void*>(&out.llVal);
    if (FAILED(SafeArrayGetElement(array, at.data(), value))) {
        // Drops whatever the failed call left behind, so the caller sees VT_EMPTY.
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
        // The bound calls count dimensions from 1. One empty dimension, such as 0 to -1, means no
        // elements at all.
        if (FAILED(SafeArrayGetLBound(array, d + 1, &lower[d])) ||
            FAILED(SafeArrayGetUBound(array, d + 1, &upper[d])) || upper[d] < lower[d])
            return all;
    }
    std::vector<LONG> index = lower;
    for (;;) {
        all.push_back(index);
        UINT d = 0;
        // Counts with the first index fastest: bounds 0..1 and 0..1 give (0,0), (1,0), (0,1),
        // (1,1). A carry out of the last dimension ends the list.
        while (d < dimensions && index[d] == upper[d]) {
            index[d] = lower[d];
            ++d;
        }
        if (d == dimensions)
            return all;
        ++index[d];
    }
}

}  // namespace sarvel
