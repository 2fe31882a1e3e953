/*
 * Keeps the host's view of one connection's alarms: it turns received telegrams into rows and log
 * lines, and operator commands into telegrams to send. Nothing is transmitted here; each entry
 * point returns an Output with the lines to log and the encoded telegrams to send. A link that
 * comes up leads to a connection query, an "up" answer to the subscription, and the subscription's
 * answer to a refresh request whose image fills the rows. Alarms with an instance keep one row
 * each, while those without one are events in a bounded queue. The wanted, subscribed and
 * pending-request members decide when to subscribe and refresh.
 */
#include "platform/host/HostAlarms.h"

#include <cstdio>
#include <stdexcept>

#include "platform/winapi/Text.h"

namespace host {

namespace {

std::string Utf8(const std::wstring& text) { return winapi::WideToUtf8(text); }
std::wstring Wide(const std::string& text) { return winapi::Utf8ToWide(text); }

// The format must take exactly one unsigned value, and its output is cut to 31 characters.
std::string Number(const char* format, uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A newline becomes the two characters \n, so a row stays on one log line. Quotes and backslashes
// get a backslash before them, so the end of the text stays recognisable: a"b is written as
// "a\"b".
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string Trimmed(const std::string& text) {
    // A blank text is answered apart, because substr throws when it starts at npos.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// Element 2 of the time is skipped. The Z is appended without conversion, so the values are taken
// to be UTC already; 7 milliseconds are printed as .007.
std::string FormatAlarmTime(const uint16_t (&time)[8]) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", time[0], time[1], time[3], time[4], time[5],
                  time[6], time[7]);
    return text;
}

// Nonzero flags describe the whole state and win over the change code; without them the state
// follows from the previous row and the change. Flags 0x4 give active and unacknowledged, 0x2
// gives inactive and acknowledged, and 0x6 gives inactive and unacknowledged.
void SetAlarmState(AlarmRow& row, const AlarmRow* before) {
    if (row.flags != 0) {
        // 0x10: neither state present (an event); 0x2: not active; 0x4 and
        // 0x20: not acknowledged.
        row.active = (row.flags & 0x12) == 0;
        // The mask 0x34 contains 0x10, so an event fails the first test; the second one makes it
        // count as acknowledged, with nothing left to confirm.
        row.acknowledged = (row.flags & 0x34) == 0 || (row.flags & 0x10) != 0;
        return;
    }
    // An alarm not seen before starts as inactive and acknowledged, so a first message that it
    // went is shown as plain "went".
    row.active = before ? before->active : false;
    row.acknowledged = before ? before->acknowledged : true;
    switch (row.state & 0xFFFF) {
        case kAlarmCame:
            // A new activation wants a new acknowledgement.
            row.active = true;
            row.acknowledged = false;
            break;
        case kAlarmWent:
            row.active = false;
            break;
        case kAlarmAcknowledged:
            row.acknowledged = true;
            break;
        default:
            break;
    }
}

// The wording relies on active and acknowledged, so SetAlarmState has to run on the row first.
std::string AlarmRow::Change() const {
    if (instance.empty())
        return "event";
    // Each word adds the part of the state its change does not imply: an
    // alarm may go before anyone acknowledged it, be acknowledged while it
    // is still active, or be shown by its own state active and acknowledged.
    switch (state & 0xFFFF) {
        case kAlarmCame:
            return acknowledged ? "came acknowledged" : "came";
        case kAlarmWent:
            return acknowledged ? "went" : "went unacknowledged";
        case kAlarmAcknowledged:
            return active ? "acknowledged active" : "acknowledged inactive";
        default:
            return "changed " + std::to_string(state & 0xFFFF);
    }
}

HostAlarms::HostAlarms(std::string connection, std::vector<ProjectAlarmSubscription> subscriptions, bool autoAck)
    : connection_(std::move(connection)), subscriptions_(std::move(subscriptions)), autoAck_(autoAck) {}

// The functions travel together in one telegram. Callers in the middle of an answer move their
// Output in and take it back, so new lines and telegrams are added after those already there.
HostAlarms::Output HostAlarms::Send(std::vector<TelegramFunction> functions, Output out) {
    Telegram telegram;
    for (TelegramFunction& f : functions) {
        // The line is built before the function is moved into the telegram, as its fields may not
        // be relied on afterwards.
        out.lines.push_back("alarm " + connection_ + ": sent " + TelegramTypeName(static_cast<uint32_t>(f.type)) +
                            " request " + std::to_string(f.requestId));
        telegram.functions.push_back(std::move(f));
    }
    if (!telegram.functions.empty())
        out.sends.push_back(EncodeTelegram(telegram));
    return out;
}

// Besides building the request, this marks the subscription as made before the service answers, so
// a second report of an "up" connection does not subscribe again.
TelegramFunction HostAlarms::Subscribe() {
    TelegramFunction f;
    f.type = TelegramType::kSubscribeReq;
    f.requestId = nextRequest_++;
    for (const ProjectAlarmSubscription& s : subscriptions_) {
        TelegramItem item;
        item.itemId = s.item;
        item.namespaceIndex = s.ns;
        item.notifierNode = Wide(s.notifier);
        // Filter keys start at 1 for each item and condition keys at 1 for each filter, in project
        // order: two filters with two conditions each get keys 1 and 2, both with conditions 1 and
        // 2.
        uint32_t key = 1;
        for (const ProjectAlarmFilter& pf : s.filters) {
            TelegramFilter filter;
            filter.order = pf.order;
            filter.filterId = pf.id;
            uint32_t conditionKey = 1;
            for (const ProjectAlarmCondition& pc : pf.conditions)
                filter.conditions[conditionKey++] = {0, 0, Wide(pc.field), pc.op, Wide(pc.value), 0, 0};
            item.filters[key++] = std::move(filter);
        }
        TelegramMapping mapping;
        mapping.name = Wide(s.mapping);
        for (int i = 0; i < 9; ++i)
            mapping.pv[i] = Wide(s.pv[i]);
        item.mapping = std::move(mapping);
        f.items.push_back(std::move(item));
    }
    // The number is kept so that Apply can tell the answer to this request from the answer to an
    // earlier one.
    subscribeRequest_ = f.requestId;
    subscribed_ = true;
    return f;
}

// The row itself is not changed here; it becomes acknowledged when the service reports so.
TelegramFunction HostAlarms::Ack(const AlarmRow& row) {
    TelegramFunction f;
    f.type = TelegramType::kAckReq;
    f.requestId = nextRequest_++;
    f.target = Wide(row.instance);
    f.eventId = Wide(row.eventId);
    return f;
}

HostAlarms::Output HostAlarms::LinkChanged(bool established) {
    Output out;
    if (!established) {
        // Whatever the service held for us went with the link.
        subscribed_ = false;
        subscribeRequest_.reset();
        return out;
    }
    if (subscriptions_.empty())
        return out;
    // A link to the service does not yet mean that the connection behind it is up, so the state is
    // asked for first and ConnectionState subscribes when the answer says so.
    TelegramFunction ask;
    ask.type = TelegramType::kConnectionInfoReq;
    ask.requestId = nextRequest_++;
    return Send({std::move(ask)});
}

void HostAlarms::ConnectionState(uint32_t state, Output& out) {
    if (state != kTelegramStateUp) {
        subscribed_ = false;
        subscribeRequest_.reset();
        return;
    }
    // Both the answer to the query and a state event can report "up"; the subscribed mark lets
    // just the first of them subscribe. After an operator's "unsubscribe", wanted_ is false and a
    // reconnect stays quiet.
    if (wanted_ && !subscribed_ && !subscriptions_.empty())
        out = Send({Subscribe()}, std::move(out));
}

std::string HostAlarms::RowLine(const AlarmRow& row) const {
    // "refresh": a row of a refresh image; "state": a row that an event
    // brought by its own state rather than as a change.
    const char* source = row.refresh ? "refresh " : (row.state & kAlarmOwnState) != 0 ? "state " : "";
    std::string line = "alarm " + connection_ + ": " + source + row.Change();
    if (!row.instance.empty())
        line += " " + row.instance;
    // An empty event id is written as "-", so the field always has a value.
    line += " filter=" + std::to_string(row.filterId) + Number(" state=0x%x", row.state) +
            Number(" flags=0x%x", row.flags) + " event=" + (row.eventId.empty() ? "-" : row.eventId) +
            " time=" + row.time + " message=" + Quoted(row.message);
    for (const auto& [index, text] : row.texts)
        line += " text" + std::to_string(index) + "=" + Quoted(text);
    return line;
}

// The order matters: the state is derived from the stored row, the line is logged, then the row
// replaces the stored one, and an acknowledgement is requested last.
void HostAlarms::Take(const TelegramAlarm& alarm, bool refresh, Output& out) {
    AlarmRow row;
    row.refresh = refresh;
    row.instance = Utf8(alarm.instance);
    row.filterId = alarm.filterId;
    row.state = alarm.state;
    row.flags = alarm.flags;
    row.eventId = Utf8(alarm.eventId);
    row.time = alarm.state & kAlarmTimeUnknown ? "unknown" : FormatAlarmTime(alarm.time);
    // Text 0 is the alarm's message; the others keep their index and their order of arrival.
    for (const TelegramProcessText& t : alarm.processTexts) {
        if (t.index == 0)
            row.message = Utf8(t.text);
        else
            row.texts.emplace_back(t.index, Utf8(t.text));
    }
    // The map gives positions in conditions_, not pointers, because the vector may move its rows
    // as it grows.
    const auto found = row.instance.empty() ? conditionRows_.end() : conditionRows_.find(row.instance);
    const auto it = found == conditionRows_.end() ? conditions_.end() : conditions_.begin() + found->second;
    SetAlarmState(row, it == conditions_.end() ? nullptr : &*it);
    out.lines.push_back(RowLine(row));
    if (row.instance.empty()) {
        events_.push_back(row);
        // The oldest event is dropped once the queue holds more than kEventRows.
        if (events_.size() > kEventRows)
            events_.pop_front();
        return;
    }
    // Only an alarm that came is acknowledged by itself: one that went
    // unacknowledged is left for a person to see.
    const bool ask = autoAck_ && (row.state & 0xFFFF) == kAlarmCame && !row.acknowledged && !row.eventId.empty() &&
                     (it == conditions_.end() || it->eventId != row.eventId);
    if (it == conditions_.end()) {
        // The size before the push is the index the new row will have, so the map entry has to be
        // made first.
        conditionRows_.emplace(row.instance, conditions_.size());
        conditions_.push_back(row);
    } else {
        *it = row;
    }
    // The decision was made above while the previous row was still stored: a repeated message with
    // the same event id is not acknowledged twice, and after the store the two ids would be equal.
    if (ask)
        out = Send({Ack(row)}, std::move(out));
}

void HostAlarms::Apply(const TelegramFunction& f, Output& out) {
    const std::string head = "alarm " + connection_ + ": " + TelegramTypeName(static_cast<uint32_t>(f.type));
    const std::string answer = head + " request " + std::to_string(f.requestId) + " result " +
                               (f.result == kTelegramFailed ? std::string("failed") : std::to_string(f.result));
    switch (f.type) {
        case TelegramType::kConnectionInfoRsp:
            out.lines.push_back(answer + " state " + std::to_string(f.connectionState));
            ConnectionState(f.connectionState, out);
            break;
        case TelegramType::kConnectionStateEvt:
            out.lines.push_back(head + " state " + std::to_string(f.connectionState));
            ConnectionState(f.connectionState, out);
            break;
        case TelegramType::kSubscribeRsp: {
            std::string line = answer + " items";
            for (uint32_t r : f.numbers)
                line += r == kTelegramFailed ? " failed" : " " + std::to_string(r);
            out.lines.push_back(line);
            // The refresh follows the subscription it fills.
            if (subscribeRequest_ == f.requestId) {
                // Clearing the number makes a repeated answer ask for no second refresh. An answer
                // that arrives after the link was lost finds it empty, which equals no request
                // number.
                subscribeRequest_.reset();
                TelegramFunction update;
                update.type = TelegramType::kUpdateReq;
                update.requestId = nextRequest_++;
                out = Send({std::move(update)}, std::move(out));
            }
            break;
        }
        case TelegramType::kUpdateRsp:
            out.lines.push_back(answer + " alarms " + std::to_string(f.alarms.size()));
            // A failed refresh brings no image, so the rows known so far are kept.
            if (f.result == kTelegramFailed)
                break;
            // The image replaces the conditions; events stay as they came.
            conditions_.clear();
            // The positions must go together with the rows, or Take would index into the emptied
            // vector.
            conditionRows_.clear();
            for (const TelegramAlarm& alarm : f.alarms)
                Take(alarm, true, out);
            break;
        case TelegramType::kAlarmEvt:
            for (const TelegramAlarm& alarm : f.alarms)
                Take(alarm, false, out);
            break;
        case TelegramType::kAckRsp: {
            // The callback is optional and is asked only about a failed acknowledgement; without a
            // reason the plain answer is logged.
            const std::string reason =
                f.result == kTelegramFailed && acknowledgeFailure ? acknowledgeFailure(f.requestId) : "";
            out.lines.push_back(reason.empty() ? answer : answer + ": " + reason);
            break;
        }
        case TelegramType::kUnsubscribeRsp:
        case TelegramType::kLockRsp:
        case TelegramType::kHideRsp:
            // These answers are only logged: the "unsubscribe" command has already changed the
            // local state when it sent its request.
            out.lines.push_back(answer);
            break;
        default:
            // A request is the host's to send, not to receive.
            out.lines.push_back(head + " request " + std::to_string(f.requestId) + ": not for the host, ignored");
            break;
    }
}

HostAlarms::Output HostAlarms::Received(const uint8_t* bytes, size_t size) {
    Output out;
    Telegram telegram;
    try {
        // Decoding finishes before anything is applied, so a telegram that breaks off halfway
        // changes no rows and leaves just a log line.
        telegram = DecodeTelegram(bytes, size);
    } catch (const TelegramError& e) {
        out.lines.push_back("alarm " + connection_ + ": not a telegram: " + e.what());
        return out;
    }
    return Received(telegram);
}

HostAlarms::Output HostAlarms::Received(const Telegram& telegram) {
    Output out;
    // The functions are applied in telegram order to one Output, so a later one sees the rows an
    // earlier one changed.
    for (const TelegramFunction& f : telegram.functions)
        Apply(f, out);
    return out;
}

// Bad input throws std::invalid_argument with a text for the operator, before any state is changed
// or any request built.
HostAlarms::Output HostAlarms::Command(const std::string& line) {
    const std::string text = Trimmed(line);
    const size_t blank = text.find_first_of(" \t");
    const std::string verb = text.substr(0, blank);
    // For "ack  A1  7" the verb is "ack" and the argument "A1  7", which is later split into
    // instance A1 and event id 7.
    const std::string argument = blank == std::string::npos ? "" : Trimmed(text.substr(blank));
    auto noArgument = [&] {
        if (!argument.empty())
            throw std::invalid_argument("\"" + verb + "\" takes no argument");
    };
    // This comes before the subscription test, so a connection without subscriptions can still be
    // listed.
    if (verb == "list") {
        noArgument();
        Output out;
        const std::vector<AlarmRow> rows = Rows();
        out.lines.push_back("alarm " + connection_ + ": " + std::to_string(rows.size()) + " row(s)");
        for (const AlarmRow& row : rows)
            out.lines.push_back(RowLine(row));
        return out;
    }
    if (subscriptions_.empty())
        throw std::invalid_argument("connection " + connection_ + " has no alarm subscription");
    if (verb == "ack") {
        if (argument.empty())
            throw std::invalid_argument("\"ack\" needs the instance of an alarm row");
        // "ack INSTANCE EVENTID" acknowledges an event of the row the screen
        // showed before, as an operator whose screen has not caught up does.
        const size_t gap = argument.find_first_of(" \t");
        const std::string instance = argument.substr(0, gap);
        const auto found = conditionRows_.find(instance);
        if (found == conditionRows_.end())
            throw std::invalid_argument("no alarm row \"" + instance + "\" on connection " + connection_);
        // The row is copied, so an event id typed by the operator goes into the request but not
        // into the table.
        AlarmRow row = conditions_[found->second];
        if (gap != std::string::npos)
            row.eventId = Trimmed(argument.substr(gap));
        return Send({Ack(row)});
    }
    if (verb == "update") {
        noArgument();
        TelegramFunction update;
        update.type = TelegramType::kUpdateReq;
        update.requestId = nextRequest_++;
        return Send({std::move(update)});
    }
    if (verb == "unsubscribe") {
        noArgument();
        // A lost link does not reset this, so the host stays unsubscribed across reconnects until
        // "subscribe" is given.
        wanted_ = false;
        subscribed_ = false;
        // If a subscription is still unanswered, its late answer must not start a refresh.
        subscribeRequest_.reset();
        TelegramFunction f;
        f.type = TelegramType::kUnsubscribeReq;
        f.requestId = nextRequest_++;
        for (const ProjectAlarmSubscription& s : subscriptions_)
            f.numbers.push_back(s.item);
        return Send({std::move(f)});
    }
    if (verb == "subscribe") {
        noArgument();
        wanted_ = true;
        // The request goes out even when already subscribed, and its number replaces the one being
        // waited for.
        return Send({Subscribe()});
    }
    throw std::invalid_argument("unknown command \"" + verb +
                                "\" (ack INSTANCE [EVENTID], update, unsubscribe, subscribe, list)");
}

std::vector<AlarmRow> HostAlarms::Rows() const {
    // Conditions come first, in the order their instances were first stored, then the events from
    // oldest to newest. The caller gets copies that later telegrams do not change.
    std::vector<AlarmRow> rows = conditions_;
    rows.insert(rows.end(), events_.begin(), events_.end());
    return rows;
}

}  // namespace host
