/*
 * Relays TCP connections on one thread, which polls a wake pipe, the listener and both sockets of
 * each link. Calls from the test set flags or read counters under the mutex; those that need
 * action at once also write to the pipe to end the poll. Each round of Run first handles stop,
 * drop and due cuts, then removes ended links, waits, passes data on and last accepts. A link with
 * client -1 has ended and awaits removal.
 */
#include "ConnectionRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace pexol::test {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Passes small messages on at once instead of letting the kernel gather them, which would distort
// a test's timing.
void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Sends all of it; false when the other side is gone.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process. A send may take part of the data, hence the loop.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

ConnectionRelay::ConnectionRelay(uint16_t targetPort) : target_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel pick a free port, which getsockname then reports.
    sockaddr_in address = Loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("the relay cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because Run uses the listener and the pipe from its first round.
    thread_ = std::thread([this] { Run(); });
}

ConnectionRelay::~ConnectionRelay() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    // The links and descriptors belong to the thread until it has ended, so they are closed after
    // the join.
    thread_.join();
    for (Link& link : links_)
        End(link);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ConnectionRelay::HoldRequests() {
    std::lock_guard lock(mutex_);
    // Needs no Wake: Pass looks at the flag after each read from a client.
    hold_ = true;
}

size_t ConnectionRelay::HeldBytes() {
    std::lock_guard lock(mutex_);
    return held_;
}

void ConnectionRelay::DropAll() {
    {
        std::lock_guard lock(mutex_);
        dropAll_ = true;
    }
    // Without this the thread could sleep in poll without a timeout and leave the connections
    // open.
    Wake();
}

void ConnectionRelay::CutNext(std::chrono::milliseconds after) {
    std::lock_guard lock(mutex_);
    cutNext_ = after;
    cutDone_.reset();
}

std::optional<ConnectionRelay::Clock::time_point> ConnectionRelay::CutDone() {
    std::lock_guard lock(mutex_);
    return cutDone_;
}

int ConnectionRelay::Opened() {
    std::lock_guard lock(mutex_);
    return opened_;
}

int ConnectionRelay::OpenedSinceCut() {
    std::lock_guard lock(mutex_);
    return cutDone_ ? opened_ - openedAtCut_ : 0;
}

void ConnectionRelay::Wake() {
    const char byte = 1;
    // The result may be ignored: the write fails on a full pipe, but then the bytes already in it
    // wake the thread.
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

void ConnectionRelay::End(Link& link) {
    if (link.client >= 0)
        ::close(link.client);
    if (link.server >= 0)
        ::close(link.server);
    // Resetting both makes a second End harmless; a descriptor number closed twice might by then
    // belong to another connection.
    link.client = link.server = -1;
}

void ConnectionRelay::Accept() {
    Link link;
    link.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (link.client < 0)
        return;
    link.opened = Clock::now();
    NoDelay(link.client);
    link.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Loopback(target_);
    if (::connect(link.server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        End(link);
        return;
    }
    NoDelay(link.server);
    std::lock_guard lock(mutex_);
    ++opened_;
    if (cutNext_) {
        // Counts from the accept, not from CutNext. With 0 the cut is due at the start of the next
        // round, before any byte has passed.
        link.cutAt = link.opened + *cutNext_;
        cutNext_.reset();
    }
    links_.push_back(link);
}

void ConnectionRelay::Pass(Link& link, bool fromClient) {
    char buffer[65536];
    const int from = fromClient ? link.client : link.server;
    const int to = fromClient ? link.server : link.client;
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    // An end or error on one side closes both.
    if (n <= 0) {
        // Ended before its cut: from now on connections pass all the same.
        if (link.cutAt) {
            std::lock_guard lock(mutex_);
            cutDone_ = Clock::now();
            openedAtCut_ = opened_;
        }
        End(link);
        return;
    }
    if (fromClient) {
        std::lock_guard lock(mutex_);
        if (hold_) {
            // The bytes are read and counted but go nowhere, so the client can keep sending while
            // the server sees nothing.
            held_ += static_cast<size_t>(n);
            return;
        }
    }
    if (!SendAll(to, buffer, static_cast<size_t>(n)))
        End(link);
}

void ConnectionRelay::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (dropAll_) {
                dropAll_ = false;
                hold_ = false;
                for (Link& link : links_)
                    End(link);
            }
        }
        // Cuts that are due; the wait below ends at the next one.
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (Link& link : links_) {
            if (!link.cutAt || link.client < 0)
                continue;
            if (*link.cutAt <= now) {
                End(link);
                std::lock_guard lock(mutex_);
                cutDone_ = Clock::now();
                openedAtCut_ = opened_;
                continue;
            }
            // Rounded up, as 0.4 ms left would otherwise become a timeout of 0 and the loop would
            // spin until the cut was due.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*link.cutAt - now).count();
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        // Links are removed here, before the poll list is built, so that indexes into both stay
        // matched for the rest of the round.
        links_.erase(std::remove_if(links_.begin(), links_.end(), [](const Link& l) { return l.client < 0; }),
                     links_.end());

        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Link& link : links_) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0)
            continue;
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // The links as they were polled: an accepted one joins after.
        const size_t polled = links_.size();
        // Link i has its client at 2 + 2 * i and its server one after: link 1 is at 4 and 5.
        for (size_t i = 0; i < polled; ++i) {
            if (links_[i].client >= 0 && fds[2 + 2 * i].revents != 0)
                Pass(links_[i], true);
            // Checked again, because the pass from the client may just have ended this link.
            if (links_[i].client >= 0 && fds[3 + 2 * i].revents != 0)
                Pass(links_[i], false);
        }
        if (fds[1].revents != 0)
            Accept();
    }
}

}  // namespace pexol::test
