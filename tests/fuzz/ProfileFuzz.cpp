// A profile (INI) file as an editor, another program or a damaged disk left
// it: every section, every key and every value is read back through the
// calls programs use, with a generous and a small buffer. Whatever the bytes,
// each answer stays inside its buffer, ends in its NUL and counts as the
// calls promise.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/winapi/Profile.h"
#include "platform/winapi/Text.h"

namespace {

// More than any listing or value of a file the fuzzer makes (at most 4096
// bytes) needs.
constexpr DWORD kGenerous = 8192;

std::string g_file;
std::wstring g_wideFile;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The first NUL-separated names of a listing (ends at the empty name): each
// call reads the whole file again, so a few are enough.
std::vector<std::wstring> Names(const std::vector<wchar_t>& buffer, DWORD length) {
    std::vector<std::wstring> names;
    for (size_t at = 0; at < length && buffer[at] != L'\0' && names.size() < 6;) {
        const std::wstring name(&buffer[at]);
        names.push_back(name);
        at += name.size() + 1;
    }
    return names;
}

// A listing (section or key NULL) into a buffer of `size` characters.
DWORD List(LPCWSTR section, std::vector<wchar_t>& buffer, DWORD size) {
    buffer.assign(size + 1, L'\x7F');
    const DWORD length = GetPrivateProfileStringW(section, nullptr, L"", buffer.data(), size, g_wideFile.c_str());
    // Every name ends in its NUL and one more ends the listing, within the
    // buffer (the count leaves that last one out); cut short, the listing
    // ends in two NULs at the buffer's end. Nothing beyond is written.
    if (size >= 2) {
        const bool cut = length == size - 2 && buffer[size - 1] == L'\0';
        Check(length < size && buffer[length] == L'\0' && (cut || length == 0 || buffer[length - 1] == L'\0'));
    }
    Check(buffer[size] == L'\x7F');
    return length;
}

void Value(LPCWSTR section, LPCWSTR key, DWORD size) {
    std::vector<wchar_t> buffer(size + 1, L'\x7F');
    const DWORD length = GetPrivateProfileStringW(section, key, L"none", buffer.data(), size, g_wideFile.c_str());
    Check(size == 0 || (length < size && buffer[length] == L'\0'));
    Check(buffer[size] == L'\x7F');
    GetPrivateProfileIntW(section, key, -1, g_wideFile.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/pexol-fuzz-profile-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 0;
    static std::string folder = pattern;
    std::atexit([] {
        std::remove(g_file.c_str());
        rmdir(folder.c_str());
    });
    g_file = folder + "/fuzz.ini";
    g_wideFile = winapi::Utf8ToWide(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || g_file.empty())
        return 0;
    // The first byte picks the small buffer's size.
    const DWORD small = data[0] % 24;
    FILE* file = std::fopen(g_file.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    std::vector<wchar_t> sections;
    const DWORD length = List(nullptr, sections, kGenerous);
    std::vector<wchar_t> truncated;
    List(nullptr, truncated, small);
    for (const std::wstring& section : Names(sections, length)) {
        std::vector<wchar_t> keys;
        const DWORD keysLength = List(section.c_str(), keys, kGenerous);
        List(section.c_str(), truncated, small);
        for (const std::wstring& key : Names(keys, keysLength)) {
            Value(section.c_str(), key.c_str(), kGenerous);
            Value(section.c_str(), key.c_str(), small);
        }
        // The narrow form over the same file.
        char narrow[64];
        const std::string section8 = winapi::WideToUtf8(section);
        const DWORD n = GetPrivateProfileStringA(section8.c_str(), nullptr, "", narrow, sizeof narrow, g_file.c_str());
        Check(n < sizeof narrow && narrow[n] == '\0');
    }
    return 0;
}
