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
#include "bench/ChildProcess.h"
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
// line by line, its standard input taking commands ("ack INSTANCE").
class HostLines : public ChildProcess {
public:
    HostLines(const char* program, const std::string& projectFolder, const char* library)
        : ChildProcess({program, "--project", projectFolder, library}) {}
};

}  // namespace pexol::bench
