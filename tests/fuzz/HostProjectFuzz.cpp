// The host's project file as an editor, an older version or a damaged disk
// left it: the text is read; what reads is written and read again, and must
// then write the same text, or a save would change the project.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/Project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string written;
    try {
        written = host::FormatProject(host::ParseProject(text, "fuzz.pexol"));
    } catch (const host::ProjectError&) {
        return 0;  // refused with a message naming the file
    }
    try {
        if (host::FormatProject(host::ParseProject(written, "fuzz.pexol")) != written)
            __builtin_trap();
    } catch (const host::ProjectError&) {
        __builtin_trap();  // what we wrote we must read
    }
    return 0;
}
