/*
 * Implements the allocating and copying parts of CComBSTR. Copies are made by byte length, and a
 * new string replaces the old one through Attach, which frees what was held. Constructors,
 * assignments and Copy throw CAtlException when memory runs out, while CopyTo and Append report it
 * as an HRESULT.
 */
#include "platform/atl/ComBSTR.h"

#include <cwchar>
#include <memory>
#include <string>

#include "platform/atl/AtlException.h"
#include "platform/winapi/Text.h"

namespace ATL {
namespace {
BSTR CopyOf(BSTR s) {
    if (!s)
        return nullptr;
    // The byte length keeps embedded nulls and an odd trailing byte, which a copy up to the first
    // null would lose.
    BSTR copy = ::SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), ::SysStringByteLen(s));
    if (!copy)
        AtlThrow(E_OUTOFMEMORY);
    return copy;
}
}  // namespace

CComBSTR::CComBSTR(LPCOLESTR psz) : m_str(nullptr) {
    if (psz && !(m_str = ::SysAllocString(psz)))
        AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(int nSize, LPCOLESTR sz) : m_str(nullptr) {
    if (nSize < 0)
        AtlThrow(E_INVALIDARG);
    if (!(m_str = ::SysAllocStringLen(sz, static_cast<UINT>(nSize))))
        AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const char* psz) : m_str(nullptr) {
    if (!psz)
        return;
    const std::wstring wide = winapi::Utf8ToWide(psz);
    if (!(m_str = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()))))
        AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const CComBSTR& src) : m_str(CopyOf(src.m_str)) {}

CComBSTR& CComBSTR::operator=(const CComBSTR& src) {
    // operator& is overloaded to give the address of m_str, so addressof is needed to compare the
    // objects themselves.
    if (this != std::addressof(src))
        Attach(CopyOf(src.m_str));
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& src) noexcept {
    if (this != std::addressof(src))
        Attach(std::exchange(src.m_str, nullptr));
    return *this;
}

CComBSTR& CComBSTR::operator=(LPCOLESTR psz) {
    // Assigning the string's own pointer does nothing. A pointer into its middle works too,
    // because the new copy is made before Attach frees the old text.
    if (psz != m_str)
        Attach(CComBSTR(psz).Detach());
    return *this;
}

bool CComBSTR::operator==(LPCOLESTR psz) const noexcept {
    // Null and empty count as equal. Otherwise wcscmp stops at the first null, so text after an
    // embedded null is not compared.
    if (!m_str || !psz)
        return (!m_str || !*m_str) && (!psz || !*psz);
    return std::wcscmp(m_str, psz) == 0;
}

BSTR CComBSTR::Copy() const { return CopyOf(m_str); }

HRESULT CComBSTR::CopyTo(BSTR* pbstr) const {
    if (!pbstr)
        return E_POINTER;
    *pbstr = nullptr;
    if (!m_str)
        return S_OK;
    *pbstr = ::SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), ::SysStringByteLen(m_str));
    return *pbstr ? S_OK : E_OUTOFMEMORY;
}

void CComBSTR::Attach(BSTR src) noexcept {
    // Without this test, attaching the pointer already held would free it and then keep it.
    if (src == m_str)
        return;
    ::SysFreeString(m_str);
    m_str = src;
}

void CComBSTR::Empty() noexcept {
    ::SysFreeString(m_str);
    m_str = nullptr;
}

HRESULT CComBSTR::Append(LPCOLESTR lpsz) { return lpsz ? Append(lpsz, static_cast<int>(std::wcslen(lpsz))) : S_OK; }

HRESULT CComBSTR::Append(LPCOLESTR lpsz, int nLen) {
    if (nLen < 0)
        return E_INVALIDARG;
    const UINT have = Length();
    // Holding 3 characters and adding 2 allocates 5; SysAllocStringLen adds the terminator. The
    // old text stays alive until Attach, so a string can be appended to itself.
    BSTR joined = ::SysAllocStringLen(nullptr, have + static_cast<UINT>(nLen));
    if (!joined)
        return E_OUTOFMEMORY;
    if (have)
        std::wmemcpy(joined, m_str, have);
    if (nLen && lpsz)
        std::wmemcpy(joined + have, lpsz, static_cast<size_t>(nLen));
    Attach(joined);
    return S_OK;
}

}  // namespace ATL
