/*
 * Wraps BSTR and VARIANT values in owning objects and turns failed allocations, copies and
 * conversions into a thrown _com_error. A string object points at a shared Data block; assignment
 * and appending swap in a new block instead of editing the old one, so earlier copies keep their
 * text. A variant owns its contents alone: copies go through VariantCopy, while moves and
 * transfers copy the raw struct and then reset the source to empty, so one side frees it. The two
 * classes meet in their conversions, which use VariantChangeType unless the variant already holds
 * a BSTR.
 */
#include "platform/com/ComUtil.h"

#include <cwchar>

#include "platform/com/Dispatch.h"
#include "platform/winapi/Text.h"

// ---- _bstr_t -----------------------------------------------------------------

namespace {
// Treats a null result as out of memory, so it must only see allocation results; callers filter
// out a legitimately null input first.
BSTR Checked(BSTR s) {
    if (!s)
        _com_issue_error(E_OUTOFMEMORY);
    return s;
}

// Copies by byte length rather than up to a terminator, so embedded nulls survive. A null source
// stays null and is not an error.
BSTR CopyOf(BSTR s) {
    return s ? Checked(SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s))) : nullptr;
}

BSTR FromWide(const wchar_t* s) { return s ? Checked(SysAllocString(s)) : nullptr; }

// Null gives a null BSTR, but "" gives an allocated BSTR of length 0.
BSTR FromUtf8(const char* s) {
    if (!s)
        return nullptr;
    const std::wstring wide = winapi::Utf8ToWide(s);
    return Checked(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}
}  // namespace

_bstr_t::_bstr_t(const wchar_t* s) : m_data(std::make_shared<Data>(FromWide(s))) {}

_bstr_t::_bstr_t(const char* s) : m_data(std::make_shared<Data>(FromUtf8(s))) {}

// With fCopy false the Data block adopts bstr and frees it later, so the caller must not free it
// too.
_bstr_t::_bstr_t(BSTR bstr, bool fCopy) : m_data(std::make_shared<Data>(fCopy ? CopyOf(bstr) : bstr)) {}

_bstr_t::_bstr_t(const _variant_t& var) {
    if (var.vt == VT_BSTR) {
        m_data = std::make_shared<Data>(CopyOf(var.bstrVal));
    } else {
        // The converted text is built in a temporary variant. Detach empties that variant, so its
        // destructor does not free the string that Data now owns.
        _variant_t text;
        text.ChangeType(VT_BSTR, &var);
        m_data = std::make_shared<Data>(text.Detach().bstrVal);
    }
}

_bstr_t& _bstr_t::operator=(const wchar_t* s) {
    m_data = std::make_shared<Data>(FromWide(s));
    return *this;
}

_bstr_t& _bstr_t::operator=(const char* s) {
    m_data = std::make_shared<Data>(FromUtf8(s));
    return *this;
}

// Builds the joined string first and then replaces the block, so appending a string to itself
// works and other sharers of the old block see no change.
_bstr_t& _bstr_t::operator+=(const _bstr_t& s) {
    *this = *this + s;
    return *this;
}

// Lengths come from the BSTR prefix, so embedded nulls are kept: "abc" + "de" allocates 5
// characters and copies the second part at offset 3. Two null operands give an empty, non-null
// string.
_bstr_t _bstr_t::operator+(const _bstr_t& s) const {
    const UINT a = length(), b = s.length();
    BSTR joined = Checked(SysAllocStringLen(nullptr, a + b));
    if (a)
        std::wmemcpy(joined, GetBSTR(), a);
    if (b)
        std::wmemcpy(joined + a, s.GetBSTR(), b);
    return _bstr_t(joined, false);
}

// The returned pointer belongs to the shared block and lives only as long as that block.
// Conversion happens on the first call, and copies sharing the block reuse the cached result.
_bstr_t::operator const char*() const {
    if (!m_data || !m_data->bstr)
        return nullptr;
    if (!m_data->haveNarrow) {
        m_data->narrow = winapi::WideToUtf8(std::wstring_view(m_data->bstr, length()));
        m_data->haveNarrow = true;
    }
    return m_data->narrow.c_str();
}

// With fCopy false the result is still owned by this object, so the caller must not free it.
BSTR _bstr_t::copy(bool fCopy) const { return fCopy ? CopyOf(GetBSTR()) : GetBSTR(); }

void _bstr_t::Assign(BSTR s) { m_data = std::make_shared<Data>(CopyOf(s)); }

// Takes ownership of s without copying; the previous block is released, and its string is freed
// only if no other copy shares it.
void _bstr_t::Attach(BSTR s) { m_data = std::make_shared<Data>(s); }

BSTR _bstr_t::Detach() {
    if (!m_data)
        return nullptr;
    // Shared with other copies: they keep theirs, the caller gets a new one.
    if (m_data.use_count() > 1) {
        BSTR copy = CopyOf(m_data->bstr);
        m_data.reset();
        return copy;
    }
    // Sole owner: clearing the pointer before dropping the block keeps ~Data from freeing the
    // string being handed out.
    BSTR s = m_data->bstr;
    m_data->bstr = nullptr;
    m_data.reset();
    return s;
}

// A new block is installed instead of clearing the current one, so a callee writing through the
// address cannot change other copies. The new block also starts with no cached narrow text.
BSTR* _bstr_t::GetAddress() {
    m_data = std::make_shared<Data>(nullptr);
    return &m_data->bstr;
}

// Orders by character value, without locale rules. Null and empty compare equal, and either sorts
// before non-empty text.
int _bstr_t::Compare(const _bstr_t& s) const noexcept {
    const BSTR a = GetBSTR(), b = s.GetBSTR();
    if (!a || !b)
        return (a ? SysStringLen(a) : 0) == 0 && (b ? SysStringLen(b) : 0) == 0 ? 0 : (a ? 1 : -1);
    const UINT la = SysStringLen(a), lb = SysStringLen(b);
    const int c = std::wmemcmp(a, b, la < lb ? la : lb);
    if (c)
        return c;
    // The common prefix matched, so the shorter string comes first: "ab" against "abc" gives -1.
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// ---- _variant_t --------------------------------------------------------------

namespace {
// Only failure codes throw; success codes other than S_OK pass through.
void Check(HRESULT hr) {
    if (FAILED(hr))
        _com_issue_error(hr);
}
}  // namespace

_variant_t::_variant_t(const VARIANT& var) {
    // VariantCopy clears its destination before copying, so the uninitialised fields must be made
    // empty first.
    VariantInit(this);
    Check(VariantCopy(this, &var));
}

_variant_t::_variant_t(const VARIANT* pSrc) {
    VariantInit(this);
    if (!pSrc)
        _com_issue_error(E_POINTER);
    Check(VariantCopy(this, pSrc));
}

_variant_t::_variant_t(const _variant_t& var) : _variant_t(static_cast<const VARIANT&>(var)) {}

// The base is copied bit for bit, then the source becomes empty; otherwise both destructors would
// release the same string or interface.
_variant_t::_variant_t(_variant_t&& var) noexcept : tagVARIANT(var) { VariantInit(&var); }

_variant_t::_variant_t(VARIANT& var, bool fCopy) {
    VariantInit(this);
    if (fCopy) {
        Check(VariantCopy(this, &var));
    } else {
        static_cast<VARIANT&>(*this) = var;
        VariantInit(&var);
    }
}

// Only VT_I2 and VT_BOOL are accepted. For VT_BOOL any non-zero value is normalised, so 5 is
// stored as VARIANT_TRUE (-1).
_variant_t::_variant_t(short s, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = s ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vtSrc == VT_I2) {
        vt = VT_I2;
        iVal = s;
    } else {
        _com_issue_error(E_INVALIDARG);
    }
}

_variant_t::_variant_t(LONG l, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_I4 || vtSrc == VT_ERROR) {
        vt = vtSrc;
        // VT_ERROR codes share the 32-bit slot of lVal, so one assignment serves both types.
        lVal = l;
    } else if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = l ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        _com_issue_error(E_INVALIDARG);
    }
}

_variant_t::_variant_t(float f) noexcept {
    VariantInit(this);
    vt = VT_R4;
    fltVal = f;
}

// DATE is itself a double, so VT_DATE uses the same storage as VT_R8 and only the tag differs.
_variant_t::_variant_t(double d, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc != VT_R8 && vtSrc != VT_DATE)
        _com_issue_error(E_INVALIDARG);
    vt = vtSrc;
    dblVal = d;
}

_variant_t::_variant_t(const _bstr_t& s) {
    VariantInit(this);
    // The variant gets its own copy, independent of the shared block. A null _bstr_t still yields
    // VT_BSTR, with a null pointer.
    bstrVal = s.copy();
    vt = VT_BSTR;
}

_variant_t::_variant_t(const wchar_t* s) : _variant_t(_bstr_t(s)) {}

_variant_t::_variant_t(const char* s) : _variant_t(_bstr_t(s)) {}

_variant_t::_variant_t(IDispatch* p, bool fAddRef) noexcept {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = p;
    // With fAddRef false the variant takes over the caller's reference, which clearing the variant
    // later releases.
    if (p && fAddRef)
        p->AddRef();
}

_variant_t::_variant_t(IUnknown* p, bool fAddRef) noexcept {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = p;
    if (p && fAddRef)
        p->AddRef();
}

_variant_t::_variant_t(bool b) noexcept {
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(BYTE b) noexcept {
    VariantInit(this);
    vt = VT_UI1;
    bVal = b;
}

_variant_t::_variant_t(CHAR c) noexcept {
    VariantInit(this);
    vt = VT_I1;
    cVal = c;
}

_variant_t::_variant_t(USHORT s) noexcept {
    VariantInit(this);
    vt = VT_UI2;
    uiVal = s;
}

_variant_t::_variant_t(ULONG l) noexcept {
    VariantInit(this);
    vt = VT_UI4;
    ulVal = l;
}

_variant_t::_variant_t(LONGLONG i) noexcept {
    VariantInit(this);
    vt = VT_I8;
    llVal = i;
}

_variant_t::_variant_t(ULONGLONG i) noexcept {
    VariantInit(this);
    vt = VT_UI8;
    ullVal = i;
}

_variant_t::~_variant_t() { VariantClear(this); }

_variant_t& _variant_t::operator=(const _variant_t& var) { return *this = static_cast<const VARIANT&>(var); }

_variant_t& _variant_t::operator=(_variant_t&& var) noexcept {
    // Without this test, moving a variant onto itself would clear the value before copying it.
    if (this != &var) {
        VariantClear(this);
        static_cast<VARIANT&>(*this) = static_cast<VARIANT&>(var);
        VariantInit(&var);
    }
    return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& var) {
    Check(VariantCopy(this, &var));
    return *this;
}

// Returns a plain VARIANT, which has no destructor. The numeric operators can drop the result, but
// a caller asking for VT_BSTR must take over the string.
VARIANT _variant_t::ConvertedCopy(VARTYPE type) const {
    VARIANT out;
    VariantInit(&out);
    Check(VariantChangeType(&out, this, 0, type));
    return out;
}

_variant_t::operator short() const { return vt == VT_I2 ? iVal : ConvertedCopy(VT_I2).iVal; }
_variant_t::operator LONG() const { return vt == VT_I4 ? lVal : ConvertedCopy(VT_I4).lVal; }
_variant_t::operator ULONG() const { return vt == VT_UI4 ? ulVal : ConvertedCopy(VT_UI4).ulVal; }
_variant_t::operator float() const { return vt == VT_R4 ? fltVal : ConvertedCopy(VT_R4).fltVal; }
_variant_t::operator double() const { return vt == VT_R8 ? dblVal : ConvertedCopy(VT_R8).dblVal; }
_variant_t::operator bool() const {
    return (vt == VT_BOOL ? boolVal : ConvertedCopy(VT_BOOL).boolVal) != VARIANT_FALSE;
}
_variant_t::operator BYTE() const { return vt == VT_UI1 ? bVal : ConvertedCopy(VT_UI1).bVal; }
_variant_t::operator LONGLONG() const { return vt == VT_I8 ? llVal : ConvertedCopy(VT_I8).llVal; }
_variant_t::operator _bstr_t() const {
    if (vt == VT_BSTR)
        return _bstr_t(bstrVal, true);
    // Passing false hands the converted string to the _bstr_t, which frees it.
    return _bstr_t(ConvertedCopy(VT_BSTR).bstrVal, false);
}

void _variant_t::Clear() { Check(VariantClear(this)); }

// The old contents are released first; if that throws, varSrc is untouched and still belongs to
// the caller.
void _variant_t::Attach(VARIANT& varSrc) {
    Clear();
    static_cast<VARIANT&>(*this) = varSrc;
    VariantInit(&varSrc);
}

// The caller becomes responsible for clearing the returned VARIANT.
VARIANT _variant_t::Detach() {
    VARIANT out = *this;
    VariantInit(this);
    return out;
}

// With a null pSrc the variant is both source and destination, so it converts in place.
void _variant_t::ChangeType(VARTYPE vartype, const _variant_t* pSrc) {
    Check(VariantChangeType(this, pSrc ? pSrc : this, 0, vartype));
}
