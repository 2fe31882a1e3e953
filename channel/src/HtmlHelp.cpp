#include "channel/src/HtmlHelp.h"

#include "platform/ui/Desktop.h"

int InvokeHtmlHelp(HWND window, const char* helpFile, int command, int data, int reserved, int topic) {
    // The bare name reaches only the host installation folder: a library of
    // that name planted in the working directory is never taken.
    HMODULE library = GetModuleHandleA("pexol50.dll");
    if (!library)
        library = ui::LoadLibraryA("pexol50.dll");
    if (!library)
        return 0;
    using HelpCall = int (*)(HWND, const char*, int, int, int, int);
    auto help = reinterpret_cast<HelpCall>(GetProcAddress(library, "QVHtmlHelpA"));
    return help ? help(window, helpFile, command, data, reserved, topic) : 0;
}
