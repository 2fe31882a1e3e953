// 10,000 monitored items on one subscription at 100 ms through the client
// SDK against the test peer (started with 10,000 changing Doubles): data
// changes delivered per second and how many of the values' steps they
// cover, the outstanding Publish requests over time, CPU per second and
// resident memory per item (against an empty subscription). node-opcua's
// client then subscribes the same items of the same peer, for the ratio.

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "bench/ProcessUsage.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/Subscription.h"
#include "uasdk/client/SubscriptionMgt.h"
#include "uasdk/client/demo/StandaloneClientModule.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace {

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;
namespace fs = std::filesystem;
using pexol::bench::JsonNumber;
using pexol::bench::RunCommand;

// Also the number of changing values the peer is started with, the size of the subscriber's table
// and the divisor for memory per item, so all of these follow a change here.
constexpr int kItems = 10000;
constexpr int kSeconds = 10;

const std::string kConfiguration =
    StandaloneClientConfiguration("PexolSubscriptionBench", "Pexol subscription bench",
                                  "<CltDefaultTimeoutHint>60000</CltDefaultTimeoutHint>"
                                  "<ThreadPoolSettings><MinSize>2</MinSize><MaxSize>8</MaxSize></ThreadPoolSettings>",
                                  "<Serializer_MaxArrayLength>1000000</Serializer_MaxArrayLength>", "warning");

// Counts the changes, and for each item the steps of its value (the peer
// adds 1 to every extra each 100 ms), so that a lost change shows.
class CountingSubscriber : public ISubscriber {
public:
    // One slot more than there are items, because client handles start at 1 and index the table
    // directly. -1 marks an item that has not delivered a value yet.
    CountingSubscriber() : m_last(kItems + 1, -1.0) {}
    // Runs while the main thread reads the counters, hence the lock. One message can carry many
    // items, so messages and changes are counted apart.
    void OnDataChange(const CDataChangeNotification& notification) override {
        std::lock_guard lock(m_mutex);
        ++m_messages;
        for (const CMonitoredItemNotification& item : notification.MonitoredItems) {
            ++m_changes;
            // The change has already been counted above; only the step calculation is skipped. The
            // range check keeps an unexpected handle from indexing outside the table, and the type
            // check comes before GetDouble.
            if (item.ClientHandle == 0 || item.ClientHandle > kItems ||
                item.Value.Value.GetBuiltInType() != BuiltInType_Double)
                continue;
            const double value = item.Value.Value.GetDouble();
            double& last = m_last[item.ClientHandle];
            // A value going from 5 to 8 is one change but three steps, so two steps were not
            // delivered. The first value of an item, or one that falls, adds no steps and just
            // becomes the new base.
            if (last >= 0 && value > last)
                m_steps += static_cast<uint64_t>(value - last);
            last = value;
        }
    }
    void OnEventNotification(const CEventNotificationList&) override {}
    // Both totals come from one lock, so they belong to the same moment. Callers subtract two
    // snapshots to get the figures of an interval.
    std::pair<uint64_t, uint64_t> Counts() {
        std::lock_guard lock(m_mutex);
        return {m_changes, m_steps};
    }
    uint64_t Messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<double> m_last;
    uint64_t m_messages = 0;
    uint64_t m_changes = 0;
    uint64_t m_steps = 0;
};

// After handing freed heap back, so that both figures count what is in use.
double ResidentBytes() {
    // Freed memory that the allocator still holds would otherwise count as resident and blur the
    // difference between the two readings.
    malloc_trim(0);
    return pexol::bench::ProcessResidentBytes(getpid());
}

// User and system time of all threads of this process, without its running child processes. Whole
// seconds and microseconds are summed apart: 1 s and 1,300,000 us give 2.3.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

CCreateSubscriptionRequest SubscriptionRequest() {
    CCreateSubscriptionRequest request;
    // Milliseconds, matching the rate at which the peer changes its values.
    request.RequestedPublishingInterval = 100;
    request.RequestedLifetimeCount = 600;
    request.RequestedMaxKeepAliveCount = 20;
    request.PublishingEnabled = true;
    return request;
}

int Run(const fs::path& folder) {
    pexol::test::PeerProcess peer;
    pexol::test::PeerProcess::Options options;
    options.changing = kItems;
    peer.start(options);
    const std::wstring url = winapi::Utf8ToWide(peer.endpointUrl());

    // The file must exist before the module is constructed on the same path without its extension.
    std::ofstream(folder / "bench.xml") << kConfiguration;
    auto module = std::make_shared<CStandaloneClientModule>(folder / "bench", true);
    if (module->CreateCertificate() != 0)
        return 1;
    module->initialize();
    std::shared_ptr<IClient> client = module->CreateClient({url});
    std::shared_ptr<CEndpointDescription> none;
    // Of the endpoints offered, the last one with mode 1, no message security in OPC UA, is kept,
    // so encryption does not enter the CPU figure.
    for (const CEndpointDescription& endpoint : client->GetEndpoints(L"", {}, {})) {
        if (endpoint.SecurityMode == 1)
            none = std::make_shared<CEndpointDescription>(endpoint);
    }
    uint32_t status = 0;
    bool untrusted = false;
    std::shared_ptr<ISession> session =
        client->CreateSession(status, untrusted, L"subscription bench", none, 600000000, 0);
    session->Activate({}, nullptr, nullptr);
    // The concrete class is needed here for the Publish counters that are sampled further down.
    auto manager = std::dynamic_pointer_cast<CSubscriptionMgt>(session->get_SubscriptionMgt());
    auto subscriber = std::make_shared<CountingSubscriber>();
    std::shared_ptr<ISubscription> subscription = manager->CreateSubscription(SubscriptionRequest(), subscriber);

    // The empty subscription is the reference for the memory per item.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Read after a second's rest, with session and subscription already in place, so that their
    // memory cancels out of the per-item figure.
    const double emptyBytes = ResidentBytes();
    CEncodeableArray<CMonitoredItemCreateRequest> items;
    for (int i = 0; i < kItems; ++i) {
        CMonitoredItemCreateRequest item;
        item.ItemToMonitor.NodeId.SetNamespaceIndex(1);
        item.ItemToMonitor.NodeId.SetString(L"Dynamic.Extra." + std::to_wstring(i));
        item.ItemToMonitor.AttributeId = AttributeIds::Value;
        // Reporting in OPC UA: the item is sampled and its changes are sent.
        item.MonitoringMode = 2;
        // Handles run from 1 to kItems; the subscriber uses them as table indexes and ignores 0.
        item.RequestedParameters.ClientHandle = static_cast<uint32_t>(i + 1);
        item.RequestedParameters.SamplingInterval = 100;
        // With room for one value the newest replaces an undelivered older one. A late publish
        // therefore shows up as a step larger than 1 and not as extra notifications.
        item.RequestedParameters.QueueSize = 1;
        item.RequestedParameters.DiscardOldest = true;
        items.push_back(item);
    }
    auto results = subscription->CreateMonitoredItems(2, items);
    int accepted = 0;
    // Single items may be refused while the call as a whole succeeds, so each status is checked
    // and the number is printed next to the number requested.
    for (const CMonitoredItemCreateResult& result : *results)
        accepted += result.StatusCode == 0 ? 1 : 0;
    // The bench's own request and result arrays are not the subscription's
    // cost: the SDK keeps no record per item.
    results.reset();
    // Swapping with an empty array gives up the storage as well; clear() could keep the capacity
    // and count it against the items.
    CEncodeableArray<CMonitoredItemCreateRequest>().swap(items);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // warm-up

    // All starting figures are taken after the warm-up, so the creation of the items and their
    // first values stay out of the rates.
    const auto [changes0, steps0] = subscriber->Counts();
    const uint64_t messages0 = subscriber->Messages();
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t target = manager->GetPublishTarget();
    // Larger than any count expected here, so the first sample replaces it.
    int32_t fewest = 1 << 30;
    int32_t most = 0;
    int samples = 0;
    int belowTarget = 0;
    std::vector<int32_t> perSecond;
    // The main thread only samples during the measurement; the changes are counted in the
    // subscriber meanwhile.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kSeconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int32_t outstanding = manager->GetOutstandingPublishCount();
        fewest = std::min(fewest, outstanding);
        most = std::max(most, outstanding);
        ++samples;
        // The target is unsigned; the cast keeps the comparison signed, so a negative count would
        // not turn into a huge one.
        belowTarget += outstanding < static_cast<int32_t>(target) ? 1 : 0;
        // 50 samples at 20 ms are about one second, which gives roughly one printed value per
        // second of the run.
        if (samples % 50 == 0)
            perSecond.push_back(outstanding);
    }
    // Measured rather than taken as kSeconds, because the last sleep can run past the limit.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    const auto [changes1, steps1] = subscriber->Counts();
    const uint64_t messages = subscriber->Messages() - messages0;
    const double itemBytes = ResidentBytes();

    const double rate = static_cast<double>(changes1 - changes0) / seconds;
    std::printf("client SDK: %d items accepted of %d, publishing interval %.0f ms\n", accepted, kItems,
                subscription->get_RevisedPublishingInterval());
    // Ten changes per second for each item, 100,000 in all. The coverage divides changes by steps:
    // 90,000 changes over 100,000 steps are 90.0%.
    std::printf("  notifications/s %.0f (expected %d), value steps covered %.1f%%\n", rate, kItems * 10,
                steps1 > steps0
                    ? 100.0 * static_cast<double>(changes1 - changes0) / static_cast<double>(steps1 - steps0)
                    : 0.0);
    std::printf("  data-change messages/s %.1f, %.0f notifications per message\n", messages / seconds,
                messages ? static_cast<double>(changes1 - changes0) / messages : 0.0);
    std::printf(
        "  outstanding Publish: target %u, min %d, max %d, below target in %d of %d samples (every 20 ms);"
        " each second:",
        target, fewest, most, belowTarget, samples);
    for (int32_t value : perSecond)
        std::printf(" %d", value);
    // The CPU share can exceed 100% because several threads add to it. For memory, 30 MB with
    // items against 20 MB empty gives 1000 bytes per item.
    std::printf("\n  CPU %.1f%% of one core, resident memory %.0f bytes per item (%.1f MB with items, %.1f MB empty)\n",
                100.0 * cpu / seconds, (itemBytes - emptyBytes) / kItems, itemBytes / 1e6, emptyBytes / 1e6);
    std::fflush(stdout);

    // The SDK client is shut down completely before the node-opcua client starts, so the peer
    // serves one of them at a time. The peer itself lives until Run returns.
    manager->DeleteSubscription(subscription);
    session->Close(true);
    module->uninitialize();

    // Error output is merged in, so that the message printed on failure contains the reason.
    const std::string out = RunCommand("node " PEXOL_BENCH_DIR "/node-subscribe-bench.js " + peer.endpointUrl() + " " +
                                       std::to_string(kItems) + " " + std::to_string(kSeconds) + " 2>&1");
    const double nodeRate = JsonNumber(out, "notifications_per_second");
    // A negative number signals that the output held no such figure.
    if (nodeRate < 0) {
        std::fprintf(stderr, "node-opcua run failed: %s\n", out.c_str());
        return 1;
    }
    std::printf("node-opcua client: notifications/s %.0f, CPU %.1f%% of one core\n", nodeRate,
                100.0 * JsonNumber(out, "cpu_per_second"));
    std::printf("client SDK / node-opcua notifications: %.2fx\n", nodeRate > 0 ? rate / nodeRate : 0.0);
    return 0;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "pexol-subscription-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path folder = pattern;
    // A root that is already set in the environment is kept; the temporary folder is just the
    // fallback.
    if (std::getenv("PEXOL_ROOT") == nullptr)
        ::setenv("PEXOL_ROOT", folder.c_str(), 1);
    // Starts as failure, so an exception leaves a non-zero exit code without further handling.
    int result = 1;
    try {
        result = Run(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "subscription bench: %s\n", e.what());
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a leftover file cannot change the result
    // of the bench.
    fs::remove_all(folder, ignored);
    return result;
}
