// The service control manager and the event log.
//
// The service database is a folder of the platform root:
// <root>/services/<name>.service, a text file of "key=value" lines (the
// configuration: binary, display, start, error, account, dependencies; the
// status: state, pid, controls, exit, specific, checkpoint, wait; "deleted"
// once marked for deletion). A state other than stopped whose process is
// gone reads as stopped. The database is changed under a lock file so
// installers, controllers and services may be separate processes.
//
// StartService runs the service's program without arguments, detached,
// with PEXOL_SERVICE naming the service; the program's
// StartServiceCtrlDispatcher connects to the manager: it answers controls on
// <root>/services/<name>.control (a socket only the service's own user may
// reach) and runs ServiceMain on a thread of its own. A service runs under
// the account it was installed with, by default the installing user; only
// that user may start it.
//
// The event log is <root>/services/events.log, one line per event:
// time, source, type, id and the texts, tab-separated.
#pragma once

#include "platform/winapi/WinTypes.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using PSID = void*;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_DELETE = 0x10000;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

inline constexpr LONG ERROR_INVALID_LEVEL = 124;
inline constexpr LONG ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr LONG ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr LONG ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr LONG ERROR_INVALID_SERVICE_ACCOUNT = 1057;
inline constexpr LONG ERROR_SERVICE_DISABLED = 1058;
inline constexpr LONG ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr LONG ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr LONG ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr LONG ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr LONG ERROR_PROCESS_ABORTED = 1067;
inline constexpr LONG ERROR_SERVICE_LOGON_FAILED = 1069;
inline constexpr LONG ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr LONG ERROR_SERVICE_EXISTS = 1073;
inline constexpr LONG ERROR_BAD_EXE_FORMAT = 193;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};

// The texts point into the caller's buffer, after the record.
struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;  // names, each ended by a NUL, the list by another
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};

// ---- The manager's side ----------------------------------------------------------

// Only the local computer (machine null or empty) and the active database.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
// ERROR_SERVICE_DOES_NOT_EXIST for a service without a database entry (or
// a name holding a path separator).
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
// Own-process services only; start type auto, demand or disabled. A null
// account is the installing user; a named one must exist (".\" before it is
// allowed). The password is not kept: services run as their account's user.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR loadOrderGroup, LPDWORD tagId,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);
// SERVICE_NO_CHANGE and null leave a setting as it is.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPath,
                          LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR account,
                          LPCWSTR password, LPCWSTR displayName);
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, LPDWORD needed);
// A stopped service goes at once; a running one is marked and goes when it
// stops (until then it cannot be installed again).
BOOL DeleteService(SC_HANDLE service);
// Returns once the program has connected (its dispatcher runs), or with
// ERROR_PROCESS_ABORTED when it ended before, ERROR_SERVICE_REQUEST_TIMEOUT
// when it did not connect within 30 s. Arguments are not passed on.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
// Hands the control to the service's handler and returns the status after
// it. ERROR_SERVICE_NOT_ACTIVE when it does not run,
// ERROR_INVALID_SERVICE_CONTROL for a control it does not accept,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it starts or stops.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed);
BOOL CloseServiceHandle(SC_HANDLE handle);

// ---- The service's side ----------------------------------------------------------

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Connects the process the manager started to it and serves controls until
// the service has stopped (its ServiceMain has returned).
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the manager did not start
// this process as a service.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// Only from the service's own process, for its own name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// ---- The event log ----------------------------------------------------------------

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Only the local computer.
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
// Writes one line: the texts joined by blanks (line breaks and tabs become
// blanks); raw data is not kept.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE eventLog);
