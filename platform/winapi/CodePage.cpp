/*
 * Converts text between UTF-8 and wide characters behind two Win32 calls. The code page only
 * decides whether a call is accepted; the conversion is UTF-8 for each accepted value. Both calls
 * check their arguments, build the whole result in a string and pass it to CopyOut, which reports
 * its length or copies it. Failures return 0 with the last error set.
 */
#include "platform/winapi/CodePage.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

namespace {

bool KnownCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Size counts Char elements, not bytes. Zero asks for the needed length, so out may be null then;
// a short buffer is left unwritten rather than filled partway.
template <class Char>
int CopyOut(const std::basic_string<Char>& converted, Char* out, int size) {
    const int needed = static_cast<int>(converted.size());
    if (size == 0)
        return needed;
    if (!out || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, converted.data(), converted.size() * sizeof(Char));
    return needed;
}

bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int size) {
    if (!KnownCodePage(codePage) || !text || length == 0 || length < -1 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted and counted too: "abc" gives 4, while an explicit length
    // of 3 gives 3 and no terminator.
    const size_t count = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    const std::string_view input(text, count);
    std::wstring converted;
    converted.reserve(count);
    for (size_t pos = 0; pos < input.size();) {
        const size_t start = pos;
        const char32_t c = winapi::DecodeUtf8(input, pos);
        // U+FFFD can also be real input, spelled EF BF BD, so it counts as bad unless exactly
        // those three bytes were consumed.
        const bool bad =
            c == winapi::kReplacementChar && !(pos - start == 3 && static_cast<unsigned char>(input[start]) == 0xEF &&
                                               static_cast<unsigned char>(input[start + 1]) == 0xBF &&
                                               static_cast<unsigned char>(input[start + 2]) == 0xBD);
        if (bad && (flags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        converted.push_back(static_cast<wchar_t>(c));
    }
    return CopyOut(converted, wide, size);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int size, LPCSTR defaultChar,
                        BOOL* usedDefaultChar) {
    // UTF-8 has no default character: both must be null, as Windows requires.
    if (!KnownCodePage(codePage) || !wide || length == 0 || length < -1 || size < 0 || defaultChar || usedDefaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t count = length == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(length);
    const std::wstring_view input(wide, count);
    // Each wchar_t is checked alone as a full code point, so even a matched surrogate pair such as
    // D83D DE00 is rejected.
    if (flags & WC_ERR_INVALID_CHARS) {
        for (wchar_t c : input) {
            if (IsSurrogate(c) || static_cast<uint32_t>(c) > 0x10FFFF) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        }
    }
    return CopyOut(winapi::WideToUtf8(input), text, size);
}
