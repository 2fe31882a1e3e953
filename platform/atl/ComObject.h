#pragma once
// ATL objects: CComObjectRootEx holds the reference count and the lock of
// an object class T, the COM map of T lists its interfaces, CComObject<T>
// is the class actually created (it implements IUnknown for all of T's
// interfaces), CComCoClass gives T a class object.
//
//   class CThing : public CComObjectRootEx<CComMultiThreadModel>,
//                  public CComCoClass<CThing, &CLSID_Thing>,
//                  public IThing {
//    public:
//     BEGIN_COM_MAP(CThing)
//       COM_INTERFACE_ENTRY(IThing)
//     END_COM_MAP()
//   };
//
// The first entry of the map is the object's IUnknown (its identity).

#include <limits>
#include <new>

#include "platform/atl/AtlModule.h"
#include "platform/atl/ThreadModel.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Unknown.h"

namespace ATL {

struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    // The interface pointer of the object for piid; null ends the map.
    IUnknown* (*cast)(void* object);
};

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** ppvObject);
    void SetVoid(void*) {}

    LONG m_dwRef = 0;
    // The controlling unknown of an aggregated object (CComContainedObject
    // sets it); null otherwise.
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    typedef typename ThreadModel::AutoCriticalSection _CritSec;
    typedef CComObjectRootEx<ThreadModel> _ComMapClassRoot;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    // A reference held around FinalConstruct, so that handing the object out
    // and back inside it does not destroy it early.
    void InternalFinalConstructAddRef() { InternalAddRef(); }
    void InternalFinalConstructRelease() { InternalRelease(); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

    _CritSec m_critsec;
};

// ---- COM maps ------------------------------------------------------------------

#define BEGIN_COM_MAP(x)                                                                               \
public:                                                                                                \
    typedef x _ComMapClass;                                                                            \
    IUnknown* _GetRawUnknown() { return _GetEntries()[0].cast(this); }                                 \
    IUnknown* GetUnknown() { return _GetRawUnknown(); }                                                \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                                    \
        return ::ATL::CComObjectRootBase::InternalQueryInterface(this, _GetEntries(), iid, ppvObject); \
    }                                                                                                  \
    static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                                             \
        static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {
// The interface I of the object, asked for by __uuidof(I).
#define COM_INTERFACE_ENTRY(I) \
    {&__uuidof(I), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }},
// The interface I answered for the identifier iid.
#define COM_INTERFACE_ENTRY_IID(iid, I) \
    {&(iid), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }},
// I reached through its base path I2 (when I is inherited more than once).
#define COM_INTERFACE_ENTRY2(I, I2) \
    {&__uuidof(I),                  \
     [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<I2*>(static_cast<_ComMapClass*>(p))); }},
#define COM_INTERFACE_ENTRY2_IID(iid, I, I2) \
    {&(iid), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<I2*>(static_cast<_ComMapClass*>(p))); }},
// Every interface not found before this entry is asked of the inner
// unknown `punk` (a member IUnknown* of the class); none while it is null.
#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(punk) \
    {nullptr, [](void* p) -> IUnknown* { return static_cast<_ComMapClass*>(p)->punk; }},
// T's own IUnknown methods stay abstract: only CComObject<T> and its kind
// can be created.
#define END_COM_MAP()                          \
    { nullptr, nullptr }                       \
    }                                          \
    ;                                          \
    return _entries;                           \
    }                                          \
    STDMETHOD_(ULONG, AddRef)() override = 0;  \
    STDMETHOD_(ULONG, Release)() override = 0; \
    STDMETHOD(QueryInterface)(REFIID, void**) override = 0;

#define DECLARE_PROTECT_FINAL_CONSTRUCT()
#define DECLARE_NOT_AGGREGATABLE(x)
// The class can be created alone or as the inner object of an aggregate.
#define DECLARE_AGGREGATABLE(x) \
public:                         \
    typedef ::ATL::CComPolyCreator<::ATL::CComPolyObject<x>> _CreatorClass;
#define DECLARE_POLY_AGGREGATABLE(x) DECLARE_AGGREGATABLE(x)
// The unknown that controls the object: the outer object's when
// aggregated, the object's own otherwise.
#define DECLARE_GET_CONTROLLING_UNKNOWN() \
public:                                   \
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown ? this->m_pOuterUnknown : this->GetUnknown(); }
#define DECLARE_NO_REGISTRY() \
    static HRESULT UpdateRegistry(BOOL) { return S_OK; }
// The class registers itself with the script under resource id.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                                           \
    static HRESULT UpdateRegistry(BOOL bRegister) {                                                               \
        return ::ATL::_pAtlModule ? ::ATL::_pAtlModule->UpdateRegistryFromResource(id, bRegister) : E_UNEXPECTED; \
    }

// An object that hands out references to itself beside COM's count (one
// with ExpireSelfReferences) lets them expire as its last release begins,
// before FinalRelease and its destructors run: no thread can take a new
// reference to it while it is being torn down.
template <class Object>
void ExpireSelfReferencesOf(Object& object) {
    if constexpr (requires { object.ExpireSelfReferences(); })
        object.ExpireSelfReferences();
}

// IUnknown over T's map for the created object; Counted: whether the
// module counts the object (class objects are not counted).
template <class Base, bool Counted>
class CComObjectImpl : public Base {
public:
    CComObjectImpl() {
        if (Counted && _pAtlModule)
            _pAtlModule->Lock();
    }
    virtual ~CComObjectImpl() {
        this->m_dwRef = -(std::numeric_limits<LONG>::max() / 2);
        ExpireSelfReferencesOf(static_cast<Base&>(*this));
        this->FinalRelease();
        if (Counted && _pAtlModule)
            _pAtlModule->Unlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        const ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }
};

// The created object of class T (Base), counted by the module.
template <class Base>
class CComObject : public CComObjectImpl<Base, true> {
public:
    typedef Base _BaseClass;
    explicit CComObject(void* = nullptr) {}
    // A new object with no reference yet (the caller AddRefs or QIs it);
    // when FinalConstruct fails the object is gone and *pp is null.
    static HRESULT CreateInstance(CComObject<Base>** pp);
};

// As CComObject, but not counted by the module (class objects).
template <class Base>
class CComObjectNoLock : public CComObjectImpl<Base, false> {
public:
    explicit CComObjectNoLock(void* = nullptr) {}
};

template <class Object>
HRESULT ConstructObject(Object* p) {
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    const HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    return hr;
}

template <class Base>
HRESULT CComObject<Base>::CreateInstance(CComObject<Base>** pp) {
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObject<Base>();
    if (!p)
        return E_OUTOFMEMORY;
    const HRESULT hr = ConstructObject(p);
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    *pp = p;
    return hr;
}

// Constructs a new object and asks it for riid; the object goes away
// unless the caller has it now.
template <class Object>
HRESULT ConstructAndQuery(Object* p, REFIID riid, void** ppv) {
    if (!p)
        return E_OUTOFMEMORY;
    p->AddRef();
    HRESULT hr = ConstructObject(p);
    if (SUCCEEDED(hr))
        hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

// Makes an object of class T1 (CComObject<X>) and asks it for riid.
template <class T1>
class CComCreator {
public:
    static HRESULT CreateInstance(void* pUnkOuter, REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Objects here are not aggregatable.
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        return ConstructAndQuery(new (std::nothrow) T1(), riid, ppv);
    }
};

// T's interfaces inside an aggregate: its IUnknown methods are those of the
// controlling unknown.
template <class Base>
class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }
    STDMETHOD_(ULONG, AddRef)() override { return this->m_pOuterUnknown->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->m_pOuterUnknown->Release(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
        return this->m_pOuterUnknown->QueryInterface(iid, ppvObject);
    }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// An object of class T that is created alone or inside an aggregate: its
// own IUnknown is the non-delegating one (reference count and identity of
// the inner object); T's interfaces delegate to the controlling unknown,
// which is this object itself when there is no outer one.
template <class Contained>
class CComPolyObject : public IUnknown, public CComObjectRootEx<CComMultiThreadModel> {
public:
    explicit CComPolyObject(void* outer) : m_contained(outer ? outer : static_cast<IUnknown*>(this)) {
        if (_pAtlModule)
            _pAtlModule->Lock();
    }
    virtual ~CComPolyObject() {
        m_dwRef = -(std::numeric_limits<LONG>::max() / 2);
        ExpireSelfReferencesOf(m_contained);
        m_contained.FinalRelease();
        if (_pAtlModule)
            _pAtlModule->Unlock();
    }
    CComPolyObject(const CComPolyObject&) = delete;
    CComPolyObject& operator=(const CComPolyObject&) = delete;

    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        const ULONG l = InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
        if (!ppvObject)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppvObject);
    }

    CComContainedObject<Contained> m_contained;
};

// Aggregated objects are poly objects with an outer unknown.
template <class Contained>
using CComAggObject = CComPolyObject<Contained>;

// Makes a poly object; an outer object may only ask for IUnknown.
template <class T1>
class CComPolyCreator {
public:
    static HRESULT CreateInstance(void* pUnkOuter, REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return ConstructAndQuery(new (std::nothrow) T1(pUnkOuter), riid, ppv);
    }
};

typedef HRESULT(_ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);

// The class object of a creatable class.
class CComClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    STDMETHOD(CreateInstance)(LPUNKNOWN pUnkOuter, REFIID riid, void** ppvObj) override;
    STDMETHOD(LockServer)(BOOL fLock) override;

    // A class object for objects made by creator, asked for riid.
    static HRESULT Create(_ATL_CREATORFUNC* creator, REFIID riid, void** ppv);

    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// Gives T a class identifier and a class object.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    typedef CComCreator<CComObject<T>> _CreatorClass;
    static const CLSID& GetObjectCLSID() { return *pclsid; }
    static LPCOLESTR GetObjectDescription() { return nullptr; }
    // T's creator: its own when T declares one (DECLARE_AGGREGATABLE).
    static HRESULT CreateClassObject(REFIID riid, void** ppv) {
        return CComClassFactory::Create(&T::_CreatorClass::CreateInstance, riid, ppv);
    }
    template <class Q>
    static HRESULT CreateInstance(Q** pp) {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
};

// What dual interfaces need of IDispatch here: callers bind to the custom
// part of the interface; there is no type information to late-bind with.
template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0>
class IDispatchImpl : public T {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override {
        for (UINT i = 0; rgDispId && i < cNames; ++i)
            rgDispId[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

}  // namespace ATL
