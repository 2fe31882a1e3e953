// The channel's process-wide objects: the language library, the unit table
// and the library's module state.

#include "channel/src/ChannelUnitTable.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/OPCUAApp.h"

namespace {
AFX_MODULE_STATE g_moduleState;
bool g_started = false;
sarvel::ChannelUnitEntry g_unitEntry;
CChannelUnit* g_unit = nullptr;
}  // namespace

// Made on first use, which is the library start: it outlives the start and
// the application's end.
LanguageLibrary& Languages() {
    static LanguageLibrary library;
    return library;
}

namespace sarvel {
bool LibraryStarted() { return g_started; }
void SetLibraryStarted(bool started) { g_started = started; }
AFX_MODULE_STATE* ModuleState() { return &g_moduleState; }
ChannelUnitEntry& UnitEntry() { return g_unitEntry; }
CChannelUnit*& UnitObject() { return g_unit; }
}  // namespace sarvel
