/*
 * Keeps the records in one vector in arrival order, with two maps that refer to them by position:
 * one by EventId to spot repeats, one by Time for the order of output. AddEvent grows all three
 * together and Clear empties them together, so a stored position stays a valid index. Requests are
 * kept apart from the records: joining or dropping one leaves the records alone. AddEvent does not
 * look at the collecting flag, so that decision is the caller's.
 */
#include "service/alarms/UaRefreshHandler.h"

#include <algorithm>

#include "framework/ServicePrint.h"
#include "service/alarms/UaEvent.h"

using namespace Opc::Ua;

namespace QvDAS {

CUaRefreshHandler::CUaRefreshHandler(size_t maxEvents) : m_maxEvents(maxEvents) {}

void CUaRefreshHandler::StartRefresh(uint32_t requestIdentifier, uint64_t ticket) {
    // Replaces every earlier request, including the default one the list starts with.
    m_requests.assign(1, Request{ticket, requestIdentifier});
    m_collecting = true;
    Clear();
}

void CUaRefreshHandler::JoinRefresh(uint32_t requestIdentifier, uint64_t ticket) {
    m_requests.push_back(Request{ticket, requestIdentifier});
    m_collecting = true;
}

bool CUaRefreshHandler::DropRequest(uint64_t ticket) {
    // Dropping the last request leaves the flag and the records as they are; only StopRefresh
    // clears the flag.
    return std::erase_if(m_requests, [ticket](const Request& request) { return request.ticket == ticket; }) != 0;
}

bool CUaRefreshHandler::HoldsRequest(uint64_t ticket) const {
    return std::any_of(m_requests.begin(), m_requests.end(),
                       [ticket](const Request& request) { return request.ticket == ticket; });
}

void CUaRefreshHandler::StopRefresh() {
    m_collecting = false;
    m_requests.clear();
    Clear();
}

void CUaRefreshHandler::Clear() {
    m_records.clear();
    m_eventIndex.clear();
    m_timeOrder.clear();
    m_boundWarned = false;
}

void CUaRefreshHandler::AddEvent(const std::shared_ptr<CUaEvent>& event, const CEventFieldList& eventFieldList,
                                 uint32_t alarmItemHandle) {
    CByteString eventId;
    event->get_EventId(eventId);
    DateTime time;
    event->get_Time(time);
    // Tested before the bound, so a repeat of a held event does not use up the one warning.
    if (m_eventIndex.count(eventId))
        return;
    if (m_records.size() >= m_maxEvents) {
        if (!m_boundWarned)
            TraceWarning(L"CUaRefreshHandler::AddEvent: %lu events are collected, later events are not! (request=%lu)",
                         static_cast<unsigned long>(m_records.size()),
                         static_cast<unsigned long>(GetRequestIdentifier()));
        m_boundWarned = true;
        return;
    }
    // Taken before push_back, when the size is still the index the new record will get.
    const size_t position = m_records.size();
    m_records.push_back(Record{eventFieldList.ClientHandle, alarmItemHandle, eventFieldList.EventFields});
    m_eventIndex.emplace(std::move(eventId), position);
    // A multimap inserts an equal key after those it holds, which keeps
    // equal times in arrival order.
    m_timeOrder.emplace(time, position);
}

std::vector<const CUaRefreshHandler::Record*> CUaRefreshHandler::GetRecordsInTimeOrder() const {
    std::vector<const Record*> records;
    records.reserve(m_timeOrder.size());
    for (const auto& [time, position] : m_timeOrder)
        records.push_back(&m_records[position]);
    return records;
}

}  // namespace QvDAS
