// What the whole-road benchmarks share: a platform root of their own with
// the channel interface library registered and korvex (with its shipped
// configuration) copied into <root>/bin and registered, so that COM starts
// it from there.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempRoot.h"
#include "bench/ProcessUsage.h"

namespace pexol::bench {

inline int RunCommandLine(const char* what, const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    if (rc != 0)
        std::fprintf(stderr, "road bench: %s failed (%d)\n", what, rc);
    return rc;
}

// False (with the reason on stderr) when a step failed. The environment
// is the benches': the peer's folder known, quiet channel diagnostics, a
// project manager that ends soon after the host.
inline bool PrepareRoadRoot(const TempRoot& root, const char* peerDir, const char* ottwynLibrary, const char* korvex,
                            const char* korvexConfig) {
    setenv("PEXOL_PEER_DIR", peerDir, 0);
    setenv("PEXOL_WEMBLE_FLAGS", "0", 1);
    setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
    void* handle = dlopen(ottwynLibrary, RTLD_NOW);
    auto entry = handle ? reinterpret_cast<long (*)()>(dlsym(handle, "DllRegisterServer")) : nullptr;
    if (!entry || entry() != 0) {
        std::fprintf(stderr, "road bench: %s does not register\n", ottwynLibrary);
        return false;
    }
    const std::filesystem::path bin = std::filesystem::path(root.path()) / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(korvex, bin / "korvex", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(korvexConfig, bin / "korvex.xml", std::filesystem::copy_options::overwrite_existing);
    return RunCommandLine("korvex -RegServer", (bin / "korvex").string() + " -RegServer") == 0;
}

// How long korvex may take to end after its last client went: it closes
// its sessions (their subscriptions first) and then waits out its idle
// time before it ends.
constexpr std::chrono::seconds kKorvexEndLimit{120};

// Stops the host as an operator would (it unloads the channel, which
// releases korvex) and waits for the korvex COM started for it from the
// root to end by itself, its sessions closed on their servers, so that a
// reference measured next has the server to itself and the next run starts
// its own korvex. False, said on stderr, when korvex did not end in time
// (it is then killed, and its sessions stay on their servers until they
// time out); `seconds` gets how long it took.
inline bool EndHostRun(const TempRoot& root, pid_t host, double* seconds = nullptr) {
    const pid_t korvex = ProcessOf(std::filesystem::path(root.path()) / "bin" / "korvex");
    const int fd = korvex > 0 ? static_cast<int>(syscall(SYS_pidfd_open, korvex, 0)) : -1;
    const auto stopped = std::chrono::steady_clock::now();
    kill(host, SIGTERM);
    int status = 0;
    waitpid(host, &status, 0);
    bool ended = true;
    if (fd >= 0) {
        // Readable once the process has ended: an event, not a poll of /proc.
        pollfd wait{fd, POLLIN, 0};
        ended = poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kKorvexEndLimit).count())) > 0;
        close(fd);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    if (seconds)
        *seconds = took;
    if (!ended) {
        std::fprintf(stderr, "road bench: korvex (pid %d) did not end within %lld s of the host's stop\n", korvex,
                     static_cast<long long>(kKorvexEndLimit.count()));
        kill(korvex, SIGKILL);
    }
    return ended;
}

// pexol-host (lines mode) on the project folder, its standard output read
// line by line.
class HostLines {
public:
    HostLines(const char* program, const std::string& projectFolder, const char* library) {
        int fds[2];
        int commands[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (pipe2(commands, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(commands[0], 0);
            execl(program, program, "--project", projectFolder.c_str(), library, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        close(commands[0]);
        fd_ = fds[0];
        commands_ = commands[1];
    }
    ~HostLines() {
        if (fd_ >= 0)
            close(fd_);
        if (commands_ >= 0)
            close(commands_);
    }
    // A command line to the host's standard input ("ack INSTANCE").
    bool Send(const std::string& command) {
        const std::string line = command + "\n";
        return commands_ >= 0 && write(commands_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    HostLines(const HostLines&) = delete;
    HostLines& operator=(const HostLines&) = delete;

    pid_t pid() const { return pid_; }
    // The next line, waiting until `deadline`; false at the end of the
    // output or at the deadline.
    bool Next(std::string& line, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0)
                return false;
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int commands_ = -1;
    std::string pending_;
};

}  // namespace pexol::bench
