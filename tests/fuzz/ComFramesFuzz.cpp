// A connection's byte stream from another process, before any marshalling:
// frame headers, requests to the activator and to a class object this
// process offers, replies to calls never made, releases of objects never
// handed out, as a client sends them to a server (first byte even) or a
// server to a client (odd). The connection must end cleanly when the peer
// hangs up, whatever came before.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/Remote.h"
#include "platform/com/RemoteInternal.h"

namespace {

// Offered to the peer under the class below; makes nothing.
class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// {6B2F4C7F-1D3E-4A5B-8C7D-11223344557F}
constexpr CLSID kFuzzClass = {0x6B2F4C7F, 0x1D3E, 0x4A5B, {0x8C, 0x7D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x7F}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char pattern[] = "/tmp/pexol-fuzz-com-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        setenv("PEXOL_ROOT", pattern, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        });
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static Factory factory;
    DWORD cookie = 0;
    CoRegisterClassObject(kFuzzClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const auto role =
        data[0] % 2 == 0 ? com::detail::Connection::Role::kServer : com::detail::Connection::Role::kClient;
    // Whole frames, then bytes that are no frame: the connection breaks on
    // them at once. (A peer that merely hangs up is first given time to be
    // seen dying, which would slow every input down.)
    std::vector<uint8_t> stream;
    size_t at = 1;
    com::detail::FrameHeader header{};
    com::detail::FrameCheck check;
    while ((check = com::detail::PeekFrame(data + at, size - at, header)) == com::detail::FrameCheck::kFrame)
        at += header.length;
    stream.assign(data + 1, data + (check == com::detail::FrameCheck::kBad ? size : at));
    header = {};
    header.length = sizeof header;
    stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&header),
                  reinterpret_cast<const uint8_t*>(&header) + sizeof header);
    data = stream.data();
    size = stream.size();
    std::make_shared<com::detail::Connection>(fds[0], role)->Start();
    // Written while the connection's answers are read, so neither side
    // waits on a full socket.
    size_t sent = 0;
    bool hungUp = false;
    for (;;) {
        pollfd watch{fds[1], static_cast<short>(POLLIN | (hungUp ? 0 : POLLOUT)), 0};
        const int ready = poll(&watch, 1, 10000);
        if (ready < 0 && errno == EINTR)
            continue;  // the fuzzer's own timer
        if (ready != 1) {
            // The connection neither read nor ended within 10 s.
            __builtin_trap();
        }
        if (watch.revents & (POLLIN | POLLHUP)) {
            char sink[65536];
            const ssize_t n = read(fds[1], sink, sizeof sink);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // the connection is gone
        }
        if (!hungUp && (watch.revents & POLLOUT)) {
            const ssize_t n = sent < size ? send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
            if (n > 0)
                sent += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || sent >= size) {
                shutdown(fds[1], SHUT_WR);
                hungUp = true;
            }
        }
    }
    close(fds[1]);
    return 0;
}
