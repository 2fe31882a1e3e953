// The channel runtime's pieces driven directly: host value records both
// ways, the keep-alive limit, the queues' wake-ups, the write task's copy
// of the host's values and the provider client's task queue.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cstdio>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel/src/CallbackSinks.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/SarvelChannelProvider.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "channel/src/TaskQueues.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ConnectionStandIns.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace sarvel;

// A host tag of one host data type and value type, registered nowhere.
struct HostTag {
    HostTag(const char* name, DWORD hostType, VARTYPE valueType, DWORD bits) {
        variable.pszName = const_cast<char*>(name);
        variable.dwBits = bits;
        variable.pBinary = &binary;
        binary.dwHostDataType = hostType;
        binary.wValueType = valueType;
        binary.wAddressKind = 0;
        binary.pVariable = &variable;
    }
    VARIABLESTRUCT variable{};
    VariableBinaryRecord binary{};
};

class HostValues : public ::testing::Test {
protected:
    HostValues() {
        std::strcpy(record.szName, "PLC1");
        connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
    }
    // The bytes GetData made for `value` (empty when it failed).
    std::vector<BYTE> Read(HostTag& tag, const VARIANT& value, size_t size) {
        void* bytes = nullptr;
        std::vector<BYTE> out;
        if (connection->GetData(&tag.variable, value, &bytes) && bytes)
            out.assign(static_cast<BYTE*>(bytes), static_cast<BYTE*>(bytes) + size);
        std::free(bytes);
        return out;
    }
    template <class T>
    static std::vector<BYTE> Bytes(T value) {
        std::vector<BYTE> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    HostConnectionRecord record{};
    std::shared_ptr<CConnection> connection;
};

TEST_F(HostValues, ReadBuffersHaveTheHostTagsSizeAndType) {
    VARIANT f;
    VariantInit(&f);
    f.vt = VT_R4;
    f.fltVal = 2.5f;
    VARIANT i4;
    VariantInit(&i4);
    i4.vt = VT_I4;
    i4.lVal = -1234;
    VARIANT d;
    VariantInit(&d);
    d.vt = VT_R8;
    d.dblVal = 70000.75;
    struct Case {
        const char* what;
        HostTag tag;
        const VARIANT* value;
        std::vector<BYTE> expected;
    };
    Case cases[] = {
        // A Float node read into a 64-bit Double tag: the double 2.5, not 4
        // float bytes and 4 read beyond the value.
        {"float into double", HostTag("A", kHostDouble, VT_R8, 64), &f, Bytes(2.5)},
        {"int32 into int16", HostTag("B", kHostInt16, VT_I2, 16), &i4, Bytes<int16_t>(-1234)},
        {"double into int32", HostTag("C", kHostInt32, VT_I4, 32), &d, Bytes<int32_t>(70001)},
        {"int32 into float", HostTag("D", kHostFloat, VT_R4, 32), &i4, Bytes(-1234.0f)},
    };
    for (Case& c : cases)
        EXPECT_EQ(Read(c.tag, *c.value, c.expected.size()), c.expected) << c.what;
    // No value: not converted.
    VARIANT empty;
    VariantInit(&empty);
    HostTag tag("E", kHostInt32, VT_I4, 32);
    EXPECT_TRUE(Read(tag, empty, 4).empty());
}

TEST_F(HostValues, TextsAndArraysKeepToTheHostSize) {
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"ABCDEFGH");
    // 16-bit text of 10 bytes: the first 5 characters, no terminator.
    HostTag wide("W", kHostText16, VT_BSTR, 80);
    EXPECT_EQ(Read(wide, text, 10), (std::vector<BYTE>{'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0}));
    // 8-bit text of size 0: sized for the text and two more bytes, the size
    // field in bits like everywhere else.
    VARIANT abc;
    VariantInit(&abc);
    abc.vt = VT_BSTR;
    abc.bstrVal = SysAllocString(L"abc");
    HostTag narrow("N", kHostText8, VT_BSTR, 0);
    EXPECT_EQ(Read(narrow, abc, 6), (std::vector<BYTE>{'a', 'b', 'c', 0, 0, 0}));
    EXPECT_EQ(narrow.variable.dwBits, 40u);
    VariantClear(&text);
    VariantClear(&abc);

    // Arrays: bytes set the size; a fixed host size takes only what fits.
    VARIANT bytes;
    VariantInit(&bytes);
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    std::memcpy(bytes.parray->pvData, "\x01\x02\x03\x04", 4);
    HostTag raw("R", kHostRaw, VT_ARRAY | VT_UI1, 0);
    EXPECT_EQ(Read(raw, bytes, 4), (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(raw.variable.dwBits, 32u);
    VARIANT shorts;
    VariantInit(&shorts);
    shorts.vt = VT_ARRAY | VT_I2;
    shorts.parray = SafeArrayCreateVector(VT_I2, 0, 5);
    const int16_t five[5] = {1, 2, 3, 4, 5};
    std::memcpy(shorts.parray->pvData, five, sizeof five);
    HostTag pair("P", kHostInt16, VT_ARRAY | VT_I2, 32);
    EXPECT_EQ(Read(pair, shorts, 4), (std::vector<BYTE>{1, 0, 2, 0}));
    // More room than the array has: the rest stays zero, nothing read past it.
    HostTag room("Q", kHostInt16, VT_ARRAY | VT_I2, 16 * 8);
    std::vector<BYTE> expected(16, 0);
    std::memcpy(expected.data(), five, sizeof five);
    EXPECT_EQ(Read(room, shorts, 16), expected);
    VariantClear(&bytes);
    VariantClear(&shorts);
}

TEST_F(HostValues, WritesAndTimeStamps) {
    struct Case {
        const char* what;
        HostTag tag;
        std::vector<BYTE> bytes;
        DWORD bits;
        bool converted;
        VARTYPE type;
    };
    Case cases[] = {
        {"bool 0x02", HostTag("B", kHostBool, VT_BOOL, 8), {0x02}, 8, true, VT_BOOL},
        {"int32", HostTag("I", kHostInt32, VT_I4, 32), {0x2A, 0, 0, 0}, 32, true, VT_I4},
        {"text", HostTag("T", kHostText8, VT_BSTR, 64), {'h', 'i', 0}, 24, true, VT_BSTR},
        {"empty text", HostTag("E", kHostText8, VT_BSTR, 64), {0}, 8, false, VT_EMPTY},
        {"bad UTF-8", HostTag("U", kHostText8, VT_BSTR, 64), {0xFF, 0xFE}, 16, false, VT_EMPTY},
    };
    for (Case& c : cases) {
        HostWriteValue value{0, c.bits, c.bytes.data()};
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(connection->WriteData(&c.tag.binary, &out, &value) != FALSE, c.converted) << c.what;
        EXPECT_EQ(out.vt, c.type) << c.what;
        if (c.type == VT_BOOL) {
            EXPECT_EQ(out.boolVal, VARIANT_TRUE);
        }
        if (c.type == VT_I4) {
            EXPECT_EQ(out.lVal, 42);
        }
        if (c.type == VT_BSTR) {
            EXPECT_EQ(std::wstring(out.bstrVal), L"hi");
        }
        VariantClear(&out);
    }
    FILETIME zero{};
    EXPECT_DOUBLE_EQ(FileTimeToOleDate(&zero), -0.00053688);
    // 1899-12-31 00:00 UTC is day 1.
    const uint64_t day1 = 94353120000000000ull + 864000000000ull;
    FILETIME one{static_cast<DWORD>(day1), static_cast<DWORD>(day1 >> 32)};
    EXPECT_DOUBLE_EQ(FileTimeToOleDate(&one), 1.0);
}

// Answers the host's namespace number of every variable (information
// kind 5) and records nothing else.
class NamespaceHost : public IObserver {
public:
    explicit NamespaceHost(DWORD ns) : ns_(ns) {}
    void OnConnectionStatusChange(HostConnectionRecord*, BOOL, DWORD) override {}
    BOOL OnReadWriteEvent(VARIABLESTRUCT**, HostWriteResult**, HostReadResult**, DWORD, DWORD) override {
        return FALSE;
    }
    DWORD GetVariableInfo(DWORD kind, VARIABLESTRUCT**, DWORD count, DWORD** out, DWORD, DWORD*) override {
        for (DWORD i = 0; kind == 5 && i < count; ++i)
            *out[i] = ns_;
        return 1;
    }
    void OnKeepAlive(DWORD) override {}
    void OnServiceCallFailed(const char*, HRESULT) override {}

private:
    DWORD ns_;
};

TEST_F(HostValues, RegistrationPutsTheHostNamespaceAtTheStartOfTheNodeIdOnly) {
    NamespaceHost host(4);
    connection->SetObserver(&host);
    struct Case {
        const wchar_t* address;
        const wchar_t* registered;
    };
    const Case cases[] = {
        {L"\"ns=2;s=Level\",\"11;-1\",0", L"\"ns=4;s=Level\",\"11;-1\",0"},
        {L"\"s=Level\",\"11;-1\",0", L"\"ns=4;s=Level\",\"11;-1\",0"},
        // A string id that holds "ns=" and ';' is an id of the host's
        // namespace, kept whole.
        {L"\"s=ns=9;s=fake\",\"11;-1\",0", L"\"ns=4;s=ns=9;s=fake\",\"11;-1\",0"},
        {L"\"ns=2;s=ns=9;s=fake\",\"11;-1\",0", L"\"ns=4;s=ns=9;s=fake\",\"11;-1\",0"},
        {L"\"s=a;b \"q\" ns=1\",\"12;-1\",0", L"\"ns=4;s=a;b \"q\" ns=1\",\"12;-1\",0"},
        {L"\"i=1001\",\"6;-1\",0", L"\"ns=4;i=1001\",\"6;-1\",0"},
        {L" \"ns=12;i=5\",\"6;-1\",0", L"\"ns=4;i=5\",\"6;-1\",0"},
    };
    for (const Case& c : cases) {
        HostTag tag("T", kHostDouble, VT_R8, 64);
        tag.binary.bstrAddress = SysAllocString(c.address);
        VARIABLESTRUCT* list[] = {&tag.variable};
        connection->RegisterVariable(list, 1);
        EXPECT_EQ(std::wstring(tag.binary.bstrAddress), c.registered) << winapi::WideToUtf8(c.address);
        connection->UnregisterVariableInLocalMap(list, 1);
        SysFreeString(tag.binary.bstrAddress);
    }
    connection->SetObserver(nullptr);
}

// The channel diagnostics' lines and the counters' last texts by name.
class RecordingDiagnose : public CChnDiagnose {
public:
    BOOL CreateUserFlag(DWORD, const char*, const char*) override { return TRUE; }
    BOOL CompareFlags(DWORD) override { return FALSE; }
    void WriteFormat(DWORD, const char* format, ...) override {
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        lines.push_back(text);
    }
    DWORD_PTR CreateConnection(const char*, DWORD) override { return 1; }
    void SetConnectionState(DWORD_PTR, DWORD) override {}
    void DeleteConnection(DWORD_PTR) override {}
    DWORD_PTR CreateCounter(const char* name, DWORD_PTR) override {
        names.push_back(name);
        return names.size();
    }
    void SetCounter(DWORD_PTR, int, DWORD) override {}
    void SetCounter(DWORD_PTR counter, const char* text, DWORD) override { counters[names.at(counter - 1)] = text; }
    void IncrementCounter(DWORD_PTR, int) override {}
    // The lines holding `text`.
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
    std::vector<std::string> names;
    std::map<std::string, std::string> counters;
};

// Takes the results the connection hands on and keeps the write statuses.
class ResultHost : public NamespaceHost {
public:
    ResultHost() : NamespaceHost(1) {}
    BOOL OnReadWriteEvent(VARIABLESTRUCT**, HostWriteResult** writes, HostReadResult**, DWORD count,
                          DWORD kind) override {
        for (DWORD i = 0; kind == 2 && i < count; ++i)
            writeStatus.push_back(writes[i]->wStatus);
        return FALSE;
    }
    std::vector<WORD> writeStatus;
};

TEST(ItemErrors, NamedWithTagNodeAndStatusOncePerTagAndChange) {
    RecordingDiagnose diagnose;
    ChannelDiagnostics = &diagnose;
    HostConnectionRecord record{};
    std::strcpy(record.szName, "PEER");
    ResultHost host;
    {
        auto connection = std::make_shared<CConnection>(&record, L"opc.tcp://peer:4840,1,1,0");
        connection->SetObserver(&host);
        HostTag tag("Missing", kHostDouble, VT_R8, 64);
        tag.binary.bstrAddress = SysAllocString(L"\"s=NoSuchNode\",\"11;-1\",0");
        VARIABLESTRUCT* list[] = {&tag.variable};
        connection->RegisterVariable(list, 1);
        const DWORD handle = tag.binary.dwClientHandle;
        auto deliver = [&](HRESULT error, VARTYPE type) {
            Ottwyn::tagVARIABLERESULT result{};
            result.dwClientHandle = handle;
            VariantInit(&result.vaData);
            result.vaData.vt = type;
            result.vaData.dblVal = 1.5;
            result.ErrorCode = error;
            connection->OnDataChange(7, 1, &result);
        };
        const std::string missing =
            "read of tag Missing (node \"ns=1;s=NoSuchNode\",\"11;-1\",0) failed: "
            "BadNodeIdUnknown (0x80340000)";
        // Every cycle brings the same refusal: one line.
        for (int cycle = 0; cycle < 3; ++cycle)
            deliver(static_cast<HRESULT>(0x80340000), VT_EMPTY);
        EXPECT_EQ(diagnose.Count(missing), 1u);
        EXPECT_EQ(diagnose.counters["Last Error Name"], "BadNodeIdUnknown");
        EXPECT_EQ(diagnose.counters["Last Error"], "0x80340000");
        // A value ends the error; its return is named again, and so is a
        // value the host's type cannot take.
        deliver(S_OK, VT_R8);
        deliver(static_cast<HRESULT>(0x80340000), VT_EMPTY);
        EXPECT_EQ(diagnose.Count(missing), 2u);
        deliver(S_OK, VT_EMPTY);
        deliver(S_OK, VT_EMPTY);
        EXPECT_EQ(diagnose.Count("conversion to the host type of tag Missing"), 1u);
        EXPECT_EQ(diagnose.Count("BadTypeMismatch (0x80740000)"), 1u);

        // A write the server refuses: the host keeps its status, the line
        // names the server's, each time.
        Ottwyn::tagVARIABLERESULT refused{};
        refused.dwClientHandle = handle;
        VariantInit(&refused.vaData);
        refused.ErrorCode = static_cast<HRESULT>(0x801F0000);
        connection->OnWriteComplete(8, 1, &refused);
        connection->OnWriteComplete(9, 1, &refused);
        EXPECT_EQ(host.writeStatus, (std::vector<WORD>{0x400, 0x400}));
        EXPECT_EQ(diagnose.Count("write of tag Missing (node \"ns=1;s=NoSuchNode\",\"11;-1\",0) failed: "
                                 "BadUserAccessDenied (0x801f0000)"),
                  2u);
        connection->UnregisterVariableInLocalMap(list, 1);
        SysFreeString(tag.binary.bstrAddress);
    }
    ChannelDiagnostics = nullptr;
}

TEST(ItemErrors, ErrorNamesAreStatusNamesOrSystemTexts) {
    EXPECT_EQ(ErrorName(static_cast<HRESULT>(0x80340000)), "BadNodeIdUnknown");
    EXPECT_EQ(ErrorName(static_cast<HRESULT>(0x80740000)), "BadTypeMismatch");
    EXPECT_NE(ErrorName(E_FAIL), "0x80004005");
    EXPECT_FALSE(ErrorName(E_FAIL).empty());
    EXPECT_EQ(ErrorName(static_cast<HRESULT>(0xA1234567)), "0xa1234567");
}

TEST(KeepAlive, SilenceLimitIsRevisedPlusAFifthAndSurvivesTheWrap) {
    EXPECT_FALSE(CChannelProvider::KeepAliveExpired(12000, 0, 10000));
    EXPECT_TRUE(CChannelProvider::KeepAliveExpired(12001, 0, 10000));
    EXPECT_FALSE(CChannelProvider::KeepAliveExpired(0x00000100, 0xFFFFF000, 10000));
    EXPECT_TRUE(CChannelProvider::KeepAliveExpired(0x00002F00, 0xFFFFF000, 10000));
}

TEST(Queues, EmptyTestAndResetAreOneStepAgainstProducers) {
    ChannelTaskMgr queue;
    WakeEvent wake(true);
    queue.AddTask(std::make_unique<stConnectionEventTask>(nullptr, TRUE, 0), &wake);
    queue.AddTask(std::make_unique<stConnectionEventTask>(nullptr, FALSE, 8), &wake);
    EXPECT_TRUE(wake.Wait(0));
    auto first = queue.PopFromQueue(&wake);
    ASSERT_TRUE(first);
    EXPECT_TRUE(static_cast<stConnectionEventTask&>(*first).bConnected);
    EXPECT_TRUE(wake.Wait(0));  // one left: still set
    EXPECT_TRUE(queue.PopFromQueue(&wake));
    EXPECT_FALSE(queue.PopFromQueue(&wake));
    EXPECT_FALSE(wake.Wait(0));  // found empty: reset

    // Producers on four threads against one consumer that sleeps on the
    // event: every task runs, none waits for the next one.
    CGeneralTaskMgr requests;
    WakeEvent requestWake(true);
    std::atomic<int> ran{0};
    struct Count : CConnectionTask {
        explicit Count(std::atomic<int>& n) : CConnectionTask({}, "x"), ran(n) {}
        void Process() override { ++ran; }
        std::atomic<int>& ran;
    };
    constexpr int kEach = 2000;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            if (!requestWake.Wait(50))
                continue;
            if (auto task = requests.PopFromQueue(&requestWake))
                task->Process();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                requests.AddTask(std::make_shared<Count>(ran), &requestWake);
        });
    for (auto& t : producers)
        t.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ran < 4 * kEach && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    requestWake.Set();
    consumer.join();
    EXPECT_EQ(ran.load(), 4 * kEach);
}

// Records what a write task hands to its connection.
struct WriteRecorder : IConnectionOperation {
    HRESULT RegisterVariable(VARIABLESTRUCT**, DWORD) override { return S_OK; }
    HRESULT SubscribeRead(const std::shared_ptr<VariableList>&, const std::shared_ptr<VariableList>&, DWORD, DWORD,
                          DWORD) override {
        return S_OK;
    }
    HRESULT UnSubscribeRead(DWORD*, DWORD, DWORD) override { return S_OK; }
    HRESULT WriteAsync(DWORD* handles, const std::shared_ptr<std::vector<DWORD>>&, DWORD count, HostWriteValue** values,
                       DWORD, const VariableList&) override {
        for (DWORD i = 0; i < count; ++i) {
            const auto* bytes = static_cast<const BYTE*>(values[i]->pValue);
            written.push_back({handles[i], std::vector<BYTE>(bytes, bytes + (values[i]->dwBits + 7) / 8)});
        }
        return S_OK;
    }
    std::vector<std::pair<DWORD, std::vector<BYTE>>> written;
};

TEST(WriteTask, CopiesTheHostsValueBytes) {
    auto recorder = std::make_shared<WriteRecorder>();
    std::vector<BYTE> hostBuffer = {1, 2, 3, 4};
    HostWriteValue value{0, 32, hostBuffer.data()};
    HostWriteValue* values[] = {&value};
    DWORD handles[] = {7};
    ConnectionTask_Write task(recorder, "PLC1", handles, 1, values, 9, std::make_shared<std::vector<DWORD>>(1, 7), {});
    // The host may reuse its buffer once the call returned.
    std::fill(hostBuffer.begin(), hostBuffer.end(), 0xEE);
    task.Process();
    ASSERT_EQ(recorder->written.size(), 1u);
    EXPECT_EQ(recorder->written[0].first, 7u);
    EXPECT_EQ(recorder->written[0].second, (std::vector<BYTE>{1, 2, 3, 4}));
}

TEST(CallbackSinks, AHolderWithoutAConnectionAdvisesNothing) {
    CConnectionCallBackHolder holder({}, nullptr);
    EXPECT_EQ(holder.AdviseResult(), E_FAIL);
}

TEST(ProviderClient, TaskCodesAreQueuedOnceAndUnboundCallsFail) {
    TempRoot root;  // no service registered: the binding fails at once
    CChannelProvider* provider = CChannelProvider::GetInstance();
    ASSERT_NE(provider, nullptr);
    provider->AddTask(kTaskDisconnect);
    provider->AddTask(kTaskDisconnect);
    provider->AddTask(kTaskInitConnections);
    EXPECT_EQ(provider->PopTask(), kTaskDisconnect);
    EXPECT_EQ(provider->PopTask(), kTaskInitConnections);
    EXPECT_EQ(provider->PopTask(), kTaskNone);
    EXPECT_FALSE(provider->GetStatus());
    EXPECT_FALSE(provider->ChangeLanguage(1031));
    EXPECT_FALSE(provider->RegisterConnection(nullptr, TRUE));
    EXPECT_FALSE(provider->UnRegisterAllConnections());
    CChannelProvider::ReleaseInstance();
}

// A write of three tags: what the service is handed, which tags are
// answered at once and with which status, and the name of the last error.
TEST(ConnectionRequests, WritesRefusedBeforeAndByTheService) {
    constexpr DWORD kTransaction = 17;
    constexpr WORD kNotWritable = 0x80, kFailed = 0x400;
    // E_FAIL by the system's text, as the user reads it.
    constexpr const char* kUnspecified = "Unspecified error";
    struct Case {
        const char* what;
        std::vector<DWORD> writable;  // of the handles 1, 2, 3
        HRESULT result;
        std::vector<HRESULT> itemErrors;
        bool noErrors;
        std::vector<DWORD> written;  // handed to the service
        std::vector<WORD> answered;  // at once, in order
        const char* lastErrorName;
    };
    const Case cases[] = {
        {"all written", {1, 2, 3}, S_OK, {}, false, {1, 2, 3}, {}, ""},
        {"the second not writable", {1, 3}, S_OK, {}, false, {1, 3}, {kNotWritable}, kUnspecified},
        {"the service refuses the second",
         {1, 2, 3},
         S_FALSE,
         {S_OK, E_ACCESSDENIED, S_OK},
         false,
         {1, 2, 3},
         {kFailed},
         kUnspecified},
        {"per-item results without their array",
         {1, 2, 3},
         S_FALSE,
         {},
         true,
         {1, 2, 3},
         {kFailed, kFailed, kFailed},
         kUnspecified},
        {"the whole write refused", {1, 2, 3}, E_FAIL, {}, false, {1, 2, 3}, {kFailed, kFailed, kFailed}, kUnspecified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDiagnose diagnose;
        ChannelDiagnostics = &diagnose;
        HostConnectionRecord record{};
        std::strcpy(record.szName, "PLC1");
        sarvel::test::StandInService service;
        sarvel::test::CompletionLog log;
        sarvel::test::Tag a("A"), b("B"), t("C");
        {
            auto connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
            connection->SetObserver(&log);
            connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
            VARIABLESTRUCT* list[] = {&a.variable, &b.variable, &t.variable};
            connection->RegisterVariable(list, 3);
            diagnose.counters.clear();
            service.result = c.result;
            service.itemErrors = c.itemErrors;
            service.noErrors = c.noErrors;
            DWORD handles[] = {1, 2, 3};
            BYTE bytes[3][4] = {{1}, {2}, {3}};
            HostWriteValue values[] = {{0, 32, bytes[0]}, {0, 32, bytes[1]}, {0, 32, bytes[2]}};
            HostWriteValue* pointers[] = {&values[0], &values[1], &values[2]};
            connection->WriteAsync(handles, std::make_shared<std::vector<DWORD>>(c.writable), 3, pointers, kTransaction,
                                   VariableList(list, list + 3));
            EXPECT_EQ(service.written, c.written);
            EXPECT_EQ(log.Of(kTransaction), c.answered);
            EXPECT_EQ(diagnose.counters["Last Error Name"], c.lastErrorName);
            connection->UnregisterVariableInLocalMap(list, 3);
            connection->Terminate();
        }
        ChannelDiagnostics = nullptr;
    }
}

// The end of a connection with a telegram tag tells the host's alarm side
// once, through that tag, that the connection is gone (state 2).
TEST(ConnectionEnd, TheTelegramTagGetsTheStateTelegramOnce) {
    constexpr DWORD kStateTransaction = 0xFFFFFFFF;
    struct Case {
        const char* what;
        bool telegramTag;
        std::vector<WORD> told;
    };
    const Case cases[] = {{"with a telegram tag", true, {0}}, {"without", false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostConnectionRecord record{};
        std::strcpy(record.szName, "PLC1");
        sarvel::test::StandInService service;
        sarvel::test::CompletionLog log;
        sarvel::test::Tag tag("$A$PLC1");
        tag.binary.dwRaw = c.telegramTag ? 1 : 0;
        auto connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
        connection->SetObserver(&log);
        connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
        VARIABLESTRUCT* list[] = {&tag.variable};
        connection->RegisterVariable(list, 1);
        EXPECT_TRUE(log.Of(kStateTransaction).empty());
        connection->Terminate();
        connection->Terminate();
        EXPECT_EQ(log.Of(kStateTransaction), c.told);
        connection->UnregisterVariableInLocalMap(list, 1);
    }
}

}  // namespace
