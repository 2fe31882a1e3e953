#include "uasdk/filter/LikePatternTranslator.h"

#include <regex>

#include "platform/winapi/Text.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/filter/FilterValues.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// The characters a regular expression gives a meaning of their own that a
// Like pattern does not.
constexpr const wchar_t* kSpecialCharacters = L"$.*+?(){}";

// The text up to its first NUL.
std::wstring TextBeforeNul(std::wstring text) {
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos)
        text.resize(nul);
    return text;
}

std::wstring UsableText(const CVariant& value, const char* what) {
    std::wstring text = TextBeforeNul(FilterValueToText(value));
    if (winapi::Utf16Length(text) > LikePatternTranslator::MaxTextLength)
        ThrowStatusCode(StatusCodes::BadFilterOperandInvalid, what);
    return text;
}

}  // namespace

LikePatternTranslator::LikePatternTranslator() {
    m_characters[L'%'] = L".*";
    m_characters[L'_'] = L".";
    m_escapes[L"\\\\"] = L"\\x5c";
    m_escapes[L"\\_"] = L"_";
    m_escapes[L"\\%"] = L"%";
    for (const wchar_t* c = kSpecialCharacters; *c; ++c) {
        const std::wstring escaped = std::wstring(1, L'\\') + *c;
        m_characters[*c] = escaped;
        m_escapes[escaped] = escaped;
    }
}

const LikePatternTranslator& LikePatternTranslator::Instance() {
    static const LikePatternTranslator translator;
    return translator;
}

std::wstring LikePatternTranslator::Translate(const std::wstring& pattern) const {
    std::wstring expression;
    expression.reserve(pattern.size() * 2);
    bool inList = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        if (inList) {
            expression += c;
            inList = c != L']';
            continue;
        }
        if (c == L'[') {
            expression += c;
            inList = true;
            continue;
        }
        if (const auto character = m_characters.find(c); character != m_characters.end()) {
            expression += character->second;
            continue;
        }
        if (i + 1 < pattern.size()) {
            if (const auto escape = m_escapes.find(pattern.substr(i, 2)); escape != m_escapes.end()) {
                expression += escape->second;
                ++i;
                continue;
            }
        }
        expression += c;
    }
    return expression;
}

bool LikePatternTranslator::Match(const CVariant& value, const CVariant& pattern) const {
    const std::wstring valueText = UsableText(value, "Like value too long");
    const std::wstring patternText = UsableText(pattern, "Like pattern too long");
    // A pattern that does not compile, or a match the library gives up on,
    // is the filter's fault: it fails as a status code like every other bad
    // operand, so the callers' guards see it.
    try {
        const std::wregex expression(Translate(patternText), std::regex_constants::ECMAScript);
        return std::regex_match(valueText, expression);
    } catch (const std::regex_error& error) {
        ThrowStatusCode(StatusCodes::BadFilterOperandInvalid, error.what());
    }
}

}  // namespace Opc::Ua
