/*
 * Starts a program through two forks, so that it is no child of the caller and leaves it no
 * zombie. A pipe carries the outcome back: first the program's pid, then an errno if execve
 * failed, or end of file if it succeeded. StartDetached blocks until one of these is known.
 */
#include "platform/winapi/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace winapi {

bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A pipe or socket may deliver fewer bytes than asked for, so the rest is read in further
        // rounds.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// An entry without '=' is its own name, as find then gives npos and the whole string is kept.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

int StartDetached(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, pid_t& pid,
                  bool console) {
    pid = -1;
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '/')
        return ENOENT;
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls may run.
    std::vector<std::string> variables;
    for (char** at = environ; at && *at; ++at) {
        const std::string entry = *at;
        bool replaced = false;
        for (const std::string& own : environment)
            replaced = replaced || NameOf(own) == NameOf(entry);
        if (!replaced)
            variables.push_back(entry);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Filled only once `variables` is complete: the pointers lead into its strings, and a later
    // push_back could move them.
    std::vector<char*> envp;
    for (const auto& v : variables)
        envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    const int nothing = console ? -1 : open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!console && nothing < 0)
        return errno;
    int pipeFds[2];
    // Close-on-exec is what reports success: a started program drops the write end by itself, and
    // the reader sees end of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        if (nothing >= 0)
            close(nothing);
        return error;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (nothing >= 0)
            close(nothing);
        return error;
    }
    if (child == 0) {
        // The session is made before the second fork, so the program belongs to it without leading
        // it and cannot pick up a controlling terminal just by opening one.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // The program's process tells its own number, then an error
            // number if the program does not start: one writer, so the
            // error can never come before the number.
            const pid_t self = getpid();
            (void)!write(pipeFds[1], &self, sizeof self);
            // dup2 copies do not inherit close-on-exec, so descriptors 0 to 2 stay open in the
            // program while `nothing` itself closes.
            if (nothing >= 0)
                for (int fd = 0; fd <= 2; ++fd)
                    dup2(nothing, fd);
            execve(argv[0], argv.data(), envp.data());
            const int error = errno;
            (void)!write(pipeFds[1], &error, sizeof error);
            // _exit skips the exit handlers and stdio buffers copied from the caller, which would
            // otherwise run or be flushed twice.
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    // The caller's own write end must go before reading, or end of file would never come.
    close(pipeFds[1]);
    if (nothing >= 0)
        close(nothing);
    int status = 0;
    // Reaps the in-between process, which exits right after its fork; its status is not used,
    // because a failed fork shows as a missing pid.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    int error = 0;
    const bool gotPid = ReadAll(pipeFds[0], &started, sizeof started);
    // The write end closes when the program starts; an error number comes
    // first if it did not.
    const bool failed = gotPid && ReadAll(pipeFds[0], &error, sizeof error);
    close(pipeFds[0]);
    if (!gotPid || started <= 0)
        return EAGAIN;
    // A failure must not return 0, which means started.
    if (failed)
        return error != 0 ? error : ENOEXEC;
    pid = started;
    return 0;
}

}  // namespace winapi
