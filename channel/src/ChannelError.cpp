/*
 * Fills the host's error record from a message number: the current language supplies the format
 * text, and the formatted message is cut to fit the record.
 */
#include "channel/src/ChannelError.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "channel/src/LanguageLibrary.h"
#include "platform/winapi/Format.h"

namespace sarvel {

void SetChannelError(ChannelErrorRecord* record, const char* source, DWORD line, UINT id, ...) {
    if (!record || Languages().CurrentLanguage() == 0)
        return;
    // Source and line are set before the text is looked up, so a missing message still shows where
    // the error arose.
    record->pszSource = source;
    record->dwLine = line;
    const std::string text = Languages().LoadResString(id);
    if (text.empty())
        return;
    va_list args;
    va_start(args, id);
    std::string message = winapi::FormatVA(text.c_str(), args);
    va_end(args);
    if (message.size() > 1023)
        message.resize(1023);
    size_t length = std::min(message.size(), kChannelErrorTextSize - 1);
    // Cut before a character, never inside one.
    while (length < message.size() && length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(record->szText, message.data(), length);
    record->szText[length] = 0;
}

}  // namespace sarvel
