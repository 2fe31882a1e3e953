/*
 * Exercises the registry calls against hives kept as text files below a temporary root. Values go
 * in through the API and are checked by reading them back through it, by looking at the file, or
 * after other processes have written them. The machine and user roots have separate files,
 * HKLM.reg and HKCU.reg, and several tests check that trouble with the first leaves the second
 * working. Small helpers turn wide text into the raw bytes the calls take and wrap setting,
 * querying and enumerating.
 */
#include "platform/winapi/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempRoot.h"
#include "Umask.h"
#include "platform/winapi/Text.h"

namespace {

// The W functions carry strings as wchar_t text with its NUL, as a caller
// passes (LPBYTE)text with (wcslen(text) + 1) * sizeof(wchar_t).
std::string WcharBytes(const std::wstring& text) {
    // Counts with size() and not up to the first NUL, so embedded NULs are kept: the nine
    // characters of the List case give 9 * sizeof(wchar_t) bytes.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}
// Adds one counted NUL, so even the empty string yields sizeof(wchar_t) bytes and differs from a
// value with no bytes at all.
std::string WcharZ(const std::wstring& text) { return WcharBytes(text + L'\0'); }
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// Reads a value's type and bytes in two steps, as callers do: size, then data.
LONG Query(HKEY key, const wchar_t* name, DWORD& type, std::string& data) {
    DWORD size = 0;
    // With a null data pointer the call reports only the type and the byte count. A missing value
    // ends here and leaves data untouched.
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    data.assign(size, '\0');
    // size goes in as the room available and comes out as the bytes delivered, to which data is
    // then cut. For a value of no bytes, data() is still a non-null pointer, so this remains a
    // request for data with room for 0 bytes.
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    return rc;
}

// Passes exactly the bytes given and adds no NUL, so the odd cases, such as a string without its
// terminator, reach the registry as they are.
LONG Set(HKEY key, const wchar_t* name, DWORD type, const std::string& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    // The end is known only from ERROR_NO_MORE_ITEMS. Any other error fails the expectation and
    // also leaves the loop, which has no bound of its own.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Room in characters on the way in, length without the NUL on the way out. It must be set
        // again for each key, or a short name would shrink the room for the next one.
        DWORD size = 256;
        LONG rc = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        if (rc != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

// Gives marker text in place of an error code, so that one comparison covers every outcome:
// <missing> when the key can't be opened for whatever reason, a refused hive included, and <no
// value> when the key opens but its default value can't be read.
std::wstring DefaultText(HKEY root, const wchar_t* path) {
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"<missing>";
    DWORD type;
    std::string data;
    LONG rc = Query(key, nullptr, type, data);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return L"<no value>";
    // Takes off the terminator: L"d" is stored as two wchar_t, and 2 - 1 leaves one. The value
    // must hold at least its NUL, as everything stored with WcharZ does.
    return std::wstring(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t) - 1);
}

// data is the raw byte string handed to the registry, so type and length can disagree where a case
// wants it.
struct ValueCase {
    const wchar_t* name;
    DWORD type;
    std::string data;
};

// Keeps the set-uid, set-gid and sticky bits beside the permissions, so a stray one shows up in a
// comparison too. A path that stat can't reach gives 0, which matches none of the modes expected
// below.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
}

// Every kind of value, including bytes the text form must escape.
std::vector<ValueCase> ValueCases() {
    // The hive file is searched for this number as cafe0042, so the two must change together.
    uint32_t dword = 0xCAFE0042;
    uint64_t qword = 0x0123456789ABCDEFull;
    // The order matters, since enumeration is compared with it index by index. Several entries are
    // irregular: a string without a NUL, a REG_DWORD of two bytes, a type number with no name
    // here, and a value name with a quote, a backslash, a newline and brackets. All must come back
    // byte for byte, neither padded nor repaired. Blob starts with a NUL, so it needs its length
    // of 8 spelled out or it would be empty.
    return {
        {L"", REG_SZ, WcharZ(L"default text")},
        {L"Text", REG_SZ, WcharZ(L"caf\u00e9 \"quoted\" back\\slash\nline\ttab \U0001F600")},
        {L"Empty", REG_SZ, WcharZ(L"")},
        {L"Path", REG_EXPAND_SZ, WcharZ(L"%SystemRoot%\\system32")},
        {L"Count", REG_DWORD, Bytes(&dword, 4)},
        {L"Big", REG_QWORD, Bytes(&qword, 8)},
        {L"Blob", REG_BINARY, std::string("\0\xFF\n\r\"\\[]", 8)},
        {L"NoBytes", REG_BINARY, std::string()},
        {L"List", REG_MULTI_SZ, WcharBytes(std::wstring(L"one\0two\0\0", 9))},
        {L"EmptyList", REG_MULTI_SZ, WcharBytes(std::wstring(1, L'\0'))},
        {L"NoNul", REG_SZ, WcharBytes(L"abc")},  // as some callers store it
        {L"ShortDword", REG_DWORD, std::string("\x01\x02", 2)},
        {L"Custom", 0x1234, std::string("\x7F\x80", 2)},
        {L"we\"ird\\ name\n[x]", REG_SZ, WcharZ(L"v")},
    };
}

class Registry : public ::testing::Test {
protected:
    // gtest makes a new fixture object for each test, so this root is set up before the test body
    // and destroyed after it.
    TempRoot root_;
};

TEST_F(Registry, ValuesOfEveryTypeSurviveTheHiveFile) {
    HKEY key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tessaro\\Test", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    for (const auto& c : ValueCases())
        ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
    RegCloseKey(key);

    // A second root holding only a copy of the file: what is read back came
    // through the text form.
    std::string text = root_.Read("registry/HKLM.reg");
    // Pins the text form itself, which a round trip alone would not: a number is written as eight
    // lower-case hex digits, and a key by its path without the name of the root.
    EXPECT_NE(text.find("\"Count\"=dword:cafe0042"), std::string::npos) << text;
    EXPECT_NE(text.find("[Software\\Tessaro\\Test]"), std::string::npos) << text;
    TempRoot copy;
    copy.Write("registry/HKLM.reg", text);

    // Opened in a different letter case than it was created in, so matching without regard to case
    // is also checked for keys parsed from the file.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\tessaro\\TEST", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const auto& c : ValueCases()) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(Query(key, c.name, type, data), ERROR_SUCCESS) << winapi::WideToUtf8(c.name);
        EXPECT_EQ(type, c.type) << winapi::WideToUtf8(c.name);
        EXPECT_EQ(data, c.data) << winapi::WideToUtf8(c.name);
    }
    // Values come back in the order they were first set.
    std::vector<ValueCase> cases = ValueCases();
    // Runs one index past the last value to see the end reported. The test for i == cases.size()
    // has to come before cases[i] is touched.
    for (DWORD i = 0; i <= cases.size(); ++i) {
        wchar_t name[64];
        DWORD name_size = 64;
        DWORD type = 0;
        LONG rc = RegEnumValueW(key, i, name, &name_size, nullptr, &type, nullptr, nullptr);
        if (i == cases.size()) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        } else {
            ASSERT_EQ(rc, ERROR_SUCCESS);
            // The default value is enumerated like the others, at index 0 with an empty name and
            // length 0, because it was set first.
            EXPECT_EQ(std::wstring(name, name_size), cases[i].name);
            EXPECT_EQ(type, cases[i].type);
        }
    }
    RegCloseKey(key);
}

TEST_F(Registry, KeysAndValuesFollowTheWindowsRules) {
    HKEY base, key;
    DWORD disposition;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\App", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base,
                              &disposition),
              ERROR_SUCCESS);
    // gamma\deep creates gamma along with its child. ALPHA has to stay last, because disposition
    // is looked at only after the loop and must tell of a key that was already there.
    for (const wchar_t* name : {L"beta", L"Alpha", L"gamma\\deep", L"ALPHA"}) {
        ASSERT_EQ(RegCreateKeyExW(base, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);  // names match without regard to case
    // Subkeys are listed by name, unlike values, which keep the order they were set in: Alpha
    // comes before beta although it was made later. The spelling of the first creation stays, and
    // ALPHA adds no entry.
    EXPECT_EQ(SubkeyNames(base), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));

    struct Case {
        const char* what;
        LONG got;
        LONG want;
    };
    HKEY read_only;
    ASSERT_EQ(RegOpenKeyExW(base, L"alpha", 0, KEY_READ, &read_only), ERROR_SUCCESS);
    // Too short for Alpha, the key at index 0, which needs five characters and a NUL.
    wchar_t small[3];
    DWORD small_size = 3;
    DWORD size = 1;
    BYTE one_byte[1];
    DWORD value = 7;
    ASSERT_EQ(RegSetValueExW(base, L"n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
    // The calls run while this list is built, and a braced list is evaluated from left to right,
    // so each row acts on what the rows above it left behind. Index 3 is past the end only while
    // Alpha, beta and gamma all exist; gamma can go only after its child; read_only is closed just
    // before the rows that use it again. Moving a row can change the results of others. The loop
    // afterwards merely compares.
    const std::vector<Case> cases = {
        {"open a missing key", RegOpenKeyExW(base, L"missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND},
        {"a path beginning with \\", RegOpenKeyExW(base, L"\\Alpha", 0, KEY_READ, &key), ERROR_BAD_PATHNAME},
        {"query a missing value", RegQueryValueExW(base, L"none", nullptr, nullptr, nullptr, nullptr),
         ERROR_FILE_NOT_FOUND},
        {"data buffer too small", RegQueryValueExW(base, L"n", nullptr, nullptr, one_byte, &size), ERROR_MORE_DATA},
        {"data without a size", RegQueryValueExW(base, L"n", nullptr, nullptr, one_byte, nullptr),
         ERROR_INVALID_PARAMETER},
        {"write through a read-only key",
         RegSetValueExW(read_only, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED},
        {"name buffer too small", RegEnumKeyExW(base, 0, small, &small_size, nullptr, nullptr, nullptr, nullptr),
         ERROR_MORE_DATA},
        {"enumerate past the end", RegEnumKeyExW(base, 3, small, &small_size, nullptr, nullptr, nullptr, nullptr),
         ERROR_NO_MORE_ITEMS},
        {"delete a key with subkeys", RegDeleteKeyW(base, L"gamma"), ERROR_ACCESS_DENIED},
        {"delete its subkey", RegDeleteKeyW(base, L"GAMMA\\deep"), ERROR_SUCCESS},
        {"then the key", RegDeleteKeyW(base, L"gamma"), ERROR_SUCCESS},
        {"which is gone", RegOpenKeyExW(base, L"gamma", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND},
        {"delete a value", RegDeleteValueW(base, L"N"), ERROR_SUCCESS},
        {"which is gone", RegQueryValueExW(base, L"n", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND},
        {"delete it again", RegDeleteValueW(base, L"n"), ERROR_FILE_NOT_FOUND},
        {"delete a root", RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED},
        {"close a handle", RegCloseKey(read_only), ERROR_SUCCESS},
        {"use it after closing", RegQueryValueExW(read_only, L"n", nullptr, nullptr, nullptr, nullptr),
         ERROR_INVALID_HANDLE},
        {"close it twice", RegCloseKey(read_only), ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(size, 4u);  // the size needed, after ERROR_MORE_DATA
    // values starts at 9 so that the 0 expected below can only have been written by the call.
    DWORD subkeys = 0, values = 9, longest = 0;
    EXPECT_EQ(RegQueryInfoKeyW(base, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // Alpha and beta are left, gamma having been deleted in the table. The longest name is Alpha
    // with 5 characters, its NUL not counted.
    EXPECT_EQ(subkeys, 2u);
    EXPECT_EQ(longest, 5u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(base);
}

TEST_F(Registry, NarrowFormsConvertStringsAndNamesFromUtf8) {
    HKEY key;
    // The literal is split because a hex escape swallows every hex digit after it: \x9F followed
    // directly by e would be read as one escape.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                             "Software\\Gr\xC3\xBC\xC3\x9F"
                             "e",
                             0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
              ERROR_SUCCESS);
    const char text[] = "\xC3\xA4pfel \xF0\x9F\x98\x80";
    // sizeof counts the literal's NUL, so the text is stored with its terminator.
    ASSERT_EQ(RegSetValueEx(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    // The wide form sees wchar_t text with its NUL, sized as callers compute.
    DWORD type;
    std::string data;
    ASSERT_EQ(Query(key, L"name", type, data), ERROR_SUCCESS);
    // The two forms differ in length: the narrow text is 12 bytes with its NUL, while the wide one
    // is counted in wchar_t. The narrow query further down must give the same 12 bytes back.
    EXPECT_EQ(data, WcharZ(L"\u00e4pfel \U0001F600"));
    char back[64];
    DWORD size = sizeof back;
    ASSERT_EQ(RegQueryValueEx(key, "NAME", NULL, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(back, size), std::string(text, sizeof text));
    // NULL names the default value; with no name to tell, the wide form is
    // taken, as in a UNICODE build on Windows.
    std::string d = WcharZ(L"d");
    ASSERT_EQ(
        RegSetValueEx(key, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(d.data()), static_cast<DWORD>(d.size())),
        ERROR_SUCCESS);
    // The path differs in the case of a letter outside ASCII as well, so the matching can't stop
    // at A to Z.
    EXPECT_EQ(DefaultText(HKEY_LOCAL_MACHINE, L"software\\GR\u00dc\u00dfE"), L"d");
    HKEY same;
    // A null subkey opens the key itself once more, and the handle from it is closed separately.
    ASSERT_EQ(RegOpenKeyEx(key, NULL, 0, KEY_READ, &same), ERROR_SUCCESS);
    char name[32];
    DWORD name_size = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name, &name_size, NULL, NULL, NULL, NULL), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, name_size), "Software");
    RegCloseKey(same);
    RegCloseKey(key);
}

TEST_F(Registry, ClassesRootShowsTheUsersClassesOverTheMachines) {
    // An ASSERT inside the lambda returns from the lambda only. A failure is recorded, but the
    // test goes on to its next line.
    auto set_default = [](HKEY root, const wchar_t* path, const wchar_t* text) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(Set(key, nullptr, REG_SZ, WcharZ(text)), ERROR_SUCCESS);
        RegCloseKey(key);
    };
    // One class is in both hives and one in each hive alone, which covers the ways the merged view
    // can find a key.
    set_default(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Tessaro.Provider\\CLSID", L"{machine}");
    set_default(HKEY_CURRENT_USER, L"Software\\Classes\\Tessaro.Provider\\CLSID", L"{user}");
    set_default(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Machine.Only", L"machine");
    set_default(HKEY_CURRENT_USER, L"Software\\Classes\\User.Only", L"user");

    EXPECT_EQ(DefaultText(HKEY_CLASSES_ROOT, L"Tessaro.Provider\\CLSID"), L"{user}");
    EXPECT_EQ(DefaultText(HKEY_CLASSES_ROOT, L"machine.only"), L"machine");
    EXPECT_EQ(DefaultText(HKEY_CLASSES_ROOT, L"User.Only"), L"user");
    // Tessaro.Provider exists in both hives but is listed once, and the names of the two hives are
    // merged into one order.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT),
              (std::vector<std::wstring>{L"Machine.Only", L"Tessaro.Provider", L"User.Only"}));

    // Values written through the merged view go to the user's key where the
    // user has it; new keys go to the machine's classes.
    set_default(HKEY_CLASSES_ROOT, L"User.Only", L"changed");
    set_default(HKEY_CLASSES_ROOT, L"Machine.Only", L"changed too");
    set_default(HKEY_CLASSES_ROOT, L"Brand.New", L"new");
    // Read through the two real roots, because the merged view would show the new text wherever it
    // had been written.
    EXPECT_EQ(DefaultText(HKEY_CURRENT_USER, L"Software\\Classes\\User.Only"), L"changed");
    EXPECT_EQ(DefaultText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Machine.Only"), L"changed too");
    EXPECT_EQ(DefaultText(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Brand.New"), L"new");
    EXPECT_EQ(DefaultText(HKEY_CURRENT_USER, L"Software\\Classes\\Brand.New"), L"<missing>");

    // Removing the user's registration uncovers the machine's.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes\\Tessaro.Provider\\CLSID"), ERROR_SUCCESS);
    // Only the CLSID key was deleted and the user's Tessaro.Provider is still there, so the choice
    // between the hives must be made for the full path and not once for the class.
    EXPECT_EQ(DefaultText(HKEY_CLASSES_ROOT, L"Tessaro.Provider\\CLSID"), L"{machine}");
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNoValue) {
    constexpr int kPerWriter = 500;
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        // Both children leave through _exit, so gtest's teardown and the destructor of root_ run
        // in the parent alone.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Expectations that fail in a child would not reach the parent's results, so failures
            // are counted and returned as the exit status. A status keeps only eight bits, and 256
            // failures would read as 0; the count is therefore capped at 99, with 100 left for a
            // key that could not be created.
            int failures = 0;
            HKEY key;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS) {
                ::_exit(100);
            }
            for (DWORD i = 0; i < kPerWriter; ++i) {
                std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
                // Names and numbers are distinct across the writers: w0_7 holds 7 and w1_7 holds
                // 100007, so a value stored under the wrong name is noticed.
                DWORD value = static_cast<DWORD>(w) * 100000 + i;
                if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) !=
                    ERROR_SUCCESS) {
                    ++failures;
                }
            }
            ::_exit(failures > 99 ? 99 : failures);
        }
        writers.push_back(pid);
    }
    // Both writers must have ended before the values are counted, or the count would catch them
    // midway.
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // A writer that saved its own picture of the hive over the other's would leave fewer than 1000
    // values.
    EXPECT_EQ(count, 2u * kPerWriter);
    for (int w = 0; w < 2; ++w) {
        for (DWORD i = 0; i < kPerWriter; ++i) {
            std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
            // size is overwritten by the query, so it is set to the four bytes of value anew for
            // each name.
            DWORD value = 0, size = 4;
            ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(w) * 100000 + i);
        }
    }
    RegCloseKey(key);
}

TEST_F(Registry, CorruptHiveFailsNamingTheFileAndIsLeftAlone) {
    // Covers the header, unclosed or empty parts of a key path, a value before any key, and
    // malformed strings, numbers, types and lists. \xC3\x28 is invalid UTF-8, as 28 is no
    // continuation byte, and v and V are the same name given twice. The ELF bytes contain NULs and
    // so carry a length; they are split after \x7F to keep E out of the escape.
    const std::vector<std::string> corrupt = {
        std::string("\x7F"
                    "ELF\x02\x01\x01\0\0\0",
                    10),
        "Pexol registry hive 1\n[Software\n",
        "Pexol registry hive 1\n\"v\"=sz:\"x\"\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=sz:\"unterminated\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=sz:\"bad \\q escape\"\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=dword:12\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=hex:0g\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=hex(zz):00\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=multi:\"a\",\n",
        "Pexol registry hive 1\n[Soft\\\\ware]\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=sz:\"\xC3\x28\"\n",
        "Pexol registry hive 1\n[Software]\n\"v\"=dword:00000001\n\"V\"=dword:00000002\n",
        "Windows Registry Editor Version 5.00\n",
    };
    const std::string file = root_.File("registry/HKLM.reg");
    for (const std::string& bytes : corrupt) {
        root_.Write("registry/HKLM.reg", bytes);
        ::testing::internal::CaptureStderr();
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key), ERROR_BADDB);
        // Fetched right after the failing call, because calls that succeed leave this text empty,
        // as the end of the loop checks.
        std::string error = winapi::RegistryLastErrorText();
        EXPECT_NE(error.find(file), std::string::npos) << error;
        // Creating a key must fail as well and not start a fresh hive over the damaged one; the
        // bytes are compared below.
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_BADDB);
        EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, L"v", nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
        std::string printed = ::testing::internal::GetCapturedStderr();
        // Said once on stderr, not once per call.
        EXPECT_EQ(printed.find(file), printed.rfind(file)) << printed;
        // Needed beside the check above: with no mention at all, find and rfind both give npos and
        // would agree. It also means that each new damaged content is reported anew.
        EXPECT_NE(printed.find(file), std::string::npos) << printed;
        EXPECT_EQ(root_.Read("registry/HKLM.reg"), bytes);
        // The other hive is unaffected.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(winapi::RegistryLastErrorText(), "");
    }
    // Mended by hand, the hive works again.
    root_.Write("registry/HKLM.reg", "Pexol registry hive 1\n[Software]\n");
    HKEY key;
    // The same process refused this path a moment ago, so a refusal must not be remembered once
    // the file has changed.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(RegistryFiles, FolderAndHivesGetTheirModesWhateverTheUmask) {
    // A file created with 0666 would end up as 0666, 0664 and 0644 under these masks, so only the
    // last would give the machine hive its expected mode by luck.
    for (mode_t mask : {mode_t{000}, mode_t{002}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        TempRoot root;
        // A root not made yet: its folders come from the registry itself.
        ::setenv("PEXOL_ROOT", root.File("new/root").c_str(), 1);
        HKEY key;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\M", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\U", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
        // Two levels of the root are missing, and each folder made on the way has to get the same
        // mode, not just the last.
        EXPECT_EQ(ModeOf(root.File("new")), 0755u);
        EXPECT_EQ(ModeOf(root.File("new/root")), 0755u);
        EXPECT_EQ(ModeOf(root.File("new/root/registry")), 0755u);
        // The machine's hive is readable by everyone, the user's by its owner alone.
        EXPECT_EQ(ModeOf(root.File("new/root/registry/HKLM.reg")), 0644u);
        EXPECT_EQ(ModeOf(root.File("new/root/registry/HKCU.reg")), 0600u);
        // What was written under this umask is read back.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\M", 0, KEY_READ, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

// A hive someone else could have written decides nothing: not the classes
// COM starts, not the host's installation folder.
TEST(RegistryFiles, HiveWritableByOthersOrOfAnotherOwnerIsRefused) {
    const uid_t stranger = ::geteuid() == 0 ? 4242 : ::geteuid();
    struct Case {
        const char* what;
        unsigned mode;
        uid_t owner;
        const char* said;
    };
    // 0664 lets the group write and 0646 lets others write; either bit is enough for a refusal.
    const Case cases[] = {
        {"group-writable", 0664, ::geteuid(), "mode 0664"},
        {"world-writable", 0646, ::geteuid(), "mode 0646"},
        {"another owner", 0644, stranger, "uid 4242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != ::geteuid() && ::geteuid() != 0) {
            // Only root can give a file away.
            continue;
        }
        TempRoot root;
        const std::string hive = "registry/HKLM.reg";
        // Well-formed text, so a refusal can't be put down to the contents.
        const std::string text =
            "Pexol registry hive 1\n[Software\\Classes\\Tessaro.Provider\\CLSID]\n@=sz:\"{evil}\"\n";
        root.Write(hive, text);
        // The umask does not apply to chmod, so the file gets exactly this mode wherever the test
        // runs.
        ASSERT_EQ(::chmod(root.File(hive).c_str(), c.mode), 0);
        ASSERT_EQ(::chown(root.File(hive).c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ::testing::internal::CaptureStderr();
        HKEY key = nullptr;
        // The code differs from the ERROR_BADDB of a damaged hive, so callers can tell the two
        // apart.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
        const std::string error = winapi::RegistryLastErrorText();
        EXPECT_NE(error.find(root.File(hive)), std::string::npos) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find("uid " + std::to_string(c.owner)), std::string::npos) << error;
        // Through the merged view a refused hive looks like no registration at all; nothing of its
        // text may show.
        EXPECT_EQ(DefaultText(HKEY_CLASSES_ROOT, L"Tessaro.Provider\\CLSID"), L"<missing>");
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_ACCESS_DENIED);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(root.File(hive)), std::string::npos) << printed;
        EXPECT_EQ(root.Read(hive), text);
        // The user's own hive still serves.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // Set right by its owner, the hive is read again.
        ASSERT_EQ(::chown(root.File(hive).c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(root.File(hive).c_str(), 0644), 0);
        // The text hidden before is now served unchanged in the same process, with only owner and
        // mode set in between.
        EXPECT_EQ(DefaultText(HKEY_CLASSES_ROOT, L"Tessaro.Provider\\CLSID"), L"{evil}");
    }
}

}  // namespace
