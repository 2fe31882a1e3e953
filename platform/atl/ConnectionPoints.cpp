/*
 * Stores the sinks of a connection point under cookies, builds COM enumerators over copied lists,
 * and connects or disconnects a sink given just an object and an interface id. The sink array
 * counts no references itself: its callers hand them in and release them. An enumerator reads a
 * shared snapshot, so later changes to the array don't affect it, and the last enumerator to go
 * frees the snapshot. The array takes no lock either, so callers must hold the object's lock
 * around everything but GetSize.
 */
#include "platform/atl/ConnectionPoints.h"

#include <atomic>
#include <new>

namespace ATL {

// Once the 32-bit counter has wrapped to 0, each later call returns 0, even if slots are free; the
// caller then still owns pUnk.
DWORD CComDynamicUnkArray::Add(IUnknown* pUnk) {
    if (!pUnk || m_nextCookie == 0)
        return 0;
    // Cookies are independent of slot positions: with cookies 1, 2 and 3 stored, Remove(2) empties
    // the second slot and the next Add puts cookie 4 there.
    const DWORD cookie = m_nextCookie++;
    // An emptied slot is taken again; slots never move.
    for (auto& slot : m_slots)
        if (!slot.second) {
            slot = {cookie, pUnk};
            return cookie;
        }
    m_slots.emplace_back(cookie, pUnk);
    // Stored after the slot exists, so a GetSize without the lock doesn't count a slot still being
    // added. Reusing a slot leaves the size as it was.
    m_size.store(static_cast<int>(m_slots.size()), std::memory_order_release);
    return cookie;
}

// Drops the pointer without releasing it, so call GetUnknown first, under the same lock, or the
// reference is lost.
BOOL CComDynamicUnkArray::Remove(DWORD dwCookie) {
    for (auto& slot : m_slots)
        if (slot.second && slot.first == dwCookie) {
            slot = {0, nullptr};
            return TRUE;
        }
    return FALSE;
}

IUnknown* CComDynamicUnkArray::GetUnknown(DWORD dwCookie) const {
    for (const auto& slot : m_slots)
        if (slot.second && slot.first == dwCookie)
            return slot.second;
    return nullptr;
}

// The cookie counter keeps running, so cookies from before the call don't match sinks added later.
std::vector<IUnknown*> CComDynamicUnkArray::TakeAll() {
    std::vector<IUnknown*> sinks;
    for (auto& slot : m_slots)
        if (slot.second)
            sinks.push_back(slot.second);
    m_slots.clear();
    m_size.store(0, std::memory_order_release);
    return sinks;
}

namespace {

// Enumerator over a shared, immutable snapshot; clones share it.
template <class Interface, class Item, class Traits>
class SnapshotEnumerator final : public Interface {
public:
    // Takes over one reference on owner, if given, and those held by the items. Items are released
    // before the owner, which may be what keeps them alive.
    struct Snapshot {
        Snapshot(IUnknown* owner, std::vector<Item> items) : owner(owner), items(std::move(items)) {}
        ~Snapshot() {
            for (Item& item : items)
                Traits::Release(item);
            if (owner)
                owner->Release();
        }
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        IUnknown* owner;
        std::vector<Item> items;
    };

    explicit SnapshotEnumerator(std::shared_ptr<Snapshot> snapshot, size_t position = 0)
        : m_snapshot(std::move(snapshot)), m_position(position) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, Traits::Iid()))
            return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override {
        // The count is kept in a local because the member is gone after delete.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHOD(Next)(ULONG celt, Item* out, ULONG* fetched) override {
        // fetched may be null only when at most one item is asked for, as S_OK or S_FALSE then
        // tells the whole result.
        if (!out || (celt > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        const auto& items = m_snapshot->items;
        while (n < celt && m_position < items.size()) {
            out[n] = items[m_position++];
            // Each item handed out carries its own reference for the caller, apart from the
            // snapshot's. With 3 items and the position at 2, Next(2) writes one item, sets
            // fetched to 1 and returns S_FALSE.
            Traits::AddRef(out[n]);
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG celt) override {
        // The position never passes the item count, so this can't underflow. With 5 items at
        // position 3, Skip(4) moves by 2 to the end and returns S_FALSE.
        const size_t left = m_snapshot->items.size() - m_position;
        const size_t step = celt < left ? celt : left;
        m_position += step;
        return step == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override {
        m_position = 0;
        return S_OK;
    }
    // The clone starts at the current position and then moves independently.
    STDMETHOD(Clone)(Interface** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new (std::nothrow) SnapshotEnumerator(m_snapshot, m_position);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~SnapshotEnumerator() = default;
    std::shared_ptr<Snapshot> m_snapshot;
    size_t m_position;
    // Starts at 1 for the caller who receives the new enumerator, so Create and Clone don't call
    // AddRef.
    std::atomic<ULONG> m_refs{1};
};

struct ConnectionTraits {
    static const IID& Iid() { return IID_IEnumConnections; }
    static void AddRef(CONNECTDATA& c) { c.pUnk->AddRef(); }
    static void Release(CONNECTDATA& c) { c.pUnk->Release(); }
};

struct PointTraits {
    static const IID& Iid() { return IID_IEnumConnectionPoints; }
    static void AddRef(IConnectionPoint* p) { p->AddRef(); }
    static void Release(IConnectionPoint*) {}  // kept alive by the owner reference
};

template <class Enumerator, class Interface, class Item>
HRESULT Create(IUnknown* owner, std::vector<Item> items, Interface** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    // Balances the Release in the snapshot's destructor, which also runs if allocating the
    // enumerator fails.
    if (owner)
        owner->AddRef();
    auto snapshot = std::make_shared<typename Enumerator::Snapshot>(owner, std::move(items));
    *ppEnum = new (std::nothrow) Enumerator(std::move(snapshot));
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA> items, IEnumConnections** ppEnum) {
    using Enumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA, ConnectionTraits>;
    // No owner is needed, as each CONNECTDATA already holds a reference on its sink.
    return Create<Enumerator>(nullptr, std::move(items), ppEnum);
}

HRESULT CreateConnectionPointEnumerator(IUnknown* owner, std::vector<IConnectionPoint*> points,
                                        IEnumConnectionPoints** ppEnum) {
    using Enumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, PointTraits>;
    return Create<Enumerator>(owner, std::move(points), ppEnum);
}

namespace {
// The container is released on return; the reference in point is what the caller goes on with.
HRESULT FindPoint(IUnknown* pUnkCP, const IID& iid, CComPtr<IConnectionPoint>& point) {
    if (!pUnkCP)
        return E_INVALIDARG;
    CComPtr<IConnectionPointContainer> container;
    const HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    return FAILED(hr) ? hr : container->FindConnectionPoint(iid, &point);
}
}  // namespace

// If the lookup fails, *pdw is left untouched.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, LPDWORD pdw) {
    if (!pdw)
        return E_INVALIDARG;
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = FindPoint(pUnkCP, iid, point);
    return FAILED(hr) ? hr : point->Advise(pUnk, pdw);
}

// Needs the same iid as the AtlAdvise call: each sink array counts from 1, so two connection
// points of one object can both have given out cookie 1.
HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw) {
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = FindPoint(pUnkCP, iid, point);
    return FAILED(hr) ? hr : point->Unadvise(dw);
}

}  // namespace ATL
