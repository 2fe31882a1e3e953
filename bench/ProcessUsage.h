// What the benchmarks measure of another process: its CPU time, its
// resident memory, how often its COM socket watcher wakes and, to find it,
// the running process of a program; and the output of a reference program
// they run.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace pexol::bench {

// The CPU seconds (user and system) of a process, from /proc.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The resident bytes of a process, from /proc.
inline double ProcessResidentBytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// How often the COM runtime's socket watcher thread of a process has been
// switched to so far (its context switches, each a wake-up); -1 without one.
// Found by its name, or as the thread waiting in epoll_wait where the
// runtime does not name it.
inline long long WatcherWakeups(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    std::filesystem::path found;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::string name, waiting;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::getline(std::ifstream(task.path() / "wchan"), waiting);
        if (name == "com-watch") {
            found = task.path();
            break;
        }
        if (found.empty() && waiting == "do_epoll_wait")
            found = task.path();
    }
    if (found.empty())
        return -1;
    std::ifstream status(found / "status");
    long long switches = 0;
    for (std::string line; std::getline(status, line);)
        if (line.find("voluntary_ctxt_switches:") != std::string::npos)
            switches += std::atoll(line.c_str() + line.find(':') + 1);
    return switches;
}

// The peak resident bytes of this process so far (VmHWM).
inline double PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

// The machine's load averages over 1, 5 and 15 minutes ("1.20 0.85 0.60"),
// to stand beside a figure measured on a shared machine.
inline std::string LoadAverages() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What a shell command printed on its standard output.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        out += buffer.data();
    return out;
}

// The number under "key" in a flat JSON object; -1 when it is missing.
inline double JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 3);
}

// The running process of that program; -1 when there is none.
inline pid_t ProcessOf(const std::filesystem::path& program) {
    const std::filesystem::path wanted = std::filesystem::canonical(program);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec) == wanted)
            return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    }
    return -1;
}

}  // namespace pexol::bench
