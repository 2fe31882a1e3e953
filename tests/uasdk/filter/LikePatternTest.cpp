// The Like operator: translation of patterns, whole-text matching, and the
// patterns and texts it refuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/filter/LikePatternTranslator.h"

namespace Opc::Ua::test {
namespace {

// The code carried by refused patterns and overlong texts. Operands that have no text form raise a
// CInvalidTypeException instead.
constexpr uint32_t BadFilterOperandInvalid = 0x80490000;

const LikePatternTranslator& Translator() { return LikePatternTranslator::Instance(); }

// Compares only the translated expression, without running it, so a wrong table entry shows up
// here directly and not as a puzzling match result.
TEST(LikePatternTranslator, TranslatesByTheCharacterAndEscapeTables) {
    struct Row {
        std::wstring pattern;
        std::wstring expression;
    };
    // The literals are escaped for C++ first: "a\\\\b" is the pattern a, two backslashes, b, and
    // the pair becomes \x5c, one literal backslash. A lone backslash at the end goes through
    // translation unchanged; it is refused only when matching.
    const Row rows[] = {
        {L"a%b_c", L"a.*b.c"},
        {L"$.*+?(){}", L"\\$\\.\\*\\+\\?\\(\\)\\{\\}"},
        {L"a\\\\b", L"a\\x5cb"},
        {L"5\\%", L"5%"},
        {L"a\\_b", L"a_b"},
        {L"a\\.b\\(", L"a\\.b\\("},
        // Lists reach the expression as they stand, '%' and '_' included.
        {L"[a%_.]x%", L"[a%_.]x.*"},
        {L"[^0-9]", L"[^0-9]"},
        // Backslashes outside the escape pairs and other characters stay.
        {L"\\d|x", L"\\d|x"},
        {L"a\\", L"a\\"},
        {L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Translator().Translate(row.pattern), row.expression)
            << std::string(row.pattern.begin(), row.pattern.end());
}

TEST(LikePatternTranslator, MatchesTheWholeTextCaseSensitively) {
    struct Row {
        CVariant value;
        std::wstring pattern;
        bool expected;
    };
    // In "abc[13-68]" the list holds 1, the range 3 to 6, and 8, so abc5 matches and abc7 does
    // not. The two NUL rows pass explicit lengths, 4+1+4 and 3+1+3; without them the string
    // constructor would stop at the NUL and the rows would test nothing.
    const Row rows[] = {
        {String(L"main"), L"main%", true},
        {String(L"mainly"), L"main%", true},
        {String(L"domain"), L"main%", false},
        {String(L"green"), L"%en%", true},
        {String(L"entail"), L"%en%", true},
        {String(L"content"), L"%en%", true},
        {String(L"could"), L"_ould", true},
        {String(L"should"), L"_ould", false},
        {String(L"abc1"), L"abc[13-68]", true},
        {String(L"abc5"), L"abc[13-68]", true},
        {String(L"abc7"), L"abc[13-68]", false},
        {String(L"xyza"), L"xyz[^dgh]", true},
        {String(L"xyzd"), L"xyz[^dgh]", false},
        // Escapes.
        {String(L"5%"), L"5[%]", true},
        {String(L"55"), L"5[%]", false},
        {String(L"5%"), L"5\\%", true},
        {String(L"55"), L"5\\%", false},
        {String(L"a_b"), L"a\\_b", true},
        {String(L"axb"), L"a\\_b", false},
        {String(L"a\\b"), L"a\\\\b", true},
        {String(L"a.b"), L"a\\.b", true},
        {String(L"axb"), L"a\\.b", false},
        // Characters special to expressions stand for themselves.
        {String(L"1.5"), L"1.5", true},
        {String(L"105"), L"1.5", false},
        {String(L"a*"), L"a*", true},
        {String(L"aaa"), L"a*", false},
        {String(L"(x)"), L"(x)", true},
        {String(L"a$"), L"a$", true},
        {String(L"{2}"), L"{2}", true},
        // Whole text, and case.
        {String(L"abc"), L"ab", false},
        {String(L""), L"", true},
        {String(L"a"), L"", false},
        {String(L""), L"%", true},
        {String(L"alarm high"), L"Alarm%", false},
        // Characters outside both tables keep their expression meaning.
        {String(L"a"), L"a|b", true},
        {String(L"b"), L"a|b", true},
        {String(L"a|b"), L"a|b", false},
        {String(L"7"), L"\\d", true},
        {String(L"x"), L"\\d", false},
        // Numbers and Booleans in their text forms.
        {Int32(42), L"4_", true},
        {Bool(true), L"t%", true},
        {Double(1000000), L"1e%", true},
        {SByte(65), L"A", true},
        // Both texts end at their first NUL.
        {String(std::wstring(L"Tank\0junk", 9)), L"Tank", true},
        {String(L"Tank"), std::wstring(L"Ta%\0zzz", 7), true},
    };
    for (const Row& row : rows) {
        // The value goes in as the variant of the row, so numbers and Booleans are turned into
        // text by Match itself and not by the test.
        EXPECT_EQ(Translator().Match(row.value, String(row.pattern)), row.expected)
            << std::string(row.pattern.begin(), row.pattern.end());
    }
}

TEST(LikePatternTranslator, RefusesBadPatternsAndOverlongTextsAsStatusCodes) {
    // A text of exactly the permitted length. Adding a single "%" makes it too long, and unchanged
    // it has to be accepted at the end of the test.
    const std::wstring limit(LikePatternTranslator::MaxTextLength, L'x');
    struct Row {
        const char* what;
        CVariant value;
        CVariant pattern;
    };
    // The emoji row has fewer characters than the limit but more units: with a limit of 1000 it
    // would hold 501 characters, which make 1002 units. A check that counted characters would let
    // it through.
    const Row rows[] = {
        {"list without its end", String(L"abc"), String(L"[abc")},
        {"trailing lone backslash", String(L"ab"), String(L"ab\\")},
        {"value of 100000 characters", String(std::wstring(100000, L'a')), String(L"%")},
        {"pattern beyond the limit", String(L"x"), String(limit + L"%")},
        // Characters outside the plane count as two units.
        {"value beyond the limit in UTF-16 units",
         String(std::wstring(LikePatternTranslator::MaxTextLength / 2 + 1, L'\U0001F600')), String(L"%")},
    };
    for (const Row& row : rows) {
        // Written out instead of EXPECT_THROW so that the code can be compared, and so that a
        // std::regex_error reaching the caller is reported under its own message.
        try {
            Translator().Match(row.value, row.pattern);
            ADD_FAILURE() << row.what << ": no exception";
        } catch (const CStatusCodeException& error) {
            EXPECT_EQ(error.GetStatusCode(), BadFilterOperandInvalid) << row.what;
        } catch (const std::regex_error&) {
            ADD_FAILURE() << row.what << ": regular-expression error escaped";
        }
    }
    // Up to the limit the matcher runs to its answer.
    EXPECT_TRUE(Translator().Match(String(limit), String(L"%")));
    // The text holds no y, so the matcher has to exhaust its attempts before it can say no. This
    // covers the negative answer at full length, next to the positive one above.
    EXPECT_FALSE(Translator().Match(String(limit), String(L"%y%")));
}

// Each side is tried in turn, an empty variant as the value and a Guid as the pattern, with a
// usable text on the other side.
TEST(LikePatternTranslator, OperandsWithoutATextFormAreInvalidTypes) {
    CVariant guid;
    guid.SetGuid(CGuid());
    EXPECT_THROW(Translator().Match(CVariant(), String(L"%")), CInvalidTypeException);
    EXPECT_THROW(Translator().Match(String(L"a"), guid), CInvalidTypeException);
}

}  // namespace
}  // namespace Opc::Ua::test
