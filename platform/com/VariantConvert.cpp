// VariantChangeType: conversions between the automation types.

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"

namespace com::detail {
// Defined in Variant.cpp as wrappers around its local helpers. No header declares them, so a
// signature must be changed in both places.
HRESULT DereferenceVariant(const VARIANT& src, VARIANT& plain);
HRESULT CopyVariantValue(VARIANT& dest, const VARIANT& src);
}  // namespace com::detail

namespace {
// A source value on its way to a numeric target, kept exact where it is.
struct Number {
    // kind says which one of s, u and d holds the value; the other two stay 0. Three forms are
    // needed because a double holds every whole number exactly only up to 2^53, while VT_I8 and
    // VT_UI8 go beyond it.
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;

    static Number FromSigned(long long v) { return {Signed, v, 0, 0}; }
    static Number FromUnsigned(unsigned long long v) { return {Unsigned, 0, v, 0}; }
    static Number FromReal(double v) { return {Real, 0, 0, v}; }
    double AsReal() const {
        return kind == Signed ? static_cast<double>(s) : kind == Unsigned ? static_cast<double>(u) : d;
    }
    bool IsZero() const { return kind == Signed ? s == 0 : kind == Unsigned ? u == 0 : d == 0; }
};

unsigned __int128 DecimalMagnitude(const DECIMAL& dec) {
    return (static_cast<unsigned __int128>(dec.Hi32) << 64) | dec.Lo64;
}

// Values with scale 0 that fit 64 bits stay exact; the others become a double. For example, 12345
// with scale 2 gives 123.45.
Number DecimalToNumber(const DECIMAL& dec) {
    const unsigned __int128 m = DecimalMagnitude(dec);
    const bool negative = dec.sign & 0x80;
    if (dec.scale == 0 && m <= std::numeric_limits<unsigned long long>::max()) {
        const auto v = static_cast<unsigned long long>(m);
        if (!negative)
            return Number::FromUnsigned(v);
        // A negative magnitude may reach 2^63, one more than the largest long long. Negating in
        // unsigned arithmetic avoids overflow: 5 becomes 2^64 - 5, which reads as -5 when signed.
        if (v <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1)
            return Number::FromSigned(static_cast<long long>(0 - v));
    }
    double d = static_cast<double>(m) / std::pow(10.0, dec.scale);
    return Number::FromReal(negative ? -d : d);
}

// Text -> number: optional sign, digits, fraction, exponent; nothing else.
HRESULT ParseNumber(const std::wstring& text, Number& out) {
    size_t b = 0, e = text.size();
    while (b < e && std::iswspace(text[b]))
        ++b;
    while (e > b && std::iswspace(text[e - 1]))
        --e;
    std::string ascii;
    for (size_t i = b; i < e; ++i) {
        if (text[i] > 0x7F)
            return DISP_E_TYPEMISMATCH;
        ascii += static_cast<char>(text[i]);
    }
    if (ascii.empty())
        return DISP_E_TYPEMISMATCH;
    bool negative = false;
    size_t pos = 0;
    if (ascii[0] == '+' || ascii[0] == '-') {
        negative = ascii[0] == '-';
        pos = 1;
    }
    const char* first = ascii.data() + pos;
    const char* last = ascii.data() + ascii.size();
    // For a real, from_chars would itself take a minus sign or words such as "inf" and "nan".
    // Asking for a digit or point here refuses "--5" and "-inf".
    if (first == last || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '.'))
        return DISP_E_TYPEMISMATCH;
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(first, last, magnitude);
    // Both conditions matter: "12.5" stops at the point, and 18446744073709551616 is one too large
    // for 64 bits. Each goes on to the real parser.
    if (ec == std::errc() && end == last) {
        if (!negative) {
            out = Number::FromUnsigned(magnitude);
        } else if (magnitude <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1) {
            out = Number::FromSigned(static_cast<long long>(0 - magnitude));
        } else {
            out = Number::FromReal(-static_cast<double>(magnitude));
        }
        return S_OK;
    }
    double real = 0;
    auto [rend, rec] = std::from_chars(first, last, real, std::chars_format::general);
    // Trailing characters are tested before the range, so "1e400x" is a mismatch and "1e400" an
    // overflow.
    if (rend != last)
        return DISP_E_TYPEMISMATCH;
    if (rec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    if (rec != std::errc())
        return DISP_E_TYPEMISMATCH;
    out = Number::FromReal(negative ? -real : real);
    return S_OK;
}

// Widens character by character, which is right only for ASCII; the callers pass just digits,
// signs, points and E.
std::wstring Widen(const char* first, const char* last) { return std::wstring(first, last); }

// precision counts significant digits, so noise in the last places vanishes: 0.1 + 0.2 prints as
// 0.3 at 15 digits. Large values take an exponent, as in 1E+20.
std::wstring FormatReal(double value, int precision) {
    if (std::isnan(value))
        return L"NaN";
    if (std::isinf(value))
        return value > 0 ? L"Infinity" : L"-Infinity";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    for (char* p = buffer; p != end; ++p)
        if (*p == 'e')
            *p = 'E';
    return Widen(buffer, end);
}

// Writes magnitude / 10^scale without passing through a double. With scale 4, 12345 gives 1.2345,
// 5 gives 0.0005 and 20000 gives 2.
std::wstring FormatScaled(unsigned __int128 magnitude, unsigned scale, bool negative) {
    std::string digits;
    // The test comes last so that 0 still yields one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude);
    if (scale) {
        // At least one digit must stand before the point: 5 with scale 4 is padded to 00005.
        while (digits.size() <= scale)
            digits.insert(digits.begin(), '0');
        digits.insert(digits.end() - scale, '.');
        // The point stops this loop, so zeros of the whole part survive: 100.0000 becomes 100.
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    if (negative && digits != "0")
        digits.insert(digits.begin(), '-');
    return Widen(digits.data(), digits.data() + digits.size());
}

// Serves Convert when the target is VT_BSTR. A BSTR source does not arrive here, since equal types
// are copied beforehand.
HRESULT ToText(const VARIANT& v, USHORT flags, std::wstring& text) {
    switch (v.vt) {
        case VT_EMPTY:
            text.clear();
            return S_OK;
        case VT_I1:
            text = std::to_wstring(static_cast<signed char>(v.cVal));
            return S_OK;
        case VT_UI1:
            text = std::to_wstring(v.bVal);
            return S_OK;
        case VT_I2:
            text = std::to_wstring(v.iVal);
            return S_OK;
        case VT_UI2:
            text = std::to_wstring(v.uiVal);
            return S_OK;
        case VT_I4:
            text = std::to_wstring(v.lVal);
            return S_OK;
        case VT_UI4:
            text = std::to_wstring(v.ulVal);
            return S_OK;
        case VT_INT:
            text = std::to_wstring(v.intVal);
            return S_OK;
        case VT_UINT:
            text = std::to_wstring(v.uintVal);
            return S_OK;
        case VT_I8:
            text = std::to_wstring(v.llVal);
            return S_OK;
        case VT_UI8:
            text = std::to_wstring(v.ullVal);
            return S_OK;
        case VT_R4:
            text = FormatReal(v.fltVal, 7);
            return S_OK;
        case VT_R8:
            text = FormatReal(v.dblVal, 15);
            return S_OK;
        case VT_CY: {
            const bool negative = v.cyVal.int64 < 0;
            // Negates in unsigned arithmetic, because the smallest int64 has the magnitude 2^63,
            // which has no signed form.
            const unsigned long long m = negative ? 0 - static_cast<unsigned long long>(v.cyVal.int64)
                                                  : static_cast<unsigned long long>(v.cyVal.int64);
            // Currency counts ten-thousandths, hence scale 4: 12500 is written as 1.25.
            text = FormatScaled(m, 4, negative);
            return S_OK;
        }
        case VT_DECIMAL:
            if (v.decVal.scale > 28)
                return E_INVALIDARG;
            text = FormatScaled(DecimalMagnitude(v.decVal), v.decVal.scale, v.decVal.sign & 0x80);
            return S_OK;
        case VT_DATE:
            return com::OleDateToText(v.date, text) ? S_OK : DISP_E_OVERFLOW;
        case VT_BOOL:
            // Either flag gives the words; without them the text is the number, and true is -1.
            if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
                text = v.boolVal ? L"True" : L"False";
            else
                text = v.boolVal ? L"-1" : L"0";
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Compares whole texts: the last test fails when one is only the start of the other, as with "tru"
// and "true".
bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return i == a.size() && !b[i];
}

std::wstring Trimmed(const std::wstring& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::iswspace(text[b]))
        ++b;
    while (e > b && std::iswspace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// First half of a numeric conversion: reads the source into the form of Number that suits its
// type, for StoreNumber to write out. An empty variant counts as 0.
HRESULT ToNumber(const VARIANT& v, Number& n) {
    switch (v.vt) {
        case VT_EMPTY:
            n = Number::FromSigned(0);
            return S_OK;
        case VT_I1:
            n = Number::FromSigned(static_cast<signed char>(v.cVal));
            return S_OK;
        case VT_UI1:
            n = Number::FromUnsigned(v.bVal);
            return S_OK;
        case VT_I2:
            n = Number::FromSigned(v.iVal);
            return S_OK;
        case VT_UI2:
            n = Number::FromUnsigned(v.uiVal);
            return S_OK;
        case VT_I4:
            n = Number::FromSigned(v.lVal);
            return S_OK;
        case VT_UI4:
            n = Number::FromUnsigned(v.ulVal);
            return S_OK;
        case VT_INT:
            n = Number::FromSigned(v.intVal);
            return S_OK;
        case VT_UINT:
            n = Number::FromUnsigned(v.uintVal);
            return S_OK;
        case VT_I8:
            n = Number::FromSigned(v.llVal);
            return S_OK;
        case VT_UI8:
            n = Number::FromUnsigned(v.ullVal);
            return S_OK;
        case VT_R4:
            n = Number::FromReal(v.fltVal);
            return S_OK;
        case VT_R8:
            n = Number::FromReal(v.dblVal);
            return S_OK;
        case VT_DATE:
            n = Number::FromReal(v.date);
            return S_OK;
        case VT_CY:
            n = Number::FromReal(static_cast<double>(v.cyVal.int64) / 10000.0);
            return S_OK;
        case VT_DECIMAL:
            n = DecimalToNumber(v.decVal);
            return S_OK;
        case VT_BOOL:
            // True is -1, not 1, and the word "true" below gives the same number.
            n = Number::FromSigned(v.boolVal ? -1 : 0);
            return S_OK;
        case VT_BSTR: {
            // The stored length is used, so embedded nulls are part of the text. A null BSTR
            // counts as empty text, which ParseNumber refuses with DISP_E_TYPEMISMATCH.
            const std::wstring text = v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"";
            const std::wstring word = Trimmed(text);
            if (EqualsIgnoringCase(word, L"true")) {
                n = Number::FromSigned(-1);
                return S_OK;
            }
            if (EqualsIgnoringCase(word, L"false")) {
                n = Number::FromSigned(0);
                return S_OK;
            }
            return ParseNumber(text, n);
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Integer in [lo, hi]; reals round half to even, as the platform does.
HRESULT ToInteger(const Number& n, long long lo, unsigned long long hi, long long& sv, unsigned long long& uv) {
    switch (n.kind) {
        case Number::Signed:
            // Only a positive value may be cast for the comparison with hi; -1 would turn into
            // 2^64 - 1.
            if (n.s < lo || (n.s > 0 && static_cast<unsigned long long>(n.s) > hi))
                return DISP_E_OVERFLOW;
            sv = n.s;
            uv = static_cast<unsigned long long>(n.s);
            return S_OK;
        case Number::Unsigned:
            if (n.u > hi)
                return DISP_E_OVERFLOW;
            sv = static_cast<long long>(n.u);
            uv = n.u;
            return S_OK;
        case Number::Real: {
            // NaN fails every comparison, so the range test below would let it through.
            if (std::isnan(n.d))
                return DISP_E_OVERFLOW;
            // Rounds before the range test: 2.5 becomes 2 and 3.5 becomes 4, while 127.5 becomes
            // 128 and overflows VT_I1.
            const double r = std::nearbyint(n.d);
            // The upper bound is hi + 1, built from halves so that it does not wrap: 255 gives 128
            // * 2 = 256, and UINT64_MAX gives 2^63 * 2 = 2^64. This relies on hi being odd, as it
            // is in each call.
            if (r < static_cast<double>(lo) || r >= std::ldexp(static_cast<double>(hi / 2 + 1), 1))
                return DISP_E_OVERFLOW;
            // Converting a negative double straight to unsigned is undefined, so it goes through
            // the signed form.
            if (r < 0) {
                sv = static_cast<long long>(r);
                uv = static_cast<unsigned long long>(sv);
            } else {
                uv = static_cast<unsigned long long>(r);
                if (uv > hi)
                    return DISP_E_OVERFLOW;
                sv = static_cast<long long>(uv);
            }
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// Fills dec as sign, magnitude and scale. Whole numbers are stored exactly with scale 0; a real
// needs a scale worked out from its size.
HRESULT ToDecimal(const Number& n, DECIMAL& dec) {
    std::memset(&dec, 0, sizeof dec);
    if (n.kind == Number::Unsigned) {
        dec.Lo64 = n.u;
        return S_OK;
    }
    if (n.kind == Number::Signed) {
        dec.sign = n.s < 0 ? 0x80 : 0;
        dec.Lo64 = n.s < 0 ? 0 - static_cast<unsigned long long>(n.s) : static_cast<unsigned long long>(n.s);
        return S_OK;
    }
    // The limit is 2^96, the first magnitude that Hi32 and Lo64 together cannot hold. isfinite
    // also refuses NaN.
    if (!std::isfinite(n.d) || std::fabs(n.d) >= 7.9228162514264338e28)
        return DISP_E_OVERFLOW;
    // Keep the 15 significant digits a double holds.
    const double a = std::fabs(n.d);
    // log10 gives the place of the first digit, and the scale moves 15 digits before the point.
    // 1234.5 has exponent 3, so it gets scale 11 and becomes 123450000000000; the loop below cuts
    // that to 12345 with scale 1. Zero has no logarithm and takes scale 0.
    int scale = a == 0 ? 0 : 14 - static_cast<int>(std::floor(std::log10(a)));
    if (scale < 0)
        scale = 0;
    // Very small values keep fewer digits: 1e-20 asks for 34, takes 28 and ends as 1 with scale
    // 20.
    if (scale > 28)
        scale = 28;
    long double scaled = static_cast<long double>(a) * std::pow(10.0L, scale);
    unsigned __int128 m = static_cast<unsigned __int128>(std::nearbyint(scaled));
    // Stops at scale 0, so the zeros of a whole number such as 100 are kept once no decimals are
    // left.
    while (scale > 0 && m % 10 == 0) {
        m /= 10;
        --scale;
    }
    dec.scale = static_cast<BYTE>(scale);
    dec.sign = n.d < 0 ? 0x80 : 0;
    dec.Hi32 = static_cast<ULONG>(m >> 64);
    dec.Lo64 = static_cast<ULONGLONG>(m);
    return S_OK;
}

// Second half of a numeric conversion. out must come in empty, because its type is set only at the
// end: after a failure some value bytes may be written, but the variant still owns nothing.
HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT& out) {
    long long sv = 0;
    unsigned long long uv = 0;
    HRESULT hr = S_OK;
    auto integer = [&](long long lo, unsigned long long hi) { return ToInteger(n, lo, hi, sv, uv); };
    switch (vt) {
        case VT_I1:
            hr = integer(-128, 127);
            out.cVal = static_cast<CHAR>(sv);
            break;
        case VT_UI1:
            hr = integer(0, 255);
            out.bVal = static_cast<BYTE>(uv);
            break;
        case VT_I2:
            hr = integer(-32768, 32767);
            out.iVal = static_cast<SHORT>(sv);
            break;
        case VT_UI2:
            hr = integer(0, 65535);
            out.uiVal = static_cast<USHORT>(uv);
            break;
        case VT_I4:
        case VT_INT:
            hr = integer(INT32_MIN, INT32_MAX);
            out.lVal = static_cast<LONG>(sv);
            break;
        case VT_UI4:
        case VT_UINT:
            hr = integer(0, UINT32_MAX);
            out.ulVal = static_cast<ULONG>(uv);
            break;
        case VT_I8:
            hr = integer(INT64_MIN, INT64_MAX);
            out.llVal = sv;
            break;
        case VT_UI8:
            hr = integer(0, UINT64_MAX);
            out.ullVal = uv;
            break;
        case VT_R4: {
            const double d = n.AsReal();
            // Infinities and NaN pass as they are; only a finite value too large for a float is an
            // overflow.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
                return DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8:
            out.dblVal = n.AsReal();
            break;
        case VT_DATE: {
            const double d = n.AsReal();
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too.
            if (!(d >= com::kMinOleDate && d < com::kOleDateEnd))
                return DISP_E_OVERFLOW;
            out.date = d;
            break;
        }
        case VT_CY: {
            if (n.kind == Number::Real) {
                // Rounds to whole ten-thousandths: 1.23456 becomes 12346, which stands for 1.2346.
                const double scaled = std::nearbyint(n.d * 10000.0);
                if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
                    return DISP_E_OVERFLOW;
                out.cyVal.int64 = static_cast<long long>(scaled);
            } else {
                // The limits are divided beforehand so that sv * 10000 cannot overflow; after a
                // failure sv is still 0.
                hr = integer(INT64_MIN / 10000, INT64_MAX / 10000);
                out.cyVal.int64 = sv * 10000;
            }
            break;
        }
        case VT_BOOL:
            // Tests the unrounded value, so 0.4 is true although it would round to 0.
            out.boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
            break;
        case VT_DECIMAL: {
            // Built apart because out.decVal covers the type word too. For the same reason vt must
            // be assigned after this copy, not before.
            DECIMAL dec;
            hr = ToDecimal(n, dec);
            if (SUCCEEDED(hr))
                out.decVal = dec;
            break;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr))
        return hr;
    out.vt = vt;
    return S_OK;
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out);

// An object's value is its default property (DISPID_VALUE).
HRESULT ConvertObjectValue(IDispatch* object, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (!object || (flags & VARIANT_NOVALUEPROP))
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN)
        hr = DISP_E_TYPEMISMATCH;  // no endless walk through default properties
    else
        hr = Convert(value, flags, vt, out);
    // Convert has put its own copy into out, so value is released whether the conversion worked or
    // not.
    VariantClear(&value);
    return hr;
}

// out is overwritten without being released, so it must own nothing on entry. The special types
// are settled first, so ToText and ToNumber no longer meet arrays, objects, VT_NULL or VT_ERROR.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    // Besides a change to VT_EMPTY, this is the only way through for arrays, VT_NULL and VT_ERROR;
    // the tests below refuse them.
    if (src.vt == vt)
        return com::detail::CopyVariantValue(out, src);
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    if ((src.vt | vt) & VT_ARRAY)
        return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
            // QueryInterface hands over a counted reference, which out then owns. A null object
            // skips the call and stays null under the new type.
            void* p = nullptr;
            if (src.punkVal) {
                const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
                if (FAILED(src.punkVal->QueryInterface(iid, &p)))
                    return DISP_E_TYPEMISMATCH;
            }
            out.vt = vt;
            out.byref = p;
            return S_OK;
        }
        if (src.vt == VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        return ConvertObjectValue(src.pdispVal, flags, vt, out);
    }
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        std::wstring text;
        const HRESULT hr = ToText(src, flags, text);
        if (FAILED(hr))
            return hr;
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        // The type is set only once the text exists, so a failed allocation leaves out empty.
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    // Date text must branch off before ToNumber, which would read it as a plain number.
    if (vt == VT_DATE && src.vt == VT_BSTR) {
        const std::wstring text = src.bstrVal ? std::wstring(src.bstrVal, SysStringLen(src.bstrVal)) : L"";
        double date = 0;
        if (!com::TextToOleDate(text, date))
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_DATE;
        out.date = date;
        return S_OK;
    }
    // What remains goes through Number, with one reader per source type and one writer per target,
    // instead of code for each pair.
    Number n;
    const HRESULT hr = ToNumber(src, n);
    if (FAILED(hr))
        return hr;
    return StoreNumber(n, vt, out);
}
}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID /*lcid*/, USHORT wFlags,
                            VARTYPE vt) {
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    if (!com::IsVariantType(pvarSrc->vt) || !com::IsVariantType(vt))
        return DISP_E_BADVARTYPE;
    // IsVariantType accepts references, so they need this separate refusal as a target.
    if (vt & VT_BYREF)
        return DISP_E_TYPEMISMATCH;
    // plain borrows the source's pointers and must not be cleared.
    VARIANT plain;
    HRESULT hr = com::detail::DereferenceVariant(*pvarSrc, plain);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    // Convert initialises result itself, and when it fails result owns nothing, so the early
    // return has nothing to release.
    hr = Convert(plain, wFlags, vt, result);
    if (FAILED(hr))
        return hr;
    // Built apart, so the source is intact until here even when it is the
    // destination, and a failure leaves the destination as it was.
    hr = VariantClear(pvargDest);
    // The destination could not be cleared and takes over nothing, so the new value is released
    // here.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

// The locale passed on has no effect, as VariantChangeTypeEx ignores it.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, 0x0409, wFlags, vt);
}
