/*
 * Checks the printf-style formatters FormatW and FormatA against Windows rules for text widths,
 * integer sizes, flags and ill-formed text. Two tests build tables of actual and expected results,
 * then compare them row by row, so a failure reports the row's index. Another places unterminated
 * text against an unreadable page to prove that a precision bounds what is read, and the last
 * covers long output.
 */
#include "platform/winapi/Format.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

namespace {

using winapi::FormatA;
using winapi::FormatW;

struct WideCase {
    std::wstring got;
    std::wstring want;
};
struct NarrowCase {
    std::string got;
    std::string want;
};

TEST(Format, WideFormatFollowsWindowsConventions) {
    // Typed as the 32-bit Windows types, since %ld and %lx take 32 bits here even where the
    // compiler's long is wider.
    const LONG minus_one = -1;
    const DWORD all_ones = 0xFFFFFFFFu;
    // The h sizes cut the value: 70000 - 65536 gives 4464, -1 gives 65535 and 257 gives 1. A
    // negative star width aligns left, so -3 with "x" gives "x" and two spaces. Zero padding
    // applies to text too. An unknown conversion such as %y is kept as written, and a lone % at
    // the end is dropped.
    const std::vector<WideCase> cases = {
        // Text widths: %s is wide in a wide format, %S the other width.
        {FormatW(L"%s|%hs|%S|%ls|%ws", L"wide", "narrow", "other", L"long", L"w"), L"wide|narrow|other|long|w"},
        {FormatW(L"%c%hc%C%lc%wc", L'\u00e4', 'b', 'c', L'\u20ac', L'x'), L"\u00e4bc\u20acx"},
        {FormatW(L"%hs", "\xF0\x9F\x98\x80"), L"\U0001F600"},
        {FormatW(L"%hs|%hc", "a\xFF\xC3", 0xE9), L"a\uFFFD\uFFFD|\uFFFD"},
        {FormatW(L"%s|%hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)), L"(null)|(null)"},
        // Sizes: long is 32-bit, I64 is 64-bit, I is pointer-sized.
        {FormatW(L"%ld|%lu|%lx", minus_one, all_ones, all_ones), L"-1|4294967295|ffffffff"},
        {FormatW(L"%I64d|%I64u", INT64_MIN, UINT64_MAX), L"-9223372036854775808|18446744073709551615"},
        {FormatW(L"%I64x|%I64X|%llx", 0xDEADBEEFCAFEull, 0xDEADBEEFCAFEull, 0x1ull << 40),
         L"deadbeefcafe|DEADBEEFCAFE|10000000000"},
        {FormatW(L"%I32d|%I32u|%Id|%Iu|%zu", -5, 5u, static_cast<intptr_t>(-7), SIZE_MAX, size_t{3}),
         L"-5|5|-7|18446744073709551615|3"},
        {FormatW(L"%hd|%hu|%hhu", 70000, -1, 257), L"4464|65535|1"},
        // Widths, precisions and flags.
        {FormatW(L"[%5d|%-5d|%05d|%+d|% d|%#x|%#o|%X]", 42, 42, 42, 42, 42, 255, 8, 255),
         L"[   42|42   |00042|+42| 42|0xff|010|FF]"},
        {FormatW(L"[%*d|%-*d|%.*s|%*s]", 4, 7, 3, 7, 2, L"abc", -3, L"x"), L"[   7|7  |ab|x  ]"},
        {FormatW(L"[%0.450s|%.3s|%-6s|%6.2s|%05s]", L"abc", L"abcdef", L"ab", L"abc", L"ab"),
         L"[abc|abc|ab    |    ab|000ab]"},
        {FormatW(L"[%.1hs|%3hs]", "\xC3\xA9!", "\xC3\xA9"), L"[\u00e9|  \u00e9]"},
        {FormatW(L"[%5.1f|%e|%g|%.3G]", 3.14159, 12345.678, 0.0001, 1e10), L"[  3.1|1.234568e+04|0.0001|1E+10]"},
        {FormatW(L"%p|%p", reinterpret_cast<void*>(0x1234), nullptr), L"0000000000001234|0000000000000000"},
        {FormatW(L"100%%|%y|%"), L"100%|%y|%"},
        // A trace line as the system writes it.
        {FormatW(L"%02d:%02d:%02d.%03d % 5X %s - %s", 1, 2, 3, 4, 0xABC, L"Korvex    ", L"started"),
         L"01:02:03.004   ABC Korvex     - started"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(Format, NarrowFormatFollowsWindowsConventions) {
    // %s is narrow here and %S wide, the reverse of the wide format. Width and precision count
    // characters, not bytes: "%4s" puts three spaces before a two-byte letter, and "%.1s" keeps
    // both of its bytes. A lone surrogate is written as U+FFFD.
    const std::vector<NarrowCase> cases = {
        {FormatA("%s|%hs|%S|%ls|%ws", "narrow", "n", L"wide", L"long", L"w"), "narrow|n|wide|long|w"},
        {FormatA("%c%C%lc%hc", 'a', L'\u00e9', L'\u20ac', 'z'),
         "a\xC3\xA9\xE2\x82\xAC"
         "z"},
        {FormatA("%S", L"\U0001F600"), "\xF0\x9F\x98\x80"},
        // The caller's bytes pass unchanged, even ill-formed ones.
        {FormatA("%s",
                 "a\xFF"
                 "b"),
         "a\xFF"
         "b"},
        {FormatA("%ls", L"\xD800"), "\xEF\xBF\xBD"},
        {FormatA("[%.1s|%4s|%-3S]", "\xC3\xA9!", "\xC3\xA9", L"\u00e9"), "[\xC3\xA9|   \xC3\xA9|\xC3\xA9  ]"},
        {FormatA("%ld %I64d %I64u", static_cast<LONG>(-2), int64_t{-3}, uint64_t{4}), "-2 -3 4"},
        {FormatA("%s", static_cast<const char*>(nullptr)), "(null)"},
        {FormatA("%08.3f|%-8.2e|", -1.5, 100.0), "-001.500|1.00e+02|"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// Text placed just before a page nothing may read: a read past it faults.
class GuardedText {
public:
    // Maps two pages and closes the second, then copies the text so that its last byte is the last
    // readable one: with pages of 4096 bytes, 3 bytes start at 4093. The size must not exceed a
    // page. If mapping fails the text stays null, which the test asserts against.
    explicit GuardedText(const void* bytes, size_t size) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = map == MAP_FAILED ? nullptr : static_cast<char*>(map);
        if (!base_)
            return;
        mprotect(base_ + page_, page_, PROT_NONE);
        text_ = base_ + page_ - size;
        std::memcpy(text_, bytes, size);
    }
    ~GuardedText() {
        if (base_)
            munmap(base_, 2 * page_);
    }
    // A copy would unmap the same pages a second time.
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    const char* narrow() const { return text_; }
    // Aligned as long as the size is a multiple of wchar_t's, since the text ends on a page
    // boundary.
    const wchar_t* wide() const { return reinterpret_cast<const wchar_t*>(text_); }

private:
    size_t page_;
    char* base_ = nullptr;
    char* text_ = nullptr;
};

TEST(Format, PrecisionStopsAtTheEndOfUnterminatedText) {
    const GuardedText ascii("abc", 3);
    // Three bytes but two characters, so a precision of 2 has to read the third byte and must not
    // touch a fourth.
    const GuardedText accented("x\xC3\xA9", 3);
    const wchar_t wideChars[2] = {L'x', L'y'};
    const GuardedText wide(wideChars, sizeof wideChars);
    ASSERT_NE(ascii.narrow(), nullptr);
    ASSERT_NE(accented.narrow(), nullptr);
    ASSERT_NE(wide.wide(), nullptr);
    // Each precision equals the number of characters present; looking for a NUL after the last one
    // would fault.
    EXPECT_EQ(FormatA("%.3s|%.2s|%.2ls", ascii.narrow(), accented.narrow(), wide.wide()), "abc|x\xC3\xA9|xy");
    EXPECT_EQ(FormatW(L"%.3hs|%.2hs|%.2s", ascii.narrow(), accented.narrow(), wide.wide()), L"abc|x\u00e9|xy");
}

TEST(Format, LongOutputIsComplete) {
    // Long results come from a long argument and from width alone: 3999 spaces and one digit.
    std::string big(5000, 'q');
    EXPECT_EQ(FormatA("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(FormatW(L"%4000d", 1).size(), 4000u);
}

}  // namespace
