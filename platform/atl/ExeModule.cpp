/*
 * Turns termination signals into a normal function call and searches the program's arguments for
 * switches. The signal handler writes one byte to a pipe, and the watch's thread reads it and runs
 * the stop function outside signal context, where locks and allocation are allowed. Handler and
 * watch meet in one process-wide descriptor, so a second live watch would take the signals over
 * from the first.
 */
#include "platform/atl/ExeModule.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <iterator>

#include "platform/winapi/Text.h"

namespace ATL {

namespace {

// The write end of the live watch's pipe; the handler only writes to it.
std::atomic<int> g_terminationPipe{-1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};

// The interrupted code may be about to read errno, so it is put back. If the pipe is full the byte
// is dropped, which loses nothing: the bytes already queued will call stop.
void OnTerminationSignal(int signal) {
    const int saved = errno;
    const int fd = g_terminationPipe.load();
    const char byte = static_cast<char>(signal);
    if (fd >= 0) [[maybe_unused]]
        const ssize_t written = write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

CAtlTerminationWatch::CAtlTerminationWatch(std::function<void()> stop) {
    // Without a pipe the signals keep their earlier handling, and the -1 tells the destructor that
    // there is nothing to undo.
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    g_terminationPipe = m_pipe[1];
    // A signal's byte is its number; 0 ends the thread.
    m_thread = std::thread([this, stop = std::move(stop)] {
        for (;;) {
            pollfd wait{m_pipe[0], POLLIN, 0};
            // After EINTR the read below finds the non-blocking pipe empty and the loop polls
            // again.
            if (poll(&wait, 1, -1) < 0 && errno != EINTR)
                return;
            char byte = 0;
            while (read(m_pipe[0], &byte, 1) == 1) {
                if (byte == 0)
                    return;
                stop();
            }
        }
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kTerminationSignals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&signals, signal);
    }
    // Unblocking comes last, so a signal already pending meets the new handler.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

CAtlTerminationWatch::~CAtlTerminationWatch() {
    if (m_pipe[1] < 0)
        return;
    // A request that comes after the program's end has begun ends it as
    // the system would.
    for (int signal : kTerminationSignals)
        ::signal(signal, SIG_DFL);
    g_terminationPipe = -1;
    const char end = 0;
    // The thread must have ended before the pipe is closed, since it still polls the read end.
    while (write(m_pipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    close(m_pipe[0]);
    close(m_pipe[1]);
}

std::wstring _AtlGetCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    size_t at = bytes.find('\0');  // the program's own name is not an argument
    // For "srv\0-a\0b\0", at goes 3, 6, 8 and the line becomes "-a b".
    while (at != std::string::npos && at + 1 < bytes.size()) {
        const size_t end = bytes.find('\0', at + 1);
        if (!line.empty())
            line += L' ';
        line += winapi::Utf8ToWide(bytes.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
    }
    return line;
}

bool _AtlCommandLineHas(LPCTSTR commandLine, LPCTSTR word) {
    if (!commandLine || !word)
        return false;
    const std::wstring line = commandLine;
    const std::wstring wanted = word;
    for (size_t at = 0; at < line.size(); ++at) {
        if ((line[at] != L'-' && line[at] != L'/') || (at > 0 && !std::iswspace(line[at - 1])))
            continue;
        size_t end = at + 1;
        while (end < line.size() && !std::iswspace(line[end]))
            ++end;
        // Comparing whole lengths keeps "RegServer" (9) from matching "-RegServerPerUser" (16).
        if (end - at - 1 != wanted.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < wanted.size(); ++i)
            same = std::towlower(line[at + 1 + i]) == std::towlower(wanted[i]);
        if (same)
            return true;
    }
    return false;
}

}  // namespace ATL
