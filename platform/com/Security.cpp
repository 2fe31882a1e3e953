/*
 * Checks the security arguments and records only that a call has succeeded; the accepted levels
 * are not stored.
 */
#include "platform/com/Security.h"

#include <mutex>

namespace {
std::mutex g_mutex;
bool g_initialized = false;
}  // namespace

HRESULT CoInitializeSecurity(void* pSecDesc, LONG cAuthSvc, void* asAuthSvc, void* pReserved1, DWORD dwAuthnLevel,
                             DWORD dwImpLevel, void* pAuthList, DWORD /*dwCapabilities*/, void* pReserved3) {
    if (pSecDesc || (cAuthSvc != -1 && cAuthSvc != 0) || asAuthSvc || pReserved1 || pAuthList || pReserved3 ||
        dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE)
        return E_INVALIDARG;
    // Taken after the argument checks, so a rejected call does not use up the single success. Of
    // two racing callers, one wins.
    std::lock_guard lock(g_mutex);
    if (g_initialized)
        return RPC_E_TOO_LATE;
    g_initialized = true;
    return S_OK;
}
