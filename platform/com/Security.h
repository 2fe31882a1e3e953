#pragma once
// The process's COM security settings.
//
// Who may call a local server stays the runtime's one rule (Remote.h: the
// server's own user and the application identifier's "AllowedUsers"):
// the settings here are checked and kept, they widen nothing. A security
// descriptor would be a second, different rule and is refused.

#include "platform/com/ComTypes.h"

inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;

inline constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;

inline constexpr DWORD EOAC_NONE = 0;

inline constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);

// Once per process: S_OK. Again: RPC_E_TOO_LATE. A security descriptor, an
// authentication-service list (cAuthSvc other than -1 or 0), reserved
// arguments that are not null, or levels outside their ranges:
// E_INVALIDARG.
HRESULT CoInitializeSecurity(void* pSecDesc, LONG cAuthSvc, void* asAuthSvc, void* pReserved1, DWORD dwAuthnLevel,
                             DWORD dwImpLevel, void* pAuthList, DWORD dwCapabilities, void* pReserved3);
