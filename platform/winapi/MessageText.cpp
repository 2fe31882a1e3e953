/*
 * Looks up the English text for an error code and copies it out as narrow text. FormatMessageA
 * checks the flags first, then the code, then the language, and last the buffer size, so the first
 * of these that fails decides the error. The texts hold no inserts, so the argument list is
 * ignored.
 */
#include "platform/winapi/MessageText.h"

#include <cstring>
#include <string>

#include "platform/winapi/Security.h"
#include "platform/winapi/Sync.h"

namespace {

struct MessageRow {
    DWORD code;
    const char* text;
};

// The default language's texts; no other language is installed.
constexpr MessageRow kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "The function is not valid."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_PATH_NOT_FOUND, "The path was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data."},
    {ERROR_NO_TOKEN, "The access token does not exist."},
    {ERROR_LOGON_FAILURE, "The user name or the password is wrong."},
    {ERROR_BAD_IMPERSONATION_LEVEL, "The impersonation level is missing or not valid."},
    // The COM results the COM layer gives.
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004005, "Unspecified error"},
    {0x80010007,
     "The callee (server [not server application]) is not available and disappeared; all connections are invalid. "
     "The call may have executed."},
    {0x8000000A, "The data necessary to complete this operation is not yet available."},
    {0x80010105, "The server threw an exception."},
    {0x80010108, "The object invoked has disconnected from its clients."},
    {0x80040154, "Class not registered"},
    {0x800401FD, "Object is not connected to server"},
    {0x80070005, "General access denied error"},
    {0x80070006, "The handle is invalid."},
    {0x8007000E, "Not enough memory resources are available to complete this operation."},
    {0x80070057, "The parameter is incorrect."},
    {0x800706BA, "The RPC server is unavailable."},
};

constexpr DWORD kLanguageNeutral = 0;
constexpr DWORD kEnglishUnitedStates = 1033;

// The whole 32-bit code must match: ERROR_ACCESS_DENIED and the COM result 0x80070005 are separate
// rows with different texts. Null means the code is unknown, which differs from the text for
// ERROR_SUCCESS.
const char* TextOf(DWORD code) {
    for (const MessageRow& row : kMessages)
        if (row.code == code)
            return row.text;
    return nullptr;
}

// Returns the 0 that means failure, so that callers can set the error and leave in one statement.
DWORD Fail(LONG error) {
    SetLastError(static_cast<DWORD>(error));
    return 0;
}

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size, va_list*) {
    const DWORD source =
        flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM);
    // The system flag must be the only source: combined with the string or module flag the masked
    // value differs and the call fails. The buffer has to be the caller's, since nothing is
    // allocated here.
    if (source != FORMAT_MESSAGE_FROM_SYSTEM || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0 || buffer == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const char* text = TextOf(messageId);
    if (text == nullptr)
        return Fail(ERROR_MR_MID_NOT_FOUND);
    if (languageId != kLanguageNeutral && languageId != kEnglishUnitedStates)
        return Fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    std::string message = text;
    // Only all eight mask bits set drop the line end; any other width, such as 80, is not applied
    // and keeps it.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK)
        message += "\r\n";
    // "Access is denied." has 17 characters, 19 with CR LF, so size must be at least 20 and the
    // result is 19. A smaller buffer is left untouched.
    if (message.size() + 1 > size)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, message.c_str(), message.size() + 1);
    return static_cast<DWORD>(message.size());
}
