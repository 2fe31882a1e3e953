// Our server endpoint with a test service, driven by our own client channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "TransportSupport.h"
#include "tests/support/Eventually.h"

namespace pexol::test::uastack {
namespace {

class EndpointTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new StackGuard(); }
    static void TearDownTestSuite() { delete stack_; }
    static StackGuard* stack_;
};

StackGuard* EndpointTest::stack_ = nullptr;

int32_t OutputOf(const Answer& answer) {
    if (answer.status != OpcUa_Good || answer.type != &TestStackResponse_Record.Type)
        return -1;
    return answer.As<TestStackResponse>()->Output.Value.Int32;
}

// Requests parked by the service until the test answers them.
struct Parked {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<OpcUa_Handle, int32_t>> calls;
    void Add(OpcUa_Handle context, TestStackRequest* request) {
        std::lock_guard lock(mutex);
        calls.emplace_back(context, request->Iteration);
        Delete(&TestStackRequest_Record.Type, request);
        arrived.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
    }
};

TEST_F(EndpointTest, OurEndpointAnswersOurClientFromAnotherThreadInAnyOrder) {
    Parked parked;
    TestEndpoint endpoint(
        [&](OpcUa_Endpoint, OpcUa_Handle context, TestStackRequest* request) { parked.Add(context, request); });
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url()), OpcUa_Good);
    ASSERT_EQ(endpoint.opened().size(), 1u);

    constexpr int kCallers = 6;
    std::vector<std::thread> callers;
    std::vector<int32_t> outputs(kCallers, -1);
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            TestCall call(100 + i);
            outputs[i] = OutputOf(Invoke(channel.handle(), TestStackRequest_Record, call.request));
        });
    }
    ASSERT_TRUE(parked.WaitFor(kCallers));
    // Every context tells its channel and policy while it waits.
    for (auto& [context, iteration] : parked.calls) {
        OpcUa_UInt32 channelId = 0;
        EXPECT_EQ(OpcUa_Endpoint_GetMessageSecureChannelId(endpoint.handle(), context, &channelId), OpcUa_Good);
        EXPECT_EQ(channelId, endpoint.opened().front());
        OpcUa_Endpoint_SecurityPolicyConfiguration policy{};
        EXPECT_EQ(OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(endpoint.handle(), context, &policy),
                  OpcUa_Good);
        EXPECT_STREQ(OpcUa_String_GetRawString(&policy.sSecurityPolicyUri), OpcUa_SecurityPolicy_None);
        EXPECT_EQ(policy.uMessageSecurityModes, OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE);
        EXPECT_EQ(policy.pbsClientCertificate, nullptr);
    }
    // Answer the last first, from this thread.
    std::reverse(parked.calls.begin(), parked.calls.end());
    for (auto& [context, iteration] : parked.calls) {
        OpcUa_Handle handle = context;
        EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &handle, iteration), OpcUa_Good);
        EXPECT_EQ(handle, nullptr);
        // An answered context is gone.
        EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &context, iteration), OpcUa_BadInvalidArgument);
    }
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < kCallers; ++i)
        EXPECT_EQ(outputs[i], 100 + i);

    OpcUa_Void* data = nullptr;
    EXPECT_EQ(OpcUa_Endpoint_GetCallbackData(endpoint.handle(), &data), OpcUa_Good);
    EXPECT_EQ(data, &endpoint);
}

// Queued calls (a server answers them oldest first): once a later one has
// its answer, every earlier one still waiting has lost its own and ends at
// once; a fault, which a server sends at once for a request it cannot
// queue (as a ServiceFault, or as a response whose header carries a Bad
// result), and the answer of a call of another kind say nothing of them.
TEST_F(EndpointTest, AQueuedCallWhoseAnswerALaterOnesOvertookEndsAtOnce) {
    Parked parked;
    TestEndpoint endpoint(
        [&](OpcUa_Endpoint, OpcUa_Handle context, TestStackRequest* request) { parked.Add(context, request); });
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url()), OpcUa_Good);
    // Far beyond the test's own waits: no call here ends by its time-out.
    constexpr uint32_t kHint = 600000;
    // Each call is sent once the one before reached the endpoint, so the
    // order on the wire is the order here.
    struct Call {
        std::future<Answer> answer;
        OpcUa_Handle context = nullptr;
    };
    std::vector<Call> calls;
    const auto send = [&](int32_t iteration, bool queued) {
        Call call;
        call.answer = std::async(std::launch::async, [&channel, iteration, queued] {
            TestCall test(iteration);
            return Invoke(channel.handle(), TestStackRequest_Record, test.request, kHint, queued);
        });
        EXPECT_TRUE(parked.WaitFor(calls.size() + 1));
        {
            std::lock_guard lock(parked.mutex);
            call.context = parked.calls.back().first;
        }
        calls.push_back(std::move(call));
    };
    const auto ready = [&](size_t i) {
        return calls[i].answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    send(0, true);
    send(1, true);
    send(2, false);
    send(3, true);
    // A fault for the newest queued call.
    OpcUa_String reason;
    OpcUa_String_Initialize(&reason);
    OpcUa_Endpoint_CancelSendResponse(endpoint.handle(), OpcUa_BadTooManyOperations, &reason, &calls[3].context);
    Answer refused = calls[3].answer.get();
    ASSERT_EQ(refused.status, OpcUa_Good);
    EXPECT_TRUE(refused.IsFault());
    // The other kind's answer.
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &calls[2].context, 2), OpcUa_Good);
    EXPECT_EQ(OutputOf(calls[2].answer.get()), 2);
    EXPECT_FALSE(ready(0));
    EXPECT_FALSE(ready(1));

    // The same refusal, typed as the service's own response.
    send(6, true);
    {
        auto* response = New<TestStackResponse>(TestStackResponse_Record);
        response->ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
        EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint.handle(), &calls[4].context, OpcUa_Good, response,
                                                 &TestStackResponse_Record.Type),
                  OpcUa_Good);
        Delete(&TestStackResponse_Record.Type, response);
    }
    EXPECT_EQ(calls[4].answer.get().status, OpcUa_Good);
    EXPECT_FALSE(ready(0));
    EXPECT_FALSE(ready(1));

    send(4, false);
    send(5, true);
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &calls[6].context, 5), OpcUa_Good);
    EXPECT_EQ(OutputOf(calls[6].answer.get()), 5);
    EXPECT_EQ(calls[0].answer.get().status, OpcUa_BadRequestCancelledByClient);
    EXPECT_EQ(calls[1].answer.get().status, OpcUa_BadRequestCancelledByClient);
    EXPECT_FALSE(ready(5));
    // Their answers, should they come after all, reach nobody; the channel
    // goes on.
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &calls[0].context, 0), OpcUa_Good);
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &calls[5].context, 4), OpcUa_Good);
    EXPECT_EQ(OutputOf(calls[5].answer.get()), 4);
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &calls[1].context, 1), OpcUa_Good);
}

TEST_F(EndpointTest, ServiceFailuresReachTheClientAsFaults) {
    struct Case {
        const char* name;
        std::function<void(OpcUa_Endpoint, OpcUa_Handle)> answer;
        OpcUa_StatusCode expected;
        const char* reason;
    } cases[] = {
        {"cancel",
         [](OpcUa_Endpoint e, OpcUa_Handle c) {
             OpcUa_String reason;
             OpcUa_String_Initialize(&reason);
             OpcUa_String_AttachToString(&reason, "no such node");
             OpcUa_Endpoint_CancelSendResponse(e, OpcUa_BadNodeIdUnknown, &reason, &c);
         },
         OpcUa_BadNodeIdUnknown, "no such node"},
        {"bad status",
         [](OpcUa_Endpoint e, OpcUa_Handle c) {
             OpcUa_Endpoint_EndSendResponse(e, &c, OpcUa_BadTooManyOperations, nullptr, nullptr);
         },
         OpcUa_BadTooManyOperations, nullptr},
    };
    for (const Case& c : cases) {
        TestEndpoint endpoint([&](OpcUa_Endpoint e, OpcUa_Handle context, TestStackRequest* request) {
            Delete(&TestStackRequest_Record.Type, request);
            c.answer(e, context);
        });
        ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
        Channel channel;
        ASSERT_EQ(channel.Connect(endpoint.url()), OpcUa_Good);
        TestCall call(1);
        call.request->RequestHeader.RequestHandle = 77;
        Answer answer = Invoke(channel.handle(), TestStackRequest_Record, call.request);
        ASSERT_EQ(answer.status, OpcUa_Good) << c.name;
        ASSERT_TRUE(answer.IsFault()) << c.name;
        const OpcUa_ResponseHeader& header = answer.As<OpcUa_ServiceFault>()->ResponseHeader;
        EXPECT_EQ(header.ServiceResult, c.expected) << c.name;
        EXPECT_EQ(header.RequestHandle, 77u) << c.name;
        if (c.reason != nullptr) {
            ASSERT_EQ(header.NoOfStringTable, 1) << c.name;
            EXPECT_EQ(GetString(header.StringTable[0]), c.reason);
        }
    }
}

TEST_F(EndpointTest, ARequestNoServiceTakesIsRefused) {
    TestEndpoint endpoint([](OpcUa_Endpoint, OpcUa_Handle, TestStackRequest*) {});
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url()), OpcUa_Good);
    auto* read = New<ReadRequest>(ReadRequest_Record);
    Answer answer = Invoke(channel.handle(), ReadRequest_Record, read);
    Delete(&ReadRequest_Record.Type, read);
    ASSERT_EQ(answer.status, OpcUa_Good);
    ASSERT_TRUE(answer.IsFault());
    EXPECT_EQ(answer.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadServiceUnsupported);
}

TEST_F(EndpointTest, ATimeoutLeavesTheChannelUpAndHintZeroWaitsForTheNetworkTimeout) {
    Parked parked;
    TestEndpoint endpoint([&](OpcUa_Endpoint e, OpcUa_Handle context, TestStackRequest* request) {
        // 0: never answered in time; 2: answered late, by the test.
        if (request->Iteration == 0 || request->Iteration == 2) {
            parked.Add(context, request);
            return;
        }
        const int32_t iteration = request->Iteration;
        Delete(&TestStackRequest_Record.Type, request);
        TestEndpoint::Echo(e, &context, iteration);
    });
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url(), 5000), OpcUa_Good);

    TestCall silent(0);
    EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, silent.request, 100).status, OpcUa_BadTimeout);
    TestCall next(1);
    EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, next.request, 100)), 1);
    // Hint 0: a slow answer within the network timeout still arrives. It is
    // sent once the server holds the call and another call with a hint of
    // 100 ms has timed out meanwhile.
    std::thread answerLate([&] {
        if (!parked.WaitFor(2))
            return;
        TestCall shortWait(0);
        EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, shortWait.request, 100).status, OpcUa_BadTimeout);
        std::lock_guard lock(parked.mutex);
        EXPECT_EQ(parked.calls[1].second, 2);
        TestEndpoint::Echo(endpoint.handle(), &parked.calls[1].first, 2);
    });
    TestCall slow(2);
    EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, slow.request, 0)), 2);
    answerLate.join();
    // The late answer to the timed-out call goes out and is dropped.
    ASSERT_TRUE(parked.WaitFor(1));
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &parked.calls.front().first, 0), OpcUa_Good);
    TestCall after(3);
    EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, after.request)), 3);
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
}

TEST_F(EndpointTest, TheClientRenewsItsTokenBeforeTheLifetimeEnds) {
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url(), 5000, 1000), OpcUa_Good);
    // Calls keep going through two renewals (at 1 s each: the floor).
    int32_t i = 0;
    int32_t wrong = 0;
    EXPECT_TRUE(Eventually([&] {
        TestCall call(++i);
        if (OutputOf(Invoke(channel.handle(), TestStackRequest_Record, call.request)) != i)
            ++wrong;
        return endpoint.renewed() >= 2;
    }));
    EXPECT_EQ(wrong, 0) << "of " << i << " calls";
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
}

TEST_F(EndpointTest, ATinyGrantedLifetimeIsRenewedAtMostOnceASecond) {
    namespace tcp = pexol::uastack::tcp;
    using Clock = std::chrono::steady_clock;
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    std::mutex mutex;
    std::condition_variable opened;
    std::vector<Clock::time_point> opens;
    // A server granting 1 ms: every token response is rewritten on its way.
    Relay relay(static_cast<uint16_t>(std::stoi(endpoint.url().substr(endpoint.url().rfind(':') + 1))),
                [&](Relay::Direction d, const tcp::MessageHeader& h, std::vector<uint8_t> b) {
                    if (h.type != tcp::MessageType::Open || b.size() < 16)
                        return b;
                    if (d == Relay::ToServer) {
                        std::lock_guard lock(mutex);
                        opens.push_back(Clock::now());
                        opened.notify_all();
                        return b;
                    }
                    // Without security the response ends with the lifetime and the server nonce.
                    const auto nonce = static_cast<int32_t>(tcp::GetUInt32(b.data() + b.size() - 4));
                    tcp::PutUInt32At(b, b.size() - 8 - static_cast<size_t>(std::max(nonce, 0)), 1);
                    return b;
                });
    Channel channel;
    ASSERT_EQ(channel.Connect(relay.url(), 5000, 600000), OpcUa_Good);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(20), [&] { return opens.size() >= 4; }));
        for (size_t i = 1; i < opens.size(); ++i) {
            EXPECT_GE(opens[i] - opens[i - 1], std::chrono::milliseconds(900)) << "renewal " << i;
        }
    }
    TestCall call(7);
    EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, call.request)), 7);
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
}

// A server that neither answers nor closes: the channel is given up at the
// last of the allowed time-outs in a row (3 unless set), and an answer in
// between starts the count again.
TEST_F(EndpointTest, CallsTimingOutInARowCloseTheChannel) {
    KeptStackSettings restore;
    ASSERT_EQ(restore.status, OpcUa_Good);
    // Iteration 0 is never answered; the others are echoed.
    TestEndpoint endpoint([](OpcUa_Endpoint e, OpcUa_Handle context, TestStackRequest* request) {
        const int32_t iteration = request->Iteration;
        Delete(&TestStackRequest_Record.Type, request);
        if (iteration != 0)
            TestEndpoint::Echo(e, &context, iteration);
    });
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    for (const auto& [setting, allowed] : {std::pair{0u, 3}, std::pair{1u, 1}}) {
        ASSERT_EQ(restore.Set([&](auto& config) { config.uTcpConnection_MaxConsecutiveTimeouts = setting; }),
                  OpcUa_Good);
        Channel channel;
        ASSERT_EQ(channel.Connect(endpoint.url(), 5000), OpcUa_Good);
        auto call = [&](int32_t iteration) {
            TestCall request(iteration);
            return Invoke(channel.handle(), TestStackRequest_Record, request.request, 200).status;
        };
        for (int i = 0; i + 1 < allowed; ++i)
            EXPECT_EQ(call(0), OpcUa_BadTimeout) << setting;
        TestCall answered(5);
        EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, answered.request)), 5) << setting;
        for (int i = 0; i + 1 < allowed; ++i)
            EXPECT_EQ(call(0), OpcUa_BadTimeout) << setting;
        EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0) << setting;
        EXPECT_EQ(call(0), OpcUa_BadTimeout) << setting;
        OpcUa_StatusCode why = OpcUa_Good;
        ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why)) << setting;
        EXPECT_EQ(why, OpcUa_BadTimeout) << setting;
        EXPECT_EQ(call(6), OpcUa_BadServerNotConnected) << setting;
    }
}

// A queued call sent behind another that still waits could only be answered
// after it: its time-out leaves the channel open even where a single
// silent time-out closes it, and the earlier call's own time-out counts.
TEST_F(EndpointTest, AQueuedCallTimingOutBehindAnEarlierOneCountsTowardNoClose) {
    KeptStackSettings restore;
    ASSERT_EQ(restore.status, OpcUa_Good);
    ASSERT_EQ(restore.Set([](auto& config) { config.uTcpConnection_MaxConsecutiveTimeouts = 1; }), OpcUa_Good);
    Parked parked;
    TestEndpoint endpoint(
        [&](OpcUa_Endpoint, OpcUa_Handle context, TestStackRequest* request) { parked.Add(context, request); });
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url(), 5000), OpcUa_Good);
    auto earlier = std::async(std::launch::async, [&] {
        TestCall test(1);
        return Invoke(channel.handle(), TestStackRequest_Record, test.request, 3000, true).status;
    });
    ASSERT_TRUE(parked.WaitFor(1));
    TestCall later(2);
    EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, later.request, 200, true).status, OpcUa_BadTimeout);
    // Still open when the earlier call's time-out comes; that one closes it.
    EXPECT_EQ(earlier.get(), OpcUa_BadTimeout);
    OpcUa_StatusCode why = OpcUa_Good;
    ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why));
    EXPECT_EQ(why, OpcUa_BadTimeout);
}

// Calls sent together and left unanswered time out in the same instant. A
// server that answered another call after they went out is alive and keeps
// the channel; one that said nothing since is lost after three of them.
TEST_F(EndpointTest, ParallelCallsTimingOutCloseTheChannelOnlyWhenNothingCameSinceTheyWereSent) {
    constexpr int kParallel = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int unanswered = 0;
    // Iteration 0 is never answered; the others are echoed.
    TestEndpoint endpoint([&](OpcUa_Endpoint e, OpcUa_Handle context, TestStackRequest* request) {
        const int32_t iteration = request->Iteration;
        Delete(&TestStackRequest_Record.Type, request);
        if (iteration != 0) {
            TestEndpoint::Echo(e, &context, iteration);
            return;
        }
        std::lock_guard lock(mutex);
        ++unanswered;
        changed.notify_all();
    });
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    for (const bool answerBetween : {true, false}) {
        {
            std::lock_guard lock(mutex);
            unanswered = 0;
        }
        Channel channel;
        ASSERT_EQ(channel.Connect(endpoint.url(), 5000), OpcUa_Good);
        std::vector<std::future<OpcUa_StatusCode>> calls;
        for (int i = 0; i < kParallel; ++i)
            calls.push_back(std::async(std::launch::async, [&] {
                TestCall request(0);
                return Invoke(channel.handle(), TestStackRequest_Record, request.request, 1500).status;
            }));
        {
            // All of them are with the server before anything else comes.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return unanswered == kParallel; }));
        }
        if (answerBetween) {
            TestCall answered(5);
            EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, answered.request)), 5);
        }
        int timedOut = 0;
        for (auto& call : calls) {
            const OpcUa_StatusCode status = call.get();
            timedOut += status == OpcUa_BadTimeout;
            // A call still waiting when the channel is given up ends with it.
            if (status != OpcUa_BadTimeout) {
                EXPECT_EQ(status, OpcUa_BadConnectionClosed) << answerBetween;
            }
        }
        if (answerBetween) {
            EXPECT_EQ(timedOut, kParallel);
            EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
            TestCall after(6);
            EXPECT_EQ(OutputOf(Invoke(channel.handle(), TestStackRequest_Record, after.request)), 6);
        } else {
            EXPECT_GE(timedOut, 3);
            OpcUa_StatusCode why = OpcUa_Good;
            ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why));
            EXPECT_EQ(why, OpcUa_BadTimeout);
            TestCall after(6);
            EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, after.request).status,
                      OpcUa_BadServerNotConnected);
        }
    }
}

// A server that stops reading while a large request goes out: the call
// ends at its deadline and gives the channel up (half a message is on the
// wire), and a Disconnect from another thread never waits behind the
// blocked sender.
TEST_F(EndpointTest, ARequestTheServerStopsTakingNeverHoldsTheCallerOrTheDisconnect) {
    namespace tcp = pexol::uastack::tcp;
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.url().substr(endpoint.url().rfind(':') + 1)));
    // Far more than the socket buffers on both sides of the relay hold.
    auto invokeLarge = [](OpcUa_Channel channel, uint32_t timeoutHint) {
        TestCall call(1);
        constexpr OpcUa_Int32 kBytes = 15 * 1024 * 1024;
        call.request->Input.Datatype = OpcUaId_ByteString;
        call.request->Input.Value.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(kBytes));
        std::fill_n(call.request->Input.Value.ByteString.Data, kBytes, OpcUa_Byte{0x5A});
        call.request->Input.Value.ByteString.Length = kBytes;
        return Invoke(channel, TestStackRequest_Record, call.request, timeoutHint).status;
    };
    for (const bool disconnect : {false, true}) {
        std::mutex mutex;
        std::condition_variable changed;
        bool stalled = false;
        bool released = false;
        // The relay stops reading at the first request chunk until released.
        Relay relay(port, [&](Relay::Direction d, const tcp::MessageHeader& h, std::vector<uint8_t> b) {
            if (d == Relay::ToServer && h.type == tcp::MessageType::Message) {
                std::unique_lock lock(mutex);
                stalled = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            return b;
        });
        Channel channel;
        std::future<OpcUa_StatusCode> call;
        // Declared last: the relay goes on before anything waits for the call.
        struct Release {
            std::function<void()> run;
            ~Release() { run(); }
        } release{[&] {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }};
        ASSERT_EQ(channel.Connect(relay.url(), 60000), OpcUa_Good);
        // Without a hint the bound is the network timeout, a minute.
        call = std::async(std::launch::async, [&] { return invokeLarge(channel.handle(), disconnect ? 0 : 500); });
        if (disconnect) {
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return stalled; }));
            }
            auto closing = std::async(std::launch::async, [&] { return OpcUa_Channel_Disconnect(channel.handle()); });
            // Hang guards only.
            ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(closing.get(), OpcUa_Good);
            ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(call.get(), OpcUa_BadServerNotConnected);
            EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
        } else {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(call.get(), OpcUa_BadTimeout);
            OpcUa_StatusCode why = OpcUa_Good;
            ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why));
            EXPECT_EQ(why, OpcUa_BadTimeout);
        }
    }
}

TEST_F(EndpointTest, APortInUseIsACommunicationErrorAndClosingDropsTheClients) {
    TestEndpoint first(
        [](OpcUa_Endpoint, OpcUa_Handle, TestStackRequest* r) { Delete(&TestStackRequest_Record.Type, r); });
    const uint16_t port = FreePort();
    ASSERT_EQ(first.Open(port), OpcUa_Good);
    TestEndpoint second([](OpcUa_Endpoint, OpcUa_Handle, TestStackRequest*) {});
    EXPECT_EQ(second.Open(port), OpcUa_BadCommunicationError);

    Channel channel;
    ASSERT_EQ(channel.Connect(first.url()), OpcUa_Good);
    ASSERT_EQ(OpcUa_Endpoint_Close(first.handle()), OpcUa_Good);
    OpcUa_StatusCode why = OpcUa_Good;
    EXPECT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why));
    EXPECT_TRUE(OpcUa_IsBad(why));
    // Opened again on the same port, the same channel handle reconnects.
    ASSERT_EQ(first.Open(port), OpcUa_Good);
    EXPECT_EQ(channel.Connect(first.url()), OpcUa_Good);
}

TEST_F(EndpointTest, AProcessExitingWithItsEndpointOpenEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Neither is closed: the process ends with a listener and a
            // connection thread still running.
            auto* endpoint = new TestEndpoint(&TestEndpoint::EchoEveryCall);
            if (endpoint->Open(0) != OpcUa_Good)
                std::exit(2);
            auto* channel = new Channel();
            if (channel->Connect(endpoint->url()) != OpcUa_Good)
                std::exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EndpointTest, AChannelDeletedWhileItConnectsLeavesNoConnectionBehind) {
    TestEndpoint endpoint(
        [](OpcUa_Endpoint, OpcUa_Handle, TestStackRequest* r) { Delete(&TestStackRequest_Record.Type, r); });
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false;
    bool release = false;
    endpoint.onOpened = [&] {
        std::unique_lock lock(mutex);
        opening = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    };
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);

    OpcUa_Channel handle = nullptr;
    ASSERT_EQ(OpcUa_Channel_Create(&handle, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    std::atomic<OpcUa_StatusCode> connected{OpcUa_Good};
    std::thread connecting([&] {
        connected = OpcUa_Channel_Connect(handle, endpoint.url().c_str(), nullptr, nullptr, nullptr, &key, nullptr,
                                          nullptr, nullptr, 3600000, 1, 10000);
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return opening; }));
    }
    OpcUa_Channel deleted = handle;
    EXPECT_EQ(OpcUa_Channel_Delete(&deleted), OpcUa_Good);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    connecting.join();
    // The connection made for a handle that is gone is closed again at once.
    EXPECT_TRUE(OpcUa_IsBad(connected.load()));
    EXPECT_TRUE(Eventually([&] { return endpoint.closed() != 0; }));
    EXPECT_EQ(endpoint.closed(), 1);
}

}  // namespace
}  // namespace pexol::test::uastack
