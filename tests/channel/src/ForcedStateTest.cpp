// The channel library loaded as the host loads it, bound to a service
// provider that lives in this process: a connection the host marks disabled
// is reported as disabled once the service runs and is never registered
// with it; the host forces it on and off, and the service and the host see
// each change.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Guid.h"
#include "platform/com/Remote.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/ConnectionStandIns.h"
#include "tests/support/Eventually.h"

namespace {

using channeltest::ChannelFolder;

// Offers IUnknown (as the first listed interface) and the listed ones; the
// stand-ins' references do not count, the test owns them.
HRESULT Offer(REFIID riid, void** ppv, std::initializer_list<std::pair<const IID*, void*>> offered) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const auto& [iid, face] : offered)
        if (IsEqualIID(riid, *iid) || IsEqualIID(riid, IID_IUnknown)) {
            *ppv = face;
            return S_OK;
        }
    return E_NOINTERFACE;
}

// A connection point container with one point, whatever interface is asked:
// it takes sinks and gives them back.
class StandInPoints final : public IConnectionPointContainer, public IConnectionPoint {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return Offer(riid, ppv,
                     {{&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
                      {&IID_IConnectionPoint, static_cast<IConnectionPoint*>(this)}});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID, IConnectionPoint** point) override {
        *point = this;
        return S_OK;
    }
    STDMETHODIMP GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        std::lock_guard lock(mutex_);
        sink->AddRef();
        sinks_.push_back(sink);
        *cookie = static_cast<DWORD>(sinks_.size());
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        std::lock_guard lock(mutex_);
        if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1])
            return CONNECT_E_NOCONNECTION;
        sinks_[cookie - 1]->Release();
        sinks_[cookie - 1] = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    std::mutex mutex_;
    std::vector<IUnknown*> sinks_;
};

// The service's provider, running, with one connection to give out; it
// notes every registration's text and every unregistered identifier.
class StandInProvider final : public Ottwyn::IChannelProvider, public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return Offer(riid, ppv,
                     {{&Ottwyn::IID_IChannelProvider, static_cast<Ottwyn::IChannelProvider*>(this)},
                      {&IID_IClassFactory, static_cast<IClassFactory*>(this)},
                      {&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(&callbacks_)}});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    STDMETHODIMP ChangeLanguage(DWORD) override { return S_OK; }
    STDMETHODIMP GetState(Ottwyn::ProviderState* state) override {
        *state = {};
        state->ePrvdrState = Ottwyn::RUNNING;
        return S_OK;
    }
    STDMETHODIMP RegisterConnection(BSTR text, DWORD* id, Ottwyn::IConnection** connection) override {
        std::lock_guard lock(mutex_);
        registered_.push_back(winapi::WideToUtf8(text));
        *id = 40 + static_cast<DWORD>(registered_.size());
        *connection = &link_;
        return S_OK;
    }
    STDMETHODIMP SetKeepAlive(DWORD requested, DWORD* revised) override {
        *revised = requested;
        return S_OK;
    }
    STDMETHODIMP UnregisterConnecton(DWORD id) override {
        std::lock_guard lock(mutex_);
        unregistered_.push_back(id);
        return S_OK;
    }

    std::vector<std::string> Registered() {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    std::vector<DWORD> Unregistered() {
        std::lock_guard lock(mutex_);
        return unregistered_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> registered_;
    std::vector<DWORD> unregistered_;
    // Always running; it takes no callback sink, which the channel reports
    // and goes on.
    sarvel::test::StandInService link_;
    StandInPoints callbacks_;  // the provider's own connection point
};

// "flags state" per report the host got, in order.
std::mutex g_statesMutex;
std::vector<std::string> g_states;
void OnConnectionState(HostConnectionRecord*, WORD flags, DWORD state) {
    char line[32];
    std::snprintf(line, sizeof line, "0x%02x %u", flags, static_cast<unsigned>(state));
    std::lock_guard lock(g_statesMutex);
    g_states.emplace_back(line);
}
std::string LastState() {
    std::lock_guard lock(g_statesMutex);
    return g_states.empty() ? "" : g_states.back();
}
void OnResults(VARIABLESTRUCT**, HostWriteResult**, DWORD) {}
void OnReads(VARIABLESTRUCT**, HostReadResult**, DWORD) {}
DWORD OnGetVariableInfo(DWORD, VARIABLESTRUCT**, DWORD, DWORD**, DWORD, DWORD*) { return 1; }

// {6C0B7A51-2E94-4D1B-9A3F-5E1C2D7B8A40}: a class of this test only.
const CLSID kStandInClass = {0x6C0B7A51, 0x2E94, 0x4D1B, {0x9A, 0x3F, 0x5E, 0x1C, 0x2D, 0x7B, 0x8A, 0x40}};

class ForcedState : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring clsid = com::GuidToString(kStandInClass);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Tessaro.QvUaProvider.1\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                                 static_cast<DWORD>((clsid.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_EQ(CoRegisterClassObject(kStandInClass, static_cast<IClassFactory*>(&provider), CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        ASSERT_TRUE(folder.Load(table));
        ChannelUnitCaps caps{};
        ChannelErrorRecord error{};
        ASSERT_TRUE(table.pfnGetCaps(0, &caps, &error));
        ChannelStartInfo start{};
        start.dwSize = sizeof start;
        start.pfnConnectionState = &OnConnectionState;
        start.pfnFinishDMReadRequest = &OnResults;
        start.pfnFinishDMWriteRequest = &OnResults;
        start.pfnFinishDMReadRequestEx = &OnReads;
        start.pfnGetVariableInfo = &OnGetVariableInfo;
        ASSERT_TRUE(table.pfnStart(0, 1, &start, &error));
        std::lock_guard lock(g_statesMutex);
        g_states.clear();
    }
    void TearDown() override {
        ChannelErrorRecord error{};
        if (table.pfnUnLoad)
            table.pfnUnLoad(0, &error);
        // The host owns the binary record's texts the channel made.
        SysFreeString(binary.bstrServer);
        SysFreeString(binary.bstrMarker);
        if (cookie)
            CoRevokeClassObject(cookie);
        CoUninitialize();
    }
    // The host's connection record, disabled or not, with its binary form;
    // both outlive the channel's unload, as the host's do.
    void Prepare(bool disabled) {
        std::strcpy(record.szName, "Spare");
        record.pBinary = &binary;
        if (disabled)
            record.wFlags |= kConnectionFlagDisabled;
        ChannelErrorRecord error{};
        ASSERT_TRUE(table.pfnConvertConnectionToBinary(
            0, &binary, "opc.tcp://spare:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", &error));
    }

    HostConnectionRecord record{};
    ConnectionBinaryRecord binary{};
    StandInProvider provider;
    DWORD cookie = 0;
    ChannelFolder folder;
    ChannelEntryPoints table{};
};

// Registered while the service runs, a disabled connection is told to the
// host as not established and disabled (reason 0x20, plus 1, plus 0x20 for
// the disabled connection), and the service never hears of it.
TEST_F(ForcedState, ADisabledConnectionIsToldAsDisabledAndNotRegisteredWithTheService) {
    ASSERT_NO_FATAL_FAILURE(Prepare(true));
    ChannelErrorRecord error{};
    ASSERT_TRUE(table.pfnRegisterConnection(0, &record, &error));
    ASSERT_TRUE(Eventually([] { return !LastState().empty(); }));
    EXPECT_EQ(LastState(), "0x41 1");
    EXPECT_TRUE(provider.Registered().empty());
}

// Forced on, the disabled connection is registered with the service and
// comes up; forced off, the service lets it go and the host sees it down.
// A second force to the state it is in changes nothing.
TEST_F(ForcedState, TheHostForcesAConnectionOnAndOff) {
    ASSERT_NO_FATAL_FAILURE(Prepare(true));
    ChannelErrorRecord error{};
    ASSERT_TRUE(table.pfnRegisterConnection(0, &record, &error));
    ASSERT_TRUE(Eventually([] { return LastState() == "0x41 1"; }));

    ASSERT_TRUE(table.pfnForceConnectionState(0, &record, 1, &error));
    ASSERT_TRUE(Eventually([] { return LastState() == "0x0d 2"; })) << LastState();
    ASSERT_EQ(provider.Registered().size(), 1u);
    EXPECT_EQ(provider.Registered()[0].rfind("opc.tcp://spare:4840", 0), 0u) << provider.Registered()[0];
    ASSERT_TRUE(table.pfnForceConnectionState(0, &record, 1, &error));
    EXPECT_EQ(provider.Registered().size(), 1u);

    ASSERT_TRUE(table.pfnForceConnectionState(0, &record, 0, &error));
    EXPECT_EQ(provider.Unregistered(), std::vector<DWORD>{41});
    ASSERT_TRUE(Eventually([] { return LastState() == "0x29 1"; })) << LastState();
    ASSERT_TRUE(table.pfnForceConnectionState(0, &record, 0, &error));
    EXPECT_EQ(provider.Unregistered(), std::vector<DWORD>{41});

    // On again: registered anew.
    ASSERT_TRUE(table.pfnForceConnectionState(0, &record, 1, &error));
    ASSERT_TRUE(Eventually([] { return LastState() == "0x0d 2"; })) << LastState();
    EXPECT_EQ(provider.Registered().size(), 2u);
}

}  // namespace
