// The channel provider across processes: a client of its own process
// creates the provider by ProgID (COM starts korvex), registers
// connections to the test peer and reads and writes the peer's variables
// through korvex.
#include "ProviderTestSupport.h"

#include <signal.h>

#include "platform/com/SafeArray.h"
#include "service/texts/ObjectStream.h"
#include "service/texts/Telegram.h"
#include "tests/support/PeerScript.h"

namespace provider_test {
namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "peer-user";
constexpr char kPassword[] = "pässwörd 1";

class ProviderPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The password item of the connection with number 1.
        InstallKorvexAndHost(root_, std::string("[data]\nname=OPCUA_PWD_1\ncategory=8\nvalue=") + kPassword + "\n");
        if (HasFatalFailure())
            return;
        options_.user = kUser;
        options_.password = kPassword;
        options_.pki = root_.File("peer-pki");
        peer_.start(options_);
        ASSERT_EQ(CreateProvider(&provider_), S_OK);
    }
    void TearDown() override {
        connection_.Release();
        provider_.Release();
        CoUninitialize();
    }

    // Registers a connection and advises the sink on it.
    void Connect(const std::wstring& text) {
        CComBSTR bstr(text.c_str());
        ASSERT_EQ(provider_->RegisterConnection(bstr, &id_, &connection_), S_OK);
        EXPECT_NE(id_, 0u);
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(connection_, &sink_, IID_IConnectionCallback, &cookie), S_OK);
    }

    int32_t ConnectionStateNow() {
        ConnectionState state{};
        EXPECT_EQ(connection_->GetState(&state), S_OK);
        return state.eConnState;
    }

    // Registers the addresses under handles 1..n; the per-item results.
    HRESULT Register(const std::vector<std::wstring>& addresses, std::vector<HRESULT>& itemResults) {
        std::vector<tagVARIABLEIDENTIFIER> ids(addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i)
            ids[i] = {static_cast<DWORD>(i + 1), SysAllocString(addresses[i].c_str()), 0, 0};
        HRESULT* errors = nullptr;
        const HRESULT hr = connection_->RegisterVariables(static_cast<DWORD>(ids.size()), ids.data(), &errors);
        if (errors)
            itemResults.assign(errors, errors + ids.size());
        CoTaskMemFree(errors);
        for (auto& id : ids)
            SysFreeString(id.bsName);
        return hr;
    }

    // ReadAsync of the handles; waits for its completion and returns it.
    Delivery ReadNow(std::vector<DWORD> handles, DWORD transaction) {
        HRESULT* errors = nullptr;
        EXPECT_TRUE(SUCCEEDED(
            connection_->ReadAsync(static_cast<DWORD>(handles.size()), handles.data(), transaction, &errors)));
        CoTaskMemFree(errors);
        Delivery found;
        EXPECT_TRUE(sink_.WaitFor(
            [&] {
                for (const Delivery& d : sink_.reads)
                    if (d.transaction == transaction)
                        return true;
                return false;
            },
            30s));
        sink_.Locked([&] {
            for (Delivery& d : sink_.reads)
                if (d.transaction == transaction)
                    found = d;
            return 0;
        });
        return found;
    }

    bool WaitForState(int32_t state, std::chrono::milliseconds limit) {
        return sink_.WaitFor([&] { return !sink_.states.empty() && sink_.states.back() == state; }, limit);
    }

    // Attribute texts of QueryAttributes for ids 0..3.
    std::vector<std::wstring> Attributes() {
        DWORD ids[] = {0, 1, 2, 3};
        VARIANT values[4];
        for (auto& v : values)
            VariantInit(&v);
        CComPtr<IConnectionAttributes> attributes;
        EXPECT_EQ(connection_->QueryInterface(IID_IConnectionAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
        HRESULT* errors = nullptr;
        std::vector<std::wstring> texts;
        if (attributes && SUCCEEDED(attributes->QueryAttributes(4, ids, values, &errors)) &&
            values[0].vt == (VT_ARRAY | VT_BSTR)) {
            auto* data = static_cast<BSTR*>(values[0].parray->pvData);
            for (int i = 0; i < 4; ++i)
                texts.emplace_back(data[i] ? data[i] : L"");
        }
        CoTaskMemFree(errors);
        for (auto& v : values)
            VariantClear(&v);
        return texts;
    }

    // Why the connection is not up, as korvex says it.
    std::wstring ConnectionError() { return ConnectionError(connection_); }
    std::wstring ConnectionError(IConnection* connection) {
        DWORD id = CONNECTIONERROR;
        VARIANT value;
        VariantInit(&value);
        CComPtr<IConnectionAttributes> attributes;
        EXPECT_EQ(connection->QueryInterface(IID_IConnectionAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
        HRESULT* errors = nullptr;
        std::wstring text;
        if (attributes && attributes->QueryAttributes(1, &id, &value, &errors) == S_OK &&
            value.vt == (VT_ARRAY | VT_BSTR)) {
            const BSTR first = static_cast<BSTR*>(value.parray->pvData)[0];
            text = first ? first : L"";
        }
        CoTaskMemFree(errors);
        VariantClear(&value);
        return text;
    }

    // Trusts every server certificate korvex has refused so far. A file
    // still being written (its temporary name) is not one yet.
    void TrustRejected() {
        const fs::path pki = fs::path(root_.path()) / "bin" / "pki";
        fs::create_directories(pki / "trusted" / "certs");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(pki / "rejected" / "certs", error))
            if (entry.path().extension() == ".der")
                fs::copy_file(entry.path(), pki / "trusted" / "certs" / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
    }

    TempRoot root_;
    pexol::test::PeerProcess::Options options_;
    pexol::test::PeerProcess peer_;
    ConnectionSink sink_;
    // A second connection's sink: korvex may still call it as a test ends,
    // so it lives as long as the fixture, after the interfaces are gone.
    ConnectionSink secondSink_;
    ProviderSink providerSink_;
    CComPtr<IChannelProvider> provider_;
    CComPtr<IConnection> connection_;
    DWORD id_ = 0;
};

TEST_F(ProviderPeerTest, ComStartsKorvexWhoseProviderRunsAndRevisesTheKeepAlive) {
    ProviderState state{};
    ASSERT_EQ(provider_->GetState(&state), S_OK);
    EXPECT_EQ(state.ePrvdrState, RUNNING);
    DWORD revised = 0;
    EXPECT_EQ(provider_->SetKeepAlive(1000, &revised), S_OK);
    EXPECT_EQ(revised, 4000u);
    EXPECT_EQ(provider_->SetKeepAlive(10000, &revised), S_OK);
    EXPECT_EQ(revised, 10000u);
    EXPECT_EQ(provider_->UnregisterConnecton(12345), S_OK);
    EXPECT_EQ(provider_->GetState(nullptr), E_INVALIDARG);
    CComBSTR empty(L"");
    DWORD id = 0;
    CComPtr<IConnection> none;
    EXPECT_EQ(provider_->RegisterConnection(empty, &id, &none), E_INVALIDARG);
}

TEST_F(ProviderPeerTest, ReadsAndWritesOfThePeersVariablesCompleteWithTheCallersTransaction) {
    Connect(ConnectionText(peer_.endpointUrl()));
    EXPECT_EQ(ConnectionStateNow(), RUNNING);

    std::vector<HRESULT> items;
    ASSERT_EQ(Register({Address(L"ns=1;s=Scalar.Double"), L"\"not an address", Address(L"ns=1;s=Text.NonAscii"),
                        Address(L"ns=1;s=Scalar.Int32"), Address(L"ns=7;s=Scalar.Double"),
                        Address(L"ns=1;s=Array.Int16", L"[2]"), Address(L"ns=1;s=Matrix.Int32", L"[1,2]")},
                       items),
              S_FALSE);
    EXPECT_EQ(items, (std::vector<HRESULT>{S_OK, E_INVALIDARG, S_OK, S_OK, S_OK, S_OK, S_OK}));

    const Delivery read = ReadNow({1, 3, 2, 5, 6, 7, 99}, 4711);
    ASSERT_EQ(read.results.size(), 5u);
    EXPECT_EQ(read.results[0].dwClientHandle, 1u);
    EXPECT_EQ(read.results[0].ErrorCode, S_OK);
    EXPECT_EQ(read.results[0].dwQuality, 192);
    EXPECT_EQ(read.results[0].vaData.vt, VT_R8);
    EXPECT_NE(read.results[0].ftTimeStamp.dwHighDateTime, 0u);
    EXPECT_EQ(read.results[1].vaData.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(read.results[1].vaData.bstrVal), L"Grüße 😀 ünïcødé");
    // Handle 2 was never registered: no result for it.
    EXPECT_EQ(read.results[2].dwClientHandle, 5u);
    // A namespace the host cannot map is refused by the server; korvex's
    // word of why comes where a value would be.
    ASSERT_EQ(read.results[2].vaData.vt, VT_BSTR);
    EXPECT_NE(std::wstring(read.results[2].vaData.bstrVal).find(L"namespace 7"), std::wstring::npos)
        << read.results[2].vaData.bstrVal;
    EXPECT_EQ(read.results[2].dwQuality & 0xC0, 0);
    // Elements by index range: an array and a matrix.
    EXPECT_EQ(read.results[3].ErrorCode, S_OK);
    EXPECT_EQ(read.results[3].vaData.vt, VT_I2);
    EXPECT_EQ(read.results[4].ErrorCode, S_OK);
    EXPECT_EQ(read.results[4].vaData.vt, VT_I4);
    EXPECT_EQ(read.results[4].vaData.lVal, 6);

    // A write, completed with its transaction and read back by node-opcua.
    DWORD handle = 4;
    tagITEMVQT item{};
    item.vaDataValue.vt = VT_I4;
    item.vaDataValue.lVal = 123456;
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection_->WriteAsync(1, &handle, &item, 815, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.writes.empty(); }, 30s));
    sink_.Locked([&] {
        EXPECT_EQ(sink_.writes[0].transaction, 815u);
        EXPECT_EQ(sink_.writes[0].results.at(0).ErrorCode, S_OK);
        EXPECT_EQ(sink_.writes[0].results.at(0).dwQuality, 192);
        return 0;
    });
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript("read-value.js", peer_.endpointUrl() + " 'ns=1;s=Scalar.Int32'", output), 0)
        << output;
    EXPECT_NE(output.find("123456"), std::string::npos) << output;

    // What the session speaks.
    DWORD ids[] = {0, 1, 2, 3, 9};
    VARIANT values[5];
    for (auto& v : values)
        VariantInit(&v);
    CComPtr<IConnectionAttributes> attributes;
    ASSERT_EQ(connection_->QueryInterface(IID_IConnectionAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    errors = nullptr;
    ASSERT_EQ(attributes->QueryAttributes(5, ids, values, &errors), S_FALSE);
    EXPECT_EQ(errors[4], E_HANDLE);
    CoTaskMemFree(errors);
    ASSERT_EQ(values[0].vt, VT_ARRAY | VT_BSTR);
    auto* texts = static_cast<BSTR*>(values[0].parray->pvData);
    EXPECT_EQ(std::wstring(texts[0]).rfind(L"opc.tcp://127.0.0.1:", 0), 0u);
    EXPECT_EQ(std::wstring(texts[1]), L"http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(std::wstring(texts[2]), L"None");
    EXPECT_EQ(std::wstring(texts[3]), L"AnonymousIdentityToken");
    for (auto& v : values)
        VariantClear(&v);

    // Unregistered, the connection closes its session; the still advised
    // sink hears of it.
    EXPECT_EQ(provider_->UnregisterConnecton(id_), S_OK);
    EXPECT_TRUE(WaitForState(SUSPENDED, 20s));
}

std::vector<uint8_t> TelegramBytes(uint32_t requestId) {
    auto request = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
    request->RequestId = requestId;
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions.push_back(request);
    return provider_test::TelegramBytes(telegram);
}

TEST_F(ProviderPeerTest, TheTelegramVariableAnnouncesTheStateUntilTheHostAsks) {
    Connect(ConnectionText(peer_.endpointUrl()));
    std::vector<HRESULT> items;
    ASSERT_EQ(Register({L"$A$Alarms"}, items), S_OK);

    // Connection state events while nobody asked (their period and their
    // end once answered are shown on the manual clock, in PeriodsTest).
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.dataChanges.empty(); }, 20s));
    sink_.Locked([&] {
        for (const Delivery& d : sink_.dataChanges) {
            EXPECT_EQ(d.results.size(), 1u);
            EXPECT_EQ(d.results.at(0).dwClientHandle, 1u);
            auto telegram = TelegramOf(d.results.at(0));
            auto event = telegram && telegram->Functions.size() == 1
                             ? std::dynamic_pointer_cast<OPCUAQDX::ConnectionStateEvt>(telegram->Functions[0])
                             : nullptr;
            EXPECT_TRUE(event);
            if (event) {
                EXPECT_EQ(event->ConnectionState, OPCUAQDX::ConnectionStateUp);
            }
        }
        return 0;
    });

    // The host asks: the write is acknowledged before WriteAsync returns,
    // and the answer follows.
    const std::vector<uint8_t> bytes = TelegramBytes(7);
    tagITEMVQT item{};
    item.vaDataValue.vt = VT_ARRAY | VT_UI1;
    item.vaDataValue.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(item.vaDataValue.parray->pvData));
    DWORD handle = 1;
    HRESULT* errors = nullptr;
    sink_.writeCallRunning = true;
    ASSERT_EQ(connection_->WriteAsync(1, &handle, &item, 3, &errors), S_OK);
    sink_.writeCallRunning = false;
    EXPECT_TRUE(sink_.writeDuringCall);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    VariantClear(&item.vaDataValue);
    sink_.Locked([&] {
        EXPECT_EQ(sink_.writes.size(), 1u);
        EXPECT_EQ(sink_.writes[0].transaction, 3u);
        EXPECT_EQ(sink_.writes[0].results.at(0).vaData.vt, VT_EMPTY);
        return 0;
    });
    ASSERT_TRUE(sink_.WaitFor(
        [&] {
            for (const Delivery& d : sink_.dataChanges) {
                auto telegram = TelegramOf(d.results.at(0));
                if (telegram && !telegram->Functions.empty() &&
                    std::dynamic_pointer_cast<OPCUAQDX::ConnectionInfoRsp>(telegram->Functions[0]))
                    return true;
            }
            return false;
        },
        10s));
}

// The smoke test of the periods in real time: keep-alives reach the
// channel's process and tell the provider's state. When they come, and
// that a busy channel gets none, is shown on the manual clock
// (PeriodsTest); the limit of the wait only guards against a hang.
TEST_F(ProviderPeerTest, ASilentChannelGetsKeepAlivesAcrossTheProcesses) {
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(provider_, &providerSink_, IID_IChannelProviderCallback, &cookie), S_OK);
    DWORD revised = 0;
    ASSERT_EQ(provider_->SetKeepAlive(1000, &revised), S_OK);
    Connect(ConnectionText(peer_.endpointUrl()));
    std::vector<HRESULT> items;
    ASSERT_EQ(Register({Address(L"ns=1;s=Scalar.Double")}, items), S_OK);
    EXPECT_EQ(ReadNow({1}, 101).results.at(0).ErrorCode, S_OK);

    ASSERT_TRUE(providerSink_.WaitFor([&] { return !providerSink_.keepAlives.empty(); }, 60s));
    EXPECT_EQ(providerSink_.Locked([&] { return providerSink_.lastState; }), RUNNING);
}

TEST_F(ProviderPeerTest, ElementsOfAServerWithoutIndexRangesGoThroughTheWholeArray) {
    peer_.stop();
    options_.extra = {"--refuse-index-ranges"};
    peer_.start(options_);
    const std::string url = peer_.endpointUrl();
    Connect(ConnectionText(url, L"1,1,0", 1));
    std::vector<HRESULT> items;
    ASSERT_EQ(Register({Address(L"ns=1;s=Array.Int16", L"[1]"), Address(L"ns=1;s=Array.Int16", L"[2]"),
                        Address(L"ns=1;s=Matrix.Int32", L"[1,0]"), Address(L"ns=1;s=Array.Int16", L"[9]")},
                       items),
              S_OK);

    const Delivery read = ReadNow({1, 2, 3, 4}, 21);
    ASSERT_EQ(read.results.size(), 4u);
    EXPECT_EQ(read.results[0].vaData.vt, VT_I2);
    EXPECT_EQ(read.results[0].vaData.iVal, 0);
    EXPECT_EQ(read.results[1].vaData.iVal, 32767);
    EXPECT_EQ(read.results[2].vaData.vt, VT_I4);
    EXPECT_EQ(read.results[2].vaData.lVal, 4);
    // Past the end of the array.
    EXPECT_EQ(read.results[3].ErrorCode, E_FAIL);
    EXPECT_EQ(read.results[3].dwQuality, 192);

    // Two elements of one array: read once, patched, written back whole.
    DWORD handles[] = {1, 2};
    tagITEMVQT values[2] = {};
    values[0].vaDataValue.vt = VT_I2;
    values[0].vaDataValue.iVal = 11;
    values[1].vaDataValue.vt = VT_I2;
    values[1].vaDataValue.iVal = 22;
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection_->WriteAsync(2, handles, values, 31, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.writes.empty(); }, 30s));
    sink_.Locked([&] {
        EXPECT_EQ(sink_.writes[0].transaction, 31u);
        EXPECT_EQ(sink_.writes[0].results.at(0).ErrorCode, S_OK);
        EXPECT_EQ(sink_.writes[0].results.at(1).ErrorCode, S_OK);
        return 0;
    });
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript("read-value.js", url + " 'ns=1;s=Array.Int16'", output), 0) << output;
    EXPECT_NE(output.find("-32768,11,22"), std::string::npos) << output;

    // Without write-without-index the elements stay unwritten.
    CComPtr<IConnection> second;
    CComBSTR text(ConnectionText(url, L"1,1,0", 0).c_str());
    DWORD id = 0;
    ASSERT_EQ(provider_->RegisterConnection(text, &id, &second), S_OK);
    ConnectionSink& secondSink = secondSink_;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(second, &secondSink, IID_IConnectionCallback, &cookie), S_OK);
    tagVARIABLEIDENTIFIER variable{1, SysAllocString(Address(L"ns=1;s=Array.Int16", L"[0]").c_str()), 0, 0};
    errors = nullptr;
    ASSERT_EQ(second->RegisterVariables(1, &variable, &errors), S_OK);
    SysFreeString(variable.bsName);
    CoTaskMemFree(errors);
    errors = nullptr;
    ASSERT_EQ(second->WriteAsync(1, handles, values, 32, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(secondSink.WaitFor([&] { return !secondSink.writes.empty(); }, 30s));
    secondSink.Locked([&] {
        // The server's refusal as the item's error: BadWriteNotSupported.
        EXPECT_EQ(secondSink.writes[0].results.at(0).ErrorCode, static_cast<HRESULT>(0x80730000));
        EXPECT_EQ(secondSink.writes[0].results.at(0).dwQuality & 0xC0, 0);
        return 0;
    });
    AtlUnadvise(second, IID_IConnectionCallback, cookie);
}

TEST_F(ProviderPeerTest, AnEncryptedSessionLogsOnWithThePasswordItemOnceTheServerIsTrusted) {
    const std::string url = peer_.endpointUrl();
    Connect(Wide(url) + L",3,8,1," + Wide(kUser) + L",OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0");
    // The first attempt meets a server certificate nobody trusts yet.
    EXPECT_EQ(ConnectionStateNow(), NOCONFIG);
    const fs::path rejected = fs::path(root_.path()) / "bin" / "pki" / "rejected" / "certs";
    ASSERT_TRUE(Eventually([&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(rejected, error))
            if (entry.path().extension() == ".der")
                return true;
        return false;
    }));
    TrustRejected();
    // The next attempt, 10 s later, logs on.
    ASSERT_TRUE(WaitForState(RUNNING, 30s));
    EXPECT_EQ(Attributes(),
              (std::vector<std::wstring>{Wide(url), L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                                         L"SignAndEncrypt", L"UserNameIdentityToken"}));
    std::vector<HRESULT> items;
    ASSERT_EQ(Register({Address(L"ns=1;s=Scalar.Double")}, items), S_OK);
    const Delivery read = ReadNow({1}, 9);
    ASSERT_EQ(read.results.size(), 1u);
    EXPECT_EQ(read.results[0].vaData.vt, VT_R8);
    EXPECT_DOUBLE_EQ(read.results[0].vaData.dblVal, 3.14159265358979);
    // No password reaches the trace.
    pexol::test::ExpectTraceFileLacks(fs::path(root_.path()) / "bin" / "korvex_trace.txt", L"pässwörd");
}

TEST_F(ProviderPeerTest, AConnectionToAStoppedServerRetriesEveryTenSecondsAndComesUpOnce) {
    const std::string url = peer_.endpointUrl();
    const int port = peer_.port();
    peer_.stop();
    Connect(ConnectionText(url));
    EXPECT_EQ(ConnectionStateNow(), NOCONFIG);
    // The registration's attempt and the retry task's first have failed:
    // the next one is ten seconds away.
    ASSERT_TRUE(Eventually([&] { return Occurrences(KorvexTrace(root_), L"cannot activate") >= 2; }))
        << KorvexTrace(root_);
    options_.port = port;
    peer_.start(options_);
    // The retry brings it up by itself; the limit only guards against a hang.
    ASSERT_TRUE(WaitForState(RUNNING, 120s));
    // The peer holds korvex's one session and the reading script's, no
    // session of a failed attempt (that none comes back later, past the
    // session's reconnect period, is shown on the manual clock in
    // ActivationPeerTest).
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript("read-value.js", url + " 'i=2277'", output), 0) << output;
    EXPECT_NE(output.find("value 2\n"), std::string::npos) << output;
    EXPECT_EQ(sink_.Locked([&] { return sink_.states; }), (std::vector<int32_t>{RUNNING}));
    std::vector<HRESULT> items;
    ASSERT_EQ(Register({Address(L"ns=1;s=Scalar.Double")}, items), S_OK);
    EXPECT_EQ(ReadNow({1}, 5).results.at(0).ErrorCode, S_OK);
}

// The reason why a connection is down can change while its state does not
// (the server was not reachable, now its certificate is not trusted):
// korvex tells its unchanged state once more, so that a client that asked
// before hears of the new reason, which names the rejected copy's file.
TEST_F(ProviderPeerTest, ANewReasonForADownConnectionIsAnnouncedWithItsUnchangedState) {
    const std::string url = peer_.endpointUrl();
    const int port = peer_.port();
    peer_.stop();
    Connect(Wide(url) + L",3,8,0; <UA2>; 10000; 30000; 10000; 0");
    EXPECT_EQ(ConnectionStateNow(), NOCONFIG);
    EXPECT_NE(ConnectionError().find(L"cannot be reached"), std::wstring::npos) << ConnectionError();
    options_.port = port;
    peer_.start(options_);
    // The next attempt, 10 s later, meets the untrusted certificate.
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.states.empty(); }, 40s));
    EXPECT_EQ(sink_.Locked([&] { return sink_.states; }), (std::vector<int32_t>{NOCONFIG}));
    const fs::path rejected = fs::path(root_.path()) / "bin" / "pki" / "rejected" / "certs";
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(rejected))
        copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    const std::wstring reason = ConnectionError();
    EXPECT_NE(reason.find(L"certificate is not trusted"), std::wstring::npos) << reason;
    EXPECT_NE(reason.find(L"a copy is in " + copies[0].wstring() + L"; move it to "), std::wstring::npos) << reason;
    // The same reason again at the following attempts: nothing more told.
    // An attempt is over once the next one is traced.
    auto attempts = [&] { return Occurrences(KorvexTrace(root_), L"cannot activate"); };
    const size_t seen = attempts();
    ASSERT_TRUE(Eventually([&] { return attempts() >= seen + 2; }));
    EXPECT_EQ(sink_.Locked([&] { return sink_.states; }), (std::vector<int32_t>{NOCONFIG}));
}

// A password that cannot be read is said as what the user has to change:
// the password field must name a password item of the project, or the
// item it names is missing. A password typed into the field never shows.
TEST_F(ProviderPeerTest, APasswordThatCannotBeReadSaysWhichItemTheFieldMustName) {
    const struct {
        std::wstring field;
        std::wstring reason;
    } cases[] = {
        {L"Typed-Pw-1",
         L"the password field of the connection text must name a password item of the project (OPCUA_PWD_<n>)"},
        {L"OPCUA_PWD_9", L"the project's password item OPCUA_PWD_9 is missing or cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.field));
        CComBSTR text(
            (Wide(peer_.endpointUrl()) + L",1,1,1," + Wide(kUser) + L"," + c.field + L"; <UA2>; 10000; 30000; 10000; 0")
                .c_str());
        DWORD id = 0;
        CComPtr<IConnection> connection;
        ASSERT_EQ(provider_->RegisterConnection(text, &id, &connection), S_OK);
        std::wstring reason;
        ASSERT_TRUE(Eventually([&] { return !(reason = ConnectionError(connection)).empty(); }));
        EXPECT_EQ(reason, c.reason);
    }
    pexol::test::ExpectTraceFileLacks(fs::path(root_.path()) / "bin" / "korvex_trace.txt", L"Typed-Pw");
}

TEST_F(ProviderPeerTest, AKeepAliveThatFindsTheChannelGoneCutsOffOnlyItsProviderAndConnections) {
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(provider_, &providerSink_, IID_IChannelProviderCallback, &cookie), S_OK);
    DWORD revised = 0;
    ASSERT_EQ(provider_->SetKeepAlive(1000, &revised), S_OK);
    Connect(ConnectionText(peer_.endpointUrl()));
    // A second channel of the same service, without keep-alives.
    CComPtr<IChannelProvider> other;
    ASSERT_EQ(CreateProvider(&other), S_OK);
    CComPtr<IConnection> otherConnection;
    CComBSTR text(ConnectionText(peer_.endpointUrl()).c_str());
    DWORD id = 0;
    ASSERT_EQ(other->RegisterConnection(text, &id, &otherConnection), S_OK);

    // The sink answers as a proxy whose process has gone.
    providerSink_.keepAliveResult = static_cast<HRESULT>(0x800706BA);
    ASSERT_TRUE(providerSink_.WaitFor([&] { return !providerSink_.keepAlives.empty(); }, 20s));
    ProviderState providerState{};
    EXPECT_TRUE(Eventually([&] { return provider_->GetState(&providerState) == RPC_E_DISCONNECTED; }));
    ConnectionState connectionState{};
    EXPECT_EQ(connection_->GetState(&connectionState), RPC_E_DISCONNECTED);
    // Only once: the watchdog has ended.
    EXPECT_TRUE(Eventually([&] { return KorvexTrace(root_).find(L"CWatchdog: task completed") != std::wstring::npos; }))
        << KorvexTrace(root_);
    EXPECT_EQ(providerSink_.Locked([&] { return providerSink_.keepAlives.size(); }), 1u);

    EXPECT_EQ(other->GetState(&providerState), S_OK);
    EXPECT_EQ(otherConnection->GetState(&connectionState), S_OK);
    EXPECT_EQ(connectionState.eConnState, RUNNING);
    EXPECT_EQ(other->UnregisterConnecton(id), S_OK);
}

TEST_F(ProviderPeerTest, AKilledClientIsCutOffWhileTheOtherGoesOn) {
    const std::string url = peer_.endpointUrl();
    ChildProcess killed({PEXOL_PROVIDER_CLIENT, url, "0", "300"});
    ChildProcess survivor({PEXOL_PROVIDER_CLIENT, url, "0", "300"});
    auto readLines = [](ChildProcess& child, int wanted) {
        int seen = 0;
        for (std::string line = child.ReadLine(30000); !line.empty(); line = child.ReadLine(30000))
            if (line.rfind("read ", 0) == 0 && ++seen == wanted)
                return true;
        return false;
    };
    ASSERT_TRUE(readLines(killed, 2));
    ASSERT_TRUE(readLines(survivor, 2));
    auto sessions = [&] {
        std::string output;
        pexol::test::RunPeerScript("read-value.js", url + " 'i=2277'", output);
        return output;
    };
    // Each client's session, and the reading script's own.
    EXPECT_NE(sessions().find("value 3\n"), std::string::npos);
    ::kill(killed.pid(), SIGKILL);
    // The dead client's provider and connection go, and with them its
    // session; the survivor reads on.
    EXPECT_TRUE(Eventually([&] { return sessions().find("value 2\n") != std::string::npos; })) << sessions();
    EXPECT_TRUE(readLines(survivor, 20));
    EXPECT_EQ(KorvexTrace(root_).find(L"CWatchdog: an exception was caught"), std::wstring::npos);
}

}  // namespace
}  // namespace provider_test
