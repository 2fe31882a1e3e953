/*
 * Builds an exception's trace text from the calling thread's last Windows error, asking for the
 * German message first and for the default language second.
 */
#include "uasdk/server/Win32Error.h"

#include <string>

#include "platform/winapi/Format.h"
#include "platform/winapi/MessageText.h"
#include "platform/winapi/Sync.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {
constexpr DWORD kGerman = 1031;
constexpr DWORD kDefaultLanguage = 0;
constexpr size_t kBufferSize = 2048;

}  // namespace

void ThrowWin32Error(const char* format) {
    // Read first, since later API calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    // No insert arguments are passed, so inserts stay unexpanded; the width mask drops regular
    // line breaks in the message.
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    char text[kBufferSize] = "";
    if (FormatMessageA(flags, nullptr, code, kGerman, text, kBufferSize, nullptr) == 0 &&
        FormatMessageA(flags, nullptr, code, kDefaultLanguage, text, kBufferSize, nullptr) == 0)
        text[0] = '\0';
    std::string message = winapi::FormatA(format, text);
    // At most 2047 characters remain.
    if (message.size() >= kBufferSize)
        message.resize(kBufferSize - 1);
    // The exception traces its detail at once and keeps only the status text.
    throw CStatusCodeException(StatusCodes::BadResourceUnavailable, message.c_str());
}

}  // namespace Opc::Ua::Sdk::Server
