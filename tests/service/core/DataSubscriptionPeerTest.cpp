// Cyclic reads across processes: a client of its own process adds the
// test peer's variables to read cycles of a korvex connection and receives
// their data changes through its connection sink.
#include <algorithm>
#include <thread>

#include "ProviderTestSupport.h"
#include "tests/support/Eventually.h"

namespace provider_test {
namespace {

using namespace std::chrono_literals;

class DataSubscriptionPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        InstallKorvexAndHost(root_);
        if (HasFatalFailure())
            return;
        options_.pki = root_.File("peer-pki");
        options_.changing = 1000;
    }
    void TearDown() override {
        connection_.Release();
        provider_.Release();
        CoUninitialize();
    }

    void Start() {
        peer_.start(options_);
        ASSERT_EQ(CreateProvider(&provider_), S_OK);
        CComBSTR text(ConnectionText(peer_.endpointUrl()).c_str());
        DWORD id = 0;
        ASSERT_EQ(provider_->RegisterConnection(text, &id, &connection_), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(connection_, &sink_, IID_IConnectionCallback, &cookie), S_OK);
    }

    // Registers the addresses under handles 1..n.
    void Register(const std::vector<std::wstring>& addresses) {
        std::vector<tagVARIABLEIDENTIFIER> ids(addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i)
            ids[i] = {static_cast<DWORD>(i + 1), SysAllocString(addresses[i].c_str()), 0, 0};
        HRESULT* errors = nullptr;
        EXPECT_EQ(connection_->RegisterVariables(static_cast<DWORD>(ids.size()), ids.data(), &errors), S_OK);
        CoTaskMemFree(errors);
        for (auto& id : ids)
            SysFreeString(id.bsName);
    }

    // The addresses of the peer's changing Doubles 0..n-1.
    static std::vector<std::wstring> ExtraAddresses(int n) {
        std::vector<std::wstring> addresses;
        for (int i = 0; i < n; ++i)
            addresses.push_back(Address(L"ns=1;s=Dynamic.Extra." + std::to_wstring(i)));
        return addresses;
    }

    HRESULT Add(std::vector<DWORD> handles, DWORD cycle, DWORD transaction, std::vector<HRESULT>* items = nullptr) {
        HRESULT* errors = nullptr;
        const HRESULT hr =
            connection_->AddCyclicRead(static_cast<DWORD>(handles.size()), handles.data(), cycle, transaction, &errors);
        if (errors && items)
            items->assign(errors, errors + handles.size());
        CoTaskMemFree(errors);
        return hr;
    }
    HRESULT Remove(std::vector<DWORD> handles, DWORD cycle) {
        HRESULT* errors = nullptr;
        const HRESULT hr =
            connection_->RemoveCyclicRead(static_cast<DWORD>(handles.size()), handles.data(), cycle, &errors);
        CoTaskMemFree(errors);
        return hr;
    }

    // Every result delivered for a handle so far, with its transaction.
    std::vector<std::pair<DWORD, tagVARIABLERESULT>> ResultsOf(DWORD handle) {
        return sink_.Locked([&] {
            std::vector<std::pair<DWORD, tagVARIABLERESULT>> found;
            for (const Delivery& d : sink_.dataChanges)
                for (const auto& r : d.results)
                    if (r.dwClientHandle == handle)
                        found.emplace_back(d.transaction, r);
            return found;
        });
    }
    bool WaitForResults(DWORD handle, size_t count, std::chrono::milliseconds limit = 30s) {
        return sink_.WaitFor(
            [&] {
                size_t n = 0;
                for (const Delivery& d : sink_.dataChanges)
                    for (const auto& r : d.results)
                        n += r.dwClientHandle == handle;
                return n >= count;
            },
            limit);
    }
    size_t Deliveries() {
        return sink_.Locked([&] { return sink_.dataChanges.size(); });
    }

    size_t TraceCount(const std::wstring& text) {
        const std::wstring trace = KorvexTrace(root_);
        size_t count = 0;
        for (size_t at = trace.find(text); at != std::wstring::npos; at = trace.find(text, at + 1))
            ++count;
        return count;
    }
    bool WaitForTrace(const std::wstring& text, size_t count) {
        return Eventually([&] { return TraceCount(text) >= count; });
    }

    static constexpr wchar_t kCreated[] = L"CreateUaSubscription: SubscriptionId = ";
    static constexpr wchar_t kDeleted[] = L"CSubscription::DeleteUaSubscription: SubscriptionId = ";

    TempRoot root_;
    pexol::test::PeerProcess::Options options_;
    pexol::test::PeerProcess peer_;
    ConnectionSink sink_;
    CComPtr<IChannelProvider> provider_;
    CComPtr<IConnection> connection_;
};

TEST_F(DataSubscriptionPeerTest, ChangesOfAThousandVariablesArriveUnderTheCyclesFirstTransactionUntilRemoved) {
    Start();
    if (HasFatalFailure())
        return;
    std::vector<std::wstring> addresses = ExtraAddresses(1000);
    // 1001..1005: scalars of the peer, and elements by index range.
    for (const wchar_t* item : {L"ns=1;s=Scalar.Double", L"ns=1;s=Scalar.Int32", L"ns=1;s=Scalar.String"})
        addresses.push_back(Address(item));
    addresses.push_back(Address(L"ns=1;s=Array.Int16", L"[2]"));
    addresses.push_back(Address(L"ns=1;s=Matrix.Int32", L"[1,2]"));
    Register(addresses);

    std::vector<DWORD> first, second, all;
    for (DWORD h = 1; h <= 1005; ++h) {
        (h <= 500 ? first : second).push_back(h);
        all.push_back(h);
    }
    EXPECT_EQ(Add(first, 100, 11), S_OK);
    second.push_back(4242);
    std::vector<HRESULT> items;
    EXPECT_EQ(Add(second, 100, 22, &items), S_FALSE);
    EXPECT_EQ(items.back(), E_HANDLE);

    // Extra.0 changes every 100 ms; every other variable reports at least
    // its first value.
    ASSERT_TRUE(WaitForResults(1, 3));
    for (DWORD h = 2; h <= 1005; ++h)
        ASSERT_TRUE(WaitForResults(h, 1)) << h;
    sink_.Locked([&] {
        for (const Delivery& d : sink_.dataChanges) {
            EXPECT_EQ(d.transaction, 11u);
            for (const auto& r : d.results) {
                EXPECT_EQ(r.ErrorCode, S_OK) << r.dwClientHandle;
                EXPECT_EQ(r.dwQuality, 192) << r.dwClientHandle;
                // A UTC FILETIME of this century.
                EXPECT_GT(r.ftTimeStamp.dwHighDateTime, 0x01D00000u) << r.dwClientHandle;
            }
        }
        return 0;
    });
    const auto extra = ResultsOf(1);
    EXPECT_EQ(extra.front().second.vaData.vt, VT_R8);
    EXPECT_NE(extra.front().second.vaData.dblVal, extra.back().second.vaData.dblVal);
    EXPECT_EQ(ResultsOf(1001).front().second.vaData.vt, VT_R8);
    EXPECT_EQ(ResultsOf(1002).front().second.vaData.vt, VT_I4);
    EXPECT_EQ(ResultsOf(1003).front().second.vaData.vt, VT_BSTR);
    EXPECT_EQ(ResultsOf(1004).front().second.vaData.vt, VT_I2);
    EXPECT_EQ(ResultsOf(1004).front().second.vaData.iVal, 32767);
    EXPECT_EQ(ResultsOf(1005).front().second.vaData.vt, VT_I4);
    EXPECT_EQ(ResultsOf(1005).front().second.vaData.lVal, 6);
    // Both additions went to one OPC UA subscription.
    EXPECT_EQ(TraceCount(kCreated), 1u);

    EXPECT_EQ(Remove(all, 100), S_OK);
    ASSERT_TRUE(WaitForTrace(kDeleted, 1));
    const size_t before = Deliveries();
    EXPECT_FALSE(sink_.WaitFor([&] { return sink_.dataChanges.size() > before; }, 1500ms));
}

TEST_F(DataSubscriptionPeerTest, ElementsFallBackToOneWholeArrayItemAndRefusedItemsGiveOneErrorResult) {
    options_.changing = 0;
    options_.extra = {"--refuse-index-ranges"};
    Start();
    if (HasFatalFailure())
        return;
    Register({Address(L"ns=1;s=Array.Int16", L"[0]"), Address(L"ns=1;s=Array.Int16", L"[2]"),
              Address(L"ns=1;s=Scalar.Double"), Address(L"ns=1;s=No.Such.Node"), Address(L"ns=1;s=Scalar.Int32")});

    // A cycle whose only item the server refuses: one error result, and
    // the OPC UA subscription is deleted again at once.
    EXPECT_EQ(Add({4}, 200, 77), S_OK);
    ASSERT_TRUE(WaitForResults(4, 1));
    const auto refused = ResultsOf(4);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, 77u);
    // The server's reason travels as the item's error: BadNodeIdUnknown.
    EXPECT_EQ(refused[0].second.ErrorCode, static_cast<HRESULT>(0x80340000));
    EXPECT_EQ(refused[0].second.dwQuality, 0);
    EXPECT_EQ(refused[0].second.vaData.vt, VT_EMPTY);
    ASSERT_TRUE(WaitForTrace(kDeleted, 1));

    EXPECT_EQ(Add({1, 2, 3}, 100, 5), S_OK);
    ASSERT_TRUE(WaitForResults(2, 1));
    ASSERT_TRUE(WaitForResults(3, 1));
    sink_.Locked([&] {
        // Both elements come from one notification of the whole array (an
        // element item would report the server's refusal without a value).
        for (const Delivery& d : sink_.dataChanges) {
            for (size_t i = 0; i < d.results.size(); ++i) {
                if (d.results[i].dwClientHandle != 1)
                    continue;
                EXPECT_EQ(d.transaction, 5u);
                if (i + 1 >= d.results.size()) {
                    ADD_FAILURE() << "element [2] is not in the same delivery";
                    continue;
                }
                EXPECT_EQ(d.results[i].vaData.vt, VT_I2);
                EXPECT_EQ(d.results[i].vaData.iVal, -32768);
                EXPECT_EQ(d.results[i + 1].dwClientHandle, 2u);
                EXPECT_EQ(d.results[i + 1].vaData.iVal, 32767);
            }
        }
        return 0;
    });
    EXPECT_EQ(ResultsOf(1).size(), ResultsOf(2).size());

    // The array item stays while one of its elements is still read, and
    // the cycle takes further variables.
    EXPECT_EQ(Remove({1, 3}, 100), S_OK);
    EXPECT_EQ(Add({5}, 100, 6), S_OK);
    ASSERT_TRUE(WaitForResults(5, 1));
    EXPECT_EQ(TraceCount(kDeleted), 1u);
    EXPECT_EQ(Remove({2, 5}, 100), S_OK);
    ASSERT_TRUE(WaitForTrace(kDeleted, 2));
}

// One addition of more variables than one creation call carries: the
// items are asked for in parts, and what the server refuses in a later
// part still comes as the one error result, an element there still falls
// back to its whole-array item.
TEST_F(DataSubscriptionPeerTest, ItemsBeyondTheFirstCallsShareOneSubscriptionAndOneErrorResult) {
    options_.extra = {"--refuse-index-ranges"};
    Start();
    if (HasFatalFailure())
        return;
    std::vector<std::wstring> addresses = ExtraAddresses(1000);
    // 1001: an element; 1002: no such node; 1003: a scalar after both.
    addresses.push_back(Address(L"ns=1;s=Array.Int16", L"[2]"));
    addresses.push_back(Address(L"ns=1;s=No.Such.Node"));
    addresses.push_back(Address(L"ns=1;s=Scalar.Int32"));
    Register(addresses);
    std::vector<DWORD> all;
    for (DWORD h = 1; h <= 1003; ++h)
        all.push_back(h);
    EXPECT_EQ(Add(all, 100, 9), S_OK);

    for (DWORD h : {1u, 1000u, 1001u, 1002u, 1003u})
        ASSERT_TRUE(WaitForResults(h, 1)) << h;
    EXPECT_EQ(ResultsOf(1001).front().second.vaData.vt, VT_I2);
    EXPECT_EQ(ResultsOf(1001).front().second.vaData.iVal, 32767);
    EXPECT_EQ(ResultsOf(1003).front().second.vaData.vt, VT_I4);
    const auto refused = ResultsOf(1002);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].second.ErrorCode, static_cast<HRESULT>(0x80340000));
    sink_.Locked([&] {
        for (const Delivery& d : sink_.dataChanges) {
            EXPECT_EQ(d.transaction, 9u);
            for (const auto& r : d.results)
                EXPECT_EQ(FAILED(r.ErrorCode), r.dwClientHandle == 1002) << r.dwClientHandle;
        }
        return 0;
    });
    EXPECT_EQ(TraceCount(kCreated), 1u);
}

// A host request for a variable whose item is being made: neither queued
// nor monitored at that moment. Asked for again, it must get no second
// item; removed, its item must go once it exists. The error result of
// another variable of the same creation comes between the element's
// refused index range and its whole-array item, so the request is made
// from that callback, while korvex waits for it.
class ItemInTheMakingTest : public DataSubscriptionPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ItemInTheMakingTest, ARequestForAVariableWhoseItemIsBeingMadeIsKept) {
    const bool removed = GetParam();
    options_.changing = 0;
    options_.extra = {"--refuse-index-ranges"};
    std::atomic<bool> asked{false};
    sink_.onDataChange = [&](DWORD, DWORD count, const tagVARIABLERESULT* results) {
        for (DWORD i = 0; i < count; ++i)
            if (results[i].dwClientHandle == 2 && FAILED(results[i].ErrorCode) && !asked.exchange(true)) {
                EXPECT_EQ(removed ? Remove({1}, 100) : Add({1}, 100, 6), S_OK);
            }
    };
    Start();
    if (HasFatalFailure())
        return;
    Register({Address(L"ns=1;s=Array.Int16", L"[0]"), Address(L"ns=1;s=No.Such.Node"), Address(L"ns=1;s=Array.Int16")});
    EXPECT_EQ(Add({1, 2}, 100, 5), S_OK);
    ASSERT_TRUE(sink_.WaitFor([&] { return asked.load(); }, 30s));

    if (removed) {
        // The element goes, and with it the last item worth keeping: the
        // OPC UA subscription is deleted.
        ASSERT_TRUE(WaitForTrace(kDeleted, 1));
        return;
    }
    // Asked again: refused as monitored already, the element keeps its one
    // place in the whole-array item. A later addition's values show that
    // every synchronisation queued before it has run.
    ASSERT_TRUE(WaitForTrace(L"cannot add variable #1: it is already monitored", 1));
    EXPECT_EQ(Add({3}, 100, 8), S_OK);
    ASSERT_TRUE(WaitForResults(3, 1));
    ASSERT_TRUE(WaitForResults(1, 1));
    EXPECT_EQ(ResultsOf(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AskedAgainOrRemoved, ItemInTheMakingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Removed" : "AskedAgain";
                         });

// A server whose Publish answers are held up beyond the subscription's
// keep-alive time (10 s at a 1 s cycle; the first 2 s go to the requests
// already with it): the values show bad, and once it answers again they are
// read. It answers with the notifications it queued meanwhile, which come
// after that read and are older than its values (it sends no publish time,
// only the values' own): the peer's counters, which only go up, must never
// go back at the host, and they go on changing after the silence.
TEST_F(DataSubscriptionPeerTest, AfterASilentServerTheValuesNeverGoBackAndGoOnChanging) {
    options_.changing = 3;
    Start();
    if (HasFatalFailure())
        return;
    Register(ExtraAddresses(3));
    EXPECT_EQ(Add({1, 2, 3}, 1000, 5), S_OK);
    ASSERT_TRUE(WaitForResults(1, 2));

    peer_.hold(15);
    // Under the sink's lock: whether a handle was shown bad, and its good
    // values after that.
    const auto afterSilence = [&](DWORD handle) {
        std::pair<bool, std::vector<double>> seen{false, {}};
        for (const Delivery& d : sink_.dataChanges)
            for (const auto& r : d.results) {
                if (r.dwClientHandle != handle)
                    continue;
                if (r.dwQuality == 0x18)
                    seen.first = true;
                else if (seen.first && r.dwQuality == 0xC0 && r.vaData.vt == VT_R8)
                    seen.second.push_back(r.vaData.dblVal);
            }
        return seen;
    };
    ASSERT_TRUE(sink_.WaitFor([&] { return afterSilence(1).second.size() >= 4; }, 60s));
    EXPECT_EQ(TraceCount(L"the server answers again"), 1u);
    EXPECT_NE(peer_.output().find("released"), std::string::npos);
    sink_.Locked([&] {
        for (DWORD handle = 1; handle <= 3; ++handle) {
            SCOPED_TRACE(handle);
            const auto [bad, values] = afterSilence(handle);
            EXPECT_TRUE(bad);
            EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
            EXPECT_TRUE(values.empty() || values.front() < values.back()) << ::testing::PrintToString(values);
        }
        return 0;
    });
}

TEST_F(DataSubscriptionPeerTest, AStoppedServerResetsTheSubscriptionsAndAddedVariablesReportAgainAfterward) {
    options_.changing = 0;
    Start();
    if (HasFatalFailure())
        return;
    Register({Address(L"ns=1;s=Dynamic.Double")});
    EXPECT_EQ(Add({1}, 100, 3), S_OK);
    ASSERT_TRUE(WaitForResults(1, 2));

    const int port = peer_.port();
    peer_.stop();
    ASSERT_TRUE(WaitForTrace(L"CSubscription::OnSessionDisconnect: reset subscription #", 1));
    EXPECT_EQ(Add({1}, 100, 3), E_FAIL);
    EXPECT_EQ(Remove({1}, 100), E_FAIL);

    options_.port = port;
    peer_.start(options_);
    ASSERT_TRUE(sink_.WaitFor([&] { return !sink_.states.empty() && sink_.states.back() == RUNNING; }, 60s));
    // Nothing comes back by itself; the channel adds the variable again.
    const size_t before = ResultsOf(1).size();
    EXPECT_EQ(Add({1}, 100, 3), S_OK);
    ASSERT_TRUE(WaitForResults(1, before + 2));
    EXPECT_EQ(TraceCount(kCreated), 2u);
}

// The channel may add a variable again before korvex has brought its
// removal to the server: the later call wins. While the synchronisation is
// busy creating a thousand items, a removal and a new addition of a read
// variable both wait in the queues.
TEST_F(DataSubscriptionPeerTest, AVariableRemovedAndAddedAgainAtOnceIsStillRead) {
    Start();
    if (HasFatalFailure())
        return;
    std::vector<std::wstring> addresses{Address(L"ns=1;s=Dynamic.Double")};
    std::vector<DWORD> extras;
    for (int i = 0; i < 1000; ++i) {
        addresses.push_back(Address(L"ns=1;s=Dynamic.Extra." + std::to_wstring(i)));
        extras.push_back(static_cast<DWORD>(i + 2));
    }
    Register(addresses);
    EXPECT_EQ(Add({1}, 100, 3), S_OK);
    ASSERT_TRUE(WaitForResults(1, 2));

    EXPECT_EQ(Add(extras, 100, 3), S_OK);
    EXPECT_EQ(Remove({1}, 100), S_OK);
    EXPECT_EQ(Add({1}, 100, 3), S_OK);
    ASSERT_TRUE(WaitForResults(1001, 1));
    const size_t read = ResultsOf(1).size();
    ASSERT_TRUE(WaitForResults(1, read + 3));
}

TEST_F(DataSubscriptionPeerTest, AConnectionReleasedWhileChangesStreamLeavesKorvexServing) {
    Start();
    if (HasFatalFailure())
        return;
    std::vector<std::wstring> addresses;
    std::vector<DWORD> handles;
    for (int i = 0; i < 1000; ++i) {
        addresses.push_back(Address(L"ns=1;s=Dynamic.Extra." + std::to_wstring(i)));
        handles.push_back(static_cast<DWORD>(i + 1));
    }
    Register(addresses);
    EXPECT_EQ(Add(handles, 100, 1), S_OK);
    ASSERT_TRUE(WaitForResults(1, 2));

    // The channel lets go of the connection without removing anything.
    connection_.Release();
    ProviderState state{};
    EXPECT_EQ(provider_->GetState(&state), S_OK);
    EXPECT_EQ(state.ePrvdrState, RUNNING);
    // A new connection of the same provider reads cyclically again.
    CComBSTR text(ConnectionText(peer_.endpointUrl()).c_str());
    DWORD id = 0;
    ASSERT_EQ(provider_->RegisterConnection(text, &id, &connection_), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(connection_, &sink_, IID_IConnectionCallback, &cookie), S_OK);
    Register({addresses[0]});
    EXPECT_EQ(Add({1}, 100, 2), S_OK);
    EXPECT_TRUE(sink_.WaitFor(
        [&] {
            size_t n = 0;
            for (const Delivery& d : sink_.dataChanges)
                n += d.transaction == 2;
            return n >= 2;
        },
        30s));
}

}  // namespace
}  // namespace provider_test
