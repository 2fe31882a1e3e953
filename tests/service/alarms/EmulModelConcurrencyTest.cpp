// The model under the browses and received events of several sessions at
// once: subtypes registered from several threads while others look names up
// and translate event types.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "service/alarms/EmulInfoModel.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CExpandedNodeId;
using Opc::Ua::CNodeId;
using Opc::Ua::IObjectType;

// Four writer threads register two chains of 40 types in a fresh process, each chain from two
// threads under different server indexes, while four readers look the same types up by name and by
// the server's node id. A latch releases all eight together, and atomics collect what goes wrong
// on the way. Once the threads are joined, one thread walks each chain from its base upwards and
// checks ids, ancestry and links.
constexpr uint32_t FirstId = 1000;
constexpr uint32_t ChainLength = 40;

// Two servers; each is browsed by two sessions at the same time, under
// different server indexes.
struct Server {
    std::wstring uri;
    std::wstring prefix;
};
const Server Servers[] = {{L"urn:pexol:test:first-server", L"First"}, {L"urn:pexol:test:second-server", L"Second"}};

std::wstring NameOf(const Server& server, uint32_t id) { return server.prefix + L"Type" + std::to_wstring(id); }

TEST(EmulInfoModelConcurrency, WritersAndReadersLeaveOneConsistentModel) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        auto alarm = std::dynamic_pointer_cast<IObjectType>(model->FindNode(Ns0(AlarmConditionTypeId)));
        ASSERT_TRUE(alarm);

        // Must equal the number of threads started below, 4 writers and 4 readers: with fewer
        // arrivals than 8 every thread would wait forever.
        std::latch start(8);
        std::atomic<int> writersLeft{4};
        std::atomic<int> wrongAnswers{0};
        std::atomic<int> failedRegistrations{0};
        {
            // Declared after the latch and counters, which the threads use by reference. The end
            // of this block destroys the jthreads and so joins them, which makes the counters
            // final before they are checked.
            std::vector<std::jthread> threads;
            for (int writer = 0; writer < 4; ++writer) {
                threads.emplace_back([&, writer] {
                    const Server& server = Servers[writer % 2];
                    // Writers 0 and 2 register the first server's types under indexes 2 and 4,
                    // writers 1 and 3 the second's under 3 and 5. Only the URI tells that two of
                    // them mean the same server.
                    const uint16_t serverIndex = static_cast<uint16_t>(2 + writer);
                    start.arrive_and_wait();
                    std::shared_ptr<IObjectType> base = alarm;
                    for (uint32_t id = FirstId; id < FirstId + ChainLength; ++id) {
                        // The returned type is the base of the next one, so 1000 hangs below the
                        // alarm type, 1001 below 1000, up to 1039.
                        base = model->EmulSubType(CExpandedNodeId(CNodeId(serverIndex, id), server.uri, 0),
                                                  NameOf(server, id), base);
                        if (!base) {
                            ++failedRegistrations;
                            break;
                        }
                    }
                    // Reached after a failed registration too, otherwise the readers would loop
                    // without end.
                    --writersLeft;
                });
            }
            for (int reader = 0; reader < 4; ++reader) {
                threads.emplace_back([&, reader] {
                    const Server& server = Servers[reader % 2];
                    // Puts the server's URI at index 1, which is why the ids translated below are
                    // built in namespace 1.
                    const CEmulInfoModel::NamespaceTable table(
                        std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, server.uri});
                    start.arrive_and_wait();
                    // Tests the condition last, so each reader makes at least one full pass even
                    // when the writers finish first.
                    do {
                        for (uint32_t id = FirstId; id < FirstId + ChainLength; ++id) {
                            CNodeId found;
                            model->get_EventTypeNodeId(NameOf(server, id), found);
                            // A null id is no error here, as the name may not be registered yet;
                            // only another type's id is.
                            if (!found.IsNull() && found.GetNumeric() != id)
                                ++wrongAnswers;
                            CNodeId eventType(1, id);
                            model->MapFromServerEventType(eventType, table);
                            // The numeric part has to stay the same whether or not the type is
                            // known yet. The namespace index depends on timing and is left to the
                            // checks after the join.
                            if (eventType.GetNumeric() != id)
                                ++wrongAnswers;
                        }
                        model->TraceMappedEventTypes();
                    } while (writersLeft > 0);
                });
            }
        }
        EXPECT_EQ(failedRegistrations, 0);
        EXPECT_EQ(wrongAnswers, 0);

        // One namespace per server, whichever session came first.
        ASSERT_EQ(model->GetNamespaceCount(), 3u);
        for (const Server& server : Servers) {
            SCOPED_TRACE(testing::PrintToString(server.uri));
            // Which server gets which index depends on the thread that came first, so it is asked
            // for by URI.
            const uint16_t index = model->GetNamespaceIndex(server.uri);
            CNodeId base = Ns0(AlarmConditionTypeId);
            for (uint32_t id = FirstId; id < FirstId + ChainLength; ++id) {
                const CNodeId expected(index, id);
                CNodeId mapped;
                model->get_EventTypeNodeId(NameOf(server, id), mapped);
                EXPECT_EQ(mapped, expected);
                auto type = std::dynamic_pointer_cast<IObjectType>(model->TryFindNode(expected));
                ASSERT_TRUE(type) << id;
                EXPECT_TRUE(type->IsSubtypeOf(base)) << id;
                EXPECT_TRUE(type->IsSubtypeOf(Ns0(AlarmConditionTypeId))) << id;
                // Linked to its base once, though two sessions registered it.
                EXPECT_EQ(CountOf(Targets(*model->FindNode(base), HasSubtype, false), expected), 1) << id;
                // The next type must derive from this one: 1001 is checked against 1000, not just
                // against the alarm type.
                base = expected;
            }
        }
    });
}

}  // namespace
}  // namespace QvDAS::test
