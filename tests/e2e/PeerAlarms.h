// What the road tests ask of the peer beside the road: a node's value as
// node-opcua's client reads it, and whether the host's alarm list shows
// active what the peer holds active.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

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

// The host's alarm list ("list") shows active exactly the conditions the
// peer holds active.
inline bool AlarmListMatchesPeer(HostRun& host, const std::string& endpointUrl) {
    const size_t asked = host.LineCount();
    host.Say("list");
    const long listed = host.WaitFor({"alarm PEER: ", " row(s)"}, kTestPatience, asked);
    std::istringstream lines(host.Tail(host.LineCount() - static_cast<size_t>(std::max(listed, 0L))));
    std::string line;
    std::getline(lines, line);
    const size_t rows = listed < 0 ? 0 : std::stoul(line.substr(line.find(": ") + 2));
    std::set<std::string> active;
    for (size_t i = 0; i < rows && std::getline(lines, line); ++i) {
        const size_t instance = line.find(" ns=1;s=") + 1;
        if (instance > 0 &&
            (line.find(" came ") != std::string::npos || line.find("acknowledged active") != std::string::npos))
            active.insert(line.substr(instance, line.find(' ', instance) - instance));
    }
    std::set<std::string> peerActive;
    for (const std::string condition : {"ns=1;s=Alarms.Level", "ns=1;s=Alarms.Tank"})
        if (ReadOnPeer(endpointUrl, condition + "-ActiveState-Id").find("value true") != std::string::npos)
            peerActive.insert(condition);
    return listed >= 0 && active == peerActive;
}

}  // namespace pexol::test
