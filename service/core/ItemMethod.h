#pragma once
// The frame the connection's per-item methods share (registering and
// unregistering variables, cyclic reads, reads, writes, attributes): the
// caller's pointers are checked, one result per item comes from the task
// allocator, an exception becomes the method's HRESULT with its trace line,
// and the results reach the caller only when the method succeeded.

#include <initializer_list>

#include "platform/com/TaskMemory.h"
#include "service/core/KorvexConnection.h"

namespace QvDAS {

// False (the method answers E_POINTER) when the result slot or one of the
// caller's arrays is missing; otherwise the result slot is null from here on.
inline bool ItemArgumentsGiven(HRESULT** ppErrors, std::initializer_list<const void*> arrays) {
    if (ppErrors == nullptr)
        return false;
    for (const void* array : arrays)
        if (array == nullptr)
            return false;
    *ppErrors = nullptr;
    return true;
}

// Runs body(results) on count results, each S_OK to begin with; the body's
// return is the method's result (S_FALSE where an item failed). An
// exception is traced under the method's name and gives the method's
// result; a failed method frees the results instead of handing them out.
template <class Body>
HRESULT RunItemMethod(const wchar_t* method, DWORD count, HRESULT** ppErrors, Body&& body) {
    HRESULT hr = S_OK;
    HRESULT* results = nullptr;
    try {
        results = AllocHResults(count);
        hr = body(results);
    } catch (...) {
        hr = HResultOfCurrentException(method);
    }
    if (FAILED(hr))
        CoTaskMemFree(results);
    else
        *ppErrors = results;
    return hr;
}

// Looks up each of count handles in variables (a map by handle, guarded by
// the caller): an unknown one gets E_HANDLE and makes the answer S_FALSE; a
// known one gets what item(i, found) returns, found being the map's entry.
template <class Variables, class Item>
HRESULT ForEachKnownHandle(Variables& variables, DWORD count, const DWORD* handles, HRESULT* results, Item&& item) {
    HRESULT outcome = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        const auto found = variables.find(handles[i]);
        if (found == variables.end()) {
            results[i] = E_HANDLE;
            outcome = S_FALSE;
            continue;
        }
        results[i] = item(i, found);
    }
    return outcome;
}

}  // namespace QvDAS
