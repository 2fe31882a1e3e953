// Received events into host alarm records, in one process: the time of one
// conversion on the state-change path (a lookup and an insertion in the
// condition memory) over many conditions, and the refresh collection filled
// to its default bound, with the time per event, the resident memory it
// holds and the time to read it back in time order.
//
//     alarm_conversion_bench [CONDITIONS]     default 10000 conditions
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProcessUsage.h"
#include "service/alarms/UaEventHandler.h"
#include "service/alarms/UaRefreshHandler.h"

namespace {

using Clock = std::chrono::steady_clock;
using Opc::Ua::CNodeId;
using Opc::Ua::CVariant;

// An even count: rounds 0, 2, 4 and so on raise every condition and the odd ones clear it, so each
// condition is converted ten times active and ten times inactive.
constexpr int Rounds = 20;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// The fixed fields the event filter selects, as a server fills them.
struct EventFields {
    // Each number is the field's position in the vector that Fill builds: Severity is 3, so it
    // goes into v[3]. A field added or moved here must move there too.
    QvDAS::SelectClauseIndex index{{L"EventId", 0},     {L"Time", 1},   {L"Message", 2},       {L"Severity", 3},
                                   {L"ConditionId", 4}, {L"Retain", 5}, {L"AckedState/Id", 6}, {L"ActiveState/Id", 7}};
    QvDAS::CUaEvent::NamespaceTable namespaces;
    QvDAS::CUaEvent::FieldValues values;

    // Replaces all eight values for the next event. Only the event id, the time, the condition's
    // node and the active flag vary; the event built afterwards takes its fields from `values`.
    void Fill(uint32_t sequence, uint32_t condition, bool active) {
        std::vector<CVariant> v(8);
        Opc::Ua::CByteString eventId;
        eventId.Set(sizeof sequence, &sequence);
        v[0].SetByteString(eventId);
        // The time repeats every 977 events: sequence 976 has the latest one and 977 starts again
        // at the base. The refresh collection therefore gets times that run backwards, so reading
        // it in time order is real work.
        v[1].SetDateTime(Opc::Ua::DateTimeFromTicks(17972516967890000 + (sequence % 977) * 10000));
        v[2].SetLocalizedText(Opc::Ua::CLocalizedText(L"en", L"Level high"));
        v[3].SetUInt16(500);
        v[4].SetNodeId(CNodeId(2, condition));
        v[5].SetBoolean(true);
        v[6].SetBoolean(false);
        v[7].SetBoolean(active);
        values = QvDAS::CUaEvent::FieldValues(v);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const uint32_t conditions = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
    EventFields fields;
    QvDAS::CUaEventHandler handler(fields.namespaces);
    OPCUAQDX::AttributeMapping mapping;
    mapping.PV3 = L"Severity";

    uint32_t sent = 0;
    const Clock::time_point converted = Clock::now();
    for (int round = 0; round < Rounds; ++round) {
        for (uint32_t condition = 0; condition < conditions; ++condition) {
            // Numbers run on across the rounds, so no two events share an id: with 10000
            // conditions, condition 5 of round 3 is event 30005.
            fields.Fill(round * conditions + condition, condition, round % 2 == 0);
            auto event = std::make_shared<QvDAS::CUaEvent>(fields.values, fields.index, fields.namespaces);
            // The result is dropped, but the call stands inside the timed loop, so its cost counts
            // in the time per event.
            event->get_ConditionState();
            auto alarm = std::make_shared<OPCUAQDX::Alarm>();
            sent += handler.UaEventToPexol(event, mapping, alarm) ? 1 : 0;
        }
    }
    // This covers filling the fields and making the event and alarm objects as well as the
    // conversion itself.
    const double conversionSeconds = Seconds(converted);
    const double events = static_cast<double>(Rounds) * conditions;
    std::printf("conversion: %u conditions, %.0f events, %u alarms, %.2f us per event\n", conditions, events, sent,
                conversionSeconds / events * 1e6);

    QvDAS::CUaRefreshHandler refresh;
    const size_t bound = refresh.GetMaxEvents();
    // Both memory readings lie outside the timed stretch, so their cost does not enter the time
    // per event.
    const double residentBefore = pexol::bench::ProcessResidentBytes(getpid());
    const Clock::time_point collected = Clock::now();
    Opc::Ua::CEventFieldList fieldList;
    for (uint32_t sequence = 0; sequence < bound; ++sequence) {
        fields.Fill(sequence, sequence % conditions, true);
        auto event = std::make_shared<QvDAS::CUaEvent>(fields.values, fields.index, fields.namespaces);
        fieldList.ClientHandle = 1;
        fieldList.EventFields = fields.values;
        refresh.AddEvent(event, fieldList, 7);
    }
    const double collectionSeconds = Seconds(collected);
    const double residentAfter = pexol::bench::ProcessResidentBytes(getpid());
    const Clock::time_point read = Clock::now();
    // The count comes from the collection, not from `bound`, so the time per event is divided by
    // what was really kept.
    const size_t records = refresh.GetRecordsInTimeOrder().size();
    const double readSeconds = Seconds(read);
    std::printf("refresh collection: %zu events, %.2f us per event, +%.1f MiB resident, time order read in %.1f ms\n",
                records, collectionSeconds / static_cast<double>(records) * 1e6, Mib(residentAfter - residentBefore),
                readSeconds * 1e3);
    return 0;
}
