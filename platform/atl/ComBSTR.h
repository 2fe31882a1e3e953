/*
 * Wraps a BSTR so that it is freed with its variable, while still passing directly to calls that
 * take a BSTR or fill one in. Ownership moves in through Attach or operator& and out through
 * Detach; the conversion to BSTR only lends the pointer.
 */
#pragma once
// CComBSTR: a BSTR owned by one variable (copies copy the string).

#include <utility>

#include "platform/com/Bstr.h"

namespace ATL {

class CComBSTR {
public:
    CComBSTR() noexcept : m_str(nullptr) {}
    CComBSTR(LPCOLESTR psz);
    CComBSTR(int nSize, LPCOLESTR sz);
    // Narrow text is UTF-8.
    CComBSTR(const char* psz);
    CComBSTR(const CComBSTR& src);
    // The source is left null, so its destructor frees nothing.
    CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
    ~CComBSTR() { ::SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& src);
    CComBSTR& operator=(CComBSTR&& src) noexcept;
    CComBSTR& operator=(LPCOLESTR psz);
    CComBSTR& operator+=(LPCOLESTR psz) {
        Append(psz);
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    // For [out] BSTR* parameters: the string must be empty.
    BSTR* operator&() noexcept { return &m_str; }
    // True only for null; an allocated string of length 0 gives false.
    bool operator!() const noexcept { return m_str == nullptr; }
    bool operator==(LPCOLESTR psz) const noexcept;
    bool operator!=(LPCOLESTR psz) const noexcept { return !(*this == psz); }

    // Counts characters, not bytes, and gives 0 for null.
    unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
    BSTR Copy() const;
    HRESULT CopyTo(BSTR* pbstr) const;
    void Attach(BSTR src) noexcept;
    // The caller now owns the string and has to free it with SysFreeString.
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept;
    HRESULT Append(LPCOLESTR lpsz);
    HRESULT Append(LPCOLESTR lpsz, int nLen);

    BSTR m_str;
};

}  // namespace ATL
