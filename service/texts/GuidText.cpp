#include "service/texts/GuidText.h"

#include "platform/com/Guid.h"

bool GuidToText(const GUID& guid, std::wstring& text) {
    wchar_t braced[39];
    if (StringFromGUID2(guid, braced, 39) != 39)
        return false;
    text.assign(braced + 1, 36);
    return true;
}

bool TextToGuid(const std::wstring& text, GUID& guid) {
    // The system's parser reads a terminated text: a text with a zero
    // character inside is no GUID text.
    if (text.size() != 36)
        return false;
    return com::ParseGuid((L"{" + text + L"}").c_str(), guid);
}
