// What the end-to-end tests run: pexol-host on a project, with its output
// lines collected by a reader thread, and korvex registered in the test's
// platform root, from which COM starts it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServerFixture.h"

namespace pexol::test {

// The interface library registered, korvex and its configuration in the
// root's bin folder and registered there, the project manager ending soon
// after its last client and the channel's diagnostics quiet (the per-value
// lines are not what is tested).
inline void InstallKorvex(const std::string& root) {
    namespace fs = std::filesystem;
    setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
    setenv("PEXOL_WEMBLE_FLAGS", "0", 1);
    RegisterLibrary(PEXOL_OTTWYN_LIBRARY);
    const fs::path bin = fs::path(root) / "bin";
    fs::create_directories(bin);
    fs::copy_file(PEXOL_KORVEX, bin / "korvex", fs::copy_options::overwrite_existing);
    fs::copy_file(PEXOL_KORVEX_CONFIG, bin / "korvex.xml", fs::copy_options::overwrite_existing);
    ASSERT_EQ(ChildProcess({(bin / "korvex").string(), "-RegServer"}).Wait(), 0);
}

// The processes running the program of the root's bin folder.
inline std::vector<pid_t> ProcessesOf(const std::string& root, const char* program) {
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    const std::string path = fs::path(root) / "bin" / program;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == path)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Korvex and brennic, which COM started from the root, end with the test.
inline void EndProgramsOf(const std::string& root) {
    for (const char* program : {"korvex", "brennic"})
        for (pid_t pid : ProcessesOf(root, program))
            kill(pid, SIGKILL);
}

// How often `part` occurs in `text`.
inline size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// korvex's trace file in the root's bin folder from byte `from` on (its
// UTF-16 read as ASCII).
inline std::string KorvexTraceOf(const std::string& root, size_t from = 0) {
    std::ifstream in(std::filesystem::path(root) / "bin" / "korvex_trace.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            text += bytes[i];
    return text;
}

// pexol-host with its output lines collected by a reader thread.
class HostRun {
public:
    HostRun(const std::string& projectFolder, const std::string& errors) {
        int fds[2];
        int input[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (pipe2(input, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(fds[1], 1);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            execl(PEXOL_HOST_PROGRAM, PEXOL_HOST_PROGRAM, "--project", projectFolder.c_str(), PEXOL_SARVEL_LIBRARY,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        close(input[0]);
        input_ = input[1];
        reader_ = std::thread([this, fd = fds[0]] {
            std::string line;
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard lock(mutex_);
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\n') {
                        line += buffer[i];
                        continue;
                    }
                    lines_.push_back(line);
                    line.clear();
                }
                changed_.notify_all();
            }
            close(fd);
        });
    }
    ~HostRun() {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (reader_.joinable())
            reader_.join();
    }
    // A line on pexol-host's standard input (a command to its alarm side).
    void Say(const std::string& line) {
        const std::string text = line + "\n";
        signal(SIGPIPE, SIG_IGN);  // a host that died fails the test, not the test program
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Stops as an operator would (SIGTERM) and gives the exit status.
    int Stop() {
        kill(pid_, SIGTERM);
        return Wait();
    }
    void Signal(int signal) {
        if (pid_ > 0)
            kill(pid_, signal);
    }
    int Wait() {
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        // A death by a signal shows as a shell shows it: 128 + the signal.
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The index of the first line from `from` on that holds every text of
    // `parts`, waiting up to `limit`; -1 when none came.
    long WaitFor(const std::vector<std::string>& parts, std::chrono::milliseconds limit, size_t from = 0) {
        std::unique_lock lock(mutex_);
        long found = -1;
        changed_.wait_for(lock, limit, [&] {
            for (size_t i = from; i < lines_.size(); ++i) {
                bool all = true;
                for (const std::string& part : parts)
                    all = all && lines_[i].find(part) != std::string::npos;
                if (all) {
                    found = static_cast<long>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The lines that hold `part`.
    std::string Lines(const std::string& part) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos)
                text += line + "\n";
        return text;
    }
    size_t LineCount() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    std::string Line(size_t i) {
        std::lock_guard lock(mutex_);
        return i < lines_.size() ? lines_[i] : "";
    }
    std::string Tail(size_t n = 30) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (size_t i = lines_.size() > n ? lines_.size() - n : 0; i < lines_.size(); ++i)
            text += lines_[i] + "\n";
        return text;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace pexol::test
