// Calls between a test process and the local-server program
// RemoteTestServer: values of every kind both ways, threads, callbacks,
// references, and the errors a broken call reports.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "LeakCheck.h"
#include "RemoteFixture.h"
#include "RemoteTestSink.h"
#include "platform/com/Bstr.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Remote.h"
#include "platform/com/SafeArray.h"

namespace {

using ATL::CComPtr;
using namespace std::chrono_literals;

// A sink living in the test; with a server object it calls back into the
// server from inside OnValue (a call nested in the server's callback).
class TestSink final : public TestSinkBase {
public:
    explicit TestSink(ITestRemote* nested = nullptr) : nested_(nested) {}
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        LONG base = value;
        if (nested_) {
            const HRESULT hr = nested_->Add(value, 1000, &base);
            if (FAILED(hr))
                return hr;
        }
        *result = base * 2;
        return S_OK;
    }

private:
    ITestRemote* nested_;
};

BSTR Text(const wchar_t* text, UINT length) { return SysAllocStringLen(text, length); }

bool SameVariant(const VARIANT& a, const VARIANT& b);

bool SameArray(SAFEARRAY* a, SAFEARRAY* b) {
    if (!a || !b)
        return a == b;
    VARTYPE va = 0, vb = 0;
    SafeArrayGetVartype(a, &va);
    SafeArrayGetVartype(b, &vb);
    if (va != vb || SafeArrayGetDim(a) != SafeArrayGetDim(b))
        return false;
    size_t count = 1;
    for (UINT d = 1; d <= SafeArrayGetDim(a); ++d) {
        LONG la = 0, lb = 0, ua = 0, ub = 0;
        SafeArrayGetLBound(a, d, &la);
        SafeArrayGetLBound(b, d, &lb);
        SafeArrayGetUBound(a, d, &ua);
        SafeArrayGetUBound(b, d, &ub);
        if (la != lb || ua != ub)
            return false;
        count *= static_cast<size_t>(ua - la + 1);
    }
    void* da = nullptr;
    void* db = nullptr;
    SafeArrayAccessData(a, &da);
    SafeArrayAccessData(b, &db);
    bool same = true;
    for (size_t i = 0; same && i < count; ++i) {
        if (va == VT_VARIANT) {
            same = SameVariant(static_cast<VARIANT*>(da)[i], static_cast<VARIANT*>(db)[i]);
        } else if (va == VT_BSTR) {
            BSTR sa = static_cast<BSTR*>(da)[i], sb = static_cast<BSTR*>(db)[i];
            same = SysStringByteLen(sa) == SysStringByteLen(sb) &&
                   std::memcmp(sa ? sa : L"", sb ? sb : L"", SysStringByteLen(sa)) == 0;
        } else {
            const size_t size = SafeArrayGetElemsize(a);
            same = std::memcmp(static_cast<char*>(da) + i * size, static_cast<char*>(db) + i * size, size) == 0;
        }
    }
    SafeArrayUnaccessData(a);
    SafeArrayUnaccessData(b);
    return same;
}

bool SameVariant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt & VT_ARRAY)
        return SameArray(a.parray, b.parray);
    switch (a.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BSTR:
            return (a.bstrVal == nullptr) == (b.bstrVal == nullptr) &&
                   SysStringByteLen(a.bstrVal) == SysStringByteLen(b.bstrVal) &&
                   std::memcmp(a.bstrVal ? a.bstrVal : L"", b.bstrVal ? b.bstrVal : L"", SysStringByteLen(a.bstrVal)) ==
                       0;
        case VT_UNKNOWN:
            return a.punkVal == b.punkVal;
        case VT_DECIMAL:
            return std::memcmp(&a.decVal, &b.decVal, sizeof(DECIMAL)) == 0;
        default:
            return a.llVal == b.llVal || std::memcmp(&a.lVal, &b.lVal, 4) == 0;
    }
}

SAFEARRAY* Matrix() {
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    LONG* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (LONG i = 0; i < 6; ++i)
        data[i] = i * 11 - 20;
    SafeArrayUnaccessData(array);
    return array;
}

SAFEARRAY* Texts() {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
    const wchar_t* texts[] = {L"one", L"", L"th\u00e9ree"};
    for (LONG i = 0; i < 3; ++i) {
        BSTR text = SysAllocString(texts[i]);
        SafeArrayPutElement(array, &i, text);
        SysFreeString(text);
    }
    return array;
}

// An array of variants holding a text, a number and an array of texts.
SAFEARRAY* Nested() {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 5, 3);
    VARIANT items[3];
    for (auto& item : items)
        VariantInit(&item);
    items[0].vt = VT_BSTR;
    items[0].bstrVal = SysAllocString(L"inner");
    items[1].vt = VT_R8;
    items[1].dblVal = -0.5;
    items[2].vt = VT_ARRAY | VT_BSTR;
    items[2].parray = Texts();
    for (LONG i = 0; i < 3; ++i) {
        LONG index = 5 + i;
        SafeArrayPutElement(array, &index, &items[i]);
        VariantClear(&items[i]);
    }
    return array;
}

TEST_F(RemoteTest, VariantsOfEveryKindComeBackAsSent) {
    TaskMemoryLeakCheck leaks;
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    TestSink sink;
    struct Case {
        const char* what;
        VARTYPE vt;
        void (*fill)(VARIANT&, ITestSink*);
    };
    const Case cases[] = {
        {"empty", VT_EMPTY, [](VARIANT&, ITestSink*) {}},
        {"null", VT_NULL, [](VARIANT&, ITestSink*) {}},
        {"i4", VT_I4, [](VARIANT& v, ITestSink*) { v.lVal = -123456; }},
        {"ui1", VT_UI1, [](VARIANT& v, ITestSink*) { v.bVal = 200; }},
        {"i2", VT_I2, [](VARIANT& v, ITestSink*) { v.iVal = -300; }},
        {"bool", VT_BOOL, [](VARIANT& v, ITestSink*) { v.boolVal = VARIANT_TRUE; }},
        {"r8", VT_R8, [](VARIANT& v, ITestSink*) { v.dblVal = 3.25e100; }},
        {"r4", VT_R4, [](VARIANT& v, ITestSink*) { v.fltVal = 1.5f; }},
        {"i8", VT_I8, [](VARIANT& v, ITestSink*) { v.llVal = -(1ll << 60); }},
        {"cy", VT_CY, [](VARIANT& v, ITestSink*) { v.cyVal.int64 = 123456789; }},
        {"date", VT_DATE, [](VARIANT& v, ITestSink*) { v.date = 45000.75; }},
        {"error", VT_ERROR, [](VARIANT& v, ITestSink*) { v.scode = E_FAIL; }},
        {"decimal", VT_DECIMAL,
         [](VARIANT& v, ITestSink*) {
             v.decVal.scale = 4;
             v.decVal.sign = 0x80;
             v.decVal.Lo64 = 987654321;
             v.vt = VT_DECIMAL;
         }},
        {"text with a NUL inside", VT_BSTR, [](VARIANT& v, ITestSink*) { v.bstrVal = Text(L"a\0b\u00fc", 4); }},
        {"null text", VT_BSTR, [](VARIANT& v, ITestSink*) { v.bstrVal = nullptr; }},
        {"matrix", VT_ARRAY | VT_I4, [](VARIANT& v, ITestSink*) { v.parray = Matrix(); }},
        {"texts", VT_ARRAY | VT_BSTR, [](VARIANT& v, ITestSink*) { v.parray = Texts(); }},
        {"variants in variants", VT_ARRAY | VT_VARIANT, [](VARIANT& v, ITestSink*) { v.parray = Nested(); }},
        {"object of the caller", VT_UNKNOWN,
         [](VARIANT& v, ITestSink* s) {
             v.punkVal = s;
             s->AddRef();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT sent, echoed;
        VariantInit(&sent);
        VariantInit(&echoed);
        c.fill(sent, &sink);
        sent.vt = c.vt;
        ASSERT_EQ(remote->EchoVariant(sent, &echoed), S_OK);
        // An object of ours comes back as itself, not as a proxy of a proxy.
        EXPECT_TRUE(SameVariant(sent, echoed));
        VariantClear(&sent);
        VariantClear(&echoed);
    }
    VARIANT reference, echoed;
    LONG value = 1;
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &value;
    EXPECT_EQ(remote->EchoVariant(reference, &echoed), DISP_E_BADVARTYPE);
    EXPECT_TRUE(Eventually([&] { return sink.References() == 1; }));
}

TEST_F(RemoteTest, TextsRecordsAndCalleeAllocatedArrays) {
    TaskMemoryLeakCheck leaks;
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);

    BSTR echoed = nullptr;
    BSTR text = Text(L"x\0y", 3);
    ASSERT_EQ(remote->Echo(text, &echoed), S_OK);
    EXPECT_EQ(std::wstring(echoed, SysStringLen(echoed)), std::wstring(L"echo:x\0y", 8));
    SysFreeString(echoed);
    SysFreeString(text);
    ASSERT_EQ(remote->Echo(nullptr, &echoed), S_OK);
    EXPECT_EQ(std::wstring(echoed), L"echo:");
    SysFreeString(echoed);

    TestRecord records[3] = {};
    for (LONG i = 0; i < 3; ++i) {
        records[i].id = i + 1;
        records[i].name = SysAllocString((L"name" + std::to_wstring(i)).c_str());
        VariantInit(&records[i].value);
        records[i].value.vt = VT_ARRAY | VT_BSTR;
        records[i].value.parray = Texts();
        records[i].time = {static_cast<DWORD>(i), 0x01D00000};
    }
    ULONG count = 0;
    TestRecord* out = nullptr;
    HRESULT* results = nullptr;
    ASSERT_EQ(remote->Transform(3, records, &count, &out, &results), S_OK);
    ASSERT_EQ(count, 3u);
    for (ULONG i = 0; i < count; ++i) {
        EXPECT_EQ(out[i].id, records[i].id * 2);
        EXPECT_EQ(std::wstring(out[i].name), L"name" + std::to_wstring(i) + L"!");
        EXPECT_TRUE(SameVariant(out[i].value, records[i].value));
        EXPECT_EQ(out[i].time.dwLowDateTime, records[i].time.dwLowDateTime);
        EXPECT_EQ(out[i].time.dwHighDateTime, records[i].time.dwHighDateTime);
        EXPECT_EQ(results[i], records[i].id % 2 == 0 ? S_OK : S_FALSE);
        SysFreeString(out[i].name);
        VariantClear(&out[i].value);
        SysFreeString(records[i].name);
        VariantClear(&records[i].value);
    }
    CoTaskMemFree(out);
    CoTaskMemFree(results);

    // No records at all: empty arrays both ways.
    ASSERT_EQ(remote->Transform(0, nullptr, &count, &out, &results), S_OK);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(out);
    CoTaskMemFree(results);
}

TEST_F(RemoteTest, ObjectsHandedOutAreReleasedWithTheirLastProxy) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    const LONG before = Objects(remote);
    std::vector<CComPtr<ITestRemote>> children(3);
    for (auto& child : children)
        ASSERT_EQ(remote->CreateChild(&child), S_OK);
    EXPECT_EQ(Objects(remote), before + 3);
    // More references to one proxy are counted here; asking for IUnknown
    // gives the one identity.
    CComPtr<IUnknown> identity1, identity2;
    ASSERT_EQ(children[0]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity1)), S_OK);
    ASSERT_EQ(children[0]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity2)), S_OK);
    EXPECT_EQ(identity1.p, identity2.p);
    // Releases travel on their own: the count follows shortly.
    children.clear();
    EXPECT_TRUE(Eventually([&] { return Objects(remote) == before + 1; }));
    identity1.Release();
    identity2.Release();
    EXPECT_TRUE(Eventually([&] { return Objects(remote) == before; }));
}

TEST_F(RemoteTest, EightThreadsCallAtOnceWithCallbacks) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    TestSink sink(remote);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (LONG t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (LONG i = 0; i < 200; ++i) {
                LONG sum = 0, result = 0;
                if (remote->Add(t * 1000, i, &sum) != S_OK || sum != t * 1000 + i)
                    ++wrong;
                if (i % 20 == 0 && (remote->CallSink(&sink, i, &result) != S_OK || result != (i + 1000) * 2))
                    ++wrong;
            }
            CoUninitialize();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(Eventually([&] { return sink.References() == 1; }));
}

TEST_F(RemoteTest, CallbackDuringACallCanCallTheServerAgain) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    TestSink plain;
    TestSink nested(remote);
    LONG result = 0;
    ASSERT_EQ(remote->CallSink(&plain, 21, &result), S_OK);
    EXPECT_EQ(result, 42);
    // Server -> sink here -> server again, all while the first call waits.
    ASSERT_EQ(remote->CallSink(&nested, 21, &result), S_OK);
    EXPECT_EQ(result, 2042);
    EXPECT_TRUE(Eventually([&] { return plain.References() == 1 && nested.References() == 1; }));
}

// A sink counting its references as an object on the heap does: when the
// last one goes it is over. Its memory stays with the test, so that a
// touch after that is seen rather than a crash.
class CountedSink final : public ITestSink {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITestSink))
            return E_NOINTERFACE;
        *ppv = static_cast<ITestSink*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        Touched();
        return ++refs_;
    }
    STDMETHODIMP_(ULONG) Release() override {
        Touched();
        const ULONG left = --refs_;
        if (left == 0)
            over_ = true;
        return left;
    }
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        Touched();
        *result = value * 2;
        return S_OK;
    }
    bool Over() const { return over_; }
    int TouchedAfterItWasOver() const { return late_; }

private:
    void Touched() {
        if (over_)
            ++late_;
    }
    std::atomic<ULONG> refs_{1};
    std::atomic<bool> over_{false};
    std::atomic<int> late_{0};
};

// The other process gives its references to a sink of ours back after the
// call that used it returned (the runtime releases them on a thread of its
// own): the caller letting go of the sink at once never leaves that
// release an object that is already over.
TEST_F(RemoteTest, ReleasesThatComeAfterTheCallerLetGoNeverReachAnObjectThatIsOver) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    enum class Way { kCallerLetsGo, kServerHoldsOn, kCallerDisconnects };
    struct Case {
        const char* what;
        Way way;
    };
    const Case cases[] = {
        {"the caller lets go as the call returns", Way::kCallerLetsGo},
        {"the server holds it past the caller's last reference", Way::kServerHoldsOn},
        {"the caller disconnects it, then lets go", Way::kCallerDisconnects},
    };
    constexpr int kRounds = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CountedSink>> sinks;
        for (int round = 0; round < kRounds; ++round) {
            CountedSink& sink = *sinks.emplace_back(std::make_unique<CountedSink>());
            LONG result = 0;
            if (c.way == Way::kServerHoldsOn) {
                ASSERT_EQ(remote->Hold(&sink), S_OK);
                sink.Release();
                // The server's reference keeps it, and it answers.
                EXPECT_FALSE(sink.Over());
                ASSERT_EQ(remote->CallHeld(round, &result), S_OK);
                EXPECT_EQ(result, round * 2);
                ASSERT_EQ(remote->Hold(nullptr), S_OK);
                continue;
            }
            ASSERT_EQ(remote->CallSink(&sink, round, &result), S_OK);
            EXPECT_EQ(result, round * 2);
            if (c.way == Way::kCallerDisconnects) {
                EXPECT_EQ(CoDisconnectObject(&sink, 0), S_OK);
                sink.Release();
                // Nobody else holds it any more.
                EXPECT_TRUE(sink.Over());
            } else {
                sink.Release();
            }
        }
        EXPECT_TRUE(Eventually(
            [&] { return std::all_of(sinks.begin(), sinks.end(), [](const auto& sink) { return sink->Over(); }); }));
        // Releases the runtime still has on their way (those of the
        // disconnected sinks) find nothing to touch.
        EXPECT_TRUE(HoldsThroughout(
            [&] {
                return std::all_of(sinks.begin(), sinks.end(),
                                   [](const auto& sink) { return sink->TouchedAfterItWasOver() == 0; });
            },
            200ms));
    }
}

TEST_F(RemoteTest, ServerFaultIsReportedAndTheObjectStaysUsable) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->Misbehave(kThrow), RPC_E_SERVERFAULT);
    LONG sum = 0;
    EXPECT_EQ(remote->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
}

TEST_F(RemoteTest, DisconnectedObjectsAnswerDisconnected) {
    CComPtr<ITestRemote> remote = Create();
    CComPtr<ITestRemote> other = Create();
    ASSERT_TRUE(remote && other);
    const LONG before = Objects(other);
    ASSERT_EQ(remote->Misbehave(kDisconnectSelf), S_OK);
    LONG sum = 0;
    EXPECT_EQ(remote->Add(1, 2, &sum), RPC_E_DISCONNECTED);
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(remote->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              CO_E_OBJNOTCONNECTED);
    // The server let go of it at once.
    EXPECT_EQ(Objects(other), before - 1);

    // A sink of ours, cut off here, answers the server the same way.
    TestSink sink;
    ASSERT_EQ(other->Hold(&sink), S_OK);
    LONG result = 0;
    ASSERT_EQ(other->CallHeld(4, &result), S_OK);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(CoDisconnectObject(&sink, 0), S_OK);
    EXPECT_EQ(sink.References(), 1u);
    EXPECT_EQ(other->CallHeld(4, &result), RPC_E_DISCONNECTED);
    EXPECT_EQ(other->Hold(nullptr), S_OK);
}

TEST_F(RemoteTest, ConnectionTornDuringACall) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->Misbehave(kTearConnections), RPC_E_CONNECTION_TERMINATED);
    LONG sum = 0;
    EXPECT_EQ(remote->Add(1, 1, &sum), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
}

// The server calls it from inside a call (CallSink): that is the sign that
// the call is under way, and the sink keeps the server there until the test
// lets it go (or for a minute at most).
class HoldingSink final : public TestSinkBase {
public:
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 60s, [&] { return letGo_; });
        *result = value;
        return S_OK;
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entered_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool letGo_ = false;
};

TEST_F(RemoteTest, KilledServerIsReportedAtOnce) {
    struct Case {
        const char* what;
        bool duringCall;
        std::vector<HRESULT> expected;
    };
    const Case cases[] = {
        {"call after the kill", false, {RPC_E_SERVER_DIED, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)}},
        {"call under way", true, {RPC_E_SERVER_DIED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<ITestRemote> remote = Create();
        ASSERT_TRUE(remote);
        const pid_t server = ServerPid(remote);
        // The server announces its wait to the held sink, which answers at once:
        // the caller's thread runs that callback and then waits for the reply.
        HoldingSink sink;
        sink.LetGo();
        std::future<HRESULT> call;
        if (c.duringCall) {
            ASSERT_EQ(remote->Hold(&sink), S_OK);
            // Far longer than any patience: the call can only end with the server.
            call = std::async(std::launch::async, [&] { return remote->Wait(600000); });
            ASSERT_TRUE(sink.WaitEntered());
        }
        ASSERT_EQ(kill(server, SIGKILL), 0);
        ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }));
        HRESULT hr = S_OK;
        if (c.duringCall) {
            // The call ends with the server (bench/com measures how soon).
            ASSERT_EQ(call.wait_for(kTestPatience), std::future_status::ready);
            hr = call.get();
        } else {
            LONG sum = 0;
            hr = remote->Add(1, 1, &sum);
        }
        // The sink lives on this stack: the dead server's references to it go first.
        EXPECT_TRUE(Eventually([&] { return sink.References() == 1; }));
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), hr), c.expected.end()) << std::hex << hr;
        // Later calls: the server is unavailable.
        LONG sum = 0;
        EXPECT_EQ(remote->Add(1, 1, &sum), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    }
}

// A server that answers nothing is handled as a dead one: once a call has
// waited its server's call time-out (the server stopped), or when the client
// gives the server up while a call waits (the server busy in it), the call
// ends and later calls find the server unavailable. A call answered in time
// gives nothing up.
TEST_F(RemoteTest, AServerThatAnswersNothingIsGivenUpLikeADeadOne) {
    struct Case {
        const char* what;
        bool stopped;
        HRESULT expected;
    };
    const Case cases[] = {
        {"stopped beyond the call time-out", true, RPC_E_TIMEOUT},
        {"given up while busy in a call", false, RPC_E_CONNECTION_TERMINATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<ITestRemote> remote = Create();
        ASSERT_TRUE(remote);
        const pid_t server = ServerPid(remote);
        HoldingSink sink;
        sink.LetGo();
        ASSERT_EQ(remote->Hold(&sink), S_OK);
        ASSERT_EQ(com::SetCallTimeout(remote, c.stopped ? 2000 : 0), S_OK);
        LONG sum = 0;
        ASSERT_EQ(remote->Add(1, 2, &sum), S_OK);
        std::future<HRESULT> call;
        if (c.stopped) {
            ASSERT_EQ(kill(server, SIGSTOP), 0);
            ASSERT_TRUE(Eventually([&] { return ProcessState(server) == 'T'; }));
            call = std::async(std::launch::async, [&] {
                LONG result = 0;
                return remote->Add(1, 1, &result);
            });
        } else {
            // Far longer than any patience: only giving the server up ends it.
            call = std::async(std::launch::async, [&] { return remote->Wait(600000); });
            ASSERT_TRUE(sink.WaitEntered());
            EXPECT_EQ(com::GiveUpServer(remote), S_OK);
        }
        ASSERT_EQ(call.wait_for(kTestPatience), std::future_status::ready);
        EXPECT_EQ(call.get(), c.expected) << std::hex << c.expected;
        EXPECT_EQ(remote->Add(1, 1, &sum), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
        // The given-up server's references to the sink went with it.
        EXPECT_TRUE(Eventually([&] { return sink.References() == 1; }));
        kill(server, SIGKILL);
        kill(server, SIGCONT);
        ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }));
    }
    EXPECT_EQ(com::SetCallTimeout(nullptr, 1), E_INVALIDARG);
    HoldingSink own;
    EXPECT_EQ(com::GiveUpServer(&own), E_INVALIDARG);
}

// A call goes on carrying the process that began its chain of calls: the
// server, serving this process, calls another client's sink, and that sink
// is served on behalf of this process. Outside any call a process is its
// own origin.
TEST_F(RemoteTest, ACallCarriesTheProcessThatBeganItsChainOfCalls) {
    EXPECT_EQ(com::CallOrigin(), getpid());
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    ChildProcess client({PEXOL_TEST_CLIENT, "hold", "0"});
    ASSERT_EQ(client.ReadLine(), "ready");
    LONG origin = 0;
    ASSERT_EQ(remote->CallHeld(kTellCallOrigin, &origin), S_OK);
    EXPECT_EQ(origin, static_cast<LONG>(getpid()));
    EXPECT_NE(origin, static_cast<LONG>(client.pid()));
    EXPECT_EQ(com::CallOrigin(), getpid());
    EXPECT_EQ(remote->Hold(nullptr), S_OK);
}

// Work a process does on its own thread for a caller it served earlier
// names that caller as the origin of the calls it makes, however far they
// go on; outside the scope the process is its own origin again.
TEST_F(RemoteTest, WorkForAnEarlierCallerCarriesThatCallersOrigin) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    ChildProcess client({PEXOL_TEST_CLIENT, "hold", "0"});
    ASSERT_EQ(client.ReadLine(), "ready");
    const pid_t caller = client.pid();
    LONG origin = 0;
    {
        const com::CallOriginScope scope(caller);
        EXPECT_EQ(com::CallOrigin(), caller);
        ASSERT_EQ(remote->CallHeld(kTellCallOrigin, &origin), S_OK);
    }
    EXPECT_EQ(origin, static_cast<LONG>(caller));
    EXPECT_EQ(com::CallOrigin(), getpid());
    ASSERT_EQ(remote->CallHeld(kTellCallOrigin, &origin), S_OK);
    EXPECT_EQ(origin, static_cast<LONG>(getpid()));
    EXPECT_EQ(remote->Hold(nullptr), S_OK);
}

TEST_F(RemoteTest, KilledClientLosesItsReferencesAndItsSinkAnswersDisconnected) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    const LONG before = Objects(remote);
    {
        ChildProcess client({PEXOL_TEST_CLIENT, "hold", "3"});
        ASSERT_EQ(client.ReadLine(), "ready");
        EXPECT_EQ(Objects(remote), before + 4);
        LONG result = 0;
        ASSERT_EQ(remote->CallHeld(5, &result), S_OK);  // the server calls the client's sink
        EXPECT_EQ(result, 10);
        client.Kill();
    }
    EXPECT_TRUE(Eventually([&] { return Objects(remote) == before; }));
    LONG result = 0;
    EXPECT_EQ(remote->CallHeld(5, &result), RPC_E_DISCONNECTED);

    // Killed while the server's call to its sink is under way.
    ChildProcess client({PEXOL_TEST_CLIENT, "hold", "0"});
    ASSERT_EQ(client.ReadLine(), "ready");
    auto call = std::async(std::launch::async, [&] {
        LONG ignored = 0;
        return remote->CallHeld(-1, &ignored);
    });
    ASSERT_EQ(client.ReadLine(), "in call");
    client.Kill();
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), RPC_E_CLIENT_DIED);
    EXPECT_EQ(remote->Hold(nullptr), S_OK);
}

}  // namespace
