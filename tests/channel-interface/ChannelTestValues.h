/*
 * Computes a VARIANT from a handle alone, so server and tests arrive at the same value without
 * exchanging it. The remainder of handle by 4 picks the kind: 4 gives the double 6.0, 5 the text
 * "text 5", 6 the integers 6, 7, 8, and 7 the texts "7/0" and "7/1". The caller owns the result
 * and releases it with VariantClear.
 */
#pragma once
// The value a test connection reads for a handle (ChannelTestApi.h), one
// definition for the server that makes it and the tests that check it.

#include <string>

#include "ChannelTestApi.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

inline void ValueFor(DWORD handle, VARIANT& value) {
    // Overwrites without releasing, so value must own nothing on entry.
    VariantInit(&value);
    switch (handle % 4) {
        case kDoubleValue:
            value.vt = VT_R8;
            value.dblVal = handle * 1.5;
            break;
        case kTextValue:
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString((L"text " + std::to_wstring(handle)).c_str());
            break;
        case kIntegerArray: {
            SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
            for (LONG i = 0; i < 3; ++i) {
                LONG element = static_cast<LONG>(handle) + i;
                SafeArrayPutElement(array, &i, &element);
            }
            value.vt = VT_ARRAY | VT_I4;
            value.parray = array;
            break;
        }
        default: {
            SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
            for (LONG i = 0; i < 2; ++i) {
                BSTR text = SysAllocString((std::to_wstring(handle) + L"/" + std::to_wstring(i)).c_str());
                SafeArrayPutElement(array, &i, text);
                SysFreeString(text);
            }
            value.vt = VT_ARRAY | VT_BSTR;
            value.parray = array;
        }
    }
}
