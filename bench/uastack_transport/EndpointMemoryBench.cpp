// What an endpoint with the default bounds (128 MiB of unfinished messages,
// 16 MiB messages, 64 KiB chunks) keeps resident while 8 to 15 clients each
// send most of a 12 MiB request and hold back its last chunk, then finish
// it, then leave: the peak above the idle process and what stays resident
// once every connection has closed. Each count of clients runs in a process
// of its own.
//
// usage: uastack_endpoint_memory_bench [clients ...]   (default: 8 12 15)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "TransportSupport.h"
#include "platform/uastack/internal/MessageCodec.h"

namespace {

using namespace pexol::test::uastack;
namespace tcp = pexol::uastack::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t kPayload = size_t{12} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The highest resident size seen while it runs.
class PeakSampler {
public:
    PeakSampler()
        : thread_([this] {
              while (!stop_) {
                  const double now = ResidentBytes();
                  double seen = peak_.load();
                  while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~PeakSampler() { Stop(); }
    double Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

// A TestStack request carrying the payload, encoded.
pexol::uastack::Bytes LargeRequest() {
    TestCall call(5);
    call.request->Input.Datatype = OpcUaId_ByteString;
    call.request->Input.Value.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(kPayload));
    call.request->Input.Value.ByteString.Length = static_cast<OpcUa_Int32>(kPayload);
    std::fill_n(call.request->Input.Value.ByteString.Data, kPayload, 0x5A);
    pexol::uastack::Bytes body;
    pexol::uastack::EncodeMessage(call.request, &TestStackRequest_Record.Type, body);
    return body;
}

int RunCase(int clients) {
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    config.bProxyStub_Trace_Enabled = OpcUa_False;
    StackGuard stack(&config);
    TestEndpoint endpoint(&TestEndpoint::EchoEveryCall);
    if (endpoint.Open(0) != OpcUa_Good) {
        std::fprintf(stderr, "cannot open the endpoint\n");
        return 1;
    }
    const pexol::uastack::Bytes body = LargeRequest();
    constexpr size_t kSlice = 65536 - 64;
    const size_t chunks = (body.size() + kSlice - 1) / kSlice;

    std::vector<std::unique_ptr<RawClient>> connections;
    for (int i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<RawClient>(endpoint.port(), 65536));
        connections.back()->Hello();
        connections.back()->Open();
    }
    const double idle = ResidentBytes();
    PeakSampler sampler;
    std::atomic<int> held{0};
    std::atomic<int> answered{0};
    std::barrier everyoneHolds(clients);
    std::vector<std::thread> senders;
    for (auto& connection : connections) {
        senders.emplace_back([&, client = connection.get()] {
            // All but the last chunk; a small unreadable request after them is
            // answered once the endpoint has taken them (or the connection
            // ends, refused for want of budget).
            for (size_t c = 0; c + 1 < chunks; ++c)
                client->Send(
                    client->Chunk(tcp::kIntermediate, body.data() + c * kSlice, kSlice, client->NextSequence(), 7));
            client->Send(client->Chunk(tcp::kFinal, 10, client->NextSequence(), 3));
            tcp::MessageType answer = tcp::MessageType::Error;
            const bool holds = client->Receive(answer) && answer == tcp::MessageType::Message;
            // Every message is held at once before any is finished.
            everyoneHolds.arrive_and_wait();
            if (!holds)
                return;
            ++held;
            const size_t last = (chunks - 1) * kSlice;
            client->Send(client->Chunk(tcp::kFinal, body.data() + last, body.size() - last, client->NextSequence(), 7));
            if (client->Receive(answer) && answer == tcp::MessageType::Message)
                ++answered;
        });
    }
    for (auto& sender : senders)
        sender.join();
    connections.clear();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (endpoint.closed() < clients && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double peak = sampler.Stop();
    const double after = ResidentBytes();
    std::printf(
        "%2d clients of %zu MiB each: %d held their message, %d finished it; budget %u MiB; resident: idle %.0f MiB, "
        "peak +%.0f MiB (%.2fx the budget), after all closed +%.0f MiB\n",
        clients, kPayload >> 20, held.load(), answered.load(), config.uTcpListener_MaxBufferedBytes >> 20, idle / kMiB,
        (peak - idle) / kMiB, (peak - idle) / static_cast<double>(config.uTcpListener_MaxBufferedBytes),
        (after - idle) / kMiB);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {8, 12, 15};
    int failed = 0;
    for (int clients : counts) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const int result = RunCase(clients);
            std::fflush(stdout);
            _exit(result);
        }
        int status = 0;
        waitpid(child, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed == 0 ? 0 : 1;
}
