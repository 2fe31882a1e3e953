#pragma once
// Ports on 127.0.0.1 where no server answers.
//
// A port on 127.0.0.1 that takes connections (the system's backlog does)
// and never answers on them, for as long as the object lives: a server that
// hangs before its first byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace pexol::test {

// Binds the socket to a free port on 127.0.0.1 and returns the port.
inline uint16_t BindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

class SilentListener {
public:
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(BindLoopback(fd_)) { ::listen(fd_, 8); }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    uint16_t port_;
};

// A port on 127.0.0.1 held bound without listening, for as long as the
// object lives: nothing answers there, and a connection is refused at once.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(BindLoopback(fd_)) {}
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::wstring url() const { return L"opc.tcp://127.0.0.1:" + std::to_wstring(port_); }

private:
    int fd_;
    uint16_t port_;
};

}  // namespace pexol::test
