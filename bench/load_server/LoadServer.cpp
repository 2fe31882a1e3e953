// An OPC UA server for benchmarks, on our own stack endpoint: sessions
// (policy None, anonymous), subscriptions, data-change monitored items and
// Publish on N Double variables ns=1;s=Dynamic.Extra.0 .. N-1 (namespace
// "urn:PexolTestPeer", as the test peer names them), every one of which
// changes every PERIOD ms. It does nothing else, so that what a client
// receives from it is bound by the client.
//
// A variable's value is the number of changes so far: it rises by one per
// change, so a receiver can see a lost order per variable without knowing
// the period.
//
//   pexol-load-server TAGS PERIOD_MS
//
// A cycle's notifications are written straight as the bytes of a
// DataChangeNotification body (client handle, Double value, source and
// server timestamps per item), not made as objects the encoder then walks:
// those cost about a microsecond each, as much as a client's whole road,
// and made this server the bound near 150,000 changes per second. Messages
// go out outside the server's lock, each session's in order.
//
// Like a real server's monitored items with their queues, an item keeps
// its newest `queueSize` values until a Publish request can take them: a
// client that asks for fewer messages than the changes would fill gets the
// newest values, never a gap that no one counted. The values an item's
// queue overwrote that way are counted as discarded.
//
// Prints "url <endpoint url>" once it listens, then every 100 ms the counts
// so far of the data-change notifications sent on a line "sent <n>", of the
// values discarded on a line "discarded <n>" and of the values of
// variables answered by Read on a line "read <n>".
// SIGUSR1 holds the values (no more changes, so nothing more to send),
// SIGUSR2 lets them change again. Ends on SIGTERM or SIGINT.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/load_server/LoadServerCore.h"
#include "uasdk/base/Variant.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"

namespace {

using namespace Opc::Ua;
using pexol::bench::BodyWriter;
using pexol::bench::LoadServerCore;

constexpr uint32_t kDoubleType = 11;
const std::wstring kTagPrefix = L"Dynamic.Extra.";

std::atomic<bool> g_stop{false};
std::atomic<bool> g_held{false};

class LoadServer : public LoadServerCore {
public:
    LoadServer(uint32_t tags, uint32_t periodMs) : LoadServerCore(periodMs, L"urn:pexol:LoadServer"), tags_(tags) {}

    uint64_t read() const { return read_.load(); }

    // Every period the values change; each subscription due then sends what
    // its items sampled, as soon as a Publish request waits.
    void Run() {
        LoadServerCore::Run(g_stop, [this] {
            if (!g_held.load())
                ++generation_;
            changedAt_ = DateTimeNow();
        });
    }

private:
    // The tag a node names, or -1.
    int64_t TagOf(const CNodeId& node) const { return pexol::bench::NodeNumber(node, kTagPrefix, tags_); }

    void ReadNode(const CReadValueId& node, CDataValue& value) override {
        const int64_t tag = TagOf(node.NodeId);
        if (tag < 0) {
            value.StatusCode = StatusCodes::BadNodeIdUnknown;
        } else if (node.AttributeId == AttributeIds::Value) {
            ++read_;
            value.Value.SetDouble(static_cast<double>(generation_));
            value.SourceTimestamp = changedAt_;
            value.ServerTimestamp = DateTimeNow();
        } else if (node.AttributeId == AttributeIds::DataType) {
            value.Value.SetNodeId(CNodeId(0, kDoubleType));
        } else if (node.AttributeId == AttributeIds::ValueRank) {
            value.Value.SetInt32(-1);
        } else if (node.AttributeId == AttributeIds::AccessLevel) {
            value.Value.SetByte(1);
        } else {
            value.StatusCode = StatusCodes::BadAttributeIdInvalid;
        }
    }

    void AcceptItem(const CMonitoredItemCreateRequest& create, Item&, CMonitoredItemCreateResult& result) override {
        if (TagOf(create.ItemToMonitor.NodeId) < 0)
            result.StatusCode = StatusCodes::BadNodeIdUnknown;
        else if (create.ItemToMonitor.AttributeId != AttributeIds::Value)
            result.StatusCode = StatusCodes::BadAttributeIdInvalid;
    }

    // Every reporting item's samples since it last reported, the newest
    // `queueSize` of them, the older ones counted as discarded; a
    // keep-alive after `keepAliveCount` cycles without any.
    void Sample(Subscription& subscription) override {
        // Room for a whole message at once: growing the body step by step
        // copied every notification several times (more than half of the
        // server's time at 100,000 items).
        const size_t room = subscription.maxPerPublish == 0
                                ? subscription.items.size()
                                : std::min<size_t>(subscription.items.size(), subscription.maxPerPublish);
        const int64_t changedAt = DateTimeToWireTicks(changedAt_);
        Messages messages(*this, subscription, TypeRecord(), subscription.maxPerPublish, true,
                          kCountBytes + room * kItemBytes + kCountBytes);
        for (Item& item : subscription.items) {
            if (!item.reporting || item.reported >= generation_)
                continue;
            // Samples at multiples of the item's sampling ticks since it
            // reported; the first value at once.
            const int64_t step = item.samplingTicks;
            const int64_t first = item.reported < 0 ? generation_ : ((item.reported + step) / step) * step;
            if (first > generation_)
                continue;
            const int64_t samples = (generation_ - first) / step + 1;
            const int64_t overwritten = std::max<int64_t>(0, samples - item.queueSize);
            discarded_ += static_cast<uint64_t>(overwritten);
            int64_t sample = first + overwritten * step;
            for (; sample <= generation_; sample += step) {
                BodyWriter& body = messages.body();
                body.Put(item.clientHandle);
                body.Put(kValueAndTimestamps);
                body.Put(static_cast<uint8_t>(kDoubleType));
                body.Put(static_cast<double>(sample));
                body.Put(changedAt);
                body.Put(changedAt);
                messages.Added();
            }
            item.reported = generation_;
        }
        messages.Finish();
    }

    static const EncodeableTypeDescriptor& TypeRecord() {
        static const EncodeableTypeDescriptor* const record = CDataChangeNotification().GetEncodeableType();
        return *record;
    }

    static constexpr size_t kCountBytes = 4;
    // Client handle, DataValue mask, Variant type, value, two timestamps.
    static constexpr size_t kItemBytes = 4 + 1 + 1 + 8 + 8 + 8;
    static constexpr uint8_t kValueAndTimestamps = 0x01 | 0x04 | 0x08;

    const int64_t tags_;
    int64_t generation_ = 0;
    DateTime changedAt_ = DateTimeNow();
    std::atomic<uint64_t> read_{0};
};

void OnSignal(int signal) {
    if (signal == SIGUSR1)
        g_held = true;
    else if (signal == SIGUSR2)
        g_held = false;
    else
        g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    const long tags = argc > 1 ? std::atol(argv[1]) : 10000;
    const long period = argc > 2 ? std::atol(argv[2]) : 100;
    if (argc > 3 || tags < 1 || tags > 10000000 || period < 1 || period > 3600000) {
        std::fprintf(stderr, "usage: pexol-load-server [TAGS (1..10000000) [PERIOD_MS (1..3600000)]]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaction(signal, &action, nullptr);
    auto server = std::make_shared<LoadServer>(static_cast<uint32_t>(tags), static_cast<uint32_t>(period));
    return pexol::bench::ServeOnLoopback("pexol-load-server", L"LoadServer", server, [&] {
        std::thread changes([&] { server->Run(); });
        while (!g_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::printf("sent %llu\ndiscarded %llu\nread %llu\n", static_cast<unsigned long long>(server->sent()),
                        static_cast<unsigned long long>(server->discarded()),
                        static_cast<unsigned long long>(server->read()));
            std::fflush(stdout);
        }
        changes.join();
    });
}
