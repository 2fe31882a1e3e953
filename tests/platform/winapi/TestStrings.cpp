// A library with string resources for the string-resource tests.
#include "platform/winapi/StringResource.h"

extern "C" __attribute__((visibility("default"))) const STRING_RESOURCE PexolStringTable[] = {
    {1, "short"},
    {2,
     "Gr\xc3\xbc\xc3\x9f"
     "e"},  // "Grüße": 2-byte characters at bytes 2 and 4
    {3, ""},
    {0, nullptr},
};
