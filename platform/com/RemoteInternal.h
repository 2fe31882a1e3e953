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
//    kHasResults says whether the payload holds [out] arguments. With
//    kReturnsObjects, `object` numbers the replies returning objects the
//    sender has sent on the connection (1, 2, ...).
//  - kRelease: the sender gives back `value` references to `object`; `call`:
//    how many replies returning objects it had sent by then.
//  - kLane: the sender adds a socket to the connection; its other end comes
//    with the frame (SCM_RIGHTS). Either side adds a few, so that threads
//    calling at once each have a socket of their own.
//
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ProxyStub.h"
#include "platform/winapi/Process.h"

namespace com::detail {

using ObjectId = uint64_t;
constexpr ObjectId kActivatorObject = 0;
enum ActivatorMethod : ULONG { kGetClassObject = 0, kRemoteQueryInterface = 1, kCreateInstance = 2 };

enum class FrameType : uint8_t { kWelcome = 1, kDenied = 2, kRequest = 3, kReply = 4, kRelease = 5, kLane = 6 };
constexpr uint8_t kHasResults = 1;
// The reply returns objects of the caller's process: the peer's releases
// sent after it wait until the caller has taken its results (a release
// could otherwise end an object before the caller holds it).
constexpr uint8_t kReturnsObjects = 2;
constexpr uint32_t kProtocolVersion = 3;
// Sockets each side may add to a connection.
constexpr size_t kMaxAddedLanes = 8;
// A larger frame is no frame of ours: the connection is torn.
constexpr uint32_t kMaxFrame = 256u << 20;

struct FrameHeader {
    uint32_t length;  // header included
    FrameType type;
    uint8_t flags;
    uint16_t reserved;
    uint32_t value;  // method, HRESULT, count or version
    // A request's origin: the process whose thread began the calls it is
    // part of, when the sender serves a call of another process now; 0 for
    // the sender itself. Always set, so no padding of the sender's memory
    // goes out.
    uint32_t origin;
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

// The sockets to another process. Who connected is the client; calls go
// both ways. The first socket is the one connected; a thread calling while
// the others are taken adds one of its own (a lane), up to kMaxAddedLanes.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Role { kClient, kServer };

    // Takes the socket; reads the peer's credentials. addedLanes: how many
    // sockets each side may add (0: this one socket only).
    Connection(int fd, Role role, size_t addedLanes = kMaxAddedLanes);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Hands the socket to the runtime's watcher, which finds a thread to read
    // it whenever frames come while no thread of the process is reading.
    void Start();
    // Sends a request and waits for its reply; when the reply carries [out]
    // arguments, readResults reads them on the calling thread. The caller
    // reads its socket itself while no other thread does.
    HRESULT Call(ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
                 FunctionRef<void(const std::vector<uint8_t>&)> readResults);
    void SendRelease(ObjectId object, ULONG count);
    // On the first socket (the handshake).
    bool SendFrame(FrameHeader header, const uint8_t* payload, size_t size);
    // The watcher saw socket `lane` readable while it stood for the readers.
    void Readable(size_t lane);
    // Socket `lane` left a tick ago is due: unless a thread took it up
    // again, it joins the watch.
    void WatchNow(size_t lane);
    // Sockets of the connection so far.
    size_t Lanes() const { return laneCount_.load(std::memory_order_acquire); }

    bool Alive() const { return !broken_.load(); }
    // The longest a call made here waits for its reply; 0: no limit.
    void SetCallTimeout(uint32_t milliseconds) { callTimeoutMs_.store(milliseconds); }
    // The peer is given up as though it had died: calls in flight end with
    // RPC_E_CONNECTION_TERMINATED (`timedOut`, the call that waited too
    // long: RPC_E_TIMEOUT), later ones as after a death.
    void GiveUp(uint64_t timedOut = 0) { Break(Cause::kGivenUp, timedOut); }
    // Call `call` waited its time: the peer is given up when it still waits.
    void CallTimedOut(uint64_t call);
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
    enum class Cause { kPeerClosed, kBadFrame, kGivenUp };
    // One socket, defined with the connection's code.
    struct Lane;
    // Wakes one thread; shared, so that a wake after the lock is let go never
    // outlives its thread. A wake meant for an earlier wait may come late: a
    // woken thread looks again at what it waits for.
    struct Waker {
        std::atomic<uint32_t> state{0};
        void Wake();
        void Wait();
    };
    static std::shared_ptr<Waker> ThreadWaker();
    // One thread at a time reads a socket and sorts what comes: it holds the
    // socket's reading turn. A waiting caller takes it when it is free or
    // handed over, so that replies are mostly read by the thread that waits
    // for them.
    struct Pending {
        uint64_t call = 0;
        std::shared_ptr<Waker> waker = ThreadWaker();
        bool done = false;
        bool turn = false;     // handed the reading turn
        bool serving = false;  // its thread serves a call the peer makes meanwhile
        HRESULT hr = S_OK;
        uint8_t flags = 0;
        uint64_t returned = 0;  // the number of a reply returning objects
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

    // The socket a call of this thread goes on, one more caller counted on it.
    Lane& LaneForCall();
    // Under the lane's mutex: the socket joins the watcher, waiting for
    // frames or, while a caller is to read it, not yet.
    bool Enroll(Lane& lane, bool armed);
    // A socket made here (ours) or passed by the peer; nullptr past the bound.
    Lane* AddLane(int fd, bool ours);
    // Makes a socket and passes its other end to the peer.
    Lane* OpenLane();
    // The socket a kLane frame read from `from` passed; false when the peer
    // process is not at its other end, or the bound is reached.
    bool AcceptLane(Lane& from);
    HRESULT CallOn(Lane& lane, ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
                   FunctionRef<void(const std::vector<uint8_t>&)> readResults);
    bool SendOn(Lane& lane, FrameHeader header, const uint8_t* payload, size_t size, int passed = -1);
    void SendReply(Lane& lane, uint64_t call, HRESULT hr, const MarshalWriter& results);
    // With the turn: sorts frames until mine's reply came (kReply), or, for a
    // thread without a call of its own (mine == nullptr), until a request it
    // is to serve came (kRequest, the turn given up) or callers took over
    // (kLeft). Requests that reach a waiting caller go to other threads.
    Turn ReadFrames(Lane& lane, Pending* mine, Request* request);
    bool Fill(Lane& lane, size_t needed, Cause& cause);
    // Under the lane's mutex: gives the turn to a waiting caller, else to the
    // watcher, else to a new thread. `toServe`: the reader leaves to serve a
    // request and mostly takes the socket up again when it is done.
    void ReleaseTurn(Lane& lane, bool toServe = false);
    // Under the lane's mutex: the socket in the watch or out of it now, or in
    // it a tick later unless a thread takes it up first.
    bool Watch(Lane& lane, bool on);
    bool WatchLater(Lane& lane);
    // The turn when it is free.
    bool TakeTurn(Lane& lane);
    void ReleaseDeferred(Pending& pending);
    // Holds a peer's release sent after replies not yet taken; false when
    // it need not wait.
    bool HoldRelease(ObjectId object, ULONG count, uint64_t after);
    // The caller has taken the reply returning objects numbered `returned`:
    // the releases that waited for it (and those before) are done.
    void Taken(uint64_t returned);
    // A thread of the runtime reading and serving while no one else reads.
    void WorkerTurn(Lane& lane, bool holding);
    // Serves a request of the peer; whether the turn was free and taken
    // (before the reply goes: the next frame may come right after it).
    bool Serve(Lane& lane, const Request& request, bool takeTurn);
    void Break(Cause cause, uint64_t timedOut = 0);
    bool PeerDied();

    static constexpr size_t kMaxLanes = 1 + 2 * kMaxAddedLanes;

    int pidfd_ = -1;
    Role role_;
    pid_t peerPid_ = 0;
    uid_t peerUid_ = 0;
    std::atomic<bool> broken_{false};
    std::atomic<uint32_t> callTimeoutMs_{0};
    // The peer has called on this connection: it may call at any moment.
    std::atomic<bool> peerCalls_{false};
    std::atomic<uint64_t> nextCall_{1};

    // Guards adding lanes and breaking; lanes stay until the connection goes.
    std::mutex mutex_;
    std::unique_ptr<Lane> lanes_[kMaxLanes];
    std::atomic<size_t> laneCount_{0};
    const size_t maxAdded_;
    size_t added_ = 0;     // by this side
    size_t accepted_ = 0;  // from the peer

    // Replies returning objects: sent by this side so far, and those of the
    // peer's our callers have taken (all up to takenThrough_, and some beyond).
    std::atomic<uint64_t> returnedSent_{0};
    std::mutex releasesMutex_;
    uint64_t takenThrough_ = 0;
    std::set<uint64_t> takenAhead_;
    struct HeldRelease {
        ULONG count = 0;
        uint64_t after = 0;
    };
    std::map<ObjectId, HeldRelease> held_;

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

// Whole writes to a socket (no SIGPIPE; `passed`, when not -1, a socket
// sent with the first bytes; async-signal-safe); false when the other end
// is gone. Whole reads are the platform's (winapi::ReadAll).
bool WriteAll(int fd, const void* data, size_t size, int passed = -1);
using winapi::ReadAll;
// A descriptor that becomes readable when process pid ends; -1 when the
// system cannot give one.
int OpenPidFd(pid_t pid);

}  // namespace com::detail
