/*
 * Converts GUIDs to and from their braced text form and creates random ones. Parsing walks a
 * cursor through the text with small helpers that stop at the first mismatch, and the result is
 * stored only after the whole text has matched. The COM-style functions add argument checks and
 * result codes around that parser and a single formatter, and class lookup also accepts a ProgID.
 */
#include "platform/com/Guid.h"

#include <cstdio>
#include <cwchar>
#include <sys/random.h>
#include <string>

#include "platform/com/Activation.h"
#include "platform/com/TaskMemory.h"

namespace com {
namespace {
int HexDigit(wchar_t c) noexcept {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Reads exactly the given number of digits and advances p past them; "1F" gives 1 * 16 + 15 = 31.
// A terminator is not a hex digit, so short text fails without reading beyond its end.
bool ReadHex(const wchar_t*& p, int digits, unsigned long long& value) noexcept {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(*p);
        if (d < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(d);
        ++p;
    }
    return true;
}

bool Expect(const wchar_t*& p, wchar_t c) noexcept {
    if (*p != c)
        return false;
    ++p;
    return true;
}
}  // namespace

// Accepts only the 38-character braced form, in either letter case. On failure out keeps its old
// value.
bool ParseGuid(const wchar_t* text, GUID& out) noexcept {
    if (!text)
        return false;
    const wchar_t* p = text;
    unsigned long long v = 0;
    GUID g{};
    if (!Expect(p, L'{') || !ReadHex(p, 8, v))
        return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!Expect(p, L'-') || !ReadHex(p, 4, v))
        return false;
    g.Data2 = static_cast<WORD>(v);
    if (!Expect(p, L'-') || !ReadHex(p, 4, v))
        return false;
    g.Data3 = static_cast<WORD>(v);
    if (!Expect(p, L'-'))
        return false;
    for (int i = 0; i < 8; ++i) {
        // The fourth group holds the first two bytes of Data4, so the last dash comes before index
        // 2.
        if (i == 2 && !Expect(p, L'-'))
            return false;
        if (!ReadHex(p, 2, v))
            return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    // Requiring the terminator here rejects trailing characters after the brace.
    if (!Expect(p, L'}') || *p != L'\0')
        return false;
    out = g;
    return true;
}

std::wstring GuidToString(REFGUID guid) {
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}
}  // namespace com

// The text needs 38 characters plus the terminator, so a buffer below 39 is refused with 0. The
// return value counts the terminator.
int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < 39)
        return 0;
    std::swprintf(lpsz, static_cast<size_t>(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return 39;
}

// On success the caller owns the text and releases it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz)
        return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*lplpsz)
        return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid)
        return E_INVALIDARG;
    // Null text is not an error: it yields the null identifier and S_OK.
    if (!lpsz) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    return com::ParseGuid(lpsz, *lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid)
        return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // An opening brace commits to GUID parsing; malformed text is not retried as a ProgID.
    if (lpsz[0] == L'{')
        return com::ParseGuid(lpsz, *pclsid) ? S_OK : CO_E_CLASSSTRING;
    const HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
    // Every lookup failure is reported as CO_E_CLASSSTRING, hiding the underlying code, while a
    // success code is passed on unchanged.
    return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid)
        return E_INVALIDARG;
    BYTE bytes[16];
    // A short read counts as failure too, and pguid is not written until all 16 bytes have
    // arrived.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return E_FAIL;
    pguid->Data1 = static_cast<DWORD>(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
    pguid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    // Version 4 (random) and the standard variant.
    pguid->Data3 = static_cast<WORD>(((bytes[6] & 0x0F) << 8 | bytes[7]) | 0x4000);
    for (int i = 0; i < 8; ++i)
        pguid->Data4[i] = bytes[8 + i];
    // Keeps six random bits and forces the top two to binary 10, so 0xFF becomes 0xBF and the byte
    // stays within 0x80 to 0xBF.
    pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}
