// Language modules for the tests: built with TEST_LANGUAGE_ID to answer
// GetLngId with that id, without it to lack GetLngId.
#include "platform/winapi/StringResource.h"

#ifdef TEST_LANGUAGE_ID
extern "C" __attribute__((visibility("default"))) WORD GetLngId() { return TEST_LANGUAGE_ID; }
#endif

extern "C" __attribute__((visibility("default"))) const STRING_RESOURCE PexolStringTable[] = {
    {34003, "test module %s"},
    {0, nullptr},
};
