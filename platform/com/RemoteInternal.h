#pragma once
// The runtime's side of calls between processes, shared by its source
// files: connections, the wire, the table of exported objects.
//
// Wire: every message is one frame, a fixed header then `length - header`
// bytes of payload, written with one send (frames of several threads never
// interleave) and read in bulk: one read may bring several frames.
//  - kWelcome / kDenied: the server's first frame on a new connection.
//  - kRequest: call `method` of interface `iid` of exported object `object`
//    (0: the process's activator) as call `call`; payload: the arguments.
//    `cause`: the receiver's call the sender is serving while it makes this
//    one (0: none); the receiver's thread waiting for that call serves it.
//  - kReply: the answer to call `call`: `value` is the HRESULT, flag
//    kHasResults says whether the payload holds [out] arguments.
//  - kRelease: the sender gives back `value` references to `object`.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ProxyStub.h"

namespace com::detail {

using ObjectId = uint64_t;
constexpr ObjectId kActivatorObject = 0;
enum ActivatorMethod : ULONG { kGetClassObject = 0, kRemoteQueryInterface = 1, kCreateInstance = 2 };

enum class FrameType : uint8_t { kWelcome = 1, kDenied = 2, kRequest = 3, kReply = 4, kRelease = 5 };
constexpr uint8_t kHasResults = 1;
// The reply returns objects of the caller's process: the reader reads no
// further frame (a release of those objects among them) until the caller
// has taken its results.
constexpr uint8_t kReturnsObjects = 2;
constexpr uint32_t kProtocolVersion = 2;
// A larger frame is no frame of ours: the connection is torn.
constexpr uint32_t kMaxFrame = 256u << 20;

struct FrameHeader {
    uint32_t length;  // header included
    FrameType type;
    uint8_t flags;
    uint16_t reserved;
    uint32_t value;  // method, HRESULT, count or version
    uint32_t spare;  // 0: no padding byte of the sender's memory goes out
    uint64_t call;
    uint64_t object;
    GUID iid;
    uint64_t cause;
};

// The first frame of the bytes a connection has read: kIncomplete when more
// must come (header holds what is known of it), kBad when they are no frame
// a connection takes after its first one.
enum class FrameCheck { kFrame, kIncomplete, kBad };
FrameCheck PeekFrame(const uint8_t* bytes, size_t size, FrameHeader& header);

// How an interface pointer travels: tag 1 = an object of the sender (the
// receiver makes a proxy), tag 2 = an object of the receiver coming back.
struct InterfaceReference {
    uint8_t tag;
    uint64_t object;
};
constexpr uint8_t kSendersObject = 1;
constexpr uint8_t kReceiversObject = 2;

class Connection;
HRESULT ExportInterface(Connection& connection, IUnknown* object, REFIID iid, InterfaceReference& reference);
HRESULT ImportInterface(Connection& connection, InterfaceReference reference, REFIID iid, void** ppv);

class ProxyManager;

// One socket to another process. Who connected is the client; calls go
// both ways.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Role { kClient, kServer };

    // Takes the socket; reads the peer's credentials.
    Connection(int fd, Role role);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Hands the socket to the runtime's watcher, which finds a thread to read
    // it whenever frames come while no thread of the process is reading.
    void Start();
    // Sends a request and waits for its reply; when the reply carries [out]
    // arguments, readResults reads them on the calling thread. The caller
    // reads the socket itself while no other thread does.
    HRESULT Call(ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
                 FunctionRef<void(const std::vector<uint8_t>&)> readResults);
    void SendReply(uint64_t call, HRESULT hr, const MarshalWriter& results);
    void SendRelease(ObjectId object, ULONG count);
    bool SendFrame(FrameHeader header, const uint8_t* payload, size_t size);
    // The watcher saw the socket readable while it stood for the readers.
    void Readable();
    // The watcher's tick: the socket nobody took up again joins the watch.
    void WatchNow();

    bool Alive() const { return !broken_.load(); }
    // What a call made after the connection broke answers.
    HRESULT UnavailableError() const {
        return role_ == Role::kClient ? HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) : RPC_E_DISCONNECTED;
    }
    Role role() const { return role_; }
    pid_t PeerPid() const { return peerPid_; }
    uid_t PeerUid() const { return peerUid_; }

    // The proxy of the peer's object `object` with one more reference (and
    // one more reference of the peer counted for it).
    ProxyManager* ProxyFor(ObjectId object);
    void ForgetProxy(ProxyManager* proxy, ObjectId object, ULONG& remoteReferences);

    // IClassFactory::LockServer(TRUE) calls that came over this connection,
    // undone when it breaks.
    void AddServerLock(IClassFactory* factory);
    bool RemoveServerLock(IClassFactory* factory);

private:
    enum class Cause { kPeerClosed, kBadFrame };
    // One thread at a time reads the socket and sorts what comes: it holds
    // the reading turn. A waiting caller takes it when it is free or handed
    // over, so that replies are mostly read by the thread that waits for them.
    // Wakes one thread; shared, so that a wake after the lock is let go never
    // outlives its thread. A wake meant for an earlier wait may come late: a
    // woken thread looks again at what it waits for.
    struct Waker {
        std::atomic<uint32_t> state{0};
        void Wake();
        void Wait();
    };
    static std::shared_ptr<Waker> ThreadWaker();
    struct Pending {
        uint64_t call = 0;
        std::shared_ptr<Waker> waker = ThreadWaker();
        bool done = false;
        bool turn = false;       // handed the reading turn
        bool keepsTurn = false;  // its reply returns objects: it reads on once it has taken them
        bool serving = false;    // its thread serves a call the peer makes meanwhile
        HRESULT hr = S_OK;
        uint8_t flags = 0;
        std::vector<uint8_t> results;
        // References the peer gave back while this call waited: released once it
        // is over, on its own thread (the object's last release may call out).
        std::vector<std::pair<ObjectId, ULONG>> releases;
    };
    struct Request {
        FrameHeader header{};
        std::vector<uint8_t> payload;
    };
    enum class Turn { kReply, kRequest, kLeft, kBroken };

    // With the turn: sorts frames until mine's reply came (kReply), or, for a
    // thread without a call of its own (mine == nullptr), until a request it
    // is to serve came (kRequest, the turn given up) or callers took over
    // (kLeft). Requests that reach a waiting caller go to other threads.
    Turn ReadFrames(Pending* mine, Request* request);
    bool Fill(size_t needed, Cause& cause);
    // Under mutex_: gives the turn to a waiting caller, else to the watcher,
    // else to a new thread.
    void ReleaseTurn();
    // Under mutex_: the socket in the watch or out of it now, or in it after
    // the watcher's next tick unless a thread takes it up first.
    bool Watch(bool on);
    bool WatchLater();
    // The turn when it is free.
    bool TakeTurn();
    void ReleaseDeferred(Pending& pending);
    // A thread of the runtime reading and serving while no one else reads.
    void WorkerTurn(bool holding);
    // Serves a request of the peer; whether the turn was free and taken
    // (before the reply goes: the next frame may come right after it).
    bool Serve(const Request& request, bool takeTurn);
    void Break(Cause cause);
    bool PeerDied();

    int fd_;
    int pidfd_ = -1;
    Role role_;
    pid_t peerPid_ = 0;
    uid_t peerUid_ = 0;
    std::atomic<bool> broken_{false};
    std::mutex writeMutex_;

    std::mutex mutex_;
    std::condition_variable consumed_;
    uint64_t untaken_ = 0;  // a reply whose returned objects its caller has not taken yet
    std::vector<Pending*> pending_;
    uint64_t nextCall_ = 1;
    bool reading_ = false;
    bool armed_ = false;
    bool armLater_ = false;
    uint64_t watchId_ = 0;  // 0: not watched
    // Read and not yet sorted: in_[inBegin_, inEnd_), touched by the turn's holder only.
    std::vector<uint8_t> in_;
    size_t inBegin_ = 0;
    size_t inEnd_ = 0;

    std::mutex proxiesMutex_;
    std::map<ObjectId, ProxyManager*> proxies_;

    std::mutex locksMutex_;
    std::vector<IClassFactory*> serverLocks_;
};

// Runs work on the runtime's own threads (started as needed; idle ones
// end after a while). Each thread is in the multithreaded apartment.
void Post(std::function<void()> work);

// Serves a request of the peer; the answer goes into results.
HRESULT Dispatch(Connection& connection, const FrameHeader& header, const uint8_t* payload, size_t size,
                 MarshalWriter& results);
void ReleaseFromPeer(Connection& connection, ObjectId object, ULONG count);
// The connection broke: every reference the peer held is released.
void ConnectionBroken(Connection& connection);

// The class object this process offers to others for clsid
// (LocalServer.cpp): REGDB_E_CLASSNOTREG, CO_E_SERVER_STOPPING.
HRESULT ServeClassObject(REFCLSID clsid, REFIID iid, void** ppv);
// A new object of clsid made by that class object.
HRESULT ServeInstance(REFCLSID clsid, REFIID iid, void** ppv);
// The connection is gone from the client's cache (LocalServer.cpp).
void ForgetClientConnection(Connection* connection);

// The stub / proxy of an interface: the built-in ones, else from the
// interface library registered under HKCR\Interface\{iid}.
HRESULT FindStub(REFIID iid, StubFunction& stub);
HRESULT CreateProxy(REFIID iid, IProxyChannel* channel, ProxyBase** proxy);
const ProxyStubEntry* BuiltinEntries(size_t& count);

// A value of HKEY_CLASSES_ROOT\path (nullptr: the default value) as text
// (Activation.cpp).
bool ReadClassesString(const std::wstring& path, const wchar_t* name, std::wstring& out);
// A server path as registered, without surrounding blanks and quotes.
std::string ServerPath(std::wstring text);

// Whole writes to a socket (no SIGPIPE) and whole reads from a socket or
// pipe; false when the other end is gone.
bool WriteAll(int fd, const void* data, size_t size);
bool ReadAll(int fd, void* data, size_t size);
// A descriptor that becomes readable when process pid ends; -1 when the
// system cannot give one.
int OpenPidFd(pid_t pid);

}  // namespace com::detail
