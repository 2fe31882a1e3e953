// Which of a server's endpoints a connection text chooses: mode, policy and
// URL prefix, or the highest security level for mode 0.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/winapi/System.h"
#include "service/core/KorvexConnection.h"
#include "service/texts/ConnectionMapper.h"
#include "uasdk/encoding/generated/EndpointDescription.h"

namespace {

using Opc::Ua::CEndpointDescription;
using QvDAS::CConnection;

constexpr wchar_t kNone[] = L"http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr wchar_t kSha256[] = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// The buffer holds the longest NetBIOS name, 15 characters, plus its terminator. It starts zeroed,
// so a failed call yields an empty string.
std::wstring ComputerName() {
    wchar_t name[16] = {};
    DWORD size = 16;
    GetComputerNameW(name, &size);
    return name;
}

CEndpointDescription Endpoint(const std::wstring& url, int32_t mode, const wchar_t* policy, uint8_t level) {
    CEndpointDescription endpoint;
    endpoint.EndpointUrl = url;
    endpoint.SecurityMode = mode;
    endpoint.SecurityPolicyUri = policy;
    endpoint.SecurityLevel = level;
    return endpoint;
}

// Takes the server part as URL, mode, policy index and a last number, and appends the remaining
// fields so that the whole text parses. A parse failure is recorded with the server part, but the
// mapper is still returned.
QvConnectionMapper Mapper(const std::wstring& server) {
    QvConnectionMapper mapper;
    EXPECT_TRUE(mapper.Parse(server + L"; <UA2>; 10000; 30000; 10000; 0")) << server;
    return mapper;
}

TEST(EndpointChoiceTest, TheTextsModeAndPolicyAtAUrlItPrefixesIgnoringCase) {
    const std::wstring name = ComputerName();
    // The endpoints carry the lower-case name while the replacement inserts it as Windows reports
    // it, so a name with capitals matches only if case is ignored.
    std::wstring lower = name;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    // Only the host is replaced, in whatever case it is written; the same word in the path stays.
    EXPECT_EQ(CConnection::ReplaceLocalhost(L"opc.tcp://LocalHost:4840/localhost"),
              L"opc.tcp://" + name + L":4840/localhost");
    EXPECT_EQ(CConnection::ReplaceLocalhost(L"opc.tcp://127.0.0.1:4840"), L"opc.tcp://127.0.0.1:4840");

    const std::vector<CEndpointDescription> endpoints = {
        Endpoint(L"opc.tcp://" + lower + L":4840/Server", 1, kNone, 0),
        Endpoint(L"opc.tcp://" + lower + L":4840/Server", 2, kSha256, 2),
        Endpoint(L"opc.tcp://" + lower + L":4840/Server", 3, kSha256, 3),
    };
    // The URL prefixes all three endpoints and policy 8 fits the last two, so mode 3 decides
    // between them.
    auto chosen = CConnection::SelectEndpoint(endpoints, Mapper(L"opc.tcp://localhost:4840,3,8,0"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->SecurityMode, 3);
    EXPECT_EQ(CConnection::SelectEndpoint(endpoints, Mapper(L"opc.tcp://localhost:4840,1,1,0"))->SecurityMode, 1);
    // A configured URL that is no prefix, and a policy index without a URI.
    EXPECT_THROW(CConnection::SelectEndpoint(endpoints, Mapper(L"opc.tcp://localhost:4841,3,8,0")), std::runtime_error);
    // URL and mode 2 both fit the second endpoint, which leaves the policy index as the cause of
    // the throw.
    EXPECT_THROW(CConnection::SelectEndpoint(endpoints, Mapper(L"opc.tcp://localhost:4840,2,2,0")), std::runtime_error);
}

TEST(EndpointChoiceTest, ModeZeroTakesTheFirstOfTheHighestLevelAndNeverLevelZero) {
    const std::vector<CEndpointDescription> endpoints = {
        Endpoint(L"opc.tcp://a", 1, kNone, 0),
        Endpoint(L"opc.tcp://b", 3, kSha256, 3),
        Endpoint(L"opc.tcp://c", 2, kSha256, 3),
        Endpoint(L"opc.tcp://d", 2, kSha256, 1),
    };
    // This URL prefixes none of the endpoints, so mode 0 must choose without it. Levels are 0, 3,
    // 3, 1: b and c tie, and b comes first.
    const QvConnectionMapper mapper = Mapper(L"opc.tcp://elsewhere:1,0,0,0");
    EXPECT_EQ(CConnection::SelectEndpoint(endpoints, mapper)->EndpointUrl, L"opc.tcp://b");
    // EXPECT_THROW would check only the type; the catch also checks the message.
    try {
        CConnection::SelectEndpoint({endpoints[0]}, mapper);
        ADD_FAILURE() << "level 0 chosen";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No server endpoint was found.");
    }
}

}  // namespace
