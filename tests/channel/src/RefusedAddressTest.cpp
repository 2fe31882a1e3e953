// A tag whose address korvex refused at registration (its node id does not
// parse) fails its reads and writes with BadNodeIdInvalid and the quality of
// a configuration error, not with the unknown handle korvex answers them
// with; a later registration korvex takes ends that. The service is a
// stand-in of this process.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "platform/winapi/Format.h"
#include "tests/channel/src/ConnectionStandIns.h"

namespace {

using namespace sarvel;
using namespace sarvel::test;

constexpr HRESULT kBadNodeIdInvalid = static_cast<HRESULT>(0x80330000);

struct Case {
    const char* name;
    HRESULT registered;    // korvex's answer to the tag's registration
    bool registeredAgain;  // a later registration korvex takes
    bool read;             // else a write
    WORD status;           // of the host's completion
    WORD quality;          // of a read's completion
    HRESULT reason;        // named in the diagnostics line of the failure
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"ReadOfARefusedAddress", E_INVALIDARG, false, true, 0x400, 4, kBadNodeIdInvalid},
    {"WriteToARefusedAddress", E_INVALIDARG, false, false, 4, 0, kBadNodeIdInvalid},
    {"ReadAfterTheAddressWasTaken", E_INVALIDARG, true, true, 0x400, 0, E_FAIL},
    {"WriteAfterTheAddressWasTaken", E_INVALIDARG, true, false, 0x400, 0, E_FAIL},
    {"ReadOfATagRefusedForAnotherReason", E_FAIL, false, true, 0x400, 0, E_FAIL},
};

class RefusedAddressTest : public ::testing::TestWithParam<Case>, protected BoundConnection {
protected:
    // The reason of the diagnostics line naming the failure of tag T.
    std::string Reason(bool read, DWORD transaction) {
        const std::string key =
            read ? "Connection PLC1: read of tag T (node "
                 : "Connection PLC1: write of tag T in transaction " + std::to_string(transaction) + " (node ";
        std::string reason;
        for (const std::string& line : diagnose.lines)
            if (line.find(key) != std::string::npos)
                reason = line.substr(line.find(") failed: ") + std::strlen(") failed: "));
        return reason;
    }
};

TEST_P(RefusedAddressTest, TheFailureNamesWhyKorvexRefusedTheAddress) {
    const Case& c = GetParam();
    constexpr DWORD kTransaction = 61;
    service.registerResult = S_FALSE;
    service.registerErrors = {c.registered};
    VARIABLESTRUCT* list[] = {&tag.variable};
    connection->RegisterVariable(list, 1);
    if (c.registeredAgain) {
        service.registerResult = S_OK;
        connection->RegisterAllVariable();
    }
    // Korvex does not know the handle of an address it refused.
    service.result = S_FALSE;
    service.itemErrors = {static_cast<HRESULT>(0x80070006)};  // E_HANDLE
    if (c.read)
        Read(kTransaction);
    else
        Write(kTransaction, *connection);
    EXPECT_EQ(log.Of(kTransaction), std::vector<WORD>{c.status});
    if (c.read) {
        EXPECT_EQ(log.QualitiesOf(kTransaction), std::vector<WORD>{c.quality});
    }
    EXPECT_EQ(Reason(c.read, kTransaction),
              ErrorName(c.reason) + winapi::FormatA(" (0x%08x)", static_cast<unsigned>(c.reason)))
        << ::testing::PrintToString(diagnose.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAddressTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
