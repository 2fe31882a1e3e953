// Libraries by absolute path only, module file names, the recorded message
// boxes and the debugger output.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/winapi/Debug.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/StringResource.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Time.h"

namespace {

TEST(Module, OnlyAbsolutePathsLoad) {
    struct Case {
        const char* path;
        bool loads;
    };
    const Case cases[] = {
        {PEXOL_TEST_LIBRARY, true},
        {"libpexol_winapi_test_library.so", false},  // a bare name is never searched for
        {"./libpexol_winapi_test_library.so", false},
        {"/nonexistent/library.so", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HMODULE module = LoadLibraryA(c.path);
        EXPECT_EQ(module != nullptr, c.loads) << c.path;
        if (!module) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << c.path;
            EXPECT_FALSE(winapi::LoadLibraryErrorText().empty()) << c.path;
            continue;
        }
        EXPECT_EQ(winapi::LoadLibraryErrorText(), "");
        EXPECT_NE(GetProcAddress(module, "PexolTestLibraryValue"), nullptr);
        EXPECT_EQ(GetProcAddress(module, "NoSuchName"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        wchar_t wide[4096];
        ASSERT_GT(GetModuleFileNameW(module, wide, 4096), 0u);
        char narrow[4096];
        EXPECT_EQ(GetModuleFileNameA(module, narrow, 4096), std::string(PEXOL_TEST_LIBRARY).size());
        EXPECT_STREQ(narrow, PEXOL_TEST_LIBRARY);
        // A buffer too small: the path cut, its NUL, the size and the error.
        char small[8];
        EXPECT_EQ(GetModuleFileNameA(module, small, sizeof small), sizeof small);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::string(small), std::string(PEXOL_TEST_LIBRARY).substr(0, 7));
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(LoadLibraryW(L"relative.so"), nullptr);
    EXPECT_EQ(LoadLibraryA("/nonexistent/library.so"), nullptr);
    EXPECT_NE(winapi::LoadLibraryErrorText().find("/nonexistent/library.so"), std::string::npos);
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    EXPECT_EQ(self[0], '/');
}

// A library found by an address in it: each look-up holds a reference of
// its own, and a pinned one stays mapped after every FreeLibrary.
TEST(Module, ALibraryFoundByAnAddressCanBePinned) {
    // Asking takes a reference when the library is there: given back.
    const auto loadedNow = [] {
        void* handle = dlopen(PEXOL_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    };
    HMODULE found = nullptr;
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "x", &found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    for (const DWORD pin : {0u, GET_MODULE_HANDLE_EX_FLAG_PIN}) {
        HMODULE module = LoadLibraryA(PEXOL_TEST_LIBRARY);
        ASSERT_NE(module, nullptr);
        const auto address = reinterpret_cast<LPCSTR>(GetProcAddress(module, "PexolTestLibraryValue"));
        ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | pin, address, &found)) << pin;
        EXPECT_EQ(found, module) << pin;
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_TRUE(loadedNow()) << pin;  // the look-up's reference
        EXPECT_TRUE(FreeLibrary(found));
        EXPECT_EQ(loadedNow(), pin != 0) << pin;
    }
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(16), &found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(found, nullptr);
}

TEST(Debug, MessageBoxesAreRecordedAndNeverWait) {
    winapi::ClearRecordedMessages();
    EXPECT_EQ(MessageBoxA(nullptr, "No Default-Language available", "Sarvel", MB_ICONWARNING), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, L"w\u00e9de", L"cap", MB_ICONERROR), IDOK);
    EXPECT_TRUE(MessageBeep(MB_ICONWARNING));
    const auto messages = winapi::RecordedMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, L"No Default-Language available");
    EXPECT_EQ(messages[0].caption, L"Sarvel");
    EXPECT_EQ(messages[0].type, MB_ICONWARNING);
    EXPECT_EQ(messages[1].text, L"w\u00e9de");
    EXPECT_TRUE(messages[2].beep);
}

// The switch is read at the first line and kept: a line never looks at
// the environment while another thread might change it. Each setting in a
// process of its own, where the first line comes after the setting.
TEST(Debug, DebugOutputGoesToStandardErrorOnlyWhenAskedForAtTheFirstLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* setting;  // nullptr: unset
        bool shown;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        const auto print = [&] {
            if (c.setting) {
                setenv("PEXOL_DEBUG_OUTPUT", c.setting, 1);
            } else {
                unsetenv("PEXOL_DEBUG_OUTPUT");
            }
            OutputDebugStringA("narrow line\n");
            // Turned the other way after the first line: unseen.
            if (c.shown) {
                unsetenv("PEXOL_DEBUG_OUTPUT");
            } else {
                setenv("PEXOL_DEBUG_OUTPUT", "1", 1);
            }
            OutputDebugStringW(L"wide \u00e9 line\n");
            std::exit(0);
        };
        if (c.shown) {
            EXPECT_EXIT(print(), testing::ExitedWithCode(0), testing::HasSubstr("narrow line\nwide \xc3\xa9 line\n"));
        } else {
            EXPECT_EXIT(print(), testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("line")));
        }
    }
}

TEST(Time, LocalTimeFollowsTheZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    const struct {
        const char* zone;
        int hours;
    } zones[] = {{"UTC0", 0}, {"EST5", -5}, {"IST-5:30", 5}};
    for (const auto& z : zones) {
        setenv("TZ", z.zone, 1);
        tzset();
        SYSTEMTIME utc{}, local{};
        GetSystemTime(&utc);
        GetLocalTime(&local);
        FILETIME a{}, b{};
        ASSERT_TRUE(SystemTimeToFileTime(&utc, &a));
        ASSERT_TRUE(SystemTimeToFileTime(&local, &b));
        const double hours =
            (static_cast<double>(winapi::FileTimeToUInt64(b)) - static_cast<double>(winapi::FileTimeToUInt64(a))) /
            36e9;
        EXPECT_NEAR(hours, z.zone[0] == 'I' ? 5.5 : z.hours, 0.01) << z.zone;
    }
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
