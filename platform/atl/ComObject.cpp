/*
 * Answers interface requests from an object's COM map and implements the class object that creates
 * instances. Create makes a factory around a creator function, and CreateInstance later passes
 * requests on to that function. Class objects do not count as module use, so a client keeps the
 * image loaded through LockServer.
 */
#include "platform/atl/ComObject.h"

namespace ATL {

HRESULT CComObjectRootBase::InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                                   void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    IUnknown* found = nullptr;
    // IUnknown is always the first entry's pointer, so identity holds.
    if (IsEqualIID(iid, IID_IUnknown)) {
        found = entries[0].cast(pThis);
    } else {
        for (const _ATL_INTMAP_ENTRY* e = entries; e->cast; ++e) {
            // Reached in map order: once an inner object exists its answer is final, even a
            // failure, and later entries are not tried.
            if (!e->piid) {
                // Blind aggregation: the inner object answers for itself.
                if (IUnknown* inner = e->cast(pThis))
                    return inner->QueryInterface(iid, ppvObject);
                continue;
            }
            if (IsEqualIID(*e->piid, iid)) {
                found = e->cast(pThis);
                break;
            }
        }
    }
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    *ppvObject = found;
    return S_OK;
}

STDMETHODIMP CComClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppvObj) {
    if (!ppvObj)
        return E_POINTER;
    *ppvObj = nullptr;
    // An outer object must ask for IUnknown, since it needs the inner object's own, non-delegating
    // one.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
}

// Each TRUE needs a matching FALSE, or the module's count never returns to zero.
STDMETHODIMP CComClassFactory::LockServer(BOOL fLock) {
    if (!_pAtlModule)
        return E_UNEXPECTED;
    if (fLock)
        _pAtlModule->Lock();
    else
        _pAtlModule->Unlock();
    return S_OK;
}

HRESULT CComClassFactory::Create(_ATL_CREATORFUNC* creator, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    auto* factory = new (std::nothrow) CComObjectNoLock<CComClassFactory>();
    if (!factory)
        return E_OUTOFMEMORY;
    factory->m_pfnCreateInstance = creator;
    // Holds the factory during the query. On success the count goes 1, 2, 1 and the caller keeps
    // the last reference; on failure Release destroys it.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

}  // namespace ATL
