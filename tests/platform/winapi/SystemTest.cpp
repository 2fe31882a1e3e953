/*
 * Holds the platform layer's Win32 calls to the results Windows gives: environment strings, ini
 * files, times, events, critical sections, computer names and type sizes, and also checks the
 * platform root and detached starts. Most tests walk a table of inputs and expected results, with
 * boundary cases after it. The ini tests share a fixture that writes one file into a temporary
 * root. Environment variables belong to the whole process and the last error to one thread, so the
 * order of calls matters: an error is read straight after the call that set it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TempRoot.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Windows.h"

namespace {

// Expands in two calls, as Win32 callers do: the first, without a buffer, returns the size
// including the NUL, and the second must return the same. The NUL is then cut off, so an empty
// source needs 1 and gives an empty string. The check is an EXPECT because gtest's ASSERT cannot
// be used in a function that returns a value.
std::wstring Expand(const wchar_t* source) {
    DWORD needed = ExpandEnvironmentStringsW(source, nullptr, 0);
    std::wstring out(needed, L'\0');
    EXPECT_EQ(ExpandEnvironmentStringsW(source, out.data(), needed), needed);
    out.resize(needed - 1);
    return out;
}

TEST(Environment, ExpandsKnownNamesAndKeepsUnknownOnes) {
    ::setenv("PEXOL_TEST_DIR", "/opt/pexol", 1);
    ::setenv("PEXOL_TEST_EMPTY", "", 1);
    ::unsetenv("PEXOL_TEST_NONE");
    struct Case {
        const wchar_t* in;
        const wchar_t* want;
    };
    // A variable set to nothing disappears, while an unknown name stays with its percent signs.
    // After an unknown name the closing percent may open the next one: in the fifth row the second
    // percent starts PEXOL_TEST_DIR, which leaves "%PEXOL_TEST_NONE" followed by "/opt/pexol". A
    // single percent or an empty pair is plain text.
    const std::vector<Case> cases = {
        {L"%PEXOL_TEST_DIR%\\ualds.ini", L"/opt/pexol\\ualds.ini"},
        {L"%pexol_test_dir%", L"/opt/pexol"},  // names match without regard to case
        {L"[%PEXOL_TEST_EMPTY%]", L"[]"},
        {L"%PEXOL_TEST_NONE%\\x", L"%PEXOL_TEST_NONE%\\x"},
        {L"%PEXOL_TEST_NONE%PEXOL_TEST_DIR%", L"%PEXOL_TEST_NONE/opt/pexol"},
        {L"100% sure", L"100% sure"},
        {L"%%", L"%%"},
        {L"a%PEXOL_TEST_DIR%%PEXOL_TEST_DIR%b", L"a/opt/pexol/opt/pexolb"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.in), c.want) << winapi::WideToUtf8(c.in);

    // Too small a buffer: the size needed, with its NUL.
    wchar_t small[4];
    // "/opt/pexol" has 10 characters, and the NUL makes 11.
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%PEXOL_TEST_DIR%", small, 4), 11u);
    char narrow[32];
    // The narrow form counts bytes: 10 for the directory, 1 for the slash, 2 for the accented
    // letter and 1 for the NUL.
    EXPECT_EQ(ExpandEnvironmentStrings("%PEXOL_TEST_DIR%/\xC3\xA9", narrow, sizeof narrow), 14u);
    EXPECT_STREQ(narrow, "/opt/pexol/\xC3\xA9");
}

// Gives each test its own copy of one ini file and the wide path to it.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        // The file opens with a byte order mark, which must not spoil what follows. It repeats a
        // key in other case with another value and reopens its first section as [pki], so the
        // tests can tell which key wins and whether the sections are joined. Changing a line here
        // shifts the key list and counts expected below.
        root_.Write("ualds.ini",
                    "\xEF\xBB\xBF; discovery server settings\n"
                    "[PKI]\n"
                    "  TrustListPath = C:\\ProgramData\\trusted  \n"
                    "CertificateStorePath=\"  quoted  \"\n"
                    "Single='x'\n"
                    "Mismatched=\"x'\n"
                    "Empty=\n"
                    "Number= 42abc\n"
                    "Negative=-5\n"
                    "Hex=0x1F\n"
                    "Text=abc\n"
                    "Inline=value ; not a comment\n"
                    "Unicode=\xC3\xA4\xF0\x9F\x98\x80\n"
                    "trustlistpath=second\n"
                    "[Other]\n"
                    "A=1\n"
                    "[pki]\n"
                    "Later=joins the first\n");
        file_ = winapi::Utf8ToWide(root_.File("ualds.ini"));
    }

    // Returns exactly the characters the call was allowed to write, NULs included. The buffer is
    // filled with '#', so a place the call left alone shows up in the comparison.
    std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* def, DWORD size, DWORD* count) {
        std::wstring buffer(size + 1, L'#');
        *count = GetPrivateProfileStringW(section, key, def, buffer.data(), size, file_.c_str());
        return buffer.substr(0, size);
    }

    TempRoot root_;
    std::wstring file_;
};

TEST_F(Profile, ReadsValuesAsWindowsDoes) {
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* def;
        const wchar_t* want;
    };
    // Quotes go only as a matching pair, so the mismatched value keeps both marks. A key with an
    // empty value gives an empty string, not the default; the default is for a missing key or
    // section, and a null default counts as empty.
    const std::vector<Case> cases = {
        {L"PKI", L"TrustListPath", L"", L"C:\\ProgramData\\trusted"},  // blanks trimmed, first key counts
        {L"pki", L"certificatestorepath", L"", L"  quoted  "},         // quotes removed, inside kept
        {L"PKI", L"Single", L"", L"x"},
        {L"PKI", L"Mismatched", L"", L"\"x'"},
        {L"PKI", L"Empty", L"default", L""},
        {L"PKI", L"Inline", L"", L"value ; not a comment"},
        {L"PKI", L"Unicode", L"", L"\u00e4\U0001F600"},
        {L"PKI", L"Later", L"", L"joins the first"},
        {L"PKI", L"Missing", L"fallback  ", L"fallback"},  // the default loses trailing blanks
        {L"PKI", L"Missing", nullptr, L""},
        {L"Nowhere", L"A", L"d", L"d"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[512];
        // The name without a suffix takes wide strings here and narrow ones further down.
        DWORD n = GetPrivateProfileString(c.section, c.key, c.def, buffer, 512, file_.c_str());
        EXPECT_EQ(std::wstring(buffer), c.want) << winapi::WideToUtf8(c.key);
        EXPECT_EQ(n, std::wstring(c.want).size()) << winapi::WideToUtf8(c.key);
    }
    wchar_t buffer[16];
    // A missing file behaves like a missing key: the default is copied and its 12 characters are
    // counted.
    EXPECT_EQ(GetPrivateProfileStringW(L"PKI", L"A", L"missing file", buffer, 16, L"/nonexistent/x.ini"), 12u);
    EXPECT_STREQ(buffer, L"missing file");
}

TEST_F(Profile, TruncatesAndListsWithTheWindowsCounts) {
    DWORD n;
    // A value cut to the buffer: size - 1 characters and a NUL.
    EXPECT_EQ(Get(L"PKI", L"Text", L"", 3, &n), std::wstring(L"ab\0", 3));
    EXPECT_EQ(n, 2u);
    // Four places are just enough for "abc" and its NUL, so nothing is cut.
    EXPECT_EQ(Get(L"PKI", L"Text", L"", 4, &n), std::wstring(L"abc\0", 4));
    EXPECT_EQ(n, 3u);
    // With no room nothing is written, not even a NUL.
    EXPECT_EQ(Get(L"PKI", L"Text", L"", 0, &n), std::wstring());
    EXPECT_EQ(n, 0u);
    // Lists: names with their NULs and one more; cut short, two NULs, size - 2.
    EXPECT_EQ(Get(nullptr, nullptr, L"", 20, &n).substr(0, 11), std::wstring(L"PKI\0Other\0\0", 11));
    // "PKI" and its NUL make 4, "Other" and its NUL make 6. The final NUL is not counted, and the
    // reopened [pki] is not listed a second time.
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(Get(nullptr, nullptr, L"", 6, &n), std::wstring(L"PKI\0\0\0", 6));
    // The list would need 11 places and has 6: the first 4 characters are kept, and two NULs end
    // it.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(Get(L"Other", nullptr, L"", 8, &n).substr(0, 3), std::wstring(L"A\0\0", 3));
    EXPECT_EQ(n, 2u);
    // Keys come in file order. The repeated trustlistpath is left out, and Later follows from the
    // reopened section.
    std::wstring keys = Get(L"PKI", nullptr, L"", 512, &n);
    EXPECT_EQ(keys.substr(0, n), std::wstring(L"TrustListPath\0CertificateStorePath\0Single\0Mismatched\0Empty\0"
                                              L"Number\0Negative\0Hex\0Text\0Inline\0Unicode\0Later\0",
                                              n));
    // The narrow form counts bytes and never splits a character.
    char narrow[5];
    // The value is a letter of 2 bytes and a symbol of 4. Five bytes leave room for 4 and a NUL,
    // so the symbol does not fit and is dropped whole. The count is still size - 1, which is more
    // than the 2 bytes stored.
    EXPECT_EQ(GetPrivateProfileString("PKI", "Unicode", "", narrow, 5, winapi::WideToUtf8(file_).c_str()), 4u);
    EXPECT_STREQ(narrow, "\xC3\xA4");
}

TEST_F(Profile, ReadsIntegersAsWindowsDoes) {
    struct Case {
        const wchar_t* key;
        UINT want;
    };
    // Digits are read up to the first character that does not fit, so "42abc" gives 42, and
    // hexadecimal works with its prefix. Text without digits is 0, yet an empty value gives the
    // default 7, unlike the string form, which returns it as empty. A negative number wraps into
    // the unsigned result.
    const std::vector<Case> cases = {
        {L"Number", 42}, {L"Negative", static_cast<UINT>(-5)}, {L"Hex", 31}, {L"Text", 0}, {L"Empty", 7},
        {L"Missing", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileInt(L"PKI", c.key, 7, file_.c_str()), c.want) << winapi::WideToUtf8(c.key);
    }
}

TEST(Profile16, ReadsUtf16FilesWithBom) {
    TempRoot root;
    // FF FE marks little-endian UTF-16. The lines end in CR and LF, and the count of 3 shows that
    // the CR is not taken into the value.
    root.Write("w.ini", "\xFF\xFE" + winapi::WideToUtf16LeBytes(L"[S]\r\nK=\u00e9t\u00e9\r\n"));
    wchar_t buffer[16];
    // A bare file name is looked up in the platform root.
    EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"", buffer, 16, L"w.ini"), 3u);
    EXPECT_STREQ(buffer, L"\u00e9t\u00e9");
}

TEST(Time, FileTimeAndUnixTimeConvert) {
    struct Case {
        int64_t unix_seconds;
        uint64_t file_time;
        SYSTEMTIME calendar;
    };
    // A FILETIME counts 100 ns steps from 1601, which lies 11644473600 seconds before 1970; times
    // 10000000 that is the first row's file time, and the second row is its zero. The calendar
    // fields run year, month, day of week, day, so {1970, 1, 4, 1} is Thursday, January 1. The
    // year 2000 row checks a leap day in a century year.
    const std::vector<Case> cases = {
        {0, 116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {-11644473600, 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {951782400, 125962560000000000ull, {2000, 2, 2, 29, 0, 0, 0, 0}},
        {1614834367, 132593079670000000ull, {2021, 3, 4, 4, 5, 6, 7, 0}},
        {4102444799, 157469183990000000ull, {2099, 12, 4, 31, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        FILETIME ft = winapi::UnixSecondsToFileTime(c.unix_seconds);
        EXPECT_EQ(winapi::FileTimeToUInt64(ft), c.file_time) << c.unix_seconds;
        EXPECT_EQ(winapi::FileTimeToUnixSeconds(ft), c.unix_seconds);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        // Comparing bytes works because the structure is eight 16-bit fields without padding. It
        // covers the day of the week too.
        EXPECT_EQ(std::memcmp(&st, &c.calendar, sizeof st), 0)
            << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " " << st.wHour << ":"
            << st.wMinute << ":" << st.wSecond;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.calendar, &back));
        EXPECT_EQ(winapi::FileTimeToUInt64(back), c.file_time);
    }
    // Milliseconds and ticks below a second.
    SYSTEMTIME st{2021, 3, 0, 4, 5, 6, 7, 8};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // 1614834367 seconds give 16148343670000000 ticks, and 8 ms add 80000. The day of the week was
    // given as 0 for a Thursday and did no harm.
    EXPECT_EQ(winapi::FileTimeToUnixTicks(ft), 16148343670080000);
    // One tick before 1970 belongs to second -1: the conversion rounds down, where plain integer
    // division would give 0.
    EXPECT_EQ(winapi::FileTimeToUnixSeconds(winapi::UnixTicksToFileTime(-1)), -1);
    // 2021 is no leap year, so February 29 does not exist.
    SYSTEMTIME bad{2021, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The last moment of the year 30827 converts back; the FILETIMEs after
    // it, up to the largest, have no SYSTEMTIME.
    SYSTEMTIME last{30827, 12, 0, 31, 23, 59, 59, 999};
    ASSERT_TRUE(SystemTimeToFileTime(&last, &ft));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 30827);
    // 10000 ticks are one millisecond, which takes 23:59:59.999 into the year 30828. The other
    // value is the largest signed 64-bit number.
    for (const uint64_t beyond : {winapi::FileTimeToUInt64(ft) + 10000, uint64_t{0x7FFFFFFFFFFFFFFF}}) {
        const FILETIME later = winapi::UInt64ToFileTime(beyond);
        EXPECT_FALSE(FileTimeToSystemTime(&later, &st)) << beyond;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two clocks are read one after the other, so a small difference is allowed.
    EXPECT_NEAR(static_cast<double>(winapi::FileTimeToUnixSeconds(now)), static_cast<double>(std::time(nullptr)), 2.0);
}

// The second argument chooses manual reset and the third the starting state, so one event starts
// unset and stays set once signalled, and the other starts set and is used up by a single wait.
TEST(Sync, EventsReleaseWaitersAsWindowsDoes) {
    HANDLE manual = CreateEvent(NULL, TRUE, FALSE, NULL);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // reset by the wait
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    // At this point the automatic event is unset and the manual one set. Waiting for either
    // returns index 1, and waiting for both times out.
    HANDLE both[] = {automatic, manual};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    ResetEvent(manual);

    // A waiter on another thread wakes when the event is set.
    std::thread setter([&] { SetEvent(automatic); });
    // It does not matter whether the other thread sets the event before or after this wait begins,
    // because an automatic event stays set until a wait takes it.
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
    setter.join();

    // Named events are one event per name.
    HANDLE first = CreateEvent(NULL, TRUE, FALSE, "WatchDogEvent");
    // A new name must set the last error to success, since that is how a caller tells a new event
    // from an existing one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The narrow and the wide spelling of a name reach the same event, but each call gives a
    // handle that needs its own close.
    HANDLE second = CreateEvent(NULL, TRUE, FALSE, L"WatchDogEvent");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

    for (HANDLE h : {manual, automatic, first, second})
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A closed handle fails the wait at once; it must not look like a timeout.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST(Sync, CriticalSectionsAreRecursiveAndExclusive) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));  // the owner enters again
    // Starts true, so the false below must come from the other thread's attempt.
    std::atomic<bool> other_got_in{true};
    // Tried from another thread because the owner would simply enter again.
    std::thread([&] { other_got_in = TryEnterCriticalSection(&section) != FALSE; }).join();
    EXPECT_FALSE(other_got_in);
    // Two entries need two leaves before another thread can get in.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::thread([&] {
        // The thread that got in must also leave, because ownership belongs to the thread and the
        // section is deleted below.
        other_got_in = TryEnterCriticalSection(&section) != FALSE;
        if (other_got_in)
            LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(other_got_in);
    DeleteCriticalSection(&section);
}

TEST(Sync, LastErrorBelongsToEachThread) {
    SetLastError(5);
    std::thread([] {
        // A new thread starts at 0 and does not inherit the 5 set above; its own 6 must not reach
        // the parent either.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(6);
    }).join();
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD main_id = GetCurrentThreadId(), other_id = 0;
    std::thread([&] { other_id = GetCurrentThreadId(); }).join();
    EXPECT_NE(main_id, other_id);
}

TEST(ComputerName, ComesFromTheHostName) {
    char host[HOST_NAME_MAX + 1] = {};
    // One byte is held back and stays zero, because gethostname may leave out the NUL when it cuts
    // a long name.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::wstring full = winapi::Utf8ToWide(host);
    // The short name is the host name up to its first dot, cut to the length limit and put in
    // upper case. Without a dot, find gives npos and the whole name is taken.
    std::wstring netbios = winapi::UpperCase(full.substr(0, full.find(L'.')).substr(0, MAX_COMPUTERNAME_LENGTH));

    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // Goes in as the buffer's size with room for the NUL, and comes back as the length without it.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerName(name, &size));
    EXPECT_EQ(std::wstring(name, size), netbios);

    DWORD tiny = 1;
    EXPECT_FALSE(GetComputerNameW(name, &tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    // After a failure the size does include the NUL, so it can be used to allocate the next
    // buffer.
    EXPECT_EQ(tiny, netbios.size() + 1);

    wchar_t dns[256];
    // Set again, since the earlier call overwrote it with a length.
    size = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, dns, &size));
    EXPECT_EQ(std::wstring(dns, size), full);
    size = 1;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, dns, &size));
    // The Ex form reports a short buffer with a different error from the plain form above.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST(PlatformRoot, ComesFromTheEnvironmentWithADefault) {
    {
        // The inner block ends this root before the variable is saved and changed below.
        TempRoot root;
        EXPECT_EQ(winapi::PlatformRoot(), root.path());
        EXPECT_EQ(winapi::RegistryDirectory(), root.path() + "/registry");
    }
    const char* old = std::getenv("PEXOL_ROOT");
    // Copied, because the setenv below may invalidate the pointer from getenv. After that the
    // pointer only tells whether the variable was set at all.
    std::string saved = old ? old : "";
    ::setenv("PEXOL_ROOT", "", 1);
    // A variable that is set but empty counts as missing and gives the default.
    EXPECT_FALSE(winapi::PlatformRoot().empty());
    EXPECT_NE(winapi::PlatformRoot().find("pexol-root"), std::string::npos);
    if (old) {
        ::setenv("PEXOL_ROOT", saved.c_str(), 1);
    } else {
        ::unsetenv("PEXOL_ROOT");
    }
}

TEST(WinTypes, HaveTheWindowsSizesAndCodes) {
    // A long has 8 bytes on 64-bit Linux, so LONG and ULONG cannot simply be long. Structures
    // shared with Windows code depend on these sizes.
    static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);
    static_assert(sizeof(GUID) == 16 && sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);
    static_assert(sizeof(LARGE_INTEGER) == 8);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    // Zero stays success and gets no failure bits. A value that is already a failing HRESULT also
    // passes through unchanged, as the next line checks.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<uint32_t>(E_FAIL)), E_FAIL);
    // The severity gives 0x80000000, the interface facility 4 gives 0x00040000, and the code fills
    // the low 16 bits.
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200), static_cast<HRESULT>(0x80040200u));
    EXPECT_TRUE(FAILED(E_POINTER));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 0x57u);
    const GUID a = {0x799AF5F6, 0x8F0F, 0x4CA1, {0xAF, 0xA2, 0x4F, 0xE6, 0xA8, 0xAF, 0x3F, 0x21}};
    GUID b = a;
    EXPECT_TRUE(a == b);
    // Changes one bit of the very last byte, so a comparison that stops short of the end is
    // caught.
    b.Data4[7] ^= 1;
    EXPECT_TRUE(a != b);
    EXPECT_NE(std::hash<GUID>{}(a), std::hash<GUID>{}(b));
    LARGE_INTEGER li;
    // The low half is 0x80000000, with its top bit set: it must read as unsigned, and the high
    // half as 1.
    li.QuadPart = 0x0000000180000000ll;
    EXPECT_EQ(li.LowPart, 0x80000000u);
    EXPECT_EQ(li.HighPart, 1);
}

}  // namespace

// A program that cannot start is reported as such every time, however fast
// its start fails: the number of its process and then the error come down
// one pipe from one writer. One that exists starts.
TEST(StartDetached, AMissingProgramIsNotFoundEveryTime) {
    // Repeated because a fast failure races with the report of the process number, and one lucky
    // run would prove little.
    for (int i = 0; i < 300; ++i) {
        // Starts at 0, so the -1 below must have been stored by the failed start.
        pid_t pid = 0;
        ASSERT_EQ(winapi::StartDetached({"/nonexistent/program"}, {}, pid, false), ENOENT) << "start " << i;
        EXPECT_EQ(pid, -1);
    }
    // Starts at -1, so a positive number shows that the call stored the new process.
    pid_t pid = -1;
    ASSERT_EQ(winapi::StartDetached({"/bin/true"}, {}, pid, false), 0);
    EXPECT_GT(pid, 0);
}
