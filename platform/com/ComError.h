#pragma once
// _com_error: the exception that carries an HRESULT through C++ code (the
// compiler-support classes of the original platform throw it).

#include <string>

#include "platform/com/ComTypes.h"

struct IErrorInfo;

class _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    virtual ~_com_error();

    HRESULT Error() const noexcept { return m_hresult; }
    WORD WCode() const noexcept;
    // The system's text for the code, or "Unknown error 0x%08X".
    const wchar_t* ErrorMessage() const;
    IErrorInfo* ErrorInfo() const noexcept { return nullptr; }

    static HRESULT WCodeToHRESULT(WORD wCode) noexcept;
    static WORD HRESULTToWCode(HRESULT hr) noexcept;

private:
    HRESULT m_hresult;
    mutable std::wstring m_message;
};

// Throws _com_error(hr).
[[noreturn]] void _com_issue_error(HRESULT hr);

namespace com {
// Text for the codes this platform knows, else empty.
const wchar_t* KnownErrorText(HRESULT hr) noexcept;
}  // namespace com
