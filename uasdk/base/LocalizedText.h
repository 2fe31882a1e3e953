// CLocalizedText: a text with its locale; either may be empty.
#pragma once

#include <string>

namespace Opc::Ua {

class CLocalizedText {
public:
    CLocalizedText() = default;
    CLocalizedText(std::wstring locale, std::wstring text) : m_locale(std::move(locale)), m_text(std::move(text)) {}
    CLocalizedText(const CLocalizedText&) = default;
    CLocalizedText& operator=(const CLocalizedText&) = default;
    // Takes over both strings and leaves the source empty.
    CLocalizedText(CLocalizedText&& other) noexcept;
    CLocalizedText& operator=(CLocalizedText&& other) noexcept;

    const std::wstring& GetLocale() const { return m_locale; }
    void SetLocale(const std::wstring& locale) { m_locale = locale; }
    const std::wstring& GetText() const { return m_text; }
    void SetText(const std::wstring& text) { m_text = text; }

    // Locale, then text, both in UTF-16 order.
    int Compare(const CLocalizedText& other) const;
    bool operator==(const CLocalizedText& other) const { return Compare(other) == 0; }
    bool operator<(const CLocalizedText& other) const { return Compare(other) < 0; }

private:
    std::wstring m_locale;
    std::wstring m_text;
};

}  // namespace Opc::Ua
