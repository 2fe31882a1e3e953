#pragma once
// _bstr_t and _variant_t, the compiler-support wrappers of BSTR and VARIANT.
// Failures throw _com_error.

#include <memory>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"
#include "platform/com/Variant.h"

class _variant_t;

// A shared, reference-counted BSTR: copies of a _bstr_t share one string.
class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const wchar_t* s);
    // Narrow text is UTF-8.
    _bstr_t(const char* s);
    // fCopy false takes ownership of the BSTR.
    _bstr_t(BSTR bstr, bool fCopy);
    _bstr_t(const _variant_t& var);

    _bstr_t& operator=(const wchar_t* s);
    _bstr_t& operator=(const char* s);
    _bstr_t& operator+=(const _bstr_t& s);
    _bstr_t operator+(const _bstr_t& s) const;

    operator const wchar_t*() const noexcept { return GetBSTR(); }
    operator wchar_t*() const noexcept { return GetBSTR(); }
    // UTF-8 form, kept with the string.
    operator const char*() const;
    bool operator!() const noexcept { return GetBSTR() == nullptr; }
    bool operator==(const _bstr_t& s) const noexcept { return Compare(s) == 0; }
    bool operator!=(const _bstr_t& s) const noexcept { return Compare(s) != 0; }
    bool operator<(const _bstr_t& s) const noexcept { return Compare(s) < 0; }

    unsigned int length() const noexcept { return SysStringLen(GetBSTR()); }
    BSTR copy(bool fCopy = true) const;
    void Assign(BSTR s);
    void Attach(BSTR s);
    BSTR Detach();
    BSTR GetBSTR() const noexcept { return m_data ? m_data->bstr : nullptr; }
    // Frees the string and gives the address to receive a new one ([out] BSTR*).
    BSTR* GetAddress();

private:
    struct Data {
        explicit Data(BSTR s) : bstr(s) {}
        ~Data() { SysFreeString(bstr); }
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        BSTR bstr;
        std::string narrow;
        bool haveNarrow = false;
    };
    int Compare(const _bstr_t& s) const noexcept;
    std::shared_ptr<Data> m_data;
};

// A VARIANT that frees what it holds.
class _variant_t : public tagVARIANT {
public:
    _variant_t() noexcept { VariantInit(this); }
    _variant_t(const VARIANT& var);
    _variant_t(const VARIANT* pSrc);
    _variant_t(const _variant_t& var);
    _variant_t(_variant_t&& var) noexcept;
    // fCopy false takes ownership of what var holds.
    _variant_t(VARIANT& var, bool fCopy);
    _variant_t(short s, VARTYPE vtSrc = VT_I2);
    _variant_t(LONG l, VARTYPE vtSrc = VT_I4);
    _variant_t(float f) noexcept;
    _variant_t(double d, VARTYPE vtSrc = VT_R8);
    _variant_t(const _bstr_t& s);
    _variant_t(const wchar_t* s);
    _variant_t(const char* s);
    _variant_t(IDispatch* p, bool fAddRef = true) noexcept;
    _variant_t(IUnknown* p, bool fAddRef = true) noexcept;
    _variant_t(bool b) noexcept;
    _variant_t(BYTE b) noexcept;
    _variant_t(CHAR c) noexcept;
    _variant_t(USHORT s) noexcept;
    _variant_t(ULONG l) noexcept;
    _variant_t(LONGLONG i) noexcept;
    _variant_t(ULONGLONG i) noexcept;
    ~_variant_t();

    _variant_t& operator=(const _variant_t& var);
    _variant_t& operator=(_variant_t&& var) noexcept;
    _variant_t& operator=(const VARIANT& var);

    // Conversions change a copy to the type (VariantChangeType, flags 0).
    operator short() const;
    operator LONG() const;
    operator ULONG() const;
    operator float() const;
    operator double() const;
    operator bool() const;
    operator BYTE() const;
    operator LONGLONG() const;
    operator _bstr_t() const;

    void Clear();
    void Attach(VARIANT& varSrc);
    VARIANT Detach();
    // In place; throws _com_error on failure.
    void ChangeType(VARTYPE vartype, const _variant_t* pSrc = nullptr);

private:
    VARIANT ConvertedCopy(VARTYPE vt) const;
};
