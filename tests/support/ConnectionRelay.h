#pragma once
// A TCP relay on 127.0.0.1 in front of a server, connection by connection:
// every connection a client opens to it is joined to one of its own to the
// server, byte for byte both ways. A test breaks the road with it as a
// network does: it drops the connections that are open, cuts the next one
// a given time after it opened, or keeps what clients send from the server
// so that their calls wait for an answer that never comes.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pexol::test {

class ConnectionRelay {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionRelay(uint16_t targetPort);
    ~ConnectionRelay();
    ConnectionRelay(const ConnectionRelay&) = delete;
    ConnectionRelay& operator=(const ConnectionRelay&) = delete;

    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

    // What clients send from now on is kept from the server (and dropped
    // with its connection); the server's answers still pass.
    void HoldRequests();
    // The bytes kept so far.
    size_t HeldBytes();
    // Ends every open connection at once, both sides; passes what clients
    // send again.
    void DropAll();
    // The next connection a client opens is ended `after` it opened (at
    // once for 0); those after it pass.
    void CutNext(std::chrono::milliseconds after);
    // When the connection CutNext chose ended (by the relay, or earlier by
    // either side); empty before.
    std::optional<Clock::time_point> CutDone();
    // Connections opened by clients so far, and since that cut.
    int Opened();
    int OpenedSinceCut();

private:
    struct Link {
        int client = -1;
        int server = -1;
        Clock::time_point opened;
        std::optional<Clock::time_point> cutAt;
    };

    void Run();
    void Accept();
    void Pass(Link& link, bool fromClient);
    void Wake();
    static void End(Link& link);

    uint16_t port_ = 0;
    uint16_t target_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    std::mutex mutex_;
    bool stop_ = false;
    bool hold_ = false;
    bool dropAll_ = false;
    std::optional<std::chrono::milliseconds> cutNext_;
    std::optional<Clock::time_point> cutDone_;
    size_t held_ = 0;
    int opened_ = 0;
    int openedAtCut_ = 0;
    std::vector<Link> links_;  // the relay's thread alone
};

}  // namespace pexol::test
