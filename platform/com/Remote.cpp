// Connections, proxies, exported objects and the runtime's threads.

#include <poll.h>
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
#include <cstring>
#include <deque>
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
// The call of the peer this thread serves: calls it makes to that peer name
// it as their cause.
struct Serving {
    const Connection* connection = nullptr;
    uint64_t call = 0;
};
thread_local Serving t_serving;

// What one read asks for at least: several frames of calls come in one.
constexpr size_t kReadChunk = 64 * 1024;

// The socket watcher: one thread waiting for the sockets no thread reads,
// each for one event. A socket left by its reader joins the watch only
// after a tick of the watcher's clock: a caller calling again, or a server
// thread back from serving, mostly reads it on before, and changing the
// watch costs more than a call's own sends and reads. So a frame that comes
// while nobody reads waits at most two ticks.
constexpr auto kWatchTick = std::chrono::milliseconds(1);
// Ticks without a socket to arm after which the watcher sleeps until woken.
constexpr int kIdleTicks = 200;

struct Watcher {
    int epoll = -1;
    int wake = -1;  // an eventfd in the watch under id 0
    std::mutex mutex;
    // Watched connections stay alive until they break.
    std::map<uint64_t, std::shared_ptr<Connection>> watched;
    uint64_t next = 1;
    // Sockets to arm, by id, with the tick they were left in.
    std::map<uint64_t, uint64_t> later;
    uint64_t tick = 0;
    bool sleeping = false;

    std::shared_ptr<Connection> Find(uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = watched.find(id);
        return it == watched.end() ? nullptr : it->second;
    }
};

void WatchLoop(Watcher* watcher) {
    epoll_event events[32];
    auto nextTick = std::chrono::steady_clock::now() + kWatchTick;
    int idle = 0;
    for (;;) {
        int timeout = static_cast<int>(kWatchTick.count());
        {
            std::lock_guard lock(watcher->mutex);
            if (watcher->later.empty() && idle >= kIdleTicks) {
                watcher->sleeping = true;
                timeout = -1;
            }
        }
        const int n = epoll_wait(watcher->epoll, events, 32, timeout);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == 0) {
                uint64_t count = 0;
                (void)!read(watcher->wake, &count, sizeof count);
                idle = 0;
                nextTick = std::chrono::steady_clock::now() + kWatchTick;
            } else if (auto connection = watcher->Find(events[i].data.u64)) {
                connection->Readable();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTick)
            continue;
        nextTick = now + kWatchTick;
        std::vector<uint64_t> due;
        {
            std::lock_guard lock(watcher->mutex);
            const uint64_t tick = ++watcher->tick;
            for (auto it = watcher->later.begin(); it != watcher->later.end();) {
                if (it->second + 1 < tick) {
                    due.push_back(it->first);
                    it = watcher->later.erase(it);
                } else {
                    ++it;
                }
            }
            idle = watcher->later.empty() && due.empty() ? idle + 1 : 0;
        }
        for (uint64_t id : due)
            if (auto connection = watcher->Find(id))
                connection->WatchNow();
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

// Whole sends of the parts, as one message where the socket takes it.
bool SendAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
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
    if (header.type != FrameType::kRequest && header.type != FrameType::kReply && header.type != FrameType::kRelease)
        return FrameCheck::kBad;
    return size < header.length ? FrameCheck::kIncomplete : FrameCheck::kFrame;
}

Connection::Connection(int fd, Role role) : fd_(fd), role_(role) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        peerPid_ = credentials.pid;
        peerUid_ = credentials.uid;
        pidfd_ = OpenPidFd(peerPid_);
    }
}

Connection::~Connection() {
    if (pidfd_ >= 0)
        close(pidfd_);
    close(fd_);
}

void Connection::Start() {
    auto self = shared_from_this();
    Watcher& watcher = TheWatcher();
    if (watcher.epoll >= 0) {
        uint64_t id = 0;
        {
            std::lock_guard lock(watcher.mutex);
            id = watcher.next++;
            watcher.watched[id] = self;
        }
        std::lock_guard lock(mutex_);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.u64 = id;
        if (epoll_ctl(watcher.epoll, EPOLL_CTL_ADD, fd_, &event) == 0) {
            watchId_ = id;
            armed_ = true;
            return;
        }
        std::lock_guard unwatch(watcher.mutex);
        watcher.watched.erase(id);
    }
    // Without the watcher a thread of the runtime always reads.
    {
        std::lock_guard lock(mutex_);
        reading_ = true;
    }
    Post([self] { self->WorkerTurn(true); });
}

bool Connection::Watch(bool on) {
    if (!watchId_)
        return false;
    armLater_ = false;
    if (armed_ == on)
        return true;
    epoll_event event{};
    event.events = on ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLONESHOT;
    event.data.u64 = watchId_;
    if (epoll_ctl(TheWatcher().epoll, EPOLL_CTL_MOD, fd_, &event) != 0 && on)
        return false;
    armed_ = on;
    return true;
}

bool Connection::WatchLater() {
    if (!watchId_)
        return false;
    armLater_ = true;
    Watcher& watcher = TheWatcher();
    std::lock_guard lock(watcher.mutex);
    watcher.later[watchId_] = watcher.tick;
    if (watcher.sleeping) {
        watcher.sleeping = false;
        const uint64_t one = 1;
        (void)!write(watcher.wake, &one, sizeof one);
    }
    return true;
}

void Connection::WatchNow() {
    std::lock_guard lock(mutex_);
    // A thread took the socket up again in the meantime.
    if (!armLater_ || reading_ || broken_)
        return;
    // Frames already read wake no watcher.
    if (inEnd_ == inBegin_ && Watch(true))
        return;
    armLater_ = false;
    reading_ = true;
    Post([self = shared_from_this()] { self->WorkerTurn(true); });
}

void Connection::Readable() {
    {
        std::lock_guard lock(mutex_);
        // An event from before a reader took the socket over: it reads already.
        if (!armed_ || reading_ || broken_)
            return;
        armed_ = false;  // the event disarmed it
        reading_ = true;
    }
    Post([self = shared_from_this()] { self->WorkerTurn(true); });
}

void Connection::ReleaseTurn() {
    reading_ = false;
    if (broken_)
        return;
    for (Pending* pending : pending_) {
        if (!pending->done && !pending->turn && !pending->serving) {
            reading_ = true;
            pending->turn = true;
            pending->waker->Wake();
            return;
        }
    }
    // Frames already read too wait for the tick: the thread that just took
    // one to serve mostly comes back for the next before.
    if (WatchLater())
        return;
    reading_ = true;
    Post([self = shared_from_this()] { self->WorkerTurn(true); });
}

bool Connection::SendFrame(FrameHeader header, const uint8_t* payload, size_t size) {
    header.length = static_cast<uint32_t>(sizeof header + size);
    iovec parts[2] = {{&header, sizeof header}, {const_cast<uint8_t*>(payload), size}};
    std::lock_guard lock(writeMutex_);
    return SendAll(fd_, parts, size == 0 ? 1 : 2);
}

HRESULT Connection::Call(ObjectId object, REFIID iid, ULONG method, const std::vector<uint8_t>& arguments,
                         FunctionRef<void(const std::vector<uint8_t>&)> readResults) {
    if (arguments.size() > kMaxFrame - sizeof(FrameHeader))
        return E_INVALIDARG;
    Pending pending;
    std::unique_lock lock(mutex_);
    if (broken_)
        return UnavailableError();
    pending.call = nextCall_++;
    pending_.push_back(&pending);
    // Taken before sending: the reply cannot come before its reader is there.
    if (!reading_) {
        reading_ = true;
        Watch(false);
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
    // On a failed send the other end is gone: the reader learns why and ends
    // the connection, which ends this call too.
    const bool sent = SendFrame(header, arguments.data(), arguments.size());
    if (!sent)
        shutdown(fd_, SHUT_RDWR);
    lock.lock();
    while (!pending.done) {
        if (pending.turn) {
            pending.turn = false;
            lock.unlock();
            Request nested;
            const bool serve = ReadFrames(&pending, &nested) == Turn::kRequest;
            // A call the peer makes while serving this one runs here, as it
            // would in one process.
            const bool taken = serve && Serve(nested, true);
            lock.lock();
            pending.serving = false;
            if (taken) {
                if (pending.done)
                    ReleaseTurn();
                else
                    pending.turn = true;
            }
            continue;
        }
        lock.unlock();
        pending.waker->Wait();
        lock.lock();
    }
    if (!sent) {
        if (pending.keepsTurn)
            ReleaseTurn();
        lock.unlock();
        ReleaseDeferred(pending);
        return UnavailableError();
    }
    lock.unlock();
    if (pending.flags & kHasResults)
        readResults(pending.results);
    if (pending.flags & kReturnsObjects) {
        lock.lock();
        if (pending.keepsTurn) {
            ReleaseTurn();
        } else {
            untaken_ = 0;
            consumed_.notify_all();
        }
        lock.unlock();
    }
    ReleaseDeferred(pending);
    return pending.hr;
}

void Connection::ReleaseDeferred(Pending& pending) {
    for (const auto& [object, count] : pending.releases)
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

void Connection::SendReply(uint64_t call, HRESULT hr, const MarshalWriter& results) {
    FrameHeader header{};
    header.type = FrameType::kReply;
    const auto& bytes = const_cast<MarshalWriter&>(results).Bytes();
    header.flags =
        static_cast<uint8_t>((bytes.empty() ? 0 : kHasResults) | (results.HasReturnedObjects() ? kReturnsObjects : 0));
    header.value = static_cast<uint32_t>(hr);
    header.call = call;
    if (!SendFrame(header, bytes.data(), bytes.size()))
        shutdown(fd_, SHUT_RDWR);
}

void Connection::SendRelease(ObjectId object, ULONG count) {
    FrameHeader header{};
    header.type = FrameType::kRelease;
    header.value = count;
    header.object = object;
    if (!SendFrame(header, nullptr, 0))
        shutdown(fd_, SHUT_RDWR);
}

bool Connection::Fill(size_t needed, Cause& cause) {
    if (inBegin_ == inEnd_) {
        inBegin_ = inEnd_ = 0;
        // A huge frame's room is not kept.
        if (in_.size() > 16 * kReadChunk)
            std::vector<uint8_t>().swap(in_);
    }
    if (in_.size() < inBegin_ + needed) {
        if (inBegin_ > 0) {
            std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
            inEnd_ -= inBegin_;
            inBegin_ = 0;
        }
        if (in_.size() < needed)
            in_.resize(std::max(needed, kReadChunk));
    }
    for (;;) {
        const ssize_t n = read(fd_, in_.data() + inEnd_, in_.size() - inEnd_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            cause = Cause::kPeerClosed;
            return false;
        }
        inEnd_ += static_cast<size_t>(n);
        return true;
    }
}

Connection::Turn Connection::ReadFrames(Pending* mine, Request* request) {
    auto self = shared_from_this();
    for (;;) {
        FrameHeader header{};
        const FrameCheck check = PeekFrame(in_.data() + inBegin_, inEnd_ - inBegin_, header);
        if (check != FrameCheck::kFrame) {
            Cause cause = Cause::kBadFrame;
            if (check == FrameCheck::kIncomplete && Fill(header.length ? header.length : sizeof header, cause))
                continue;
            Break(cause);
            return Turn::kBroken;
        }
        const uint8_t* payload = in_.data() + inBegin_ + sizeof header;
        const size_t size = header.length - sizeof header;
        inBegin_ += header.length;  // the bytes stay until the next read
        if (header.type == FrameType::kRequest) {
            if (!mine || (header.cause != 0 && header.cause == mine->call)) {
                request->header = header;
                request->payload.assign(payload, payload + size);
                std::lock_guard lock(mutex_);
                if (mine)
                    mine->serving = true;
                ReleaseTurn();
                return Turn::kRequest;
            }
            // This thread waits for its own reply: another one serves the call.
            Post([self, request = Request{header, std::vector<uint8_t>(payload, payload + size)}] {
                if (self->Serve(request, true))
                    self->WorkerTurn(true);
            });
        } else if (header.type == FrameType::kRelease) {
            if (mine)
                mine->releases.emplace_back(header.object, header.value);
            else
                Post([self, header] { ReleaseFromPeer(*self, header.object, header.value); });
        } else {
            std::unique_lock lock(mutex_);
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending* p) { return p->call == header.call; });
            if (it == pending_.end())
                continue;
            Pending* pending = *it;
            pending_.erase(it);
            pending->hr = static_cast<HRESULT>(header.value);
            pending->flags = header.flags;
            if (header.flags & kHasResults)
                pending->results.assign(payload, payload + size);
            pending->done = true;
            if (pending == mine) {
                // Returned objects: nothing further is read (a release of them
                // among it) until the caller has taken them.
                if (header.flags & kReturnsObjects)
                    pending->keepsTurn = true;
                else
                    ReleaseTurn();
                return Turn::kReply;
            }
            if (header.flags & kReturnsObjects) {
                // The caller's record may be gone once it has taken them: what is
                // waited for lives here.
                untaken_ = header.call;
                pending->waker->Wake();
                consumed_.wait(lock, [&] { return untaken_ != header.call; });
            } else {
                // Woken with the lock let go, which it takes first thing; the
                // call may be over (and its record gone) right after.
                const auto waker = pending->waker;
                lock.unlock();
                waker->Wake();
                lock.lock();
            }
            if (!mine) {
                // Callers are at work here: the next reply is read by its own caller.
                ReleaseTurn();
                return Turn::kLeft;
            }
        }
    }
}

void Connection::WorkerTurn(bool holding) {
    Request request;
    for (;;) {
        if (!holding && !TakeTurn())
            return;
        if (ReadFrames(nullptr, &request) != Turn::kRequest)
            return;
        holding = Serve(request, true);
        if (!holding)
            return;
    }
}

bool Connection::TakeTurn() {
    std::lock_guard lock(mutex_);
    if (broken_ || reading_)
        return false;
    reading_ = true;
    Watch(false);
    return true;
}

bool Connection::Serve(const Request& request, bool takeTurn) {
    MarshalWriter results(this);
    const Serving outer = t_serving;
    t_serving = {this, request.header.call};
    const HRESULT hr = Dispatch(*this, request.header, request.payload.data(), request.payload.size(), results);
    t_serving = outer;
    const bool taken = takeTurn && TakeTurn();
    SendReply(request.header.call, hr, results);
    return taken;
}

bool Connection::PeerDied() {
    if (pidfd_ < 0)
        return true;
    pollfd watch{pidfd_, POLLIN, 0};
    return poll(&watch, 1, kDeathWaitMs) > 0;
}

void Connection::Break(Cause cause) {
    const bool died = cause == Cause::kPeerClosed && PeerDied();
    const HRESULT inFlight = !died                    ? RPC_E_CONNECTION_TERMINATED
                             : role_ == Role::kClient ? RPC_E_SERVER_DIED
                                                      : RPC_E_CLIENT_DIED;
    auto self = shared_from_this();
    uint64_t watched = 0;
    {
        std::lock_guard lock(mutex_);
        broken_ = true;
        for (Pending* pending : pending_) {
            pending->hr = inFlight;
            pending->flags = 0;
            pending->done = true;
            pending->waker->Wake();
        }
        pending_.clear();
        if (watchId_)
            epoll_ctl(TheWatcher().epoll, EPOLL_CTL_DEL, fd_, nullptr);
        watched = std::exchange(watchId_, 0);
        armed_ = false;
    }
    shutdown(fd_, SHUT_RDWR);
    if (watched) {
        std::lock_guard lock(TheWatcher().mutex);
        TheWatcher().watched.erase(watched);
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

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
#else
    (void)pid;
    return -1;
#endif
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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
