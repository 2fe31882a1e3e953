// CUaRefreshHandler: the events a condition refresh makes the server send
// again, collected so they can be turned into alarms together, in the order
// of their event times, once every event item has ended its refresh. The
// event subscription holds one per OPC UA subscription; it starts in the
// collecting state, so the events that arrive before the host's first
// refresh request are held back too.
//
// It has no lock of its own: every call runs under the event subscription's
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/generated/EventFieldList.h"

namespace QvDAS {

class CUaEvent;

class CUaRefreshHandler {
public:
    using FieldValues = Opc::Ua::BuiltInArray<Opc::Ua::CVariant>;

    // One collected event.
    struct Record {
        uint32_t clientHandle = 0;     // of the event item
        uint32_t alarmItemHandle = 0;  // of the host filter chosen for it
        FieldValues fieldValues;       // select-clause order
    };

    // A host that never asks for a refresh would otherwise have every event
    // held back here for the life of the subscription.
    static constexpr size_t DefaultMaxEvents = 100000;

    explicit CUaRefreshHandler(size_t maxEvents = DefaultMaxEvents);

    // Empties the collection and collects again for this request.
    void StartRefresh(uint32_t requestIdentifier);
    // Empties the collection and stops collecting.
    void StopRefresh();
    bool IsCollecting() const { return m_collecting; }

    // Collects one event with the field list it came in; only the first
    // event of an EventId counts (a missing EventId is the empty one, a
    // missing Time is time 0). Beyond the bound nothing more is collected,
    // with one warning per collection.
    void AddEvent(const std::shared_ptr<CUaEvent>& event, const Opc::Ua::CEventFieldList& eventFieldList,
                  uint32_t alarmItemHandle);

    uint32_t GetRequestIdentifier() const { return m_requestIdentifier; }
    size_t GetEventCount() const { return m_records.size(); }
    size_t GetMaxEvents() const { return m_maxEvents; }
    // The records by ascending Time, equal times in arrival order; valid
    // until the collection changes.
    std::vector<const Record*> GetRecordsInTimeOrder() const;

private:
    void Clear();

    const size_t m_maxEvents;
    uint32_t m_requestIdentifier = 0;
    bool m_collecting = true;
    bool m_boundWarned = false;
    std::vector<Record> m_records;  // arrival order
    std::map<Opc::Ua::CByteString, size_t> m_eventIndex;
    std::multimap<Opc::Ua::DateTime, size_t> m_timeOrder;
};

}  // namespace QvDAS
