// Logon and impersonation as a server program uses them: a network logon
// that checks a user's password and answers an access token, duplicates of
// such tokens, and a per-thread impersonated identity.
//
// There are no system accounts behind the logon here: it asks a checker
// that the program (or a test) installs, and refuses every logon while none
// is installed. Tokens are kernel handles, closed with CloseHandle.
#pragma once

#include <functional>
#include <string>

#include "platform/winapi/WinTypes.h"

inline constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
inline constexpr DWORD LOGON32_LOGON_NETWORK = 3;
inline constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
};

inline constexpr LONG ERROR_NO_TOKEN = 1008;
inline constexpr LONG ERROR_LOGON_FAILURE = 1326;
inline constexpr LONG ERROR_BAD_IMPERSONATION_LEVEL = 1346;

// A network logon of user in domain (domain may be empty, never null).
// TRUE with a new token handle when the checker accepts the password; FALSE
// with ERROR_LOGON_FAILURE otherwise (also while no checker is installed),
// ERROR_INVALID_PARAMETER for null arguments or an unknown logon type.
BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider, PHANDLE token);

// A new token handle for the same user. FALSE with ERROR_INVALID_HANDLE for
// a handle that is no token, ERROR_BAD_IMPERSONATION_LEVEL for a level
// outside the enumeration.
BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE duplicate);

// The calling thread acts as the token's user until RevertToSelf (or the
// next impersonation). FALSE with ERROR_INVALID_HANDLE for a handle that is
// no token.
BOOL ImpersonateLoggedOnUser(HANDLE token);

// The calling thread acts as the process again; TRUE also when it was not
// impersonating.
BOOL RevertToSelf();

inline constexpr DWORD THREAD_SET_THREAD_TOKEN = 0x0080;

// A handle to a living thread of this process, for SetThreadToken; null with
// ERROR_INVALID_PARAMETER when no such thread runs (any more). Closed with
// CloseHandle.
HANDLE OpenThread(DWORD access, BOOL inherit, DWORD threadId);

// Makes the thread (the calling one for a null pointer) act as the token's
// user, or as the process for a null token. FALSE with ERROR_INVALID_HANDLE
// for a handle that is no thread or no token; a thread that has ended
// since its handle was opened has nothing left to change (TRUE).
BOOL SetThreadToken(PHANDLE thread, HANDLE token);

namespace winapi {

// Decides a logon: true when the password is the user's. Called without any
// lock of this layer held; it must not keep the password.
using LogonChecker =
    std::function<bool(const std::wstring& domain, const std::wstring& user, const std::wstring& password)>;

// Installs the checker every later LogonUserW asks; an empty one refuses
// everyone again.
void SetLogonChecker(LogonChecker checker);

// The user the calling thread impersonates as "domain\user" (just "user"
// with an empty domain); empty when it acts as the process.
std::wstring ImpersonatedUser();

}  // namespace winapi
