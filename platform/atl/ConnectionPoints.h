#pragma once
// Connection points of ATL objects.
//
// A class derives from IConnectionPointContainerImpl<T> and, per outgoing
// interface, from IConnectionPointImpl<T, &IID_ISink> (usually through a
// generated CProxy_ISink<T> with the Fire_ methods), and lists them:
//
//   BEGIN_CONNECTION_POINT_MAP(CThing)
//     CONNECTION_POINT_ENTRY(IID_ISink)
//   END_CONNECTION_POINT_MAP()
//
// Sinks live in m_vec, a CComDynamicUnkArray whose slots are emptied, never
// moved, by Unadvise. Fire methods take each sink under the object's lock
// and call it without:
//
//   for (int i = 0; i < m_vec.GetSize(); ++i) {
//     pT->Lock();
//     CComPtr<IUnknown> sink = m_vec.GetAt(i);
//     pT->Unlock();
//     if (sink) static_cast<ISink*>(sink.p)->OnEvent(...);
//   }
//
// so a sink may Unadvise itself or another one during the call.

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/atl/ComPtr.h"
#include "platform/com/ConnectionPoints.h"

namespace ATL {

// The sinks of one connection point. Cookies start at 1 and are not reused
// while the array lives.
class CComDynamicUnkArray {
public:
    CComDynamicUnkArray() = default;
    ~CComDynamicUnkArray() = default;
    CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
    CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;

    // Takes over the caller's reference; the cookie, or 0 when full.
    DWORD Add(IUnknown* pUnk);
    // Empties the slot; the caller releases what GetUnknown gave.
    BOOL Remove(DWORD dwCookie);
    IUnknown* GetUnknown(DWORD dwCookie) const;
    // Safe without the object's lock (fire loops ask it so, while another
    // thread may Advise under the lock); the slots themselves are not.
    int GetSize() const noexcept { return m_size.load(std::memory_order_acquire); }
    // The sink in slot i, or null (an emptied slot, or i out of range).
    IUnknown* GetAt(int i) const noexcept { return InRange(i) ? m_slots[static_cast<size_t>(i)].second : nullptr; }
    DWORD GetCookieAt(int i) const noexcept { return InRange(i) ? m_slots[static_cast<size_t>(i)].first : 0; }
    // Takes every sink out (the caller releases them).
    std::vector<IUnknown*> TakeAll();

private:
    bool InRange(int i) const noexcept { return i >= 0 && static_cast<size_t>(i) < m_slots.size(); }

    std::vector<std::pair<DWORD, IUnknown*>> m_slots;
    std::atomic<int> m_size{0};  // m_slots.size(), for GetSize
    DWORD m_nextCookie = 1;
};

// Enumerators over a snapshot; they take over the references in items.
HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA> items, IEnumConnections** ppEnum);
HRESULT CreateConnectionPointEnumerator(IUnknown* owner, std::vector<IConnectionPoint*> points,
                                        IEnumConnectionPoints** ppEnum);

// Finds the connection point of outgoing interface *piid in an object.
template <const IID* piid>
class _ICPLocator {
public:
    virtual IConnectionPoint* _LocateConnectionPoint() = 0;

protected:
    ~_ICPLocator() = default;
};

template <class T>
struct _ATL_CONNMAP_ENTRY {
    const IID* piid;
    IConnectionPoint* (*locate)(T* object);
};

template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class IConnectionPointImpl : public _ICPLocator<piid> {
public:
    IConnectionPointImpl() : m_point(this) {}
    ~IConnectionPointImpl() {
        for (IUnknown* sink : m_vec.TakeAll())
            sink->Release();
    }
    IConnectionPointImpl(const IConnectionPointImpl&) = delete;
    IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

    IConnectionPoint* _LocateConnectionPoint() override { return &m_point; }

    CDV m_vec;

private:
    // The connection point is an object of its own identity whose lifetime
    // is the owner's: its references count on the owner.
    class Point : public IConnectionPoint {
    public:
        explicit Point(IConnectionPointImpl* outer) : m_outer(outer) {}
        STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
            if (!ppv)
                return E_POINTER;
            *ppv = nullptr;
            if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint))
                return E_NOINTERFACE;
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        STDMETHOD_(ULONG, AddRef)() override { return Owner()->GetUnknown()->AddRef(); }
        STDMETHOD_(ULONG, Release)() override { return Owner()->GetUnknown()->Release(); }
        STDMETHOD(GetConnectionInterface)(IID* pIID) override {
            if (!pIID)
                return E_POINTER;
            *pIID = *piid;
            return S_OK;
        }
        STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override {
            if (!ppCPC)
                return E_POINTER;
            return Owner()->GetUnknown()->QueryInterface(IID_IConnectionPointContainer,
                                                         reinterpret_cast<void**>(ppCPC));
        }
        STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override {
            if (!pdwCookie)
                return E_POINTER;
            *pdwCookie = 0;
            if (!pUnkSink)
                return E_POINTER;
            IUnknown* sink = nullptr;
            if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink))))
                return CONNECT_E_CANNOTCONNECT;
            T* owner = Owner();
            owner->Lock();
            const DWORD cookie = m_outer->m_vec.Add(sink);
            owner->Unlock();
            if (!cookie) {
                sink->Release();
                return CONNECT_E_ADVISELIMIT;
            }
            *pdwCookie = cookie;
            return S_OK;
        }
        STDMETHOD(Unadvise)(DWORD dwCookie) override {
            T* owner = Owner();
            owner->Lock();
            IUnknown* sink = m_outer->m_vec.GetUnknown(dwCookie);
            m_outer->m_vec.Remove(dwCookie);
            owner->Unlock();
            if (!sink)
                return CONNECT_E_NOCONNECTION;
            sink->Release();  // outside the lock: the sink may call back
            return S_OK;
        }
        STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override {
            if (!ppEnum)
                return E_POINTER;
            *ppEnum = nullptr;
            std::vector<CONNECTDATA> items;
            T* owner = Owner();
            owner->Lock();
            for (int i = 0; i < m_outer->m_vec.GetSize(); ++i) {
                IUnknown* sink = m_outer->m_vec.GetAt(i);
                if (!sink)
                    continue;
                sink->AddRef();
                items.push_back({sink, m_outer->m_vec.GetCookieAt(i)});
            }
            owner->Unlock();
            return CreateConnectionEnumerator(std::move(items), ppEnum);
        }

    private:
        T* Owner() const { return static_cast<T*>(m_outer); }
        IConnectionPointImpl* m_outer;
    };

    Point m_point;
};

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        T* pT = static_cast<T*>(this);
        std::vector<IConnectionPoint*> points;
        for (const _ATL_CONNMAP_ENTRY<T>* e = T::GetConnMap(); e->locate; ++e)
            points.push_back(e->locate(pT));
        return CreateConnectionPointEnumerator(pT->GetUnknown(), std::move(points), ppEnum);
    }
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override {
        if (!ppCP)
            return E_POINTER;
        *ppCP = nullptr;
        T* pT = static_cast<T*>(this);
        for (const _ATL_CONNMAP_ENTRY<T>* e = T::GetConnMap(); e->locate; ++e)
            if (IsEqualIID(*e->piid, riid)) {
                *ppCP = e->locate(pT);
                (*ppCP)->AddRef();
                return S_OK;
            }
        return CONNECT_E_NOCONNECTION;
    }
};

// Advises pUnk at the connection point iid of the object pUnkCP.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, LPDWORD pdw);
HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw);

}  // namespace ATL

#define BEGIN_CONNECTION_POINT_MAP(x)                         \
    typedef x _CPMapClass;                                    \
    static const ::ATL::_ATL_CONNMAP_ENTRY<x>* GetConnMap() { \
        static const ::ATL::_ATL_CONNMAP_ENTRY<x> _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                    \
    {&(iid), [](_CPMapClass* p) -> IConnectionPoint* {                                 \
         return static_cast<::ATL::_ICPLocator<&(iid)>*>(p)->_LocateConnectionPoint(); \
     }},
#define END_CONNECTION_POINT_MAP() \
    { nullptr, nullptr }           \
    }                              \
    ;                              \
    return _entries;               \
    }
