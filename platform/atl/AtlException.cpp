/*
 * Turns an HRESULT or the thread's last Win32 error into a thrown CAtlException.
 */
#include "platform/atl/AtlException.h"

#include "platform/winapi/Sync.h"

namespace ATL {

void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

void AtlThrowLastWin32() {
    const DWORD error = GetLastError();
    AtlThrow(error ? HRESULT_FROM_WIN32(error) : E_FAIL);
}

}  // namespace ATL
