/*
 * Moves localized texts so that the source ends up empty, and orders them by locale before text.
 */
#include "uasdk/base/LocalizedText.h"

#include "platform/winapi/Text.h"

namespace Opc::Ua {

CLocalizedText::CLocalizedText(CLocalizedText&& other) noexcept
    : m_locale(std::move(other.m_locale)), m_text(std::move(other.m_text)) {
    // The standard leaves a moved-from string with unspecified content; clearing makes it reliably
    // empty.
    other.m_locale.clear();
    other.m_text.clear();
}

CLocalizedText& CLocalizedText::operator=(CLocalizedText&& other) noexcept {
    // Without this test a self-move would clear the object's own strings.
    if (this != &other) {
        m_locale = std::move(other.m_locale);
        m_text = std::move(other.m_text);
        other.m_locale.clear();
        other.m_text.clear();
    }
    return *this;
}

int CLocalizedText::Compare(const CLocalizedText& other) const {
    if (const int locales = winapi::Utf16Compare(m_locale, other.m_locale); locales != 0)
        return locales;
    return winapi::Utf16Compare(m_text, other.m_text);
}

}  // namespace Opc::Ua
