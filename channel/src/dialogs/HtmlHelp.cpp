#include "channel/src/dialogs/HtmlHelp.h"

#include "channel/src/OPCUAApp.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Wnd.h"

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

void ShowPageHelp(CWnd* page, int topic) {
    const char* helpFile = "";
    if (auto* app = dynamic_cast<COPCUAApp*>(AfxGetApp())) {
        app->SetHelpFilePath();
        if (app->m_pszHelpFilePath)
            helpFile = app->m_pszHelpFilePath;
    }
    InvokeHtmlHelp(page ? page->GetSafeHwnd() : nullptr, helpFile, 0, 0, 1, topic);
}
