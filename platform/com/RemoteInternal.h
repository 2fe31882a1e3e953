#pragma once
// The runtime's side of calls between processes, shared by its source
// files: connections, the wire, the table of exported objects.
//
// Wire: every message is one frame, a fixed header then `length - header`
// bytes of payload.
//  - kWelcome / kDenied: the server's first frame on a new connection.
//  - kRequest: call `method` of interface `iid` of exported object `object`
//    (0: the process's activator) as call `call`; payload: the arguments.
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
constexpr uint32_t kProtocolVersion = 1;
// A larger frame is no frame of ours: the connection is torn.
constexpr uint32_t kMaxFrame = 256u << 20;

struct FrameHeader {
  uint32_t length;  // header included
  FrameType type;
  uint8_t flags;
  uint16_t reserved;
  uint32_t value;  // method, HRESULT, count or version
  uint64_t call;
  uint64_t object;
  GUID iid;
};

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

  // Starts the thread reading the peer's frames.
  void Start();
  // Sends a request and waits for its reply; when the reply carries [out]
  // arguments, readResults reads them on the calling thread.
  HRESULT Call(ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
               FunctionRef<void(const std::vector<uint8_t>&)> readResults);
  void SendReply(uint64_t call, HRESULT hr, const MarshalWriter& results);
  void SendRelease(ObjectId object, ULONG count);
  bool SendFrame(FrameHeader header, const uint8_t* payload, size_t size);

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
  enum class Cause { kPeerClosed, kBadFrame, kSendFailed };
  void ReadLoop();
  void Break(Cause cause);
  bool PeerDied();

  struct Pending {
    bool done = false;
    HRESULT hr = S_OK;
    uint8_t flags = 0;
    bool consumed = false;
    std::vector<uint8_t> results;
  };

  int fd_;
  int pidfd_ = -1;
  Role role_;
  pid_t peerPid_ = 0;
  uid_t peerUid_ = 0;
  std::atomic<bool> broken_{false};
  std::mutex writeMutex_;

  std::mutex callsMutex_;
  std::condition_variable callsDone_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  uint64_t nextCall_ = 1;
  HRESULT inFlightError_ = S_OK;

  std::mutex proxiesMutex_;
  std::map<ObjectId, ProxyManager*> proxies_;

  std::mutex locksMutex_;
  std::vector<IClassFactory*> serverLocks_;
};

// Runs work on the runtime's own threads (started as needed; idle ones
// end after a while). Each thread is in the multithreaded apartment.
void Post(std::function<void()> work);

// Incoming frames of a connection, on the runtime's threads.
void Dispatch(std::shared_ptr<Connection> connection, FrameHeader header, std::vector<uint8_t> payload);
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
