#pragma once
// Other processes for the tests that need them: a program run with its
// output on a pipe, and waiting for a process's end.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"

// The state letter of /proc/<pid>/stat ('R', 'S', 'T' stopped, 'Z' ...);
// 0 when the process is not there.
inline char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return 0;
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Ended (also when no one has reaped it yet).
inline bool ProcessGone(pid_t pid) {
    const char state = ProcessState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// A program run with its output on a pipe, as another user when uid >= 0.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments, int uid = -1) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of output ("" when none came within the time).
    std::string ReadLine(int milliseconds = 10000) {
        std::string line;
        char c = 0;
        pollfd watch{out_, POLLIN, 0};
        while (poll(&watch, 1, milliseconds) > 0 && read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    int Wait() {
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};
