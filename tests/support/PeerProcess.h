#pragma once
// Starts the OPC UA test peer (tests/peer/server.js) as a child process and
// stops it again. The peer's standard input is a pipe held here: when this
// object goes away the pipe closes and the peer ends, so no test leaves it
// running.

#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

namespace pexol::test {

class PeerProcess {
public:
    struct Options {
        int port = 0;      // 0: the peer picks a free port
        std::string user;  // user-name login, when set
        std::string password;
        std::string pki;   // certificate store folder, when set
        int changing = 0;  // extra changing Doubles
        std::string appName;
        std::vector<std::string> extra;  // further arguments
        std::chrono::milliseconds readyTimeout{60000};
    };

    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the peer and waits for its "ready <url>" line. Throws
    // std::runtime_error with the peer's output when it does not come in time.
    void start(const Options& options);
    void start() { start(Options{}); }

    // Closes the peer's standard input, sends SIGTERM and reaps it.
    void stop();
    // Kills the peer at once (SIGKILL), as a crashed server.
    void kill();
    // Freezes the peer (SIGSTOP), as a hung server whose connections stay
    // open, and lets it go on (SIGCONT).
    void pause();
    void resume();
    // The peer answers nothing for `seconds`, then ends the sessions whose
    // time-out passed meanwhile (its "hang" command); returns at once.
    void hang(int seconds);
    // The peer keeps the Publish requests that come in the next `seconds`
    // unanswered, queuing its notifications, then answers them with what it
    // queued (its "hold" command); returns at once.
    void hold(int seconds);
    // The peer's Alarms notifier raises `count` EventQueueOverflowEvents, as
    // a server whose event queue overflowed (its "overflow" command).
    void overflow(int count);
    // The peer drives its tank alarm through `count` changes as fast as it
    // goes (its "burst" command, AlarmBurst's changes); returns at once.
    void burst(int count);
    // Every subscription of the peer passes over its next `count` sequence
    // numbers, as if those messages were lost (its "skip" command).
    void skip(int count);
    // The peer's next `count` Publish answers that carry a message are lost
    // on their way while it keeps the messages for Republish (its
    // "lose-answers" command).
    void loseAnswers(int count);
    // The peer refuses its next `count` ConditionRefresh calls with
    // BadInternalError (its "refuse-refresh" command); returns at once.
    void refuseRefresh(int count);
    // The peer runs, and answers, every method call that comes from now on
    // `ms` milliseconds after it came (its "slow-calls" command; 0 ends
    // that); returns at once.
    void slowCalls(int ms);
    // Every subscription of every session of the peer ends as its lifetime
    // running out ends it (its "end-subscriptions" command); returns at once.
    void endSubscriptions();
    // Every subscription of the peer whose publishing interval is `ms` ends
    // without a word, as open62541 deletes one (its "end-silently" command);
    // returns at once.
    void endSilently(int ms);
    // Every Publish answer of the peer is lost for `seconds` while it keeps
    // the messages for Republish (its "lose-all" command); returns at once.
    void loseAll(int seconds);
    // The peer refuses its next `count` CreateSubscription calls with
    // BadTooManySubscriptions (its "refuse-subscriptions" command).
    void refuseSubscriptions(int count);
    // The peer refuses every item of its next `count` CreateMonitoredItems
    // calls with BadTooManyMonitoredItems (its "refuse-items" command).
    void refuseItems(int count);
    // Each of the next `count` subscriptions the peer makes ends as
    // endSubscriptions ends it as soon as its CreateSubscription answer went
    // out (its "end-when-made" command).
    void endWhenMade(int count);
    // The Publish requests the peer received so far (its "publish-count"
    // command, whose answer it waits for).
    long publishCount();
    // The sessions the peer holds now, activated or not (its
    // "session-count" command, whose answer it waits for).
    long sessionCount();
    // The peer answers every Republish from now on with BadServiceUnsupported
    // (its "refuse-republish" command).
    void refuseRepublish();
    // The Republish requests the peer received so far (its "republish-count"
    // command, whose answer it waits for).
    long republishCount();
    // Each subscription the peer ends from now on gives its id to the next
    // one made (its "reuse-ids" command).
    void reuseIds();
    // Every subscription of the peer sends its keep-alives `percent` % late
    // (its "late-keepalives" command).
    void lateKeepAlives(int percent);

    bool running() const { return pid_ > 0; }
    const std::string& endpointUrl() const { return url_; }
    int port() const;
    // Everything the peer printed so far.
    std::string output();

    // The folder of the peer (PEXOL_PEER_DIR, else found from the source tree).
    static std::string peerDir();

private:
    void drain(std::chrono::milliseconds wait);
    // Writes the line "<name> <number>" to the peer's standard input.
    void command(const char* name, int number);
    void command(const std::string& text);
    // Sends the command `name` and waits for the peer's answer line that
    // begins with `answer`; the number after it.
    long ask(const std::string& name, const std::string& answer);
    void reap(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int outFd_ = -1;
    std::string out_;
    std::string url_;
};

}  // namespace pexol::test
