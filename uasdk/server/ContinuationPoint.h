// Continuation points of a session: the identifier a client holds for an
// unfinished result, with the state the service keeps for it, and the
// session's store of them (a browse list and a query list, most recently
// used first, each with its limit).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "uasdk/base/ByteString.h"

namespace Opc::Ua::Sdk::Server {

// The state a service keeps with a continuation point.
class IContinuationPointHandler {
public:
    virtual ~IContinuationPointHandler() = default;
};

// Identifier, time stamp and payload change when the store recycles the
// point; they are guarded by the point's own lock, so a caller holding the
// point while the store recycles it reads a consistent state. A service that
// continues the point holds its use lock for the whole run, so two calls on
// one point take turns instead of sharing the payload.
class CContinuationPointImpl {
public:
    // A new 16-byte identifier from a new GUID; no payload.
    explicit CContinuationPointImpl(int64_t timestamp);

    CByteString get_Identifier() const;
    bool HasIdentifier(const CByteString& identifier) const;
    int64_t get_Timestamp() const;
    std::shared_ptr<IContinuationPointHandler> get_Payload() const;
    void set_Payload(std::shared_ptr<IContinuationPointHandler> payload);

    // A new identifier and time stamp; the payload is released.
    void Recycle(int64_t timestamp);
    void set_Timestamp(int64_t timestamp);

    std::mutex& UseMutex() { return m_use; }

private:
    mutable std::mutex m_data;
    std::mutex m_use;
    CByteString m_identifier;
    int64_t m_timestamp;
    std::shared_ptr<IContinuationPointHandler> m_payload;
};

enum : uint32_t { ContinuationPointKind_Browse = 0, ContinuationPointKind_NotImplemented = 2 };

// Kind 0 is the browse list, 2 is BadNotImplemented, any other the query list.
class IContinuationPointMgt {
public:
    virtual ~IContinuationPointMgt() = default;
    // Empty when the list is full and its least recently used point is not
    // older than the time stamp.
    virtual std::shared_ptr<CContinuationPointImpl> AddContinuationPoint(uint32_t kind, int64_t timestamp) = 0;
    virtual std::shared_ptr<CContinuationPointImpl> GetContinuationPoint(uint32_t kind,
                                                                         const CByteString& identifier) = 0;
    virtual void RenewContinuationPoint(uint32_t kind, const CByteString& identifier, int64_t timestamp) = 0;
    virtual void RemoveContinuationPoint(uint32_t kind, const CByteString& identifier) = 0;
};

// The store a session keeps, under its own recursive lock.
class CContinuationPointStore : public IContinuationPointMgt {
public:
    CContinuationPointStore(uint16_t maxBrowsePoints, uint16_t maxQueryPoints)
        : m_maxBrowse(maxBrowsePoints), m_maxQuery(maxQueryPoints) {}

    std::shared_ptr<CContinuationPointImpl> AddContinuationPoint(uint32_t kind, int64_t timestamp) override;
    std::shared_ptr<CContinuationPointImpl> GetContinuationPoint(uint32_t kind, const CByteString& identifier) override;
    void RenewContinuationPoint(uint32_t kind, const CByteString& identifier, int64_t timestamp) override;
    void RemoveContinuationPoint(uint32_t kind, const CByteString& identifier) override;

private:
    using List = std::list<std::shared_ptr<CContinuationPointImpl>>;
    // BadNotImplemented for kind 2.
    List& ListOf(uint32_t kind, uint16_t* limit);

    std::recursive_mutex m_mutex;
    uint16_t m_maxBrowse;
    uint16_t m_maxQuery;
    List m_browse;
    List m_query;
};

}  // namespace Opc::Ua::Sdk::Server
