// The host's API library as far as channels use it: the help call. It
// records each call (window, help file, the four values) as one line in
// <platform root>/host/pexol50.log and prints it, so a person running
// pexol-host sees which topic a page asked for.

#include <cstdio>
#include <string>

#include "platform/host/HostLibraryLog.h"

extern "C" __attribute__((visibility("default"))) int QVHtmlHelpA(void* window, const char* helpFile, int command,
                                                                  int data, int reserved, int topic) {
    char windowText[32];
    std::snprintf(windowText, sizeof windowText, "%p", window);
    char values[64];
    std::snprintf(values, sizeof values, " %d %d %d %d", command, data, reserved, topic);
    const std::string line =
        std::string("QVHtmlHelpA window=") + windowText + " file=\"" + (helpFile ? helpFile : "(null)") + "\"" + values;
    host::AppendLogLine("pexol50", line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // Any value but 0 says that help is shown.
    return 1;
}
