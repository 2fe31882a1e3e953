// The host's alarm side for one connection: what the host's alarm system
// asks through the connection's alarm tag (connection state, subscriptions,
// refresh, acknowledgement) and the alarm list that the answers and events
// build. It holds no lock and calls nothing: the runtime hands it what the
// tag delivered and sends the telegrams it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/HostTelegram.h"
#include "platform/host/Project.h"

namespace host {

// One row of the alarm list: a condition (by its instance text), or one
// event that is no condition.
struct AlarmRow {
    std::string instance;  // empty for an event that is no condition
    uint32_t filterId = 0;
    uint32_t state = 0;  // dwState of the last change
    uint32_t flags = 0;  // dwFlags of the last change
    std::string eventId;
    std::string time;
    std::string message;
    std::vector<std::pair<uint16_t, std::string>> texts;  // process texts 1 to 9 as they came
    // The alarm's state as its last change left it.
    bool active = false;
    bool acknowledged = true;
    bool refresh = false;  // a row of an UpdateRsp's image

    bool Active() const { return active; }
    bool Acknowledged() const { return acknowledged; }
    // The change with what it leaves open of the state: "came", "went" or
    // "went unacknowledged", "acknowledged active" or "acknowledged
    // inactive", "event" …
    std::string Change() const;
};

class HostAlarms {
public:
    // What a step asks of the runtime: telegrams to write to the alarm tag
    // and lines to print.
    struct Output {
        std::vector<std::vector<uint8_t>> sends;
        std::vector<std::string> lines;
    };

    // `subscriptions` are the project's for this connection.
    HostAlarms(std::string connection, std::vector<ProjectAlarmSubscription> subscriptions, bool autoAck);

    const std::string& Connection() const { return connection_; }

    // The host connection was established or lost. Established: the host
    // asks for the connection state; a state of 1 then subscribes.
    Output LinkChanged(bool established);
    // A value of the alarm tag.
    Output Received(const uint8_t* bytes, size_t size);
    // A value of the alarm tag the caller has decoded already.
    Output Received(const Telegram& telegram);
    // A person's command: "ack INSTANCE [EVENTID]", "update", "unsubscribe",
    // "subscribe", "list". std::invalid_argument says why one is refused.
    Output Command(const std::string& line);

    // Why the service failed an acknowledge of the host's request, as the
    // channel told the host's diagnostics (empty when it did not): shown
    // in the line of its answer. None without it.
    std::function<std::string(uint32_t request)> acknowledgeFailure;

    // Conditions first, in the order they came, then the latest events.
    std::vector<AlarmRow> Rows() const;
    // Events that are no condition are kept this many, the oldest dropped.
    static constexpr size_t kEventRows = 100;

private:
    Output Send(std::vector<TelegramFunction> functions, Output out = {});
    TelegramFunction Subscribe();
    TelegramFunction Ack(const AlarmRow& row);
    void Apply(const TelegramFunction& f, Output& out);
    void Take(const TelegramAlarm& alarm, bool refresh, Output& out);
    void ConnectionState(uint32_t state, Output& out);
    std::string RowLine(const AlarmRow& row) const;

    std::string connection_;
    std::vector<ProjectAlarmSubscription> subscriptions_;
    bool autoAck_;
    uint32_t nextRequest_ = 1;
    bool wanted_ = true;                        // subscribed unless a person unsubscribed
    bool subscribed_ = false;                   // a SubscribeReq went out since the server was last up
    std::optional<uint32_t> subscribeRequest_;  // whose answer asks for the refresh
    std::vector<AlarmRow> conditions_;
    // Position of each condition's row by instance: a change finds its row
    // without going through the list.
    std::unordered_map<std::string, size_t> conditionRows_;
    std::deque<AlarmRow> events_;
};

// Sets the row's active and acknowledged state from its change. A change
// sent as such (dwFlags 0) says only what changed: the rest is what the
// alarm's row before it (`before`, none for a new row) showed. An alarm
// sent by its own state (a refresh image, a condition seen first, an event)
// says both in its flags.
void SetAlarmState(AlarmRow& row, const AlarmRow* before);

// A SYSTEMTIME as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string FormatAlarmTime(const uint16_t (&time)[8]);

}  // namespace host
