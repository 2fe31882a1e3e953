// Finding files by pattern, string resources of a library and code-page
// conversions.

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/FindFile.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/StringResource.h"
#include "platform/winapi/Sync.h"
#include "tests/support/TempRoot.h"

namespace {

// Returns the matching names in the order the search gives them, or an empty list if the search
// cannot start. It also checks that the search ended because the names ran out.
std::vector<std::string> Find(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // The first call has already filled in a match, so the name is taken before asking for the
    // next.
    do
        names.emplace_back(data.cFileName);
    while (FindNextFileA(find, &data));
    // Read before FindClose, which could replace the error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST(FindFile, NamesMatchWithoutRegardToCaseWithinTheirFolder) {
    TempRoot root;
    for (const char* name : {"SarvelENU.LNG", "sarveldeu.lng", "SarvelOLD.LNG.bak", "Other.LNG", "Sarvel.LNG"})
        root.Write(std::string("bin/") + name, "x");
    root.Write("BIN/SarvelFRA.LNG", "x");  // another folder: the folder is matched as given
    const std::string bin = root.File("bin/");
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    };
    // Names are expected in byte order, capitals before small letters, so "sarveldeu.lng" comes
    // last. A star may stand for nothing, which lets "Sarvel.LNG" match, while each question mark
    // needs a character. The whole name has to match, which leaves out the ".bak" file. A bare
    // star lists no "." or ".." entries.
    const Case cases[] = {
        {bin + "Sarvel*.LNG", {"Sarvel.LNG", "SarvelENU.LNG", "sarveldeu.lng"}},
        {bin + "SARVELenu.lng", {"SarvelENU.LNG"}},
        {bin + "Sarvel???.LNG", {"SarvelENU.LNG", "sarveldeu.lng"}},
        {bin + "*", {"Other.LNG", "Sarvel.LNG", "SarvelENU.LNG", "SarvelOLD.LNG.bak", "sarveldeu.lng"}},
        {bin + "SarvelXYZ.LNG", {}},
        {root.File("missing/") + "*.LNG", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(c.pattern), c.names) << c.pattern;

    WIN32_FIND_DATAA data{};
    // No match in an existing folder and a missing folder both fail, but with different errors.
    EXPECT_EQ(FindFirstFileA((bin + "none*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA(root.File("missing/x").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(StringResource, TextsComeFromTheLibrarysTableCutWholeCharacters) {
    HMODULE module = LoadLibraryA(PEXOL_TEST_STRINGS);
    ASSERT_NE(module, nullptr);
    // Sizes count bytes for the narrow text and characters for the wide one.
    struct Case {
        UINT id;
        int size;
        int result;
        std::string text;
        int wideResult;
        std::wstring wide;
    };
    // The size includes the NUL. Text 2 takes 7 bytes but 5 wide characters. With size 4 three
    // bytes remain: "Gr" uses two and the next letter needs two more, so the narrow result stops
    // at 2, while the wide one holds three characters. Ids 3 and 99 both give 0 and an empty text.
    const Case cases[] = {
        {1, 128, 5, "short", 5, L"short"},
        {1, 3, 2, "sh", 2, L"sh"},
        {2, 128, 7,
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         5, L"Gr\u00fc\u00dfe"},
        {2, 4, 2, "Gr", 3, L"Gr\u00fc"},  // "\u00fc" would not fit whole in three bytes
        {2, 5, 4, "Gr\xc3\xbc", 4, L"Gr\u00fc\u00df"},
        {3, 128, 0, "", 0, L""},
        {99, 128, 0, "", 0, L""},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // The filler makes a missing NUL show up as extra characters in the comparison.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LoadStringA(module, c.id, buffer, c.size), c.result) << c.id << "/" << c.size;
        EXPECT_EQ(std::string(buffer), c.text) << c.id << "/" << c.size;
        wchar_t wide[128];
        std::wmemset(wide, L'#', std::size(wide));
        EXPECT_EQ(LoadStringW(module, c.id, wide, c.size), c.wideResult) << c.id << "/" << c.size;
        EXPECT_EQ(std::wstring(wide), c.wide) << c.id << "/" << c.size;
    }
    wchar_t wide[8];
    EXPECT_EQ(LoadStringW(module, 99, wide, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // A buffer of size 0 has no room even for the NUL and is refused.
    EXPECT_EQ(LoadStringW(module, 1, wide, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char buffer[8];
    EXPECT_EQ(LoadStringA(module, 99, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    // A library without strings.
    HMODULE plain = LoadLibraryA(PEXOL_TEST_LIBRARY);
    ASSERT_NE(plain, nullptr);
    // A library with no table at all reports a different error from a table that lacks the id.
    EXPECT_EQ(LoadStringA(plain, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

    // A library learns its own handle from an address inside it.
    HMODULE found = nullptr;
    // The exported table serves as an address known to lie in the library. The reference count is
    // left unchanged, so `found` needs no FreeLibrary of its own.
    const void* table = reinterpret_cast<const void*>(GetProcAddress(module, kStringTableExport));
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(table), &found));
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(found, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), PEXOL_TEST_STRINGS);
    EXPECT_FALSE(GetModuleHandleExA(0, "x", &found));
    FreeLibrary(plain);
    FreeLibrary(module);
}

TEST(CodePage, Utf8ConvertsBothWaysAndIllFormedInputFailsWhenAsked) {
    struct Case {
        std::string utf8;
        DWORD flags;
        int wideLength;  // with the NUL; 0 when refused
        std::wstring wide;
    };
    // wchar_t holds a whole code point here, so U+1F600 counts as one character and gives 2 with
    // the NUL. An ill-formed byte becomes U+FFFD without the flag and fails the whole call with
    // it.
    const Case cases[] = {
        {"abc", 0, 4, L"abc"},
        {"", 0, 1, L""},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         MB_ERR_INVALID_CHARS, 6, L"Gr\u00fc\u00dfe"},
        {"\xf0\x9f\x98\x80", MB_ERR_INVALID_CHARS, 2, L"\U0001F600"},
        {"a\xff"
         "b",
         0, 4, L"a\ufffdb"},
        {"a\xff"
         "b",
         MB_ERR_INVALID_CHARS, 0, L""},
        {"\xc3", MB_ERR_INVALID_CHARS, 0, L""},
        {"\xef\xbf\xbd", MB_ERR_INVALID_CHARS, 2, L"\ufffd"},  // a real U+FFFD is fine
    };
    // The default and thread code pages have to behave as UTF-8 too.
    for (UINT codePage : {CP_UTF8, CP_ACP, CP_THREAD_ACP}) {
        for (const Case& c : cases) {
            // Clears any older error, so that the one read below comes from this call.
            SetLastError(0);
            // Length -1 means text up to and including its NUL; the empty output asks only for the
            // size needed.
            const int length = MultiByteToWideChar(codePage, c.flags, c.utf8.c_str(), -1, nullptr, 0);
            EXPECT_EQ(length, c.wideLength) << c.utf8;
            if (length == 0) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
                continue;
            }
            std::wstring wide(static_cast<size_t>(length), L'#');
            EXPECT_EQ(MultiByteToWideChar(codePage, c.flags, c.utf8.c_str(), -1, wide.data(), length), length);
            // The converted NUL is part of the result, so the expected text gets one as well.
            EXPECT_EQ(wide, c.wide + L'\0') << c.utf8;
            // Replacement loses the original byte, so "a\xff" followed by "b" could not come back;
            // the return trip is made for strict cases.
            if (c.flags == 0)
                continue;
            const int back =
                WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
            std::string utf8(static_cast<size_t>(back), '#');
            EXPECT_EQ(WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, wide.c_str(), -1, utf8.data(), back, nullptr,
                                          nullptr),
                      back);
            EXPECT_EQ(utf8, c.utf8 + '\0');
        }
    }
    // Too small an output, a lone surrogate, a code page that is not UTF-8.
    wchar_t small[2];
    // "abc" needs four characters with its NUL, and there is room for two.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without the flag the surrogate becomes U+FFFD: 1 byte for "a", 3 for the replacement and 1
    // for the NUL make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, nullptr, 0, nullptr, nullptr), 5);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Explicit lengths: no NUL is added.
    wchar_t two[2];
    // Two characters fill the buffer exactly, so the result has to be read by length and not as
    // terminated text.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 2, two, 2), 2);
    EXPECT_EQ(std::wstring(two, 2), L"ab");
}

}  // namespace
