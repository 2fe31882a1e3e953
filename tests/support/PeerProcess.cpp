#include "PeerProcess.h"

#include "Eventually.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pexol::test {

namespace {

using Clock = std::chrono::steady_clock;

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string PeerProcess::peerDir() {
    if (const char* dir = std::getenv("PEXOL_PEER_DIR"); dir && *dir)
        return dir;
#ifdef PEXOL_SOURCE_DIR
    return std::string(PEXOL_SOURCE_DIR) + "/tests/peer";
#else
    return "tests/peer";
#endif
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::start(const Options& options) {
    if (running())
        throw std::logic_error("peer already running");
    const std::string script = peerDir() + "/server.js";
    if (!isFile(script))
        throw std::runtime_error("test peer not found: " + script);

    std::vector<std::string> args = {"node", script, "--port", std::to_string(options.port)};
    if (!options.user.empty()) {
        args.insert(args.end(), {"--user", options.user, "--password", options.password});
    }
    if (!options.pki.empty())
        args.insert(args.end(), {"--pki", options.pki});
    if (options.changing > 0)
        args.insert(args.end(), {"--changing", std::to_string(options.changing)});
    if (!options.appName.empty())
        args.insert(args.end(), {"--app-name", options.appName});
    args.insert(args.end(), options.extra.begin(), options.extra.end());

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp("node", argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    pid_ = pid;
    stdinFd_ = in[1];
    outFd_ = out[0];
    out_.clear();
    url_.clear();

    const auto deadline = Clock::now() + options.readyTimeout;
    while (url_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || outFd_ < 0) {
            std::string text = out_;
            stop();
            throw std::runtime_error("test peer did not become ready; its output:\n" + text);
        }
        drain(std::min(left, std::chrono::milliseconds(200)));
        for (size_t pos = 0; pos < out_.size();) {
            size_t eol = out_.find('\n', pos);
            if (eol == std::string::npos)
                break;
            std::string line = out_.substr(pos, eol - pos);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("ready ", 0) == 0) {
                url_ = line.substr(6);
                break;
            }
            pos = eol + 1;
        }
    }
}

void PeerProcess::drain(std::chrono::milliseconds wait) {
    if (outFd_ < 0)
        return;
    pollfd p{outFd_, POLLIN, 0};
    int timeout = static_cast<int>(wait.count());
    while (::poll(&p, 1, timeout) > 0) {
        char buf[4096];
        ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(outFd_);
            outFd_ = -1;
            return;
        }
        out_.append(buf, static_cast<size_t>(n));
        timeout = 0;
    }
}

std::string PeerProcess::output() {
    drain(std::chrono::milliseconds(0));
    return out_;
}

int PeerProcess::port() const {
    // opc.tcp://127.0.0.1:PORT[/path]
    auto host = url_.find("://");
    if (host == std::string::npos)
        return 0;
    auto colon = url_.find(':', host + 3);
    if (colon == std::string::npos)
        return 0;
    return std::atoi(url_.c_str() + colon + 1);
}

void PeerProcess::reap(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (pid_ > 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            break;
        }
        if (Clock::now() >= deadline)
            break;
        drain(std::chrono::milliseconds(20));
    }
}

void PeerProcess::pause() {
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void PeerProcess::resume() {
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

void PeerProcess::hang(int seconds) { command("hang", seconds); }

void PeerProcess::hold(int seconds) { command("hold", seconds); }

void PeerProcess::overflow(int count) { command("overflow", count); }
void PeerProcess::burst(int count) { command("burst", count); }
void PeerProcess::skip(int count) { command("skip", count); }
void PeerProcess::loseAnswers(int count) { command("lose-answers", count); }
void PeerProcess::refuseRefresh(int count) { command("refuse-refresh", count); }
void PeerProcess::slowCalls(int ms) { command("slow-calls", ms); }
void PeerProcess::endSilently(int ms) { command("end-silently", ms); }
void PeerProcess::loseAll(int seconds) { command("lose-all", seconds); }
void PeerProcess::refuseSubscriptions(int count) { command("refuse-subscriptions", count); }
void PeerProcess::endWhenMade(int count) { command("end-when-made", count); }
void PeerProcess::refuseItems(int count) { command("refuse-items", count); }

void PeerProcess::command(const char* name, int number) { command(std::string(name) + " " + std::to_string(number)); }

void PeerProcess::command(const std::string& text) {
    const std::string line = text + "\n";
    if (stdinFd_ >= 0 && ::write(stdinFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the peer does not take its " + text + " command");
}

void PeerProcess::endSubscriptions() { command(std::string("end-subscriptions")); }

long PeerProcess::publishCount() { return ask("publish-count", "publish requests: "); }

long PeerProcess::sessionCount() { return ask("session-count", "sessions: "); }

long PeerProcess::republishCount() { return ask("republish-count", "republish requests: "); }

void PeerProcess::refuseRepublish() { command(std::string("refuse-republish")); }

void PeerProcess::reuseIds() { command(std::string("reuse-ids")); }

void PeerProcess::lateKeepAlives(int percent) { command("late-keepalives", percent); }

long PeerProcess::ask(const std::string& name, const std::string& answer) {
    const auto answers = [&] {
        const std::string text = output();
        size_t count = 0;
        for (size_t at = text.find(answer); at != std::string::npos; at = text.find(answer, at + 1))
            ++count;
        return count;
    };
    const size_t before = answers();
    command(name);
    const auto deadline = Clock::now() + kTestPatience;
    while (answers() == before) {
        if (Clock::now() > deadline || outFd_ < 0)
            throw std::runtime_error("the peer did not answer its " + name + " command:\n" + out_);
        drain(std::chrono::milliseconds(10));
    }
    const size_t last = out_.rfind(answer);
    return std::atol(out_.c_str() + last + answer.size());
}

void PeerProcess::stop() {
    // A frozen peer would never see its end.
    resume();
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        reap(std::chrono::milliseconds(5000));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(std::chrono::milliseconds(5000));
    }
    drain(std::chrono::milliseconds(0));
    if (outFd_ >= 0) {
        ::close(outFd_);
        outFd_ = -1;
    }
}

void PeerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(std::chrono::milliseconds(5000));
    }
    stop();
}

}  // namespace pexol::test
