// The connection's method call, which the alarm side uses to acknowledge
// and refresh conditions: the request it sends (on a service set that
// records it) and the statuses it gives for the test peer's methods
// through a connection activated in this process.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/atl/Atl.h"
#include "service/core/KorvexConnection.h"
#include "tests/support/PeerProcess.h"
#include "tests/uasdk/client/ClientTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"

namespace QvDAS {
namespace {

using Opc::Ua::CNodeId;
using Opc::Ua::CVariant;
using Opc::Ua::Sdk::Client::test::Node;
using Opc::Ua::Sdk::Client::test::Wide;

constexpr uint32_t kBadUnexpectedError = 0x80010000u;
constexpr uint32_t kBadTimeout = 0x800A0000u;
constexpr uint32_t kBadServerNotConnected = 0x800D0000u;
constexpr uint32_t kBadInvalidArgument = 0x80AB0000u;
constexpr uint32_t kBadEventIdUnknown = 0x809A0000u;

std::vector<CVariant> Int32Arguments(std::initializer_list<int32_t> values) {
    std::vector<CVariant> arguments;
    for (int32_t v : values) {
        CVariant argument;
        argument.SetInt32(v);
        arguments.push_back(argument);
    }
    return arguments;
}

// Keeps the request and answers as told: a response with these result
// statuses, no response at all, or a status exception.
class RecordingMethods final : public Opc::Ua::Sdk::Client::ISvcSetMethod {
public:
    Opc::Ua::CCallMethodResult CallMethod(const Opc::Ua::CCallMethodRequest&) override {
        throw std::logic_error("not used by the connection");
    }
    std::shared_ptr<Opc::Ua::CCallResponse> Call(Opc::Ua::CCallRequest& request) override {
        sent = request;
        if (throws != 0)
            throw Opc::Ua::CStatusCodeException(throws, "refused");
        if (!answers)
            return nullptr;
        auto response = std::make_shared<Opc::Ua::CCallResponse>();
        for (uint32_t status : statuses) {
            Opc::Ua::CCallMethodResult result;
            result.StatusCode = status;
            response->Results.push_back(result);
        }
        return response;
    }

    Opc::Ua::CCallRequest sent;
    bool answers = true;
    std::vector<uint32_t> statuses{0};
    uint32_t throws = 0;
};

TEST(ConnectionCallTest, OneMethodGoesWithAHintOfTheCallTimeOutButAtLeastThirtySeconds) {
    struct Case {
        int32_t callTimeout;
        uint32_t hint;
    };
    for (const Case& c :
         {Case{10000, 30000}, Case{30000, 30000}, Case{45000, 45000}, Case{0, 30000}, Case{-1, 0xFFFFFFFFu}}) {
        RecordingMethods methods;
        EXPECT_EQ(CallServerMethod(methods, c.callTimeout, Node(3, L"Alarms.Level"), Node(0, L"Acknowledge"),
                                   Int32Arguments({7, -2})),
                  0u);
        EXPECT_EQ(methods.sent.RequestHeader.TimeoutHint, c.hint) << c.callTimeout;
        ASSERT_EQ(methods.sent.MethodsToCall.size(), 1u);
        const Opc::Ua::CCallMethodRequest& call = methods.sent.MethodsToCall[0];
        EXPECT_EQ(call.ObjectId, Node(3, L"Alarms.Level"));
        EXPECT_EQ(call.MethodId, Node(0, L"Acknowledge"));
        ASSERT_EQ(call.InputArguments.size(), 2u);
        EXPECT_EQ(call.InputArguments[0].GetInt32(), 7);
        EXPECT_EQ(call.InputArguments[1].GetInt32(), -2);
    }
    RecordingMethods methods;
    CallServerMethod(methods, 10000, Node(1, L"Methods"), Node(1, L"Methods.Divide"), {});
    ASSERT_EQ(methods.sent.MethodsToCall.size(), 1u);
    EXPECT_TRUE(methods.sent.MethodsToCall[0].InputArguments.empty());
}

TEST(ConnectionCallTest, TheStatusIsTheFirstResultsAndUnexpectedErrorWithoutOne) {
    struct Case {
        bool answers;
        std::vector<uint32_t> statuses;
        uint32_t expected;
    };
    for (const Case& c : {Case{true, {0}, 0}, Case{true, {kBadInvalidArgument, 0}, kBadInvalidArgument},
                          Case{true, {0x40000000u}, 0x40000000u}, Case{true, {}, kBadUnexpectedError},
                          Case{false, {}, kBadUnexpectedError}}) {
        RecordingMethods methods;
        methods.answers = c.answers;
        methods.statuses = c.statuses;
        EXPECT_EQ(CallServerMethod(methods, 10000, Node(1, L"Methods"), Node(1, L"Methods.Divide"), {}), c.expected);
    }
    RecordingMethods refusing;
    refusing.throws = kBadTimeout;
    EXPECT_THROW(CallServerMethod(refusing, 10000, Node(1, L"Methods"), Node(1, L"Methods.Divide"), {}),
                 Opc::Ua::CStatusCodeException);
}

// A connection of this process on the SDK module of the client tests,
// activated against the peer over None with an anonymous login.
class ConnectionCallPeerTest : public Opc::Ua::Sdk::Client::test::ClientModuleTest {
protected:
    void SetUp() override {
        peer_.start();
        StartModule();
        connection_ = MakeConnection();
    }
    void TearDown() override {
        connection_.Release();
        ClientModuleTest::TearDown();
    }
    ATL::CComPtr<IConnection> MakeConnection() {
        ATL::CComObject<CConnection>* object = nullptr;
        EXPECT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        ATL::CComPtr<IConnection> held(object);
        object->SetRegistration(Wide(peer_.endpointUrl()) + L",1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        return held;
    }
    CConnection& Connection() { return *static_cast<CConnection*>(connection_.p); }

    pexol::test::PeerProcess peer_;
    ATL::CComPtr<IConnection> connection_;
};

TEST_F(ConnectionCallPeerTest, ThePeersMethodsAnswerThroughTheSessionAndANoSessionCallFails) {
    // Before any activation there is no session to call on.
    EXPECT_EQ(Connection().Call(Node(1, L"Methods"), Node(1, L"Methods.Divide"), Int32Arguments({7, 2})),
              kBadServerNotConnected);

    ASSERT_TRUE(Connection().TryToActivate());
    struct Case {
        const wchar_t* method;
        std::vector<CVariant> arguments;
        uint32_t status;
    };
    const std::vector<Case> cases{
        {L"Methods.Divide", Int32Arguments({7, 2}), 0},
        {L"Methods.Divide", Int32Arguments({1, 0}), kBadInvalidArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Connection().Call(Node(1, L"Methods"), Node(1, c.method), c.arguments), c.status) << c.method;

    // An acknowledgement as the alarm side sends it: the condition, the
    // standard Acknowledge method, an event id and a comment. The peer has
    // sent no event with this id.
    std::vector<CVariant> acknowledge(2);
    acknowledge[0].SetByteString(Opc::Ua::CByteString{1, 2, 3, 4});
    acknowledge[1].SetLocalizedText(Opc::Ua::CLocalizedText(L"en", L"seen"));
    EXPECT_EQ(Connection().Call(Node(1, L"Alarms.Level"), CNodeId(0, 9111), acknowledge), kBadEventIdUnknown);
    // A method the server does not have, and a wrong argument count, fail
    // with the server's status rather than an exception.
    EXPECT_NE(Connection().Call(Node(1, L"Methods"), Node(1, L"Methods.Missing"), {}) & 0x80000000u, 0u);
    EXPECT_NE(Connection().Call(Node(1, L"Methods"), Node(1, L"Methods.Divide"), Int32Arguments({1})) & 0x80000000u,
              0u);

    // The peer gone: the session's failure comes back as a status.
    peer_.stop();
    EXPECT_NE(Connection().Call(Node(1, L"Methods"), Node(1, L"Methods.Divide"), Int32Arguments({7, 2})) & 0x80000000u,
              0u);
}

}  // namespace
}  // namespace QvDAS
