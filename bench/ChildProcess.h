// A program the benchmark starts, its standard input and output piped:
// command lines to it, its lines back as they come.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace pexol::bench {

class ChildProcess {
public:
    // Starts `arguments` (the program first). The process is left to the
    // owner to end.
    explicit ChildProcess(const std::vector<std::string>& arguments) {
        int out[2];
        int in[2];
        if (arguments.empty() || pipe2(out, O_CLOEXEC) != 0)
            return;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        fd_ = out[0];
        commands_ = in[1];
    }
    ~ChildProcess() {
        if (fd_ >= 0)
            close(fd_);
        CloseInput();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // A command line to the program's standard input.
    bool Send(const std::string& command) {
        const std::string line = command + "\n";
        return commands_ >= 0 && write(commands_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The end of the program's input.
    void CloseInput() {
        if (commands_ >= 0)
            close(commands_);
        commands_ = -1;
    }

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
