/*
 * Binds an application object to its module state and makes that state current on the thread while
 * the application's code runs. AfxWinModuleStart fills in the state and the names, then calls
 * InitInstance under AFX_MANAGE_STATE; AfxWinModuleEnd makes the same switch around ExitInstance.
 * AfxGetApp and AfxGetInstanceHandle read whichever state the calling thread has switched to, so
 * they depend on that switch to answer for the right module.
 */
#include "platform/ui/WinApp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winapi/Module.h"

namespace {

AFX_MODULE_STATE g_processState;
thread_local AFX_MODULE_STATE* t_state = nullptr;

char* Copy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

AFX_MODULE_STATE* AfxGetModuleState() { return t_state ? t_state : &g_processState; }
CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }
HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

// Saving the previous pointer lets switches nest: an inner scope hands the outer one its state
// back.
AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : m_pPrevState(t_state) { t_state = state; }
AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() { t_state = m_pPrevState; }

// Keeps only the pointer, so the string must outlive the application object.
CWinApp::CWinApp(const char* lpszAppName) : m_pszGivenName(lpszAppName) {}

CWinApp::~CWinApp() {
    // The help path is always a heap copy, ours or the application's.
    std::free(const_cast<char*>(m_pszHelpFilePath));
    for (char* name : m_pszOwnNames)
        std::free(name);
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

BOOL AfxWinModuleStart(AFX_MODULE_STATE* state, CWinApp* app, HINSTANCE instance) {
    if (!state || !app)
        return FALSE;
    state->m_pCurrentWinApp = app;
    state->m_hCurrentInstanceHandle = instance;
    state->m_hCurrentResourceHandle = instance;
    app->m_hInstance = instance;

    char path[4096];
    const DWORD length = GetModuleFileNameA(instance, path, sizeof path);
    // A failed or cut-off path counts as empty, which gives an empty name and a help path of just
    // ".HLP".
    std::string whole = length > 0 && length < sizeof path ? std::string(path, length) : std::string();
    const size_t slash = whole.rfind('/');
    std::string name = whole.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    std::string help = whole;
    const size_t helpDot = help.rfind('.');
    // The slash test keeps a dot in a folder from passing for an extension: "/opt/a.b/view" gives
    // "/opt/a.b/view.HLP", not "/opt/a.HLP".
    if (helpDot != std::string::npos && (slash == std::string::npos || helpDot > slash))
        help.erase(helpDot);
    help += ".HLP";

    for (char*& own : app->m_pszOwnNames) {
        std::free(own);
        own = nullptr;
    }
    app->m_pszOwnNames[0] = Copy(name);
    app->m_pszOwnNames[1] = app->m_pszGivenName ? nullptr : Copy(name);
    app->m_pszExeName = app->m_pszOwnNames[0];
    app->m_pszAppName = app->m_pszGivenName ? app->m_pszGivenName : app->m_pszOwnNames[1];
    std::free(const_cast<char*>(app->m_pszHelpFilePath));
    app->m_pszHelpFilePath = Copy(help);

    AFX_MANAGE_STATE(state);
    return app->InitInstance();
}

int AfxWinModuleEnd(AFX_MODULE_STATE* state) {
    if (!state || !state->m_pCurrentWinApp)
        return 0;
    AFX_MANAGE_STATE(state);
    return state->m_pCurrentWinApp->ExitInstance();
}
