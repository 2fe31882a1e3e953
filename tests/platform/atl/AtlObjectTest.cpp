/*
 * Exercises COM objects built on the ATL classes, mostly an event source and the sinks connected
 * to it. A sink is advised on the source's connection point and gets a cookie; firing calls the
 * connected sinks and reports how many were called. The tests change the connections while a fire
 * is under way, from inside a sink or from another thread, and check who is called and when a sink
 * dies. Others cover interface identity, enumeration, failed construction and strings. The
 * module's lock count serves as the measure of leaked objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "TestEvents.h"
#include "platform/atl/Atl.h"

namespace {

class CTestModule : public CAtlModuleT<CTestModule> {};
// Live CComObject instances are counted in this module's lock count, which the tests compare
// before and after.
CTestModule _AtlModule;

PEXOL_DEFINE_IID(ITestSource, 0x3C0E41A1, 0x7D52, 0x4B8E, 0x8F, 0x31, 0x60, 0x1B, 0x2E, 0x44, 0x9C, 0x11)
struct ITestSource : IUnknown {
    STDMETHOD(Fire)(LONG value, LONG* called) = 0;

protected:
    ~ITestSource() = default;
};

class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public ITestSource,
                public IConnectionPointContainerImpl<CSource>,
                public CProxy_ITestEvents<CSource> {
public:
    BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(ITestSource)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(IID_ITestEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(Fire)(LONG value, LONG* called) override {
        *called = Fire_OnEvent(value);
        // Success is returned whatever the sinks did; the number called travels through the out
        // parameter.
        return S_OK;
    }
};

class CSink : public CComObjectRootEx<CComMultiThreadModel>, public ITestEvents {
public:
    BEGIN_COM_MAP(CSink)
    COM_INTERFACE_ENTRY(ITestEvents)
    END_COM_MAP()

    STDMETHOD(OnEvent)(LONG value) override {
        ++calls;
        last = value;
        // Runs inside the source's fire, so a test can use it to change the connections at that
        // very moment. The counters are already updated by then.
        if (onEvent)
            onEvent();
        return S_OK;
    }
    // Reports the sink's end through a counter that must outlive it. The default target is a
    // shared static, so the pointer needs no null check.
    void FinalRelease() { ++*released; }

    std::atomic<int> calls{0};
    LONG last = 0;
    std::function<void()> onEvent;
    std::atomic<int>* released = &ignoredReleases;
    static inline std::atomic<int> ignoredReleases{0};
};

template <class T>
CComPtr<T> Make() {
    CComObject<T>* p = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&p), S_OK);
    // CreateInstance hands out an object with a reference count of zero; the smart pointer takes
    // the first reference and so becomes its owner.
    return CComPtr<T>(p);
}

// Sink a is advised before b, and the tests that unadvise during a fire rely on a being called
// first. The source's connection point holds references of its own, so a sink can outlive the
// test's pointer to it.
struct Connected {
    CComPtr<CSource> source = Make<CSource>();
    CComPtr<CSink> a = Make<CSink>();
    CComPtr<CSink> b = Make<CSink>();
    DWORD cookieA = 0, cookieB = 0;
    Connected() {
        EXPECT_EQ(AtlAdvise(source->GetUnknown(), a->GetUnknown(), IID_ITestEvents, &cookieA), S_OK);
        EXPECT_EQ(AtlAdvise(source->GetUnknown(), b->GetUnknown(), IID_ITestEvents, &cookieB), S_OK);
    }
    LONG Fire(LONG value) {
        LONG called = 0;
        EXPECT_EQ(static_cast<ITestSource*>(source.p)->Fire(value, &called), S_OK);
        return called;
    }
};

TEST(AtlObject, FiresToTwoSinks) {
    Connected c;
    EXPECT_EQ(c.Fire(7), 2);
    EXPECT_EQ(c.a->calls, 1);
    EXPECT_EQ(c.b->last, 7);
}

TEST(AtlObject, SinkUnadvisingItselfDuringTheFireSurvives) {
    // Declared before the connected objects, so it still exists when the sink's release writes to
    // it.
    std::atomic<int> released{0};
    Connected c;
    c.a->released = &released;
    DWORD cookie = c.cookieA;
    IUnknown* source = c.source->GetUnknown();
    // The source is captured as a raw pointer: a counted one would form a cycle, since the source
    // holds the sink and the sink holds this function.
    c.a->onEvent = [source, cookie] { EXPECT_EQ(AtlUnadvise(source, IID_ITestEvents, cookie), S_OK); };
    CSink* a = c.a.Detach();
    a->Release();  // the connection point holds the only reference now

    EXPECT_EQ(c.Fire(1), 2);  // a is kept alive by the fire until its call returns
    // The unadvise dropped the connection's reference, and the fire dropped its own after the
    // call, so the sink is gone by now.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(c.b->calls, 1);
    EXPECT_EQ(c.Fire(2), 1);
    EXPECT_EQ(c.b->calls, 2);
}

TEST(AtlObject, SinkUnadvisingTheNextOneDuringTheFire) {
    Connected c;
    IUnknown* source = c.source->GetUnknown();
    DWORD cookieB = c.cookieB;
    c.a->onEvent = [source, cookieB] { EXPECT_EQ(AtlUnadvise(source, IID_ITestEvents, cookieB), S_OK); };
    // Sink a is called and removes b, whose slot is empty when the fire gets there: one call, not
    // two.
    EXPECT_EQ(c.Fire(1), 1);
    EXPECT_EQ(c.b->calls, 0);
    // Otherwise a would unadvise the old cookie again during the last fire.
    c.a->onEvent = nullptr;
    EXPECT_EQ(AtlUnadvise(source, IID_ITestEvents, cookieB), CONNECT_E_NOCONNECTION);
    // The emptied slot is taken by the next sink.
    DWORD again = 0;
    EXPECT_EQ(AtlAdvise(source, c.b->GetUnknown(), IID_ITestEvents, &again), S_OK);
    EXPECT_EQ(c.Fire(2), 2);
}

TEST(AtlObject, FireRacesAdviseAndUnadvise) {
    Connected c;
    std::atomic<bool> stop{false};
    std::thread firing([&] {
        while (!stop)
            c.Fire(0);
    });
    // Until the other thread has fired a good number of times meanwhile.
    for (int i = 0; i < 1000000 && c.a->calls < 500; ++i) {
        CComPtr<CSink> sink = Make<CSink>();
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(c.source->GetUnknown(), sink->GetUnknown(), IID_ITestEvents, &cookie), S_OK);
        ASSERT_EQ(AtlUnadvise(c.source->GetUnknown(), IID_ITestEvents, cookie), S_OK);
    }
    stop = true;
    // The thread uses the connected objects and the flag by reference, so it must end before they
    // are destroyed.
    firing.join();
    EXPECT_GT(c.a->calls, 0);
}

TEST(AtlObject, QueryInterfaceRules) {
    CComPtr<CSource> source = Make<CSource>();
    IUnknown* identity = source->GetUnknown();
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(identity->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    CComPtr<IUnknown> back;
    ASSERT_EQ(container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    // COM identity: asking any interface of an object for IUnknown must give the same pointer.
    EXPECT_EQ(back.p, identity);
    // Starts out non-null, so the null found afterwards shows that the failed query cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(container->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, &point), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, reinterpret_cast<IConnectionPoint**>(&none)),
              CONNECT_E_NOCONNECTION);
    // The connection point is an object of its own, reaching back to its container.
    CComPtr<IUnknown> pointIdentity;
    ASSERT_EQ(point->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pointIdentity)), S_OK);
    EXPECT_NE(pointIdentity.p, identity);
    CComPtr<IConnectionPointContainer> owner;
    ASSERT_EQ(point->GetConnectionPointContainer(&owner), S_OK);
    EXPECT_EQ(owner.p, container.p);
    IID iid{};
    point->GetConnectionInterface(&iid);
    EXPECT_TRUE(IsEqualIID(iid, IID_ITestEvents));

    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(identity, &cookie), CONNECT_E_CANNOTCONNECT);  // no ITestEvents there
    EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so the call gives S_FALSE with a count of one.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.p);
    // The enumerator added a reference for the caller, and a plain array does not release it.
    listed[0]->Release();
}

TEST(AtlObject, EnumeratesConnectionsAndCountsModuleLocks) {
    const LONG before = _AtlModule.GetLockCount();
    {
        Connected c;
        // The source and its two sinks make three; the connection point is not counted separately.
        EXPECT_EQ(_AtlModule.GetLockCount(), before + 3);
        CComPtr<IConnectionPoint> point;
        CComQIPtr<IConnectionPointContainer> container(c.source->GetUnknown());
        ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, &point), S_OK);
        CComPtr<IEnumConnections> connections;
        ASSERT_EQ(point->EnumConnections(&connections), S_OK);
        CONNECTDATA data[3] = {};
        ULONG fetched = 0;
        EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 2u);
        EXPECT_EQ(data[0].dwCookie, c.cookieA);
        EXPECT_EQ(data[1].dwCookie, c.cookieB);
        // Each entry carries a reference for the caller. Left unreleased, it would keep a sink
        // alive and the final lock count would not return to its start.
        for (ULONG i = 0; i < fetched; ++i)
            data[i].pUnk->Release();
    }
    EXPECT_EQ(_AtlModule.GetLockCount(), before);
}

// Refuses its own construction, to show what creation does with an object that is already
// allocated.
class CFailing : public CComObjectRootEx<CComSingleThreadModel>, public ITestSource {
public:
    BEGIN_COM_MAP(CFailing)
    COM_INTERFACE_ENTRY(ITestSource)
    END_COM_MAP()
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
    void FinalRelease() { ++finalReleases; }
    STDMETHOD(Fire)(LONG, LONG*) override { return E_NOTIMPL; }
    static inline int finalReleases = 0;
};

TEST(AtlObject, FailedFinalConstructDestroysTheObject) {
    const LONG before = _AtlModule.GetLockCount();
    // The counter is static and would otherwise keep its value when the tests are repeated in one
    // process.
    CFailing::finalReleases = 0;
    CComObject<CFailing>* p = reinterpret_cast<CComObject<CFailing>*>(1);
    EXPECT_EQ(CComObject<CFailing>::CreateInstance(&p), E_ACCESSDENIED);
    EXPECT_EQ(p, nullptr);
    // FinalRelease runs even though FinalConstruct failed, so it must cope with a partly built
    // object.
    EXPECT_EQ(CFailing::finalReleases, 1);
    EXPECT_EQ(_AtlModule.GetLockCount(), before);
}

TEST(AtlObject, CComBstrAndAtlException) {
    CComBSTR text(L"ab");
    text += L"c";
    EXPECT_TRUE(text == L"abc");
    EXPECT_EQ(text.Length(), 3u);
    CComBSTR copy = text;
    // Copying allocates a second string, so each object frees its own.
    EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(text));
    BSTR out = nullptr;
    ASSERT_EQ(copy.CopyTo(&out), S_OK);
    // CopyTo gives the caller a string of its own, which no wrapper frees here.
    SysFreeString(out);
    try {
        AtlThrow(E_INVALIDARG);
    } catch (const CAtlException& e) {
        EXPECT_EQ(static_cast<HRESULT>(e), E_INVALIDARG);
    }
}

}  // namespace
