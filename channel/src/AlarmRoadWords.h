// What a failure that the service reports with a connection's alarm
// telegram did to that connection's alarms, in the words of the host's
// diagnostics. The telegram arrives as the value of the alarm tag, but an
// operator must read of lost alarms or a refused refresh, not of a failed
// tag read.
#pragma once

#include <string>

#include "platform/com/Variant.h"

namespace sarvel {

// What the telegram answers of a refresh the host asked for; kRequestRefused:
// it refuses a subscribe or unsubscribe request of the host's; kNoAlarms: it
// holds alarm events without alarms and nothing else.
enum class AlarmRefreshAnswer { kNone, kMade, kFailed, kRequestRefused, kNoAlarms };

// Read from the telegram's bytes (VT_ARRAY|VT_UI1); kNone for anything that
// is no telegram.
AlarmRefreshAnswer RefreshAnswerOf(const VARIANT& telegram);

// Every line of the alarm road begins so; the host finds them by it.
std::string AlarmRoadLineStart(const std::string& connection);

// The line for `error` (failed) on the alarm telegram of `connection`;
// `reason` names the error itself (its name, then its number in hex).
std::string AlarmRoadFailureText(const std::string& connection, HRESULT error, AlarmRefreshAnswer refresh,
                                 const std::string& reason);

}  // namespace sarvel
