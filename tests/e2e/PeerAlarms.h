// What the road tests ask of the peer beside the road: a node's value as
// node-opcua's client reads it, and whether the host's alarm list shows
// active (and unacknowledged) what the peer holds so.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/HostRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerScript.h"

namespace pexol::test {

// "status Good value 4": the node read on the peer with node-opcua's client.
inline std::string ReadOnPeer(const std::string& endpointUrl, const std::string& node) {
    std::string output;
    EXPECT_EQ(RunPeerScript("read-value.js", endpointUrl + " '" + node + "'", output), 0) << output;
    return output;
}

// What a row of the host's alarm list ("alarm PEER: [refresh |state ]CHANGE
// INSTANCE ...") says of its condition: active, and acknowledged.
inline std::pair<bool, bool> RowState(const std::string& change) {
    const bool active = change.rfind("came", 0) == 0 || change == "acknowledged active";
    const bool acknowledged = change == "came acknowledged" || change == "went" || change.rfind("acknowledged", 0) == 0;
    return {active, acknowledged};
}

// The host's alarm list ("list") shows active exactly the conditions the
// peer holds active, of `conditions`; with `acknowledgements`, also
// unacknowledged exactly those the peer holds unacknowledged. A condition
// without a row is inactive and acknowledged: nothing is left to do with it.
inline bool AlarmListMatchesPeer(HostRun& host, const std::string& endpointUrl,
                                 const std::vector<std::string>& conditions = {"ns=1;s=Alarms.Level",
                                                                               "ns=1;s=Alarms.Tank"},
                                 bool acknowledgements = false) {
    const size_t asked = host.LineCount();
    host.Say("list");
    const long listed = host.WaitFor({"alarm PEER: ", " row(s)"}, kTestPatience, asked);
    std::istringstream lines(host.Tail(host.LineCount() - static_cast<size_t>(std::max(listed, 0L))));
    std::string line;
    std::getline(lines, line);
    const size_t rows = listed < 0 ? 0 : std::stoul(line.substr(line.find(": ") + 2));
    std::set<std::string> active;
    std::set<std::string> unacknowledged;
    for (size_t i = 0; i < rows && std::getline(lines, line); ++i) {
        const size_t instance = line.find(" ns=1;s=") + 1;
        if (instance == 0)
            continue;
        const std::string condition = line.substr(instance, line.find(' ', instance) - instance);
        if (std::find(conditions.begin(), conditions.end(), condition) == conditions.end())
            continue;
        std::string change = line.substr(0, instance - 1);
        change = change.substr(std::min(change.size(), change.find(": ") + 2));
        for (const char* source : {"refresh ", "state "})
            if (change.rfind(source, 0) == 0)
                change = change.substr(std::string(source).size());
        const auto [isActive, isAcknowledged] = RowState(change);
        if (isActive)
            active.insert(condition);
        if (!isAcknowledged)
            unacknowledged.insert(condition);
    }
    std::set<std::string> peerActive;
    std::set<std::string> peerUnacknowledged;
    for (const std::string& condition : conditions) {
        if (ReadOnPeer(endpointUrl, condition + "-ActiveState-Id").find("value true") != std::string::npos)
            peerActive.insert(condition);
        if (acknowledgements &&
            ReadOnPeer(endpointUrl, condition + "-AckedState-Id").find("value false") != std::string::npos)
            peerUnacknowledged.insert(condition);
    }
    return listed >= 0 && active == peerActive && (!acknowledgements || unacknowledged == peerUnacknowledged);
}

}  // namespace pexol::test
