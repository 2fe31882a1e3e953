// The emulated information model in one fresh process: the time of the
// first GetInstance (namespace 0 with the standard event types), the
// resident memory it adds, then the servers' subtypes registered as the
// event-type browses of many connections would, and the look-ups of a
// received event (session numbering into the model's, the type node, the
// OfType walk) and of a host filter's type name.
//
//     emul_info_model_bench [SUBTYPES]     default 2000 subtypes in 20 namespaces
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ProcessUsage.h"
#include "service/alarms/EmulInfoModel.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/IType.h"

namespace {

using Clock = std::chrono::steady_clock;
using Opc::Ua::CExpandedNodeId;
using Opc::Ua::CNodeId;
using Opc::Ua::IObjectType;

constexpr uint32_t AlarmConditionType = 2915;
constexpr uint32_t FirstId = 5000;
constexpr int Namespaces = 20;
constexpr int Lookups = 200000;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Mib(double bytes) { return bytes / (1024.0 * 1024.0); }

std::wstring UriOf(int server) { return L"urn:pexol:bench:server" + std::to_wstring(server); }

}  // namespace

int main(int argc, char** argv) {
    const int subtypes = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int perNamespace = std::max(1, subtypes / Namespaces);

    const double residentBefore = pexol::bench::ProcessResidentBytes(getpid());
    const Clock::time_point created = Clock::now();
    std::shared_ptr<QvDAS::CEmulInfoModel> model = QvDAS::CEmulInfoModel::GetInstance();
    const double creationSeconds = Seconds(created);
    const double residentAfter = pexol::bench::ProcessResidentBytes(getpid());
    std::printf("creation (first GetInstance): %.1f ms\n", creationSeconds * 1e3);
    std::printf("resident memory: %.1f MiB before, %.1f MiB after, +%.1f MiB (peak %.1f MiB)\n", Mib(residentBefore),
                Mib(residentAfter), Mib(residentAfter - residentBefore), Mib(pexol::bench::PeakResidentBytes()));

    auto alarm = std::dynamic_pointer_cast<IObjectType>(model->FindNode(CNodeId(0, AlarmConditionType)));
    const Clock::time_point registered = Clock::now();
    for (int server = 0; server < Namespaces; ++server) {
        std::shared_ptr<IObjectType> base = alarm;
        for (int i = 0; i < perNamespace; ++i) {
            const uint32_t id = FirstId + static_cast<uint32_t>(i);
            // Chains of ten: a subtype below each of the server's subtypes.
            if (i % 10 == 0)
                base = alarm;
            base = model->EmulSubType(CExpandedNodeId(CNodeId(2, id), UriOf(server), 0),
                                      L"S" + std::to_wstring(server) + L"Type" + std::to_wstring(id), base);
        }
    }
    const double registerSeconds = Seconds(registered);
    const int made = Namespaces * perNamespace;
    const double residentSubtypes = pexol::bench::ProcessResidentBytes(getpid());
    std::printf("EmulSubType: %d subtypes in %d namespaces, %.2f us each, +%.0f bytes resident each\n", made,
                Namespaces, registerSeconds * 1e6 / made, (residentSubtypes - residentAfter) / made);

    const QvDAS::CEmulInfoModel::NamespaceTable table(std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, UriOf(7)});
    const uint32_t deepest = FirstId + static_cast<uint32_t>(std::min(perNamespace, 10)) - 1;
    const Clock::time_point received = Clock::now();
    int matched = 0;
    for (int i = 0; i < Lookups; ++i) {
        CNodeId eventType(1, deepest);
        model->MapFromServerEventType(eventType, table);
        auto type = std::dynamic_pointer_cast<Opc::Ua::IType>(model->TryFindNode(eventType));
        matched += type && type->IsSubtypeOf(CNodeId(0, AlarmConditionType)) ? 1 : 0;
    }
    const double receivedSeconds = Seconds(received);
    std::printf("received event (map, find, OfType over a chain of %u): %.2f us each (%d matched)\n",
                deepest - FirstId + 1, receivedSeconds * 1e6 / Lookups, matched);

    const Clock::time_point named = Clock::now();
    for (int i = 0; i < Lookups; ++i) {
        CNodeId found;
        model->get_EventTypeNodeId(L"AlarmConditionType", found);
    }
    std::printf("get_EventTypeNodeId: %.3f us each\n", Seconds(named) * 1e6 / Lookups);
    return 0;
}
