/*
 * Stores the failure text twice: UTF-8 for what(), wide for text().
 */
#include "platform/ui/UiError.h"

#include "platform/winapi/Text.h"

namespace ui {

UiError::UiError(const std::wstring& text) : std::runtime_error(winapi::WideToUtf8(text)), m_text(text) {}

}  // namespace ui
