// The load server (pexol-load-server) as a child process of a benchmark:
// started on TAGS variables changing every PERIOD ms, its endpoint URL,
// the notifications it sent, the values it discarded and the values it
// answered by Read so far, its values held and let go again.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace pexol::bench {

class LoadServerProcess {
public:
    LoadServerProcess(const char* program, int tags, int periodMs) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            const std::string t = std::to_string(tags), p = std::to_string(periodMs);
            execl(program, program, t.c_str(), p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* lines = fdopen(fds[0], "r");
        char line[512];
        if (lines && std::fgets(line, sizeof line, lines) && std::strncmp(line, "url ", 4) == 0) {
            url_ = line + 4;
            while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r'))
                url_.pop_back();
        }
        reader_ = std::thread([this, lines] {
            char text[128];
            while (lines && std::fgets(text, sizeof text, lines)) {
                if (std::strncmp(text, "sent ", 5) == 0)
                    sent_ = std::strtoull(text + 5, nullptr, 10);
                else if (std::strncmp(text, "discarded ", 10) == 0)
                    discarded_ = std::strtoull(text + 10, nullptr, 10);
                else if (std::strncmp(text, "read ", 5) == 0)
                    read_ = std::strtoull(text + 5, nullptr, 10);
            }
            if (lines)
                std::fclose(lines);
        });
    }
    ~LoadServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }
    LoadServerProcess(const LoadServerProcess&) = delete;
    LoadServerProcess& operator=(const LoadServerProcess&) = delete;

    // Empty when the server did not start.
    const std::string& url() const { return url_; }
    pid_t pid() const { return pid_; }
    // Data-change notifications sent to all clients so far (as of the
    // server's last report, at most 100 ms old).
    unsigned long long sent() const { return sent_.load(); }
    // Values the items' queues overwrote before a Publish request took
    // them (a client slower than the changes), as of the same report.
    unsigned long long discarded() const { return discarded_.load(); }
    // Values of its variables answered by Read, as of the same report.
    unsigned long long read() const { return read_.load(); }
    // No more changes (and so no more notifications) until Resume.
    void Hold() const { kill(pid_, SIGUSR1); }
    void Resume() const { kill(pid_, SIGUSR2); }

private:
    pid_t pid_ = -1;
    std::string url_;
    std::atomic<unsigned long long> sent_{0};
    std::atomic<unsigned long long> discarded_{0};
    std::atomic<unsigned long long> read_{0};
    std::thread reader_;
};

}  // namespace pexol::bench
