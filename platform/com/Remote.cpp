// Connections, proxies, exported objects and the runtime's threads.

#include <poll.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/Activation.h"
#include "platform/com/Remote.h"
#include "platform/com/RemoteInternal.h"

namespace com::detail {
namespace {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// How long a connection that reached its end waits to learn whether the
// other process has ended (a killed process closes its sockets just before
// it counts as ended).
constexpr int kDeathWaitMs = 250;

// Identifies the runtime's proxies among interface pointers; never leaves
// the process.
constexpr IID kProxyManagerIid = {0x3E5B7A11, 0x6C41, 0x4F0B, {0x8E, 0x2D, 0x51, 0x7A, 0x90, 0x1C, 0x44, 0x02}};

}  // namespace

// ---- Proxies ---------------------------------------------------------------------

// The proxy of one object of another process: its identity (IUnknown) and
// the interface proxies made for it. Local references are counted here; the
// references of the other process it holds are given back when the last
// local one goes.
class ProxyManager final : public IUnknown, public IProxyChannel {
public:
    ProxyManager(std::shared_ptr<Connection> connection, ObjectId object)
        : connection_(std::move(connection)), object_(object) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kProxyManagerIid)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (IUnknown* known = Find(riid)) {
            known->AddRef();
            *ppv = known;
            return S_OK;
        }
        // Without a proxy for the interface here it cannot be used anyway.
        StubFunction stub = nullptr;
        if (FAILED(FindStub(riid, stub)))
            return E_NOINTERFACE;
        MarshalWriter arguments(connection_.get());
        arguments.Write(object_);
        arguments.Write(riid);
        const HRESULT hr = connection_->Call(kActivatorObject, IID_NULL, kRemoteQueryInterface, arguments.Bytes(),
                                             [](const std::vector<uint8_t>&) {});
        if (FAILED(hr))
            return hr;
        return Interface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return references_.fetch_add(1) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0)
            Destroy();
        return left;
    }

    IUnknown* Controller() override { return this; }
    HRESULT Invoke(REFIID iid, ULONG method, WriteArguments in, ReadResults out) override {
        MarshalWriter arguments(connection_.get());
        in(arguments);
        if (!arguments.ok())
            return arguments.Status();
        HRESULT failure = S_OK;
        const HRESULT hr =
            connection_->Call(object_, iid, method, arguments.Bytes(), [&](const std::vector<uint8_t>& results) {
                MarshalReader reader(results.data(), results.size(), MarshalReader::Ownership::kCaller,
                                     connection_.get());
                out(reader);
                if (reader.ok())
                    reader.Commit();
                else
                    failure = reader.Status();
            });
        return FAILED(failure) ? failure : hr;
    }

    // A reference to interface iid, which the object is known to have.
    HRESULT Interface(REFIID iid, void** ppv) {
        *ppv = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        std::lock_guard lock(mutex_);
        auto it = interfaces_.find(iid);
        if (it == interfaces_.end()) {
            ProxyBase* proxy = nullptr;
            const HRESULT hr = CreateProxy(iid, this, &proxy);
            if (FAILED(hr))
                return hr;
            it = interfaces_.emplace(iid, std::unique_ptr<ProxyBase>(proxy)).first;
        }
        AddRef();
        *ppv = it->second->Interface();
        return S_OK;
    }

    // A new reference unless the last one is already gone.
    bool TryAddRef() {
        ULONG count = references_.load();
        while (count != 0)
            if (references_.compare_exchange_weak(count, count + 1))
                return true;
        return false;
    }

    Connection* connection() const { return connection_.get(); }
    ObjectId object() const { return object_; }
    ULONG remoteReferences = 0;  // guarded by the connection's proxy table

private:
    ~ProxyManager() = default;

    IUnknown* Find(REFIID iid) {
        std::lock_guard lock(mutex_);
        auto it = interfaces_.find(iid);
        return it == interfaces_.end() ? nullptr : it->second->Interface();
    }

    void Destroy() {
        ULONG remote = 0;
        connection_->ForgetProxy(this, object_, remote);
        if (remote && connection_->Alive())
            connection_->SendRelease(object_, remote);
        delete this;
    }

    std::shared_ptr<Connection> connection_;
    const ObjectId object_;
    std::atomic<ULONG> references_{1};
    std::mutex mutex_;
    std::map<GUID, std::unique_ptr<ProxyBase>, GuidLess> interfaces_;
};

namespace {
ProxyManager* AsProxy(IUnknown* object) {
    void* found = nullptr;
    if (FAILED(object->QueryInterface(kProxyManagerIid, &found)) || !found)
        return nullptr;
    return static_cast<ProxyManager*>(static_cast<IUnknown*>(found));
}
}  // namespace

// ---- Connection ------------------------------------------------------------------

namespace {
// The call of the peer this thread serves and the socket it came on: calls
// this thread makes to that peer name it as their cause and go on that
// socket, which the peer's thread waiting for it reads.
//
// With it the process that began the chain of calls it belongs to: a call
// this thread makes carries that origin on, through any number of
// processes.
struct Serving {
    const Connection* connection = nullptr;
    uint64_t call = 0;
    size_t lane = 0;
    pid_t origin = 0;
};
thread_local Serving t_serving;
// The origin work of this thread carries for a caller served earlier, when
// it serves no call (com::CallOriginScope); 0: none.
thread_local pid_t t_handedOrigin = 0;
// The call time-out of this thread's calls (com::CallTimeoutScope); -1:
// their server's.
thread_local int64_t t_callTimeout = -1;

// The socket this thread called on last, taken again while free: the
// peer's thread reading it is then mostly the one that served it last.
struct LastLane {
    const Connection* connection = nullptr;
    size_t lane = 0;
};
thread_local LastLane t_lastLane;

// What one read asks for at least: several frames of calls come in one.
constexpr size_t kReadChunk = 64 * 1024;
// Sockets of the peer read and not yet added by their frames: a peer that
// sends more is no peer of ours.
constexpr size_t kMaxPassedSockets = 4;
// Whether the connection's peer holds references to exported object
// `object` (the exports below).
bool PeerHolds(Connection& connection, ObjectId object);

// The socket watcher: one thread waiting for the sockets no thread reads,
// each for one event. A socket left by its reader joins the watch only
// when a tick has passed: a caller calling again, or a server thread back
// from serving, mostly reads it on before, and changing the watch costs
// more than a call's own sends and reads; a socket taken up again before
// it is due costs no system call. The watcher sleeps until the earliest
// socket is due, or until an event when none is: a connection without
// traffic never wakes it. A frame that comes while nobody reads waits at
// most a tick and the rounding of the watcher's wait to milliseconds.
constexpr auto kWatchTick = std::chrono::milliseconds(1);

struct Watcher {
    using Clock = std::chrono::steady_clock;
    struct Watched {
        std::shared_ptr<Connection> connection;
        size_t lane = 0;
    };
    int epoll = -1;
    int wake = -1;  // an eventfd in the watch under id 0
    std::mutex mutex;
    // Watched connections stay alive until they break.
    std::map<uint64_t, Watched> watched;
    uint64_t next = 1;
    // Sockets to arm, by id, with the time they are due.
    std::map<uint64_t, Clock::time_point> later;
    // When the watcher wakes unless an event or the eventfd wakes it before.
    Clock::time_point wakeAt = Clock::time_point::max();

    Watched Find(uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = watched.find(id);
        return it == watched.end() ? Watched{} : it->second;
    }

    // Takes the sockets due out of `later` into `due`; the milliseconds to
    // wait for the next one (-1: none left).
    int TakeDue(std::vector<uint64_t>& due) {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        Clock::time_point earliest = Clock::time_point::max();
        for (auto it = later.begin(); it != later.end();) {
            if (it->second <= now) {
                due.push_back(it->first);
                it = later.erase(it);
            } else {
                earliest = std::min(earliest, it->second);
                ++it;
            }
        }
        wakeAt = earliest;
        if (earliest == Clock::time_point::max())
            return -1;
        // Rounded up: woken early, it would only wait again.
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count());
    }
};

void WatchLoop(Watcher* watcher) {
    pthread_setname_np(pthread_self(), "com-watch");
    epoll_event events[32];
    std::vector<uint64_t> due;
    for (;;) {
        const int timeout = watcher->TakeDue(due);
        for (uint64_t id : due)
            if (auto found = watcher->Find(id); found.connection)
                found.connection->WatchNow(found.lane);
        due.clear();
        const int n = epoll_wait(watcher->epoll, events, 32, timeout);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == 0) {
                uint64_t count = 0;
                (void)!read(watcher->wake, &count, sizeof count);
            } else if (auto found = watcher->Find(events[i].data.u64); found.connection) {
                found.connection->Readable(found.lane);
            }
        }
    }
}

Watcher& TheWatcher() {
    static Watcher* watcher = [] {
        auto* created = new Watcher;  // lives as long as the process, as its thread
        created->epoll = epoll_create1(EPOLL_CLOEXEC);
        created->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        bool ready = created->epoll >= 0 && created->wake >= 0 &&
                     epoll_ctl(created->epoll, EPOLL_CTL_ADD, created->wake, &event) == 0;
        if (ready) {
            try {
                std::thread(WatchLoop, created).detach();
            } catch (const std::system_error&) {
                ready = false;
            }
        }
        if (!ready) {
            if (created->epoll >= 0)
                close(created->epoll);
            if (created->wake >= 0)
                close(created->wake);
            created->epoll = created->wake = -1;
        }
        return created;
    }();
    return *watcher;
}

// Whole sends of the parts, as one message where the socket takes it;
// `passed` (when not -1) goes with the first bytes.
bool SendAll(int fd, iovec* parts, int count, int passed) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        if (passed >= 0) {
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &passed, sizeof(int));
        }
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        passed = -1;
        while (count > 0 && static_cast<size_t>(n) >= parts->iov_len) {
            n -= static_cast<ssize_t>(parts->iov_len);
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + n;
            parts->iov_len -= static_cast<size_t>(n);
        }
    }
    return true;
}
}  // namespace

FrameCheck PeekFrame(const uint8_t* bytes, size_t size, FrameHeader& header) {
    header = {};
    if (size < sizeof header)
        return FrameCheck::kIncomplete;
    std::memcpy(&header, bytes, sizeof header);
    if (header.length < sizeof header || header.length > kMaxFrame)
        return FrameCheck::kBad;
    if (header.type != FrameType::kRequest && header.type != FrameType::kReply && header.type != FrameType::kRelease &&
        header.type != FrameType::kLane)
        return FrameCheck::kBad;
    return size < header.length ? FrameCheck::kIncomplete : FrameCheck::kFrame;
}

// One socket of a connection. A call's reply comes on the socket its
// request went on.
struct Connection::Lane {
    Lane(int socket, size_t number) : fd(socket), index(number) {}
    ~Lane() {
        for (int socket : passed)
            close(socket);
        close(fd);
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    const int fd;
    const size_t index;
    // Threads of this process calling on it now.
    std::atomic<uint32_t> callers{0};
    std::mutex writeMutex;
    std::mutex mutex;  // guards what follows, up to the bytes read
    std::vector<Pending*> pending;
    bool reading = false;
    bool armed = false;
    bool armLater = false;
    uint64_t watchId = 0;  // 0: not watched
    // Read and not yet sorted: in[inBegin, inEnd), and sockets the peer
    // passed with those bytes; touched by the turn's holder only.
    std::vector<uint8_t> in;
    size_t inBegin = 0;
    size_t inEnd = 0;
    std::deque<int> passed;
};

Connection::Connection(int fd, Role role, size_t addedLanes)
    : role_(role), maxAdded_(std::min(addedLanes, kMaxAddedLanes)) {
    lanes_[0] = std::make_unique<Lane>(fd, 0);
    laneCount_.store(1, std::memory_order_release);
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        peerPid_ = credentials.pid;
        peerUid_ = credentials.uid;
        pidfd_ = OpenPidFd(peerPid_);
    }
}

Connection::~Connection() {
    if (pidfd_ >= 0)
        close(pidfd_);
}

void Connection::Start() {
    Lane& lane = *lanes_[0];
    std::lock_guard lock(lane.mutex);
    if (Enroll(lane, true))
        return;
    // Without the watcher a thread of the runtime always reads.
    lane.reading = true;
    Post([self = shared_from_this(), &lane] { self->WorkerTurn(lane, true); });
}

bool Connection::Enroll(Lane& lane, bool armed) {
    Watcher& watcher = TheWatcher();
    if (watcher.epoll < 0 || broken_)
        return false;
    // A caller may have taken the socket up already: the watch waits for it.
    armed = armed && !lane.reading;
    uint64_t id = 0;
    {
        std::lock_guard lock(watcher.mutex);
        id = watcher.next++;
        watcher.watched[id] = {shared_from_this(), lane.index};
    }
    epoll_event event{};
    event.events = armed ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLONESHOT;
    event.data.u64 = id;
    if (epoll_ctl(watcher.epoll, EPOLL_CTL_ADD, lane.fd, &event) != 0) {
        std::lock_guard lock(watcher.mutex);
        watcher.watched.erase(id);
        return false;
    }
    lane.watchId = id;
    lane.armed = armed;
    return true;
}

Connection::Lane* Connection::AddLane(int fd, bool ours) {
    Lane* lane = nullptr;
    {
        std::lock_guard lock(mutex_);
        size_t& count = ours ? added_ : accepted_;
        const size_t index = laneCount_.load(std::memory_order_relaxed);
        if (broken_ || count >= maxAdded_ || index >= kMaxLanes)
            return nullptr;
        ++count;
        lanes_[index] = std::make_unique<Lane>(fd, index);
        lane = lanes_[index].get();
        // Its opener calls on it next.
        if (ours)
            lane->callers.store(1);
        laneCount_.store(index + 1, std::memory_order_release);
    }
    std::lock_guard lock(lane->mutex);
    // The peer's may hold frames already; ours is read by its caller first.
    if (!Enroll(*lane, !ours) && !ours && !lane->reading && !broken_) {
        lane->reading = true;
        Post([self = shared_from_this(), lane] { self->WorkerTurn(*lane, true); });
    }
    return lane;
}

Connection::Lane* Connection::OpenLane() {
    {
        std::lock_guard lock(mutex_);
        if (broken_ || added_ >= maxAdded_)
            return nullptr;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;
    Lane* lane = AddLane(fds[0], true);
    if (!lane) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    FrameHeader header{};
    header.type = FrameType::kLane;
    Lane& first = *lanes_[0];
    // On a failed send the peer is gone: its reader learns why.
    if (!SendOn(first, header, nullptr, 0, fds[1]))
        shutdown(first.fd, SHUT_RDWR);
    close(fds[1]);
    return lane;
}

bool Connection::AcceptLane(Lane& from) {
    if (from.passed.empty())
        return false;
    const int fd = from.passed.front();
    from.passed.pop_front();
    // Admitted as the first socket was: its other end is the peer process
    // itself, not one the peer reached elsewhere.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    int type = 0, domain = 0;
    socklen_t typeSize = sizeof type, domainSize = sizeof domain;
    const bool admitted = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_STREAM &&
                          getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainSize) == 0 && domain == AF_UNIX &&
                          getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && peerPid_ > 0 &&
                          credentials.pid == peerPid_ && credentials.uid == peerUid_;
    if (admitted && AddLane(fd, false))
        return true;
    close(fd);
    return false;
}

Connection::Lane& Connection::LaneForCall() {
    const size_t count = laneCount_.load(std::memory_order_acquire);
    // A call made while serving one of the peer's goes where the peer's
    // thread waits for that one.
    if (t_serving.connection == this && t_serving.lane < count) {
        Lane& lane = *lanes_[t_serving.lane];
        lane.callers.fetch_add(1);
        return lane;
    }
    auto claim = [&](size_t index) -> Lane* {
        uint32_t none = 0;
        Lane* lane = lanes_[index].get();
        return lane->callers.compare_exchange_strong(none, 1) ? lane : nullptr;
    };
    Lane* lane = nullptr;
    if (t_lastLane.connection == this && t_lastLane.lane < count)
        lane = claim(t_lastLane.lane);
    for (size_t i = 0; !lane && i < count; ++i)
        lane = claim(i);
    if (!lane)
        lane = OpenLane();
    if (!lane) {
        // All taken and no more to add: the least busy is shared.
        lane = lanes_[0].get();
        for (size_t i = 1; i < count; ++i)
            if (lanes_[i]->callers.load() < lane->callers.load())
                lane = lanes_[i].get();
        lane->callers.fetch_add(1);
    }
    t_lastLane = {this, lane->index};
    return *lane;
}

bool Connection::Watch(Lane& lane, bool on) {
    if (!lane.watchId)
        return false;
    lane.armLater = false;
    if (lane.armed == on)
        return true;
    epoll_event event{};
    event.events = on ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLONESHOT;
    event.data.u64 = lane.watchId;
    if (epoll_ctl(TheWatcher().epoll, EPOLL_CTL_MOD, lane.fd, &event) != 0 && on)
        return false;
    lane.armed = on;
    return true;
}

bool Connection::WatchLater(Lane& lane) {
    if (!lane.watchId)
        return false;
    lane.armLater = true;
    Watcher& watcher = TheWatcher();
    const auto due = Watcher::Clock::now() + kWatchTick;
    std::lock_guard lock(watcher.mutex);
    watcher.later[lane.watchId] = due;
    // Only a watcher that sleeps past it is woken, to sleep less.
    if (due < watcher.wakeAt) {
        watcher.wakeAt = due;
        const uint64_t one = 1;
        (void)!write(watcher.wake, &one, sizeof one);
    }
    return true;
}

void Connection::WatchNow(size_t index) {
    Lane& lane = *lanes_[index];
    std::lock_guard lock(lane.mutex);
    // A thread took the socket up again in the meantime.
    if (!lane.armLater || lane.reading || broken_)
        return;
    // Frames already read wake no watcher.
    if (lane.inEnd == lane.inBegin && Watch(lane, true))
        return;
    lane.armLater = false;
    lane.reading = true;
    Post([self = shared_from_this(), &lane] { self->WorkerTurn(lane, true); });
}

void Connection::Readable(size_t index) {
    Lane& lane = *lanes_[index];
    {
        std::lock_guard lock(lane.mutex);
        // An event from before a reader took the socket over: it reads already.
        if (!lane.armed || lane.reading || broken_)
            return;
        lane.armed = false;  // the event disarmed it
        lane.reading = true;
    }
    Post([self = shared_from_this(), &lane] { self->WorkerTurn(lane, true); });
}

void Connection::ReleaseTurn(Lane& lane, bool toServe) {
    lane.reading = false;
    if (broken_)
        return;
    for (Pending* pending : lane.pending) {
        if (!pending->done && !pending->turn && !pending->serving) {
            lane.reading = true;
            pending->turn = true;
            pending->waker->Wake();
            return;
        }
    }
    // A peer that calls us (a server's client, or a server calling back into
    // its client's objects) may send its next call right after the reply
    // just read: a socket left for good joins the watch at once, or that
    // call would wait up to a tick. Otherwise the socket waits a tick: a
    // caller calling again, or a thread back from serving, mostly takes it
    // up before, and changing the watch costs more than a call's own sends
    // and reads. Frames already read too wait for the tick or the thread
    // that serves.
    if (!toServe && peerCalls_.load(std::memory_order_relaxed) && lane.inEnd == lane.inBegin && Watch(lane, true))
        return;
    if (WatchLater(lane))
        return;
    lane.reading = true;
    Post([self = shared_from_this(), &lane] { self->WorkerTurn(lane, true); });
}

bool Connection::SendOn(Lane& lane, FrameHeader header, const uint8_t* payload, size_t size, int passed) {
    header.length = static_cast<uint32_t>(sizeof header + size);
    iovec parts[2] = {{&header, sizeof header}, {const_cast<uint8_t*>(payload), size}};
    std::lock_guard lock(lane.writeMutex);
    return SendAll(lane.fd, parts, size == 0 ? 1 : 2, passed);
}

bool Connection::SendFrame(FrameHeader header, const uint8_t* payload, size_t size) {
    return SendOn(*lanes_[0], header, payload, size);
}

HRESULT Connection::Call(ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
                         FunctionRef<void(const std::vector<uint8_t>&)> readResults) {
    if (arguments.size() > kMaxFrame - sizeof(FrameHeader))
        return E_INVALIDARG;
    if (broken_)
        return UnavailableError();
    Lane& lane = LaneForCall();
    const HRESULT hr = CallOn(lane, object, iid, method, arguments, readResults);
    lane.callers.fetch_sub(1);
    return hr;
}

namespace {
// Calls of connections with a call time-out, by when they are given up:
// one thread of the runtime watches them all.
struct CallDeadline {
    std::weak_ptr<Connection> connection;
    uint64_t call = 0;
};
using DeadlineKey = std::pair<std::chrono::steady_clock::time_point, uint64_t>;
struct CallDeadlines {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<DeadlineKey, CallDeadline> due;
    uint64_t next = 0;
    bool watching = false;
};
CallDeadlines& TheDeadlines() {
    static CallDeadlines* deadlines = new CallDeadlines;  // its thread may outlive main
    return *deadlines;
}

void WatchDeadlines() {
    CallDeadlines& deadlines = TheDeadlines();
    std::unique_lock lock(deadlines.mutex);
    for (;;) {
        if (deadlines.due.empty()) {
            deadlines.changed.wait(lock);
            continue;
        }
        const auto first = deadlines.due.begin()->first.first;
        if (std::chrono::steady_clock::now() < first) {
            deadlines.changed.wait_until(lock, first);
            continue;
        }
        const CallDeadline over = deadlines.due.extract(deadlines.due.begin()).mapped();
        lock.unlock();
        if (std::shared_ptr<Connection> connection = over.connection.lock())
            connection->CallTimedOut(over.call);
        lock.lock();
    }
}

// Watches a call from its start to its end; no time-out: nothing.
class DeadlineGuard {
public:
    DeadlineGuard(const std::shared_ptr<Connection>& connection, uint64_t call, uint32_t milliseconds) {
        if (milliseconds == 0)
            return;
        CallDeadlines& deadlines = TheDeadlines();
        std::lock_guard lock(deadlines.mutex);
        if (!deadlines.watching) {
            try {
                std::thread(WatchDeadlines).detach();
                deadlines.watching = true;
            } catch (const std::system_error&) {
                return;  // out of threads: the call waits as one without a time-out
            }
        }
        key_ = {std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), ++deadlines.next};
        deadlines.due.emplace(*key_, CallDeadline{connection, call});
        deadlines.changed.notify_one();
    }
    ~DeadlineGuard() {
        if (!key_)
            return;
        CallDeadlines& deadlines = TheDeadlines();
        std::lock_guard lock(deadlines.mutex);
        deadlines.due.erase(*key_);
    }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

private:
    std::optional<DeadlineKey> key_;
};
}  // namespace

void Connection::CallTimedOut(uint64_t call) {
    bool waiting = false;
    const size_t count = laneCount_.load(std::memory_order_acquire);
    for (size_t i = 0; i < count && !waiting; ++i) {
        Lane& lane = *lanes_[i];
        std::lock_guard lock(lane.mutex);
        waiting = std::any_of(lane.pending.begin(), lane.pending.end(),
                              [&](const Pending* pending) { return pending->call == call; });
    }
    if (waiting)
        Break(Cause::kGivenUp, call);
}

HRESULT Connection::CallOn(Lane& lane, ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
                           FunctionRef<void(const std::vector<uint8_t>&)> readResults) {
    Pending pending;
    std::unique_lock lock(lane.mutex);
    if (broken_)
        return UnavailableError();
    pending.call = nextCall_.fetch_add(1);
    lane.pending.push_back(&pending);
    const DeadlineGuard deadline(shared_from_this(), pending.call,
                                 t_callTimeout >= 0 ? static_cast<uint32_t>(t_callTimeout) : callTimeoutMs_.load());
    // Taken before sending: the reply cannot come before its reader is there.
    if (!lane.reading) {
        lane.reading = true;
        Watch(lane, false);
        pending.turn = true;
    }
    lock.unlock();
    FrameHeader header{};
    header.type = FrameType::kRequest;
    header.value = method;
    header.call = pending.call;
    header.object = object;
    header.iid = iid;
    if (t_serving.connection == this)
        header.cause = t_serving.call;
    if (t_serving.connection)
        header.origin = static_cast<uint32_t>(t_serving.origin);
    else if (t_handedOrigin > 0)
        header.origin = static_cast<uint32_t>(t_handedOrigin);
    // On a failed send the other end is gone: the reader learns why and ends
    // the connection, which ends this call too.
    const bool sent = SendOn(lane, header, arguments.data(), arguments.size());
    if (!sent)
        shutdown(lane.fd, SHUT_RDWR);
    lock.lock();
    while (!pending.done) {
        if (pending.turn) {
            pending.turn = false;
            lock.unlock();
            Request nested;
            const bool serve = ReadFrames(lane, &pending, &nested) == Turn::kRequest;
            // A call the peer makes while serving this one runs here, as it
            // would in one process.
            const bool taken = serve && Serve(lane, nested, true);
            lock.lock();
            pending.serving = false;
            if (taken) {
                if (pending.done)
                    ReleaseTurn(lane);
                else
                    pending.turn = true;
            }
            continue;
        }
        lock.unlock();
        pending.waker->Wait();
        lock.lock();
    }
    lock.unlock();
    HRESULT hr = sent ? pending.hr : UnavailableError();
    if (sent && (pending.flags & kHasResults))
        readResults(pending.results);
    // Releases of the peer held until the objects this reply returned are
    // taken go now.
    if (pending.returned)
        Taken(pending.returned);
    ReleaseDeferred(pending);
    return hr;
}

void Connection::ReleaseDeferred(Pending& pending) {
    if (pending.releases.empty())
        return;
    // On a worker, as any other release of the peer: the caller may be inside
    // a method of an object these releases destroy, and must not find it gone
    // when its call returns.
    Post([self = shared_from_this(), releases = std::move(pending.releases)] {
        for (const auto& [object, count] : releases)
            ReleaseFromPeer(*self, object, count);
    });
}

bool Connection::HoldRelease(ObjectId object, ULONG count, uint64_t after) {
    {
        std::lock_guard lock(releasesMutex_);
        if (after <= takenThrough_)
            return false;
    }
    // Numbers the peer does not hold go as they would (nothing to release):
    // what is held stays bounded by the objects it was given.
    if (!PeerHolds(*this, object))
        return false;
    std::lock_guard lock(releasesMutex_);
    if (after <= takenThrough_)
        return false;
    // One entry an object: a release held longer than it must is still right.
    HeldRelease& held = held_[object];
    held.count = held.count > ~ULONG{0} - count ? ~ULONG{0} : held.count + count;
    held.after = std::max(held.after, after);
    return true;
}

void Connection::Taken(uint64_t returned) {
    std::vector<std::pair<ObjectId, ULONG>> due;
    {
        std::lock_guard lock(releasesMutex_);
        if (returned <= takenThrough_ || !takenAhead_.insert(returned).second)
            return;
        while (!takenAhead_.empty() && *takenAhead_.begin() == takenThrough_ + 1) {
            ++takenThrough_;
            takenAhead_.erase(takenAhead_.begin());
        }
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->second.after > takenThrough_) {
                ++it;
                continue;
            }
            due.emplace_back(it->first, it->second.count);
            it = held_.erase(it);
        }
    }
    for (const auto& [object, count] : due)
        ReleaseFromPeer(*this, object, count);
}

// The state: 0 nothing, 1 woken, 2 asleep. Straight on the futex: the
// standard library's waiting spins and yields first, which on a busy
// machine costs the other threads more than the sleep saves.
void Connection::Waker::Wake() {
    if (state.exchange(1, std::memory_order_release) == 2)
        syscall(SYS_futex, &state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Connection::Waker::Wait() {
    for (;;) {
        uint32_t seen = state.load(std::memory_order_acquire);
        if (seen == 1) {
            if (state.compare_exchange_strong(seen, 0, std::memory_order_acquire))
                return;
            continue;
        }
        if (seen == 0 && !state.compare_exchange_strong(seen, 2, std::memory_order_acquire))
            continue;
        syscall(SYS_futex, &state, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
}

std::shared_ptr<Connection::Waker> Connection::ThreadWaker() {
    thread_local const auto waker = std::make_shared<Waker>();
    return waker;
}

void Connection::SendReply(Lane& lane, uint64_t call, HRESULT hr, const MarshalWriter& results) {
    FrameHeader header{};
    header.type = FrameType::kReply;
    const auto& bytes = const_cast<MarshalWriter&>(results).Bytes();
    header.flags =
        static_cast<uint8_t>((bytes.empty() ? 0 : kHasResults) | (results.HasReturnedObjects() ? kReturnsObjects : 0));
    header.value = static_cast<uint32_t>(hr);
    header.call = call;
    // Numbered before it goes: a release sent after it names it.
    if (results.HasReturnedObjects())
        header.object = returnedSent_.fetch_add(1) + 1;
    if (!SendOn(lane, header, bytes.data(), bytes.size()))
        shutdown(lane.fd, SHUT_RDWR);
}

void Connection::SendRelease(ObjectId object, ULONG count) {
    FrameHeader header{};
    header.type = FrameType::kRelease;
    header.value = count;
    header.object = object;
    header.call = returnedSent_.load();
    // Made while serving a call: it goes before the reply on the call's
    // socket, so that the caller has it done when its call returns.
    Lane& lane = *lanes_[t_serving.connection == this ? t_serving.lane : 0];
    if (!SendOn(lane, header, nullptr, 0))
        shutdown(lane.fd, SHUT_RDWR);
}

bool Connection::Fill(Lane& lane, size_t needed, Cause& cause) {
    if (lane.inBegin == lane.inEnd) {
        lane.inBegin = lane.inEnd = 0;
        // A huge frame's room is not kept.
        if (lane.in.size() > 16 * kReadChunk)
            std::vector<uint8_t>().swap(lane.in);
    }
    if (lane.in.size() < lane.inBegin + needed) {
        if (lane.inBegin > 0) {
            std::memmove(lane.in.data(), lane.in.data() + lane.inBegin, lane.inEnd - lane.inBegin);
            lane.inEnd -= lane.inBegin;
            lane.inBegin = 0;
        }
        if (lane.in.size() < needed)
            lane.in.resize(std::max(needed, kReadChunk));
    }
    for (;;) {
        iovec space{lane.in.data() + lane.inEnd, lane.in.size() - lane.inEnd};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedSockets)];
        msghdr message{};
        message.msg_iov = &space;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(lane.fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // Sockets come with the bytes of the frame that adds them: they wait
        // in order until it is sorted.
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(part) + i * sizeof(int), sizeof passed);
                lane.passed.push_back(passed);
            }
        }
        if (n <= 0) {
            cause = Cause::kPeerClosed;
            return false;
        }
        if ((message.msg_flags & MSG_CTRUNC) || lane.passed.size() > kMaxPassedSockets) {
            cause = Cause::kBadFrame;
            return false;
        }
        lane.inEnd += static_cast<size_t>(n);
        return true;
    }
}

Connection::Turn Connection::ReadFrames(Lane& lane, Pending* mine, Request* request) {
    auto self = shared_from_this();
    for (;;) {
        FrameHeader header{};
        const FrameCheck check = PeekFrame(lane.in.data() + lane.inBegin, lane.inEnd - lane.inBegin, header);
        if (check != FrameCheck::kFrame) {
            Cause cause = Cause::kBadFrame;
            if (check == FrameCheck::kIncomplete && Fill(lane, header.length ? header.length : sizeof header, cause))
                continue;
            Break(cause);
            return Turn::kBroken;
        }
        const uint8_t* payload = lane.in.data() + lane.inBegin + sizeof header;
        const size_t size = header.length - sizeof header;
        lane.inBegin += header.length;  // the bytes stay until the next read
        if (header.type == FrameType::kRequest) {
            if (!mine || (header.cause != 0 && header.cause == mine->call)) {
                request->header = header;
                request->payload.assign(payload, payload + size);
                std::lock_guard lock(lane.mutex);
                if (mine)
                    mine->serving = true;
                ReleaseTurn(lane, true);
                return Turn::kRequest;
            }
            // This thread waits for its own reply: another one serves the call.
            Post([self, on = &lane, request = Request{header, std::vector<uint8_t>(payload, payload + size)}] {
                if (self->Serve(*on, request, true))
                    self->WorkerTurn(*on, true);
            });
        } else if (header.type == FrameType::kRelease) {
            if (HoldRelease(header.object, header.value, header.call))
                continue;
            if (mine)
                mine->releases.emplace_back(header.object, header.value);
            else
                Post([self, header] { ReleaseFromPeer(*self, header.object, header.value); });
        } else if (header.type == FrameType::kLane) {
            if (!AcceptLane(lane)) {
                Break(Cause::kBadFrame);
                return Turn::kBroken;
            }
        } else {
            std::unique_lock lock(lane.mutex);
            auto it = std::find_if(lane.pending.begin(), lane.pending.end(),
                                   [&](const Pending* p) { return p->call == header.call; });
            if (it == lane.pending.end())
                continue;
            Pending* pending = *it;
            lane.pending.erase(it);
            pending->hr = static_cast<HRESULT>(header.value);
            pending->flags = header.flags;
            if (header.flags & kHasResults)
                pending->results.assign(payload, payload + size);
            if (header.flags & kReturnsObjects)
                pending->returned = header.object;
            pending->done = true;
            if (pending == mine) {
                ReleaseTurn(lane);
                return Turn::kReply;
            }
            // Woken with the lock let go, which it takes first thing; the call
            // may be over (and its record gone) right after.
            const auto waker = pending->waker;
            lock.unlock();
            waker->Wake();
            lock.lock();
            if (!mine) {
                // Callers are at work here: the next reply is read by its own caller.
                ReleaseTurn(lane);
                return Turn::kLeft;
            }
        }
    }
}

void Connection::WorkerTurn(Lane& lane, bool holding) {
    Request request;
    for (;;) {
        if (!holding && !TakeTurn(lane))
            return;
        if (ReadFrames(lane, nullptr, &request) != Turn::kRequest)
            return;
        holding = Serve(lane, request, true);
        if (!holding)
            return;
    }
}

bool Connection::TakeTurn(Lane& lane) {
    std::lock_guard lock(lane.mutex);
    if (broken_ || lane.reading)
        return false;
    lane.reading = true;
    Watch(lane, false);
    return true;
}

bool Connection::Serve(Lane& lane, const Request& request, bool takeTurn) {
    peerCalls_.store(true, std::memory_order_relaxed);
    MarshalWriter results(this);
    const Serving outer = t_serving;
    const auto origin = static_cast<pid_t>(request.header.origin);
    t_serving = {this, request.header.call, lane.index, origin > 0 ? origin : peerPid_};
    const HRESULT hr = Dispatch(*this, request.header, request.payload.data(), request.payload.size(), results);
    t_serving = outer;
    const bool taken = takeTurn && TakeTurn(lane);
    SendReply(lane, request.header.call, hr, results);
    return taken;
}

bool Connection::PeerDied() {
    if (pidfd_ < 0)
        return true;
    pollfd watch{pidfd_, POLLIN, 0};
    return poll(&watch, 1, kDeathWaitMs) > 0;
}

void Connection::Break(Cause cause, uint64_t timedOut) {
    // Each socket's reader sees the end: the first one ends the connection.
    if (broken_)
        return;
    const bool died = cause == Cause::kPeerClosed && PeerDied();
    const HRESULT inFlight = !died                    ? RPC_E_CONNECTION_TERMINATED
                             : role_ == Role::kClient ? RPC_E_SERVER_DIED
                                                      : RPC_E_CLIENT_DIED;
    {
        std::lock_guard lock(mutex_);
        if (broken_)
            return;
        broken_ = true;
    }
    auto self = shared_from_this();
    const size_t count = laneCount_.load(std::memory_order_acquire);
    std::vector<uint64_t> watched;
    for (size_t i = 0; i < count; ++i) {
        Lane& lane = *lanes_[i];
        std::lock_guard lock(lane.mutex);
        for (Pending* pending : lane.pending) {
            pending->hr = timedOut != 0 && pending->call == timedOut ? RPC_E_TIMEOUT : inFlight;
            pending->flags = 0;
            pending->done = true;
            pending->waker->Wake();
        }
        lane.pending.clear();
        if (lane.watchId)
            epoll_ctl(TheWatcher().epoll, EPOLL_CTL_DEL, lane.fd, nullptr);
        if (const uint64_t id = std::exchange(lane.watchId, 0))
            watched.push_back(id);
        lane.armed = false;
    }
    for (size_t i = 0; i < count; ++i)
        shutdown(lanes_[i]->fd, SHUT_RDWR);
    if (!watched.empty()) {
        std::lock_guard lock(TheWatcher().mutex);
        for (uint64_t id : watched)
            TheWatcher().watched.erase(id);
    }
    // The peer's references go on a thread of the runtime: the breaking
    // thread may be a caller in the middle of its call.
    Post([self] {
        if (self->role_ == Role::kClient)
            ForgetClientConnection(self.get());
        ConnectionBroken(*self);
        std::vector<IClassFactory*> locks;
        {
            std::lock_guard lock(self->locksMutex_);
            locks.swap(self->serverLocks_);
        }
        for (IClassFactory* factory : locks) {
            factory->LockServer(FALSE);
            factory->Release();
        }
    });
}

ProxyManager* Connection::ProxyFor(ObjectId object) {
    std::lock_guard lock(proxiesMutex_);
    auto it = proxies_.find(object);
    ProxyManager* proxy = nullptr;
    if (it != proxies_.end() && it->second->TryAddRef()) {
        proxy = it->second;
    } else {
        proxy = new ProxyManager(shared_from_this(), object);
        proxies_[object] = proxy;
    }
    ++proxy->remoteReferences;
    return proxy;
}

void Connection::ForgetProxy(ProxyManager* proxy, ObjectId object, ULONG& remoteReferences) {
    std::lock_guard lock(proxiesMutex_);
    auto it = proxies_.find(object);
    if (it != proxies_.end() && it->second == proxy)
        proxies_.erase(it);
    remoteReferences = proxy->remoteReferences;
}

void Connection::AddServerLock(IClassFactory* factory) {
    factory->AddRef();
    std::lock_guard lock(locksMutex_);
    serverLocks_.push_back(factory);
}

bool Connection::RemoveServerLock(IClassFactory* factory) {
    {
        std::lock_guard lock(locksMutex_);
        auto it = std::find(serverLocks_.begin(), serverLocks_.end(), factory);
        if (it == serverLocks_.end())
            return false;
        serverLocks_.erase(it);
    }
    factory->Release();
    return true;
}

bool WriteAll(int fd, const void* data, size_t size, int passed) {
    if (size == 0)
        return true;
    iovec part{const_cast<void*>(data), size};
    return SendAll(fd, &part, 1, passed);
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
#else
    (void)pid;
    return -1;
#endif
}

// ---- Threads ---------------------------------------------------------------------
// Work that must not wait for the thread at hand: calls arriving while
// their reader waits for a reply of its own, releases, a connection's end.

namespace {
struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    size_t idle = 0;
};
Pool& ThePool() {
    static Pool* pool = new Pool;  // lives as long as the process; its threads may outlive main
    return *pool;
}

void Worker() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Pool& pool = ThePool();
    std::unique_lock lock(pool.mutex);
    for (;;) {
        while (pool.work.empty()) {
            ++pool.idle;
            const bool woken = pool.wake.wait_for(lock, std::chrono::seconds(30), [&] { return !pool.work.empty(); });
            --pool.idle;
            if (!woken) {
                lock.unlock();
                CoUninitialize();
                return;
            }
        }
        auto job = std::move(pool.work.front());
        pool.work.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
}  // namespace

void Post(std::function<void()> work) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.work.push_back(std::move(work));
    // Every queued piece of work has a thread of its own waiting for it: a
    // call that waits for a callback must never hold up that callback.
    if (pool.work.size() > pool.idle) {
        try {
            std::thread(Worker).detach();
        } catch (const std::system_error&) {
            // Out of threads: a running worker takes it when it is free.
        }
    } else {
        pool.wake.notify_one();
    }
}

// ---- Exported objects ------------------------------------------------------------

namespace {
struct Exported {
    ObjectId id = 0;
    IUnknown* identity = nullptr;
    struct Interface {
        IUnknown* pointer;
        StubFunction stub;
    };
    std::map<GUID, Interface, GuidLess> interfaces;
    std::map<Connection*, ULONG> references;

    void ReleaseAll() {
        for (auto& [iid, itf] : interfaces)
            itf.pointer->Release();
        interfaces.clear();
        if (identity)
            identity->Release();
        identity = nullptr;
    }
};

struct Exports {
    std::mutex mutex;
    std::map<ObjectId, std::unique_ptr<Exported>> byId;
    std::map<IUnknown*, ObjectId> byIdentity;
    ObjectId next = 1;

    // Unlinks an entry; the caller releases it outside the lock.
    std::unique_ptr<Exported> Remove(ObjectId id) {
        auto it = byId.find(id);
        if (it == byId.end())
            return nullptr;
        auto entry = std::move(it->second);
        byId.erase(it);
        byIdentity.erase(entry->identity);
        return entry;
    }
};
Exports& TheExports() {
    static Exports* exports = new Exports;
    return *exports;
}

void ReleaseEntries(std::vector<std::unique_ptr<Exported>>& entries) {
    for (auto& entry : entries)
        entry->ReleaseAll();
    entries.clear();
}

// The caller must hold a reference to the object: a peer cannot reach
// objects it was never given by guessing their numbers.
Exported* FindFor(Exports& exports, Connection& connection, ObjectId object) {
    auto it = exports.byId.find(object);
    if (it == exports.byId.end() || !it->second->references.count(&connection))
        return nullptr;
    return it->second.get();
}

bool PeerHolds(Connection& connection, ObjectId object) {
    Exports& exports = TheExports();
    std::lock_guard lock(exports.mutex);
    return FindFor(exports, connection, object) != nullptr;
}

// Adds interface iid to an exported object; the lock is not held.
HRESULT PrepareInterface(IUnknown* identity, REFIID iid, Exported::Interface& out) {
    out = {nullptr, nullptr};
    if (IsEqualIID(iid, IID_IUnknown))
        return S_OK;
    HRESULT hr = FindStub(iid, out.stub);
    if (FAILED(hr))
        return hr;
    void* pointer = nullptr;
    hr = identity->QueryInterface(iid, &pointer);
    if (FAILED(hr))
        return hr;
    out.pointer = static_cast<IUnknown*>(pointer);
    return S_OK;
}
}  // namespace

HRESULT ExportInterface(Connection& connection, IUnknown* object, REFIID iid, InterfaceReference& reference) {
    if (ProxyManager* proxy = AsProxy(object)) {
        const bool back = proxy->connection() == &connection;
        const ObjectId id = proxy->object();
        proxy->Release();
        if (back) {
            reference = {kReceiversObject, id};
            return S_OK;
        }
        // A proxy of a third process is exported as any object: calls pass on.
    }
    IUnknown* identity = nullptr;
    HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr))
        return hr;
    Exported::Interface itf{};
    hr = PrepareInterface(identity, iid, itf);
    if (FAILED(hr)) {
        identity->Release();
        return hr;
    }
    Exports& exports = TheExports();
    {
        std::lock_guard lock(exports.mutex);
        if (!connection.Alive()) {
            hr = connection.UnavailableError();
        } else {
            Exported* entry = nullptr;
            auto known = exports.byIdentity.find(identity);
            if (known != exports.byIdentity.end()) {
                entry = exports.byId[known->second].get();
            } else {
                auto created = std::make_unique<Exported>();
                created->id = exports.next++;
                created->identity = identity;
                identity = nullptr;  // kept by the entry
                entry = created.get();
                exports.byIdentity[entry->identity] = entry->id;
                exports.byId[entry->id] = std::move(created);
            }
            if (itf.pointer && entry->interfaces.emplace(iid, itf).second)
                itf.pointer = nullptr;
            ++entry->references[&connection];
            reference = {kSendersObject, entry->id};
        }
    }
    if (itf.pointer)
        itf.pointer->Release();
    if (identity)
        identity->Release();
    return hr;
}

HRESULT ImportInterface(Connection& connection, InterfaceReference reference, REFIID iid, void** ppv) {
    *ppv = nullptr;
    if (reference.tag == kReceiversObject) {
        Exports& exports = TheExports();
        IUnknown* identity = nullptr;
        {
            std::lock_guard lock(exports.mutex);
            // Only an object this peer was given comes back: another connection's
            // object is not reached by naming its number.
            Exported* entry = FindFor(exports, connection, reference.object);
            if (!entry)
                return CO_E_OBJNOTCONNECTED;
            identity = entry->identity;
            identity->AddRef();
        }
        const HRESULT hr = identity->QueryInterface(iid, ppv);
        identity->Release();
        return hr;
    }
    if (reference.tag != kSendersObject)
        return HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
    ProxyManager* proxy = connection.ProxyFor(reference.object);
    const HRESULT hr = proxy->Interface(iid, ppv);
    proxy->Release();
    return hr;
}

void ReleaseFromPeer(Connection& connection, ObjectId object, ULONG count) {
    Exports& exports = TheExports();
    std::vector<std::unique_ptr<Exported>> gone;
    {
        std::lock_guard lock(exports.mutex);
        auto it = exports.byId.find(object);
        if (it == exports.byId.end())
            return;
        auto& references = it->second->references;
        auto held = references.find(&connection);
        if (held == references.end())
            return;
        held->second -= std::min(held->second, count);
        if (held->second == 0)
            references.erase(held);
        if (references.empty())
            gone.push_back(exports.Remove(object));
    }
    ReleaseEntries(gone);
}

void ConnectionBroken(Connection& connection) {
    Exports& exports = TheExports();
    std::vector<std::unique_ptr<Exported>> gone;
    {
        std::lock_guard lock(exports.mutex);
        std::vector<ObjectId> empty;
        for (auto& [id, entry] : exports.byId)
            if (entry->references.erase(&connection) && entry->references.empty())
                empty.push_back(id);
        for (ObjectId id : empty)
            gone.push_back(exports.Remove(id));
    }
    ReleaseEntries(gone);
}

// ---- Incoming calls --------------------------------------------------------------

namespace {
HRESULT RemoteQueryInterface(Connection& connection, ObjectId object, REFIID iid) {
    Exports& exports = TheExports();
    IUnknown* identity = nullptr;
    {
        std::lock_guard lock(exports.mutex);
        Exported* entry = FindFor(exports, connection, object);
        if (!entry)
            return CO_E_OBJNOTCONNECTED;
        if (IsEqualIID(iid, IID_IUnknown) || entry->interfaces.count(iid))
            return S_OK;
        identity = entry->identity;
        identity->AddRef();
    }
    Exported::Interface itf{};
    HRESULT hr = PrepareInterface(identity, iid, itf);
    identity->Release();
    if (FAILED(hr))
        return hr == E_NOINTERFACE ? hr : E_NOINTERFACE;
    {
        std::lock_guard lock(exports.mutex);
        Exported* entry = FindFor(exports, connection, object);
        if (!entry)
            hr = CO_E_OBJNOTCONNECTED;
        else if (entry->interfaces.emplace(iid, itf).second)
            itf.pointer = nullptr;
    }
    if (itf.pointer)
        itf.pointer->Release();
    return hr;
}

HRESULT ActivatorCall(Connection& connection, ULONG method, MarshalReader& in, MarshalWriter& out) {
    if (method == kGetClassObject || method == kCreateInstance) {
        CLSID clsid{};
        IID iid{};
        in.Read(clsid);
        in.Read(iid);
        if (!in.ok())
            return in.Status();
        void* object = nullptr;
        const HRESULT hr =
            method == kGetClassObject ? ServeClassObject(clsid, iid, &object) : ServeInstance(clsid, iid, &object);
        if (FAILED(hr))
            return hr;
        out.WriteInterface(static_cast<IUnknown*>(object), iid);
        static_cast<IUnknown*>(object)->Release();
        return out.Status();
    }
    if (method == kRemoteQueryInterface) {
        ObjectId object = 0;
        IID iid{};
        in.Read(object);
        in.Read(iid);
        if (!in.ok())
            return in.Status();
        return RemoteQueryInterface(connection, object, iid);
    }
    return RPC_E_INVALIDMETHOD;
}
}  // namespace

HRESULT Dispatch(Connection& connection, const FrameHeader& header, const uint8_t* payload, size_t size,
                 MarshalWriter& out) {
    HRESULT hr = S_OK;
    MarshalReader in(payload, size, MarshalReader::Ownership::kCall, &connection);
    IUnknown* target = nullptr;
    StubFunction stub = nullptr;
    if (header.object != kActivatorObject) {
        Exports& exports = TheExports();
        std::lock_guard lock(exports.mutex);
        Exported* entry = FindFor(exports, connection, header.object);
        if (!entry) {
            hr = RPC_E_DISCONNECTED;
        } else if (auto it = entry->interfaces.find(header.iid); it == entry->interfaces.end()) {
            hr = E_NOINTERFACE;
        } else {
            target = it->second.pointer;
            stub = it->second.stub;
            target->AddRef();
        }
    }
    if (SUCCEEDED(hr)) {
        try {
            hr = target ? stub(target, header.value, in, out) : ActivatorCall(connection, header.value, in, out);
        } catch (...) {
            hr = RPC_E_SERVERFAULT;
            out.Bytes().clear();
        }
    }
    if (target)
        target->Release();
    if (!out.ok()) {
        hr = out.Status();
        out.Bytes().clear();
    }
    return hr;  // the [in] arguments are freed before the caller goes on
}

}  // namespace com::detail

HRESULT CoDisconnectObject(LPUNKNOWN pUnk, DWORD) {
    using namespace com::detail;
    if (!pUnk)
        return E_INVALIDARG;
    if (ProxyManager* proxy = AsProxy(pUnk)) {
        proxy->Release();
        return S_OK;
    }
    IUnknown* identity = nullptr;
    if (FAILED(pUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return E_INVALIDARG;
    Exports& exports = TheExports();
    std::vector<std::unique_ptr<Exported>> gone;
    {
        std::lock_guard lock(exports.mutex);
        auto it = exports.byIdentity.find(identity);
        if (it != exports.byIdentity.end())
            gone.push_back(exports.Remove(it->second));
    }
    identity->Release();
    ReleaseEntries(gone);
    return S_OK;
}

namespace com {

pid_t CallOrigin() {
    if (detail::t_serving.connection)
        return detail::t_serving.origin;
    return detail::t_handedOrigin > 0 ? detail::t_handedOrigin : getpid();
}

CallOriginScope::CallOriginScope(pid_t origin) : outer_(detail::t_handedOrigin) { detail::t_handedOrigin = origin; }

CallOriginScope::~CallOriginScope() { detail::t_handedOrigin = outer_; }

namespace {
template <class Use>
HRESULT WithConnectionOf(IUnknown* proxy, Use&& use) {
    if (!proxy)
        return E_INVALIDARG;
    detail::ProxyManager* manager = detail::AsProxy(proxy);
    if (!manager)
        return E_INVALIDARG;
    use(*manager->connection());
    manager->Release();
    return S_OK;
}
}  // namespace

HRESULT SetCallTimeout(IUnknown* proxy, DWORD milliseconds) {
    return WithConnectionOf(proxy, [&](detail::Connection& connection) { connection.SetCallTimeout(milliseconds); });
}

CallTimeoutScope::CallTimeoutScope(DWORD milliseconds) : outer_(detail::t_callTimeout) {
    detail::t_callTimeout = milliseconds;
}

CallTimeoutScope::~CallTimeoutScope() { detail::t_callTimeout = outer_; }

HRESULT GiveUpServer(IUnknown* proxy) {
    return WithConnectionOf(proxy, [](detail::Connection& connection) { connection.GiveUp(); });
}

}  // namespace com
