// The library's start and end: the application object runs its start when
// the host loads the library and its end when the host unloads it. Only
// the channel library itself has these; the channel's tests drive the
// pieces directly. The start also gives the runtime its configuration
// dialogs, which live above it.

#include "channel/src/LanguageLibrary.h"
#include "channel/src/OPCUAApp.h"
#include "channel/src/dialogs/ConfigurationDialogs.h"
#include "platform/winapi/StringResource.h"

namespace {

COPCUAApp theApp;

struct LibraryStart {
    LibraryStart() {
        sarvel::SetChannelDialogsCreator(&sarvel::CConfigurationDialogs::Create);
        // The language library is made before the application starts.
        Languages();
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&theApp), &self);
        sarvel::SetLibraryStarted(AfxWinModuleStart(sarvel::ModuleState(), &theApp, self) != FALSE);
    }
    ~LibraryStart() {
        if (sarvel::LibraryStarted())
            AfxWinModuleEnd(sarvel::ModuleState());
        sarvel::SetLibraryStarted(false);
    }
} g_libraryStart;

}  // namespace
