/*
 * Checks the wide-string helpers that lower-case a text in place and that search it for a run of
 * characters. Each test walks a table of named cases, and the trace scope names the case that
 * failed. The lower-casing cases run with the default locale and, where the system offers one, a
 * second time with a UTF-8 locale.
 */
#include "uasdk/base/WideString.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Opc::Ua {
namespace {

TEST(WideString, ToLowerUsesTheGivenLocalesClassification) {
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring classic;  // the default (global, "C") locale
        std::wstring utf8;     // a UTF-8 locale, which also knows letters beyond ASCII
    };
    const Case cases[] = {
        {"empty", L"", L"", L""},
        {"ASCII letters", L"OPC.TCP://LocalHost:4840/UA", L"opc.tcp://localhost:4840/ua",
         L"opc.tcp://localhost:4840/ua"},
        {"letters beyond ASCII", L"\u00C4RGER \u0391\u0392", L"\u00C4rger \u0391\u0392", L"\u00E4rger \u03B1\u03B2"},
        {"outside the BMP and digits", L"\U00010400 9Z", L"\U00010400 9z", L"\U00010428 9z"},
    };
    std::locale utf8;
    bool haveUtf8 = true;
    // std::locale throws when the system has no locale of this name; the UTF-8 half of each case
    // is then skipped while the classic half still runs.
    try {
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        haveUtf8 = false;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text = c.text;
        WStringToLower(text);
        EXPECT_EQ(text, c.classic);
        if (haveUtf8) {
            // The first call has already changed text in place, so the second one starts again
            // from the original.
            text = c.text;
            WStringToLower(text, utf8);
            EXPECT_EQ(text, c.utf8);
        }
    }
}

TEST(WideString, FindAnswersThePositionOrMinusOne) {
    const std::wstring text = L"opc.tcp://localhost:4840/localhost";
    struct Case {
        const char* name;
        const wchar_t* characters;
        size_t start;
        size_t count;
        std::ptrdiff_t expected;
    };
    // In text the word localhost stands at 10 and again at 25. A search from 11 begins inside the
    // first one, so it has to answer 25.
    const Case cases[] = {
        {"first occurrence", L"localhost", 0, 9, 10},
        {"after the start", L"localhost", 11, 9, 25},
        {"only the first count characters count", L"localhostXYZ", 11, 9, 25},
        {"absent", L"remote", 0, 6, -1},
        {"start past the end", L"l", 100, 1, -1},
        {"nothing to find matches at the start", L"", 5, 0, 5},
        {"null characters", nullptr, 0, 3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WStringFind(text, c.characters, c.start, c.count), c.expected);
    }
}

}  // namespace
}  // namespace Opc::Ua
