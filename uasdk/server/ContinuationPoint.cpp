/*
 * Implements continuation points and the per-session store that bounds their number. Each list
 * runs from most to least recently used: adding and renewing put a point at the front, and a full
 * list reuses the one at its back. The store's lock is taken before a point's own data lock, never
 * the other way round here.
 */
#include "uasdk/server/ContinuationPoint.h"

#include <algorithm>

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Guid.h"

namespace Opc::Ua::Sdk::Server {

namespace {

CByteString NewIdentifier() {
    CGuid guid;
    guid.Create();
    CByteString identifier;
    // The identifier is the raw bytes of the GUID, not its text form.
    identifier.Set(sizeof(GUID), static_cast<const GUID*>(&guid));
    return identifier;
}

}  // namespace

CContinuationPointImpl::CContinuationPointImpl(int64_t timestamp)
    : m_identifier(NewIdentifier()), m_timestamp(timestamp) {}

CByteString CContinuationPointImpl::get_Identifier() const {
    std::lock_guard lock(m_data);
    return m_identifier;
}

bool CContinuationPointImpl::HasIdentifier(const CByteString& identifier) const {
    std::lock_guard lock(m_data);
    return static_cast<const std::vector<uint8_t>&>(m_identifier) == identifier;
}

int64_t CContinuationPointImpl::get_Timestamp() const {
    std::lock_guard lock(m_data);
    return m_timestamp;
}

std::shared_ptr<IContinuationPointHandler> CContinuationPointImpl::get_Payload() const {
    std::lock_guard lock(m_data);
    return m_payload;
}

void CContinuationPointImpl::set_Payload(std::shared_ptr<IContinuationPointHandler> payload) {
    // Declared before the lock, so it is destroyed after the unlock: if this was the last
    // reference, the old payload's destructor runs without the point's lock held.
    std::shared_ptr<IContinuationPointHandler> released;
    std::lock_guard lock(m_data);
    released.swap(m_payload);
    m_payload = std::move(payload);
}

void CContinuationPointImpl::Recycle(int64_t timestamp) {
    // Made before the lock is taken; the lock then covers only the swap of all three values, which
    // readers see one at a time through the getters.
    CByteString identifier = NewIdentifier();
    std::shared_ptr<IContinuationPointHandler> released;
    std::lock_guard lock(m_data);
    m_identifier = std::move(identifier);
    m_timestamp = timestamp;
    released.swap(m_payload);
}

void CContinuationPointImpl::set_Timestamp(int64_t timestamp) {
    std::lock_guard lock(m_data);
    m_timestamp = timestamp;
}

CContinuationPointStore::List& CContinuationPointStore::ListOf(uint32_t kind, uint16_t* limit) {
    if (kind == ContinuationPointKind_NotImplemented)
        RaiseNotImplemented();
    if (kind == ContinuationPointKind_Browse) {
        *limit = m_maxBrowse;
        return m_browse;
    }
    *limit = m_maxQuery;
    return m_query;
}

std::shared_ptr<CContinuationPointImpl> CContinuationPointStore::AddContinuationPoint(uint32_t kind,
                                                                                      int64_t timestamp) {
    std::lock_guard lock(m_mutex);
    uint16_t limit = 0;
    List& list = ListOf(kind, &limit);
    if (list.size() < limit) {
        list.push_front(std::make_shared<CContinuationPointImpl>(timestamp));
        return list.front();
    }
    // With a limit of 2 and points stamped 20 and 10, an add at 30 recycles the point stamped 10,
    // while an add at 10 gets nothing. The empty test covers a limit of 0, where there is no last
    // point to look at.
    if (list.empty() || list.back()->get_Timestamp() >= timestamp)
        return {};
    std::shared_ptr<CContinuationPointImpl> point = list.back();
    list.pop_back();
    // From here the old identifier is no longer found, though a caller may still hold the same
    // object.
    point->Recycle(timestamp);
    list.push_front(point);
    return point;
}

std::shared_ptr<CContinuationPointImpl> CContinuationPointStore::GetContinuationPoint(uint32_t kind,
                                                                                      const CByteString& identifier) {
    std::lock_guard lock(m_mutex);
    uint16_t limit = 0;
    for (const auto& point : ListOf(kind, &limit))
        if (point->HasIdentifier(identifier))
            return point;
    return {};
}

void CContinuationPointStore::RenewContinuationPoint(uint32_t kind, const CByteString& identifier, int64_t timestamp) {
    std::lock_guard lock(m_mutex);
    // Takes m_mutex a second time on this thread, which is why the mutex is recursive.
    const auto point = GetContinuationPoint(kind, identifier);
    uint16_t limit = 0;
    List& list = ListOf(kind, &limit);
    // A point alone in its list is first and last already: nothing to order.
    if (!point || list.size() < 2)
        return;
    // Removed before it is pushed again, so a point is never in its list twice.
    list.remove(point);
    point->set_Timestamp(timestamp);
    list.push_front(point);
}

void CContinuationPointStore::RemoveContinuationPoint(uint32_t kind, const CByteString& identifier) {
    std::lock_guard lock(m_mutex);
    const auto point = GetContinuationPoint(kind, identifier);
    uint16_t limit = 0;
    if (point)
        ListOf(kind, &limit).remove(point);
}

}  // namespace Opc::Ua::Sdk::Server
