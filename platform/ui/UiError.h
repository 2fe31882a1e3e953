// Failures of the window model itself: a template, control or window class
// that does not exist, a control bound twice, a script that does not parse.
#pragma once

#include <stdexcept>
#include <string>

namespace ui {

class UiError : public std::runtime_error {
public:
    explicit UiError(const std::wstring& text);
    const std::wstring& text() const { return m_text; }

private:
    std::wstring m_text;
};

// The last such failure on this thread, for callers that only see -1 or
// FALSE (DoModal, Create).
std::wstring GetLastUiError();

}  // namespace ui
