/*
 * Manages the life of tagged values: it checks their type word, releases what they own, copies
 * them deeply and follows references, and it converts automation dates to and from calendar
 * fields. The copying functions check the source type first, because CopyValue takes the type word
 * as valid. Dereference yields a borrowed view that must not be cleared, and CopyValue turns such
 * a view into an owned value. The conversion code reaches these two helpers through com::detail.
 */
#include "platform/com/Variant.h"

#include <cstring>

#include "platform/com/Bstr.h"
#include "platform/com/OleDate.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"
#include "platform/com/VarTypeTable.h"

namespace com {
bool IsVariantType(VARTYPE vt) noexcept {
    // VT_VECTOR and VT_RESERVED are the bits refused here: 0x2008, an array of BSTR, passes, while
    // 0x1008 does not.
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF))
        return false;
    const VarTypeInfo* type = FindVarType(vt & VT_TYPEMASK);
    if (!type)
        return false;
    const bool plain = (vt & (VT_ARRAY | VT_BYREF)) == 0;
    // VT_EMPTY and VT_NULL stand only by themselves; a variant only in an
    // array or behind a reference.
    if (type->size == 0)
        return plain;
    if (type->vt == VT_VARIANT)
        return !plain;
    return true;
}
}  // namespace com

// Releases nothing, so calling it on a variant that owns something leaks that. The value bytes
// keep their old content.
void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg)
        return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (!com::IsVariantType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    // A reference owns nothing: its target belongs to someone else and is left alone.
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            // If the array cannot be destroyed, the variant keeps its type and pointer, so the
            // caller still holds it.
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
        }
    }
    std::memset(static_cast<void*>(pvarg), 0, sizeof *pvarg);
    return S_OK;
}

namespace {
// Copies the value (not the reference) of src with type vt into dest,
// whose old content has been released.
HRESULT CopyValue(VARIANT& dest, const VARIANT& src) {
    // The bitwise copy already settles numbers and references. The steps below give an owned
    // pointer a copy or a count of its own, so that two variants never release the same one.
    dest = src;
    const VARTYPE vt = src.vt;
    if (vt & VT_BYREF)
        return S_OK;
    if (vt & VT_ARRAY) {
        // Drops the borrowed array first. On failure dest becomes empty, so clearing it later
        // cannot free the source's array.
        dest.parray = nullptr;
        const HRESULT hr = SafeArrayCopy(src.parray, &dest.parray);
        if (FAILED(hr))
            VariantInit(&dest);
        return hr;
    }
    if (vt == VT_BSTR && src.bstrVal) {
        // Copies by byte length, so embedded nulls and an odd byte count survive.
        dest.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
        if (!dest.bstrVal) {
            VariantInit(&dest);
            return E_OUTOFMEMORY;
        }
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && src.punkVal) {
        src.punkVal->AddRef();
    }
    return S_OK;
}

// The value a reference points at, as a plain VARIANT that still shares
// what it owns (copy it with CopyValue).
HRESULT Dereference(const VARIANT& src, VARIANT& plain) {
    VariantInit(&plain);
    if (!(src.vt & VT_BYREF)) {
        plain = src;
        return S_OK;
    }
    if (!src.byref)
        return E_INVALIDARG;
    const VARTYPE vt = src.vt & ~VT_BYREF;
    if (vt == VT_VARIANT) {
        const VARIANT& inner = *src.pvarVal;
        // A reference to a reference is not followed further.
        if (inner.vt & VT_BYREF || !com::IsVariantType(inner.vt))
            return DISP_E_BADVARTYPE;
        plain = inner;
        return S_OK;
    }
    plain.vt = vt;
    if (vt & VT_ARRAY) {
        plain.parray = *src.pparray;
        return S_OK;
    }
    if (vt == VT_DECIMAL) {
        // A DECIMAL overlays the whole VARIANT, type word included, so the type is put back after
        // the copy.
        const VARTYPE keep = plain.vt;
        std::memcpy(&plain.decVal, src.pdecVal, sizeof(DECIMAL));
        plain.vt = keep;
        return S_OK;
    }
    // Numbers, texts and objects: the value, or the pointer, lies in llVal.
    const com::VarTypeInfo* type = com::FindVarType(vt);
    if (!type || type->size == 0)
        return DISP_E_BADVARTYPE;
    const size_t size = type->size;
    // The members of the value union share one address, so copying size bytes fits each type: 2
    // for VT_I2, a pointer for VT_BSTR.
    std::memcpy(&plain.llVal, src.byref, size);
    return S_OK;
}
}  // namespace

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    // Clearing first would destroy the source of a self-copy.
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!com::IsVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr))
        return hr;
    // The old content is gone by now, so if this fails the destination is left empty.
    return CopyValue(*pvargDest, *pvargSrc);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!com::IsVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    VARIANT plain;
    HRESULT hr = Dereference(*pvargSrc, plain);
    if (FAILED(hr))
        return hr;
    // plain only borrows from the source and is not cleared on any path; copy is what the
    // destination takes over.
    VARIANT copy;
    VariantInit(&copy);
    hr = CopyValue(copy, plain);
    if (FAILED(hr))
        return hr;
    // The source may be the destination: release only after copying.
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvarDest = copy;
    return S_OK;
}

INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime) {
    com::CalendarTime t{};
    if (!lpSystemTime || !com::OleDateToCalendar(vtime, t))
        return FALSE;
    lpSystemTime->wYear = static_cast<WORD>(t.year);
    lpSystemTime->wMonth = static_cast<WORD>(t.month);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(t.dayOfWeek);
    lpSystemTime->wDay = static_cast<WORD>(t.day);
    lpSystemTime->wHour = static_cast<WORD>(t.hour);
    lpSystemTime->wMinute = static_cast<WORD>(t.minute);
    lpSystemTime->wSecond = static_cast<WORD>(t.second);
    lpSystemTime->wMilliseconds = static_cast<WORD>(t.millisecond);
    return TRUE;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* pvtime) {
    if (!st || !pvtime)
        return FALSE;
    // The weekday of st is not read; the last field is just filled with 0.
    const com::CalendarTime t{st->wYear,   st->wMonth,  st->wDay,          st->wHour,
                              st->wMinute, st->wSecond, st->wMilliseconds, 0};
    return com::CalendarToOleDate(t, *pvtime) ? TRUE : FALSE;
}

namespace com::detail {
HRESULT DereferenceVariant(const VARIANT& src, VARIANT& plain) { return Dereference(src, plain); }
HRESULT CopyVariantValue(VARIANT& dest, const VARIANT& src) { return CopyValue(dest, src); }
}  // namespace com::detail
