#pragma once
// COM start-up per thread, ProgIDs and in-process activation.
//
// Classes are found in HKEY_CLASSES_ROOT, the merged view of the user's
// classes (HKCU\Software\Classes) over the machine's
// (HKLM\Software\Classes): a class registered for the user wins.
// In-process servers are shared libraries named by absolute path in
// CLSID\{clsid}\InprocServer32; they export DllGetClassObject and
// DllCanUnloadNow. Nothing is looked up along a search path.

#include "platform/com/Unknown.h"

enum COINIT : DWORD {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER
};

// First call on a thread: S_OK; again with the same model: S_FALSE; with
// the other model: RPC_E_CHANGED_MODE. Each success needs a CoUninitialize.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// HKCR\<ProgID>\CLSID (following CurVer for a version-independent ProgID).
// Unknown or bad ProgID: CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID, in a task-allocator block.
// None: REGDB_E_CLASSNOTREG.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// Without CoInitializeEx on the thread (and no multithreaded apartment in
// the process): CO_E_NOTINITIALIZED. Class not registered for the asked
// contexts: REGDB_E_CLASSNOTREG. Library missing, not absolute or without
// the exports: the loader's HRESULT (0x8007007E) or CO_E_ERRORINDLL.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads in-process servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// The current time, UTC.
HRESULT CoFileTimeNow(FILETIME* lpFileTime);

// What an in-process server exports.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

namespace com {
// Where activation looks for a class the registry does not serve in
// process (the local-server support plugs in here).
using ClassObjectResolver = HRESULT (*)(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void SetOutOfProcessResolver(ClassObjectResolver resolver) noexcept;
// Where CoCreateInstance creates an object of a class the registry does not
// serve in process: in one step inside the server process, so that a server
// never ends between handing out its class object and making the object.
using InstanceCreator = HRESULT (*)(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void SetOutOfProcessCreator(InstanceCreator creator) noexcept;
}  // namespace com
