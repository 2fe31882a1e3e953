// CUaRefreshHandler: the events a condition refresh makes the server send
// again, collected so they can be turned into alarms together, in the order
// of their event times, once every event item has ended its refresh. The
// event subscription holds one per OPC UA subscription; it starts in the
// collecting state, so the events that arrive before the host's first
// refresh request are held back too.
//
// A refresh asked while another collects joins that collection: the server
// sends every condition again for it, so what was collected stays, and one
// image made once the last of them has ended answers them all.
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

    // One refresh the collection answers: the host's request identifier,
    // and the ticket that tells it from another under the same identifier.
    struct Request {
        uint64_t ticket = 0;
        uint32_t requestIdentifier = 0;
    };

    // Empties the collection and collects again for this request alone.
    void StartRefresh(uint32_t requestIdentifier, uint64_t ticket = 0);
    // Keeps what is collected; the image answers this request as well.
    void JoinRefresh(uint32_t requestIdentifier, uint64_t ticket);
    // The request is answered elsewhere; false when it was not one of
    // those the collection answers (any more).
    bool DropRequest(uint64_t ticket);
    bool HoldsRequest(uint64_t ticket) const;
    // Empties the collection and stops collecting; it answers no request.
    void StopRefresh();
    bool IsCollecting() const { return m_collecting; }

    // Collects one event with the field list it came in; only the first
    // event of an EventId counts (a missing EventId is the empty one, a
    // missing Time is time 0). Beyond the bound nothing more is collected,
    // with one warning per collection.
    void AddEvent(const std::shared_ptr<CUaEvent>& event, const Opc::Ua::CEventFieldList& eventFieldList,
                  uint32_t alarmItemHandle);

    // The request identifier of the first request still answered; 0 when
    // none is.
    uint32_t GetRequestIdentifier() const { return m_requests.empty() ? 0 : m_requests.front().requestIdentifier; }
    // The requests the image answers, in the order they were asked.
    const std::vector<Request>& GetRequests() const { return m_requests; }
    size_t GetEventCount() const { return m_records.size(); }
    size_t GetMaxEvents() const { return m_maxEvents; }
    // The records by ascending Time, equal times in arrival order; valid
    // until the collection changes.
    std::vector<const Record*> GetRecordsInTimeOrder() const;

private:
    void Clear();

    const size_t m_maxEvents;
    std::vector<Request> m_requests{Request{}};
    bool m_collecting = true;
    bool m_boundWarned = false;
    std::vector<Record> m_records;  // arrival order
    std::map<Opc::Ua::CByteString, size_t> m_eventIndex;
    std::multimap<Opc::Ua::DateTime, size_t> m_timeOrder;
};

}  // namespace QvDAS
