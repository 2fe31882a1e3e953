// The application object of a library built on the window model, and the
// module state each entry point switches to. A library has one CWinApp and
// one AFX_MODULE_STATE; it starts the application when it is loaded
// (AfxWinModuleStart from its load-time initialisation) and ends it when it
// is unloaded (AfxWinModuleEnd), as the platform's own library start does.
#pragma once

#include "platform/ui/Object.h"
#include "platform/winapi/WinTypes.h"

class CWinApp;

// What belongs to one module: its application and its instance. Entry
// points switch to their module's state for the call (AFX_MANAGE_STATE), so
// AfxGetApp and AfxGetInstanceHandle answer for the module that was called.
struct AFX_MODULE_STATE {
    CWinApp* m_pCurrentWinApp = nullptr;
    HINSTANCE m_hCurrentInstanceHandle = nullptr;
    HINSTANCE m_hCurrentResourceHandle = nullptr;
};

// The state the calling thread has switched to; the process's own (no
// application) when none.
AFX_MODULE_STATE* AfxGetModuleState();
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// Switches the thread to a module state until the end of the scope.
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state);
    ~AFX_MAINTAIN_STATE2();
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevState;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

class CWinApp : public CObject {
public:
    // A null name takes the module's file name without extension, as the
    // platform does for an application without a title of its own.
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // Set by AfxWinModuleStart from the module's path: the name without
    // folder and extension, and the path with ".HLP" for its extension.
    // m_pszHelpFilePath is a malloc()ed copy the application may replace by
    // one of its own (freeing the previous one); it is freed with the
    // application.
    const char* m_pszAppName = nullptr;
    const char* m_pszExeName = nullptr;
    const char* m_pszHelpFilePath = nullptr;
    HINSTANCE m_hInstance = nullptr;

private:
    friend BOOL AfxWinModuleStart(AFX_MODULE_STATE* state, CWinApp* app, HINSTANCE instance);
    const char* m_pszGivenName;
    char* m_pszOwnNames[2] = {};
};

// Ties the application to its module state and instance, fills its names
// and runs InitInstance inside that state. Its result is the start's.
BOOL AfxWinModuleStart(AFX_MODULE_STATE* state, CWinApp* app, HINSTANCE instance);
// Runs ExitInstance inside the module's state; returns its result.
int AfxWinModuleEnd(AFX_MODULE_STATE* state);
