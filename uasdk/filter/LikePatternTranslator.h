// LikePatternTranslator: the Like operator of content filters. A pattern in
// the Like wildcard syntax ('%' any text, '_' one character, '[...]' a
// character list, '\' escaping the next character) is translated into an
// ECMAScript regular expression and matched against the whole value text.
//
// One process-wide object, built on first use and read only afterwards, so
// any number of threads may match at once. Every match translates and
// compiles its expression anew.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace Opc::Ua {

class CVariant;

class LikePatternTranslator {
public:
    // Value and pattern texts beyond this many UTF-16 units are refused: the
    // matcher recurses once per character of the value.
    static constexpr size_t MaxTextLength = 4096;

    static const LikePatternTranslator& Instance();

    // The regular expression of a pattern. Characters that neither table
    // holds keep their regular-expression meaning; a list is copied as it
    // stands, '%' and '_' included.
    std::wstring Translate(const std::wstring& pattern) const;

    // The Like operator: the text forms (FilterValueToText, up to the first
    // NUL) of value and pattern, the whole value text against the translated
    // pattern, case-sensitively. "Invalid type" for an operand without a text
    // form; BadFilterOperandInvalid (a status-code exception) for a text
    // longer than MaxTextLength and for a pattern that forms no valid
    // expression ('[abc', a trailing lone backslash).
    bool Match(const CVariant& value, const CVariant& pattern) const;

private:
    LikePatternTranslator();

    // One pattern character and its replacement.
    std::map<wchar_t, std::wstring> m_characters;
    // A backslash with the character after it, and their replacement.
    std::map<std::wstring, std::wstring> m_escapes;
};

}  // namespace Opc::Ua
