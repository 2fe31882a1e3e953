// Every method of the five interfaces between this process (the channel's
// side) and the test server (the service's side).

#include <gtest/gtest.h>

#include "ChannelFixture.h"
#include "ChannelTestValues.h"
#include "tests/platform/com/LeakCheck.h"

using namespace Ottwyn;

namespace {

// Calls the provider, connection and attribute interfaces through the proxies the fixture obtained
// from the test server, and compares the results with what the two sinks recorded. A test that
// needs a connection calls Connect() first, and one that reads or writes values calls
// RegisterVariables() before using the handles. Calls on variables return one HRESULT per item in
// an array that the test frees with CoTaskMemFree, while the values themselves arrive in sink_
// through callbacks. The sinks are checked right after the call returns, without waiting, so these
// tests rely on the server making its callbacks before it answers.
constexpr HRESULT kEnumOutOfRange = static_cast<HRESULT>(0x800706F5u);

// The test provider reports the number given to ChangeLanguage as its state, so a test can choose
// the state that GetState and the keep-alive will carry.
TEST_F(ChannelTest, ProviderMethodsAndItsKeepAliveCallback) {
    EXPECT_EQ(provider_->ChangeLanguage(SUSPENDED), S_OK);
    ProviderState state{};
    ASSERT_EQ(provider_->GetState(&state), S_OK);
    // The four time fields hold four different numbers, so swapped halves or swapped times would
    // show.
    EXPECT_EQ(state.ftStartTime.dwLowDateTime, 1u);
    EXPECT_EQ(state.ftStartTime.dwHighDateTime, 2u);
    EXPECT_EQ(state.ftCurrentTime.dwLowDateTime, 3u);
    EXPECT_EQ(state.ftCurrentTime.dwHighDateTime, 4u);
    EXPECT_EQ(state.ePrvdrState, SUSPENDED);

    DWORD cookie = 0;
    // The sink has to be advised before SetKeepAlive, because the keep-alive checked below is sent
    // while that call runs.
    ASSERT_EQ(AtlAdvise(provider_, &providerSink_, IID_IChannelProviderCallback, &cookie), S_OK);
    DWORD revised = 0;
    EXPECT_EQ(provider_->SetKeepAlive(5000, &revised), S_OK);
    EXPECT_EQ(revised, 5000u);
    ASSERT_EQ(providerSink_.keepAlives.size(), 1u);
    EXPECT_EQ(providerSink_.keepAlives[0].ePrvdrState, SUSPENDED);
    EXPECT_EQ(providerSink_.keepAlives[0].ftCurrentTime.dwHighDateTime, 4u);

    // The connection registry: ids, a refused connection text.
    DWORD id = 0;
    CComPtr<IConnection> connection;
    ASSERT_EQ(provider_->RegisterConnection(CComBSTR(L"opc.tcp://a,0,0,0"), &id, &connection), S_OK);
    EXPECT_NE(connection, nullptr);
    EXPECT_EQ(provider_->UnregisterConnecton(id), S_OK);
    EXPECT_EQ(provider_->UnregisterConnecton(id + 100), E_INVALIDARG);
    CComPtr<IConnection> refused;
    // Starts at 7 so that the 0 expected below proves the failed call wrote to it.
    DWORD refusedId = 7;
    EXPECT_EQ(provider_->RegisterConnection(CComBSTR(L"fail"), &refusedId, &refused), E_FAIL);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(refusedId, 0u);

    // The provider callback's methods in the other direction (the test
    // provider keeps what it is told).
    CComQIPtr<IChannelProviderCallback> callback(provider_);
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback->OnStateChange(ProviderState{{5, 6}, {7, 8}, COMM_FAULT}), S_OK);
    ASSERT_EQ(provider_->GetState(&state), S_OK);
    EXPECT_EQ(state.ePrvdrState, COMM_FAULT);
    EXPECT_EQ(state.ftStartTime.dwLowDateTime, 5u);
    EXPECT_EQ(callback->OnKeepAlive(ProviderState{{9, 9}, {9, 9}, FAIL}), S_OK);
    ASSERT_EQ(provider_->GetState(&state), S_OK);
    EXPECT_EQ(state.ePrvdrState, FAIL);
    // The text has no field in ProviderState, so its arrival is seen only through the state read
    // back next.
    EXPECT_EQ(callback->OnShutdown(CComBSTR(L"four")), S_OK);
    ASSERT_EQ(provider_->GetState(&state), S_OK);
    EXPECT_EQ(state.ePrvdrState, 4);
}

TEST_F(ChannelTest, StatesOneToFivePassAndOneBeyondSixteenBitsFails) {
    Connect();
    // The server's connection also answers to the callback interface, which lets this process send
    // a state as an [in] argument.
    CComQIPtr<IConnectionCallback> toServer(connection_);
    ASSERT_NE(toServer, nullptr);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(provider_, &providerSink_, IID_IChannelProviderCallback, &cookie), S_OK);
    // 40000 would fit an unsigned 16-bit field but lies above 32767, the limit of a signed one,
    // and that is where marshalling an enum stops. It has to stay last, because its round checks
    // that the state from the round before is still there.
    for (int32_t value : {1, 2, 3, 4, 5, 40000}) {
        SCOPED_TRACE(value);
        const auto state = static_cast<tagSTATEENUM>(value);
        const HRESULT expected = value == 40000 ? kEnumOutOfRange : S_OK;
        // Both records are emptied each round, so the counts below belong to this value alone.
        sink_.Clear();
        providerSink_.keepAlives.clear();

        // [out] from the server: the server's stub cannot write it.
        ASSERT_EQ(provider_->ChangeLanguage(static_cast<DWORD>(value)), S_OK);
        ProviderState providerState{};
        // ChangeLanguage takes a plain DWORD, so 40000 reaches the server; it fails only here, as
        // an enum inside the returned structure.
        EXPECT_EQ(provider_->GetState(&providerState), expected);
        if (expected == S_OK) {
            EXPECT_EQ(providerState.ePrvdrState, state);
        }
        // A callback from the server: the server's proxy cannot send it.
        DWORD revised = 0;
        // The provider passes on the result of its callback, so the failure to send the keep-alive
        // comes back as the result of SetKeepAlive.
        EXPECT_EQ(provider_->SetKeepAlive(4000, &revised), expected);
        EXPECT_EQ(providerSink_.keepAlives.size(), expected == S_OK ? 1u : 0u);
        // [in] to the server: this side's proxy cannot send it; a state that
        // went over comes back through the connection's own callback.
        EXPECT_EQ(toServer->OnStateChange(ConnectionState{{1, 1}, {2, 2}, state}), expected);
        ConnectionState connectionState{};
        // Succeeds for 40000 too: that state never reached the connection, which still holds the 5
        // of the round before.
        ASSERT_EQ(connection_->GetState(&connectionState), S_OK);
        if (expected == S_OK) {
            EXPECT_EQ(connectionState.eConnState, state);
            EXPECT_EQ(sink_.states, std::vector<int32_t>{value});
        } else {
            EXPECT_EQ(connectionState.eConnState, COMM_FAULT);  // the last one that went over
            EXPECT_TRUE(sink_.states.empty());
        }
    }
}

TEST_F(ChannelTest, RegistrationResultsAreAllocatedByTheServerAndFreedHere) {
    Connect();
    TaskMemoryLeakCheck leaks;
    struct Case {
        const wchar_t* name;
        HRESULT item;
    };
    // An empty name and a null one are both refused, each between or after good items, so a result
    // in the wrong position would show.
    const Case cases[] = {{L"ns=1;s=A", S_OK}, {L"", E_INVALIDARG}, {L"ns=1;i=5", S_OK}, {nullptr, E_INVALIDARG}};
    std::vector<tagVARIABLEIDENTIFIER> variables;
    // The client handles become 10 to 13; of these only 10 and 12 belong to accepted names.
    for (DWORD i = 0; i < 4; ++i)
        variables.push_back({10 + i, cases[i].name ? SysAllocString(cases[i].name) : nullptr, i, 8});
    HRESULT* errors = nullptr;
    // S_FALSE says that the call worked but at least one item failed; the array tells which.
    ASSERT_EQ(connection_->RegisterVariables(4, variables.data(), &errors), S_FALSE);
    ASSERT_NE(errors, nullptr);
    for (DWORD i = 0; i < 4; ++i)
        EXPECT_EQ(errors[i], cases[i].item) << i;
    CoTaskMemFree(errors);

    // A method that fails hands back no array, also when the callee made one.
    struct Failing {
        const char* name;
        DWORD count;
        std::wstring text;
        HRESULT expected;
    };
    const Failing failing[] = {{"count 0", 0, L"x", E_INVALIDARG}, {"whole call failed", 1, L"fail whole", E_FAIL}};
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        tagVARIABLEIDENTIFIER one{1, SysAllocString(f.text.c_str()), 0, 0};
        // A non-null start value that is never dereferenced: only a call that writes the pointer
        // can make it null.
        HRESULT* none = reinterpret_cast<HRESULT*>(1);
        EXPECT_EQ(connection_->RegisterVariables(f.count, &one, &none), f.expected);
        EXPECT_EQ(none, nullptr);
        SysFreeString(one.bsName);
    }

    // Unknown handles fail per item; the array comes even when all failed.
    DWORD handles[3] = {10, 99, 12};
    // 10 and 12 were accepted above and 99 was never registered, so just the middle item fails.
    ASSERT_EQ(connection_->UnregisterVariables(3, handles, &errors), S_FALSE);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3), (std::vector<HRESULT>{S_OK, E_HANDLE, S_OK}));
    CoTaskMemFree(errors);
    // The call before removed 10 and 12, so now all three handles are unknown.
    ASSERT_EQ(connection_->RemoveCyclicRead(3, handles, 1000, &errors), S_FALSE);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3), (std::vector<HRESULT>{E_HANDLE, E_HANDLE, E_HANDLE}));
    CoTaskMemFree(errors);
    for (auto& v : variables)
        SysFreeString(v.bsName);
}

TEST_F(ChannelTest, ReadValuesArriveWhileTheCallIntoTheConnectionRuns) {
    Connect();
    // Registers handles 0 to 7, which leaves 50, the ninth entry below, unknown to the connection.
    RegisterVariables(8);
    TaskMemoryLeakCheck leaks;
    DWORD handles[9] = {0, 1, 2, 3, 4, 5, 6, 7, 50};
    HRESULT* errors = nullptr;

    // The sink copies this flag into each delivery, which shows whether the callback came in while
    // this thread was still inside the call.
    sink_.callRunning = true;
    ASSERT_EQ(connection_->AddCyclicRead(9, handles, 1000, 77, &errors), S_FALSE);
    sink_.callRunning = false;
    EXPECT_EQ(errors[8], E_HANDLE);
    CoTaskMemFree(errors);
    ASSERT_EQ(sink_.dataChanges.size(), 1u);
    const Delivery& change = sink_.dataChanges[0];
    EXPECT_TRUE(change.duringCall);
    EXPECT_EQ(change.transaction, 77u);
    // Nine handles were asked for but eight results come: the unknown one is reported only in the
    // error array.
    ASSERT_EQ(change.results.size(), 8u);
    // A double arrives as that double, with its handle, quality and time.
    EXPECT_EQ(change.results[4].dwClientHandle, 4u);
    EXPECT_EQ(change.results[4].vaData.vt, VT_R8);
    EXPECT_EQ(change.results[4].vaData.dblVal, 6.0);
    EXPECT_EQ(change.results[4].dwQuality, 192);
    EXPECT_EQ(change.results[4].ftTimeStamp.dwLowDateTime, 4u);
    EXPECT_EQ(change.results[4].ftTimeStamp.dwHighDateTime, 1000u);

    sink_.callRunning = true;
    // A count of 8 leaves out the unknown handle at the end, hence S_OK instead of S_FALSE.
    ASSERT_EQ(connection_->ReadAsync(8, handles, 78, &errors), S_OK);
    sink_.callRunning = false;
    CoTaskMemFree(errors);
    ASSERT_EQ(sink_.reads.size(), 1u);
    EXPECT_TRUE(sink_.reads[0].duringCall);
    EXPECT_EQ(sink_.reads[0].transaction, 78u);
    ASSERT_EQ(sink_.reads[0].results.size(), 8u);
    for (const tagVARIABLERESULT& r : sink_.reads[0].results) {
        VARIANT expected;
        // Builds the value expected for this handle; the test owns it and clears it at the end of
        // the round.
        ValueFor(r.dwClientHandle, expected);
        EXPECT_TRUE(SameVariant(r.vaData, expected)) << "handle " << r.dwClientHandle;
        EXPECT_EQ(r.ErrorCode, S_OK);
        VariantClear(&expected);
    }
    // sink_ belongs to the fixture and outlives the leak check, so the copies it holds must be
    // freed before the check goes out of scope.
    sink_.Clear();
}

TEST_F(ChannelTest, WrittenValuesQualitiesAndTimesArriveAsSent) {
    Connect();
    RegisterVariables(4);
    TaskMemoryLeakCheck leaks;
    DWORD handles[4] = {0, 1, 2, 3};
    tagITEMVQT items[4];
    for (DWORD i = 0; i < 4; ++i) {
        items[i] = {};
        ValueFor(i + 8, items[i].vaDataValue);  // each kind of value once
        // The two flags run through all four combinations: item 0 has neither, item 1 only a
        // quality, item 2 only a time, item 3 both.
        items[i].bQualitySpecified = i % 2;
        // Filled in even where the flag is off, so that a server ignoring the flag would be
        // noticed: item 0 sends 64 and must get 0 back.
        items[i].wQuality = static_cast<WORD>(64 + i);
        items[i].bTimeStampSpecified = i >= 2;
        // The low halves have their top bit set, so a signed conversion on the way would disturb
        // the time.
        items[i].ftTimeStamp = {0xFFFFFFFFu - i, 0x01D00000u + i};
    }
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection_->WriteAsync(4, handles, items, 79, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(sink_.writes.size(), 1u);
    EXPECT_EQ(sink_.writes[0].transaction, 79u);
    ASSERT_EQ(sink_.writes[0].results.size(), 4u);
    for (DWORD i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const tagVARIABLERESULT& r = sink_.writes[0].results[i];
        EXPECT_TRUE(SameVariant(r.vaData, items[i].vaDataValue));
        // Gives 0, 65, 0 and 67 for items 0 to 3.
        EXPECT_EQ(r.dwQuality, i % 2 ? 64 + i : 0);
        EXPECT_EQ(r.ftTimeStamp.dwLowDateTime, i >= 2 ? 0xFFFFFFFFu - i : 0u);
        EXPECT_EQ(r.ftTimeStamp.dwHighDateTime, i >= 2 ? 0x01D00000u + i : 0u);
        VariantClear(&items[i].vaDataValue);
    }
    sink_.Clear();
}

TEST_F(ChannelTest, AttributesComeAsOneArrayOfTextsInTheFirstValue) {
    Connect();
    CComQIPtr<IConnectionAttributes> attributes(connection_);
    ASSERT_NE(attributes, nullptr);
    TaskMemoryLeakCheck leaks;
    struct Case {
        std::vector<DWORD> identifiers;
        HRESULT result;
        std::vector<std::wstring> texts;  // "" for a null string
        std::vector<HRESULT> items;
    };
    const Case cases[] = {
        {{0, 1, 2, 3},
         S_OK,
         {L"opc.tcp://host:4840", L"http://opcfoundation.org/UA/SecurityPolicy#None", L"None",
          L"AnonymousIdentityToken"},
         {S_OK, S_OK, S_OK, S_OK}},
        {{7}, S_FALSE, {L""}, {E_HANDLE}},
        {{2, 7}, S_FALSE, {L"None", L""}, {S_OK, E_HANDLE}},
    };
    for (const Case& c : cases) {
        const DWORD n = static_cast<DWORD>(c.identifiers.size());
        // Value-initialised, so the elements start zeroed, which is VT_EMPTY.
        std::vector<VARIANT> values(n);
        HRESULT* errors = nullptr;
        ASSERT_EQ(attributes->QueryAttributes(n, const_cast<DWORD*>(c.identifiers.data()), values.data(), &errors),
                  c.result);
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(std::vector<HRESULT>(errors, errors + n), c.items);
        CoTaskMemFree(errors);
        // All the texts sit in the first VARIANT, one array element per identifier; the others
        // stay empty, as checked below.
        ASSERT_EQ(values[0].vt, VT_ARRAY | VT_BSTR);
        for (LONG i = 0; i < static_cast<LONG>(n); ++i) {
            BSTR text = nullptr;
            // SafeArrayGetElement hands out a copy of the string, which the caller has to free.
            ASSERT_EQ(SafeArrayGetElement(values[0].parray, &i, &text), S_OK);
            EXPECT_EQ(Text(text), c.texts[static_cast<size_t>(i)]);
            // The comparison above does not tell a null string from an empty one, so the pointer
            // is checked as well.
            if (c.texts[static_cast<size_t>(i)].empty()) {
                EXPECT_EQ(text, nullptr);
            }
            SysFreeString(text);
        }
        for (DWORD i = 1; i < n; ++i)
            EXPECT_EQ(values[i].vt, VT_EMPTY);
        // Clearing the first value destroys the array together with its strings.
        for (VARIANT& v : values)
            VariantClear(&v);
    }
}

}  // namespace
