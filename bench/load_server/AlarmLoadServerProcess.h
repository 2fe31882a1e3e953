// The alarm source (pexol-alarm-load-server) as a child process of a
// benchmark: started on N conditions, its endpoint URL, its commands
// ("burst N", "rate R S"), the line each raise ends with and its counts.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/ChildProcess.h"

namespace pexol::bench {

class AlarmLoadServerProcess : public ChildProcess {
public:
    // What a raise ended with: its first and last change and the
    // steady-clock time (ns) the last was raised.
    struct Raised {
        unsigned long long first = 0;
        unsigned long long last = 0;
        long long atNs = 0;
    };

    AlarmLoadServerProcess(const char* program, int conditions) : ChildProcess({program, std::to_string(conditions)}) {
        std::string line;
        if (Next(line, std::chrono::steady_clock::now() + std::chrono::seconds(60)) && line.rfind("url ", 0) == 0)
            url_ = line.substr(4);
    }
    ~AlarmLoadServerProcess() {
        CloseInput();
        if (pid() > 0) {
            kill(pid(), SIGTERM);
            int status = 0;
            waitpid(pid(), &status, 0);
        }
    }

    // Empty when the source did not start.
    const std::string& url() const { return url_; }

    // The end of the raise a command started, waiting until `deadline`;
    // false when it did not come.
    bool WaitRaised(Raised& raised, std::chrono::steady_clock::time_point deadline) {
        std::string line;
        while (Next(line, deadline)) {
            if (std::sscanf(line.c_str(), "raised %llu %llu %lld", &raised.first, &raised.last, &raised.atNs) == 3)
                return true;
        }
        return false;
    }

    // The source's counts so far ("sent S discarded D unsent U republish
    // R"); empty when it did not answer.
    std::string Stats() {
        std::string line;
        if (!Send("stats"))
            return line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Next(line, deadline)) {
            if (line.rfind("stats ", 0) == 0)
                return line.substr(6);
        }
        return std::string();
    }

private:
    std::string url_;
};

}  // namespace pexol::bench
