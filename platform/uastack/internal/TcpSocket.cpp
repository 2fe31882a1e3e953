/*
 * Parses opc.tcp URLs and wraps one socket descriptor for connecting, listening, accepting and
 * moving bytes. Connect and Listen both resolve the host to a list of addresses and keep the first
 * that works, while Accept moves a new descriptor into another TcpSocket. The methods share fd_,
 * where -1 means no socket. Shutdown wakes a thread blocked on the socket but leaves the
 * descriptor open, so Close or the destructor still has to follow.
 */
#include "platform/uastack/internal/TcpSocket.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pexol::uastack {
namespace {

// Frees the getaddrinfo list on every way out of Connect and Listen, including the returns inside
// their loops.
struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list != nullptr)
            freeaddrinfo(list);
    }
};

// An empty host becomes nullptr, which getaddrinfo turns into the wildcard address with AI_PASSIVE
// and into loopback without it. AF_UNSPEC lets IPv4 and IPv6 results share the list, so callers
// must walk it.
bool Resolve(const std::string& host, uint16_t port, bool passive, AddrInfo& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    return getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.list) == 0;
}

// Turns off Nagle's algorithm, so a small message need not wait for earlier data to be
// acknowledged.
void SetNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

bool ParseOpcTcpUrl(const std::string& url, std::string& host, uint16_t& port, bool listening) {
    static const std::string kScheme = "opc.tcp://";
    if (url.size() <= kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i])
            return false;
    }
    std::string rest = url.substr(kScheme.size());
    rest = rest.substr(0, rest.find('/'));
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return false;
            portText = rest.substr(close + 2);
        }
    } else {
        const size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos)
            portText = rest.substr(colon + 1);
    }
    if (host.empty())
        return false;
    // A missing port and a bare trailing colon both end here.
    if (portText.empty()) {
        port = 4840;
        return true;
    }
    // At most five digits reach stoul, so it cannot overflow; 99999 passes here and fails the
    // range check below.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
        return false;
    const unsigned long value = std::stoul(portText);
    if ((value == 0 && !listening) || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Emptying other leaves a single owner, so its destructor does not close the descriptor taken over
// here.
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OpcUa_StatusCode TcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    Close();
    AddrInfo info;
    if (!Resolve(host, port, false, info))
        return OpcUa_BadConnectionRejected;
    // One deadline covers all addresses: after a first attempt that took 3000 of 5000 ms, the
    // second has 2000 left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    OpcUa_StatusCode status = OpcUa_BadConnectionRejected;
    for (addrinfo* a = info.list; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the
        // wait.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            rc = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (rc == 0) {
                ::close(fd);
                // The timeout is remembered while the next address is tried; if that one is
                // refused, the caller still gets BadTimeout.
                status = OpcUa_BadTimeout;
                continue;
            }
            // Writability only says that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            rc = (rc > 0 && error == 0) ? 0 : -1;
        }
        if (rc != 0) {
            ::close(fd);
            continue;
        }
        // Receive needs blocking mode: it would take EAGAIN for a closed connection.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        SetNoDelay(fd);
        fd_ = fd;
        return OpcUa_Good;
    }
    return status;
}

OpcUa_StatusCode TcpSocket::Listen(const std::string& host, uint16_t port, bool allInterfaces) {
    Close();
    AddrInfo info;
    if (!Resolve(allInterfaces ? std::string() : host, port, true, info))
        return OpcUa_BadCommunicationError;
    for (addrinfo* a = info.list; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int one = 1;
        // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            fd_ = fd;
            return OpcUa_Good;
        }
        ::close(fd);
    }
    return OpcUa_BadCommunicationError;
}

OpcUa_StatusCode TcpSocket::Accept(TcpSocket& accepted) {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            SetNoDelay(fd);
            // The move assignment closes whatever socket accepted held before.
            accepted = TcpSocket(fd);
            return OpcUa_Good;
        }
        // A connection that went away before we took it is no reason to stop.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        // A shortage can pass, so it gets its own status, distinct from the one a shut-down
        // listener ends with.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            return OpcUa_BadTcpNotEnoughResources;
        return OpcUa_BadCommunicationError;
    }
}

void TcpSocket::SetSendDeadline(std::chrono::steady_clock::time_point deadline) {
    sendDeadline_ = deadline;
    hasSendDeadline_ = true;
}

OpcUa_StatusCode TcpSocket::SendAll(const uint8_t* data, size_t length) {
    while (length > 0) {
        if (hasSendDeadline_) {
            // A peer that stops reading must not hold the sender past its bound.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(sendDeadline_ - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd_, POLLOUT, 0};
            // A passed deadline counts as a timeout without calling poll, for which a negative
            // time would mean waiting forever.
            const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30))) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return OpcUa_BadTimeout;
            if (ready < 0)
                return OpcUa_BadConnectionClosed;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. With a
        // deadline the send must not block either, since poll may report room for only part of the
        // data.
        const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL | (hasSendDeadline_ ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR || (hasSendDeadline_ && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            return OpcUa_BadConnectionClosed;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return OpcUa_Good;
}

// capacity must not be 0, because recv would then return 0, which is read here as the end of the
// stream.
OpcUa_StatusCode TcpSocket::Receive(uint8_t* buffer, size_t capacity, size_t& received) {
    received = 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n > 0) {
            received = static_cast<size_t>(n);
            return OpcUa_Good;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return OpcUa_BadConnectionClosed;
    }
}

bool TcpSocket::WaitReadable(uint32_t timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int rc = poll(&p, 1, static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF)));
        if (rc < 0 && errno == EINTR)
            continue;
        // An error or hang-up also counts as readable, so the following Receive reports it.
        return rc != 0;
    }
}

void TcpSocket::Shutdown() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Gives the port the system chose after listening on port 0; 0 when there is no bound IP socket.
uint16_t TcpSocket::LocalPort() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

}  // namespace pexol::uastack
