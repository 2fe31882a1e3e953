#pragma once
// CAtlException: ATL's exception, an HRESULT thrown by AtlThrow.

#include "platform/com/ComTypes.h"

namespace ATL {

class CAtlException {
public:
    CAtlException() noexcept : m_hr(E_FAIL) {}
    CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }

    HRESULT m_hr;
};

[[noreturn]] void AtlThrow(HRESULT hr);
// Throws the HRESULT of GetLastError(), E_FAIL when that is 0.
[[noreturn]] void AtlThrowLastWin32();

}  // namespace ATL
