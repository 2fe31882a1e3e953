// A client process of the channel interface tests: runs the interface
// library's DllInstall as a registration tool would, in a process of its
// own (the per-user switch stays set for the rest of a process).
//   install <library> <0|1> <command line|->   prints the HRESULT as 8 hex digits

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/com/ComTypes.h"
#include "platform/winapi/Text.h"

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "install") != 0)
        return 2;
    void* library = dlopen(argv[2], RTLD_NOW);
    if (!library)
        return 3;
    auto install = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(dlsym(library, "DllInstall"));
    if (!install)
        return 4;
    const std::wstring line = winapi::Utf8ToWide(argv[4]);
    const HRESULT hr = install(std::strcmp(argv[3], "1") == 0, std::strcmp(argv[4], "-") == 0 ? nullptr : line.c_str());
    std::printf("%08X\n", static_cast<unsigned>(hr));
    return 0;
}
