// A registry hive file as another process (or a damaged disk) left it: the
// text is parsed; what parses is written back and must read again to the
// same text, or a value would change on its way through the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winapi/RegistryHive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    winapi::RegistryKey root;
    std::string error;
    if (!winapi::ParseHive(text, root, error))
        return 0;
    const std::string written = winapi::SerializeHive(root);
    winapi::RegistryKey again;
    if (!winapi::ParseHive(written, again, error) || winapi::SerializeHive(again) != written)
        __builtin_trap();
    return 0;
}
