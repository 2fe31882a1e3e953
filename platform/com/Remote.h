#pragma once
// Local servers and calls between processes.
//
// A local server is a program that registers class objects with
// CoRegisterClassObject(CLSCTX_LOCAL_SERVER). A client's CoCreateInstance /
// CoGetClassObject with CLSCTX_LOCAL_SERVER connects to the process that
// has the class registered; when none runs, it starts the program named by
// HKCR\CLSID\{clsid}\LocalServer32 (an absolute path, quoted or not, with
// optional arguments) adding "-Embedding", and waits until the class is
// registered (CO_E_SERVER_EXEC_FAILURE when the program cannot start or
// ends first; REGDB_E_CLASSNOTREG without LocalServer32).
//
// Processes talk over Unix-domain stream sockets in
// <platform root>/run/com: a server listens on "<pid>.sock" and each class
// it offers is a link "{CLSID}" to that socket. Calls go both ways over one
// connection (the server calls a client's sinks back over it). A call the
// other process makes while it serves a call of this one (a callback, also
// several levels deep) runs on the thread waiting for that call, as it would
// within one process; other incoming calls run on the runtime's own
// threads, so calls from many threads go on side by side. Interfaces are
// marshalled by the proxies
// and stubs of their interface library (ProxyStub.h); IUnknown,
// IClassFactory and the connection-point interfaces are built in.
//
// Access: a server's socket admits its own user and the users listed for
// the application identifier of its classes (HKCR\CLSID\{clsid} value
// "AppID") as the REG_MULTI_SZ (or REG_SZ) value "AllowedUsers" of
// HKCR\AppID\{appid}, user names or numeric uids; the list is read when the
// classes are registered. The socket is mode 0600 while only the server's
// user is admitted, 0666 when others are, and every connecting peer's
// credentials (SO_PEERCRED) are checked against the list; a refused client
// gets E_ACCESSDENIED from CoGetClassObject/CoCreateInstance.
//
// Reference counts: each reference a process hands to another is counted
// for that connection; the proxy gives its references back when released,
// and all of a connection's references go when the other process ends or
// the connection breaks (so the objects of a killed client are released).
//
// Errors of calls through a proxy, reported at once (a call waits for its
// answer without a limit unless SetCallTimeout gave its server one):
//  - the server process died during the call: RPC_E_SERVER_DIED;
//  - a call to a server process that has died or whose connection is
//    gone: HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) (0x800706BA);
//  - a call to a client's object (a sink) when the client died during the
//    call: RPC_E_CLIENT_DIED; after it died: RPC_E_DISCONNECTED;
//  - the connection torn during the call while the other process lives
//    (it closed its end, or sent bytes that are no message):
//    RPC_E_CONNECTION_TERMINATED; calls after that as after a death;
//  - the object was cut off with CoDisconnectObject: RPC_E_DISCONNECTED for
//    its methods, CO_E_OBJNOTCONNECTED for QueryInterface of an interface
//    the proxy did not have yet;
//  - the server answered nothing within the call time-out: RPC_E_TIMEOUT,
//    the server is given up (GiveUpServer);
//  - the server was given up (GiveUpServer) during the call:
//    RPC_E_CONNECTION_TERMINATED; calls after that as after a death;
//  - the server's method threw a C++ exception: RPC_E_SERVERFAULT;
//  - the other side's bytes do not read as the call's arguments:
//    HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA).

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8
};

// Registers pUnk (AddRef'd until revoked) as the class object of rclsid.
// With CLSCTX_LOCAL_SERVER it is offered to other processes (REGCLS_SUSPENDED:
// only after CoResumeClassObjects); REGCLS_SINGLEUSE gives it to one
// activation only. Activation inside this process finds it too.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
// Offers every class registered with REGCLS_SUSPENDED.
HRESULT CoResumeClassObjects();
// Withdraws all class objects from other processes (they answer
// CO_E_SERVER_STOPPING); CoResumeClassObjects offers them again.
HRESULT CoSuspendClassObjects();
// Unknown cookie: CO_E_OBJNOTREG.
HRESULT CoRevokeClassObject(DWORD dwRegister);

// The server process's lock count; the release that brings it to 0 also
// suspends the class objects (as CoSuspendClassObjects), so no client
// reaches a server that is about to end.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// Cuts every other process off the object: their references are released
// at once and their calls answer RPC_E_DISCONNECTED. A proxy, or an object
// never handed out: S_OK, nothing happens.
HRESULT CoDisconnectObject(LPUNKNOWN pUnk, DWORD dwReserved);

namespace com {
// The folder of the sockets: <platform root>/run/com.
std::string RemoteDirectory();
// True while a client is starting one of the classes this process offers
// to other processes: it may have started this very server and not yet
// reached it. A server does not end as unused while one is.
bool ClassStartsUnderWay();
// The process whose thread began the chain of calls that this thread
// serves now, however many processes the chain went through on its way
// here; this process when the thread serves no other process's call. (A
// value handed to another thread does not take it along.)
pid_t CallOrigin();
// The longest a call of this process to the server process behind `proxy`
// (through any of its proxies) waits for its answer; 0: no limit, as a
// server starts. A call not answered in that time ends with RPC_E_TIMEOUT
// and the server is given up as with GiveUpServer: a server that answers
// nothing is handled as a dead one. E_INVALIDARG for no proxy.
HRESULT SetCallTimeout(IUnknown* proxy, DWORD milliseconds);
// Gives the server process behind `proxy` up as though it had died: calls
// waiting for it end with RPC_E_CONNECTION_TERMINATED, later ones answer
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), the server's references to
// this process's objects go, and the next activation connects anew.
// E_INVALIDARG for no proxy.
HRESULT GiveUpServer(IUnknown* proxy);
// The calls this thread makes to other processes while one of these lives
// wait at most `milliseconds` for their answer (0: no limit), in place of
// their server's call time-out; as that one, a call not answered in time
// gives its server up.
class CallTimeoutScope {
public:
    explicit CallTimeoutScope(DWORD milliseconds);
    ~CallTimeoutScope();
    CallTimeoutScope(const CallTimeoutScope&) = delete;
    CallTimeoutScope& operator=(const CallTimeoutScope&) = delete;

private:
    int64_t outer_;
};
// Work a process does on its own threads for a caller it served earlier
// (a task queued by that call, a retry) names that caller's origin while
// one of these lives on the thread: CallOrigin answers it, and the calls
// the thread makes carry it on. A call the thread serves meanwhile has its
// own origin. `origin` is one CallOrigin gave while serving that caller.
class CallOriginScope {
public:
    explicit CallOriginScope(pid_t origin);
    ~CallOriginScope();
    CallOriginScope(const CallOriginScope&) = delete;
    CallOriginScope& operator=(const CallOriginScope&) = delete;

private:
    pid_t outer_;
};
}  // namespace com
