// The channel runtime's pieces driven directly: host value records both
// ways, the keep-alive limit, the queues' wake-ups, the write task's copy
// of the host's values and the provider client's task queue.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channel/src/CallbackSinks.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/SarvelChannelProvider.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/ChannelUnit.h"
#include "channel/src/SarvelConnection.h"
#include "channel/src/TaskQueues.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/host/HostRuntime.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
#include "service/texts/SubscriptionNews.h"
#include "service/texts/Telegram.h"
#include "tests/channel/src/ConnectionStandIns.h"
#include "tests/support/Eventually.h"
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
    // `bits`: the size the value is handed over with.
    std::vector<BYTE> Read(HostTag& tag, const VARIANT& value, size_t size, DWORD* bits = nullptr) {
        void* bytes = nullptr;
        DWORD made = 0;
        std::vector<BYTE> out;
        if (connection->GetData(&tag.variable, value, &bytes, &made) && bytes)
            out.assign(static_cast<BYTE*>(bytes), static_cast<BYTE*>(bytes) + size);
        std::free(bytes);
        if (bits)
            *bits = made;
        return out;
    }
    // A one-dimensional SAFEARRAY of `count` elements, as the service makes them.
    static VARIANT Vector(VARTYPE type, const void* elements, ULONG count) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_ARRAY | type;
        value.parray = SafeArrayCreateVector(type, 0, count);
        for (LONG i = 0; i < static_cast<LONG>(count); ++i)
            SafeArrayPutElement(
                value.parray, &i,
                type == VT_BSTR ? static_cast<void*>(static_cast<BSTR const*>(elements)[i])
                                : const_cast<BYTE*>(static_cast<const BYTE*>(elements) + i * value.parray->cbElements));
        return value;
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
    DWORD bits = 0;
    EXPECT_EQ(Read(narrow, abc, 6, &bits), (std::vector<BYTE>{'a', 'b', 'c', 0, 0, 0}));
    EXPECT_EQ(bits, 40u);
    VariantClear(&text);
    VariantClear(&abc);

    // Arrays: bytes set the size; a fixed host size takes only what fits.
    VARIANT bytes;
    VariantInit(&bytes);
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    std::memcpy(bytes.parray->pvData, "\x01\x02\x03\x04", 4);
    HostTag raw("R", kHostRaw, VT_ARRAY | VT_UI1, 0);
    EXPECT_EQ(Read(raw, bytes, 4, &bits), (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(bits, 32u);
    // An array counted from another first index gives the same bytes.
    VARIANT fromOne;
    VariantInit(&fromOne);
    fromOne.vt = VT_ARRAY | VT_UI1;
    fromOne.parray = SafeArrayCreateVector(VT_UI1, 1, 3);
    std::memcpy(fromOne.parray->pvData, "\x07\x08\x09", 3);
    EXPECT_EQ(Read(raw, fromOne, 3, &bits), (std::vector<BYTE>{7, 8, 9}));
    EXPECT_EQ(bits, 24u);
    VariantClear(&fromOne);
    VARIANT shorts;
    VariantInit(&shorts);
    shorts.vt = VT_ARRAY | VT_I2;
    shorts.parray = SafeArrayCreateVector(VT_I2, 0, 5);
    const int16_t five[5] = {1, 2, 3, 4, 5};
    std::memcpy(shorts.parray->pvData, five, sizeof five);
    HostTag pair("P", kHostInt16, VT_ARRAY | VT_I2, 32);
    EXPECT_EQ(Read(pair, shorts, 4), (std::vector<BYTE>{1, 0, 2, 0}));
    VariantClear(&bytes);
    VariantClear(&shorts);
}

// A tag of one value takes an array's first element, of every element type,
// converted to the host's type as that element alone would be; an array
// without elements, or a first element the host's type cannot hold, is not
// converted.
TEST_F(HostValues, ATagOfOneValueTakesAnArraysFirstElement) {
    const auto array = &HostValues::Vector;
    const double doubles[] = {2.5, -1.0};
    const int32_t ints[] = {70000, 1};
    const VARIANT_BOOL bools[] = {VARIANT_TRUE, VARIANT_FALSE};
    const int64_t longs[] = {-5, 6};
    const double dates[] = {45473.5, 1.0};
    BSTR texts[] = {SysAllocString(L"first"), SysAllocString(L"second")};
    const uint8_t octets[] = {1, 2, 3};
    // Byte strings come each in a VARIANT of its own.
    VARIANT byteStrings[] = {array(VT_UI1, octets, 3), array(VT_UI1, octets + 2, 1)};
    struct Case {
        const char* what;
        HostTag tag;
        VARIANT value;
        std::vector<BYTE> expected;  // empty: not converted
    };
    Case cases[] = {
        {"texts into 8-bit text",
         HostTag("T", kHostText8, VT_BSTR, 64),
         array(VT_BSTR, texts, 2),
         {'f', 'i', 'r', 's', 't', 0, 0, 0}},
        {"texts into 16-bit text",
         HostTag("W", kHostText16, VT_BSTR, 64),
         array(VT_BSTR, texts, 2),
         {'f', 0, 'i', 0, 'r', 0, 's', 0}},
        {"booleans into bool", HostTag("B", kHostBool, VT_BOOL, 8), array(VT_BOOL, bools, 2), {0xFF}},
        {"doubles into float", HostTag("F", kHostFloat, VT_R4, 32), array(VT_R8, doubles, 2), Bytes(2.5f)},
        {"doubles into double", HostTag("D", kHostDouble, VT_R8, 64), array(VT_R8, doubles, 2), Bytes(2.5)},
        {"int64 into int32", HostTag("L", kHostInt32, VT_I4, 32), array(VT_I8, longs, 2), Bytes<int32_t>(-5)},
        {"dates into double", HostTag("A", kHostDouble, VT_R8, 64), array(VT_DATE, dates, 2), Bytes(45473.5)},
        {"int32 too big for int16", HostTag("S", kHostInt16, VT_I2, 16), array(VT_I4, ints, 2), {}},
        {"no element", HostTag("E", kHostInt32, VT_I4, 32), array(VT_I4, ints, 0), {}},
        {"byte strings into raw bytes",
         HostTag("R", kHostRaw, VT_ARRAY | VT_UI1, 0),
         array(VT_VARIANT, byteStrings, 2),
         {1, 2, 3}},
    };
    for (Case& c : cases) {
        // One byte asked of a value that should fail: a made-up value shows.
        EXPECT_EQ(Read(c.tag, c.value, c.expected.empty() ? 1 : c.expected.size()), c.expected) << c.what;
        VariantClear(&c.value);
    }
    for (VARIANT& v : byteStrings)
        VariantClear(&v);
    for (BSTR text : texts)
        SysFreeString(text);
}

// A tag of many values gets the server's elements, as many as it holds, or
// nothing: never zeros the server did not send. Booleans come as
// VARIANT_BOOLs and dates as OLE dates, as their scalars do.
TEST_F(HostValues, ATagOfManyValuesGetsTheServersElementsOrNothing) {
    const int32_t ints[] = {1, 2, 3, 4, 5, 6};
    const VARIANT_BOOL bools[] = {VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE};
    const double dates[] = {45473.5, 1.0};
    const int64_t longs[] = {-5, 6};
    BSTR texts[] = {SysAllocString(L"first"), SysAllocString(L"second")};
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_I4;
    one.lVal = 7;
    auto join = [](std::initializer_list<std::vector<BYTE>> parts) {
        std::vector<BYTE> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* what;
        HostTag tag;
        VARIANT value;
        std::vector<BYTE> expected;  // empty: not converted
    };
    Case cases[] = {
        {"a matrix's elements, as many as the tag holds", HostTag("M", kHostInt32, VT_I4, 4 * 32),
         Vector(VT_I4, ints, 6), join({Bytes(1), Bytes(2), Bytes(3), Bytes(4)})},
        {"fewer elements than the tag holds", HostTag("F", kHostInt32, VT_I4, 8 * 32), Vector(VT_I4, ints, 6), {}},
        {"fewer booleans than the tag holds", HostTag("G", kHostBool, VT_BOOL, 4 * 16), Vector(VT_BOOL, bools, 3), {}},
        {"booleans",
         HostTag("B", kHostBool, VT_BOOL, 3 * 16),
         Vector(VT_BOOL, bools, 3),
         {0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
        {"dates", HostTag("D", kHostDate, VT_DATE, 2 * 64), Vector(VT_DATE, dates, 2),
         join({Bytes(45473.5), Bytes(1.0)})},
        {"texts have no numeric form", HostTag("T", kHostInt32, VT_I4, 2 * 32), Vector(VT_BSTR, texts, 2), {}},
        {"64-bit integers have no host form", HostTag("L", kHostInt32, VT_I4, 2 * 32), Vector(VT_I8, longs, 2), {}},
        {"one value is not many", HostTag("O", kHostInt32, VT_I4, 2 * 32), one, {}},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Read(c.tag, c.value, c.expected.empty() ? 1 : c.expected.size()), c.expected) << c.what;
        VariantClear(&c.value);
    }
    for (BSTR text : texts)
        SysFreeString(text);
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
    void OnConnectionStatusChange(HostConnectionRecord*, BOOL, DWORD, ConnectionReason) override {}
    BOOL OnReadWriteEvent(VARIABLESTRUCT**, HostWriteResult**, HostReadResult**, DWORD, DWORD, const DWORD*) override {
        return FALSE;
    }
    DWORD GetVariableInfo(DWORD kind, VARIABLESTRUCT**, DWORD count, DWORD** out, DWORD, DWORD*) override {
        for (DWORD i = 0; kind == 5 && i < count; ++i)
            *out[i] = ns_;
        return 1;
    }
    void OnKeepAlive(DWORD) override {}
    void OnServiceCallFailed(const char*, const char*, HRESULT) override {}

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
    BOOL OnReadWriteEvent(VARIABLESTRUCT**, HostWriteResult** writes, HostReadResult** reads_, DWORD count, DWORD kind,
                          const DWORD*) override {
        for (DWORD i = 0; kind == 2 && i < count; ++i)
            writeStatus.push_back(writes[i]->wStatus);
        for (DWORD i = 0; kind == 1 && i < count; ++i)
            reads.push_back({reads_[i]->wStatus, reads_[i]->pValue != nullptr,
                             reads_[i]->pQuality ? *reads_[i]->pQuality : WORD{0xFFFF}});
        if (kind == 1)
            readsHanded += count;
        return FALSE;
    }
    struct Read {
        WORD status;
        bool valued;
        WORD quality;
    };
    std::vector<WORD> writeStatus;
    std::vector<Read> reads;
    DWORD readsHanded = 0;
};

// The connection PEER, its diagnostics recorded and its results taken.
struct RecordedConnection {
    RecordedConnection() {
        ChannelDiagnostics = &diagnose;
        std::strcpy(record.szName, "PEER");
        connection = std::make_shared<CConnection>(&record, L"opc.tcp://peer:4840,1,1,0");
        connection->SetObserver(&host);
    }
    ~RecordedConnection() {
        // Its last lines still reach the recording.
        connection.reset();
        ChannelDiagnostics = nullptr;
    }
    RecordingDiagnose diagnose;
    HostConnectionRecord record{};
    ResultHost host;
    std::shared_ptr<CConnection> connection;
};

TEST(ItemErrors, NamedWithTagNodeAndStatusOncePerTagAndChange) {
    RecordedConnection recorded;
    RecordingDiagnose& diagnose = recorded.diagnose;
    ResultHost& host = recorded.host;
    {
        const std::shared_ptr<CConnection>& connection = recorded.connection;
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
        // names the server's, each time, in a line of the write's own.
        Ottwyn::tagVARIABLERESULT refused{};
        refused.dwClientHandle = handle;
        VariantInit(&refused.vaData);
        refused.ErrorCode = static_cast<HRESULT>(0x801F0000);
        connection->OnWriteComplete(8, 1, &refused);
        connection->OnWriteComplete(9, 1, &refused);
        EXPECT_EQ(host.writeStatus, (std::vector<WORD>{0x400, 0x400}));
        for (const char* transaction : {"8", "9"})
            EXPECT_EQ(diagnose.Count(std::string("write of tag Missing in transaction ") + transaction +
                                     " (node \"ns=1;s=NoSuchNode\",\"11;-1\",0) failed: "
                                     "BadUserAccessDenied (0x801f0000)"),
                      1u);
        connection->UnregisterVariableInLocalMap(list, 1);
        SysFreeString(tag.binary.bstrAddress);
    }
}

// Korvex names some failures itself (a namespace the server lacks, a host
// table it cannot read): its text comes where a value would be. It follows
// the status in the line and the counters, and never reaches the host as
// the tag's value.
TEST(ItemErrors, KorvexsOwnWordOfWhyFollowsTheStatusAndIsNoValue) {
    RecordedConnection recorded;
    const std::shared_ptr<CConnection>& connection = recorded.connection;
    HostTag tag("Name", kHostText8, VT_BSTR, 8 * 32);
    tag.binary.bstrAddress = SysAllocString(L"\"s=Name\",\"12;-1\",0");
    VARIABLESTRUCT* list[] = {&tag.variable};
    connection->RegisterVariable(list, 1);
    Ottwyn::tagVARIABLERESULT result{};
    result.dwClientHandle = tag.binary.dwClientHandle;
    result.vaData.vt = VT_BSTR;
    result.vaData.bstrVal = SysAllocString(L"the server has no namespace urn:nowhere (the host's namespace 7)");
    result.ErrorCode = static_cast<HRESULT>(0x80340000);
    connection->OnDataChange(7, 1, &result);
    VariantClear(&result.vaData);
    EXPECT_EQ(recorded.diagnose.Count("read of tag Name (node \"ns=1;s=Name\",\"12;-1\",0) failed: "
                                      "BadNodeIdUnknown (0x80340000): the server has no namespace urn:nowhere "
                                      "(the host's namespace 7)"),
              1u)
        << ::testing::PrintToString(recorded.diagnose.lines);
    ASSERT_EQ(recorded.host.reads.size(), 1u);
    EXPECT_EQ(recorded.host.reads[0].status, 0x400);
    EXPECT_FALSE(recorded.host.reads[0].valued);
    EXPECT_EQ(recorded.host.reads[0].quality, 0);
    connection->UnregisterVariableInLocalMap(list, 1);
    SysFreeString(tag.binary.bstrAddress);
}

// A telegram of `functions` as the service sends it on the alarm tag.
void SetTelegram(VARIANT& value, std::vector<std::shared_ptr<OPCUAQDX::Function>> functions) {
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions = std::move(functions);
    CObjectStream stream;
    stream.WriteObject(telegram);
    const std::vector<uint8_t>& bytes = stream.GetBytes();
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    std::memcpy(value.parray->pvData, bytes.data(), bytes.size());
}

std::shared_ptr<OPCUAQDX::Function> RefusedSubscribe() {
    auto answer = std::make_shared<OPCUAQDX::SubscribeRsp>();
    answer->RequestId = 5;
    answer->Result = OPCUAQDX::Response::kFailed;
    answer->ItemResults = {OPCUAQDX::Response::kFailed};
    return answer;
}

std::shared_ptr<OPCUAQDX::Function> RefreshAnswer(uint32_t result) {
    auto answer = std::make_shared<OPCUAQDX::UpdateRsp>();
    answer->RequestId = 3;
    answer->Result = result;
    return answer;
}

// A connection with its alarm tag registered, and the telegrams the service
// sends on that tag.
struct AlarmTagConnection : RecordedConnection {
    AlarmTagConnection() {
        tag.binary.dwRaw = 1;
        connection->RegisterVariable(list, 1);
    }
    ~AlarmTagConnection() {
        connection->UnregisterVariableInLocalMap(list, 1);
        SysFreeString(tag.binary.bstrAddress);
    }
    void Deliver(HRESULT error, std::vector<std::shared_ptr<OPCUAQDX::Function>> functions) {
        Ottwyn::tagVARIABLERESULT result{};
        result.dwClientHandle = tag.binary.dwClientHandle;
        result.dwQuality = 192;
        SetTelegram(result.vaData, std::move(functions));
        result.ErrorCode = error;
        connection->OnDataChange(7, 1, &result);
        VariantClear(&result.vaData);
    }
    HostTag tag{"$A$PEER", kHostRaw, VT_ARRAY | VT_UI1, 0};
    VARIABLESTRUCT* list[1] = {&tag.variable};
};

// A failure the service reports with a telegram on the alarm tag is told as
// what happened to the connection's alarms, never as a failed read of the
// tag; the error counters still name the tag's read. The same failure again
// is told again only when it answers a request of its own: a refresh, or a
// subscribe refused while the alarm subscription is not made again.
TEST(ItemErrors, TheAlarmTagsFailuresAreToldAsWhatHappenedToTheAlarms) {
    AlarmTagConnection recorded;
    RecordingDiagnose& diagnose = recorded.diagnose;
    const uint32_t failed = OPCUAQDX::Response::kFailed;
    struct Row {
        const char* what;
        HRESULT error;
        std::vector<std::shared_ptr<OPCUAQDX::Function>> functions;
        std::string line;
        size_t toldOfTwo = 1;  // lines of the same failure delivered twice in a row
    };
    const std::string alarms = "alarms of connection PEER";
    const Row rows[] = {
        {"events lost",
         static_cast<HRESULT>(0x809D0000),
         {std::make_shared<OPCUAQDX::AlarmEvt>()},
         alarms + " were lost: the server's event queue overflowed or its messages never came (BadDataLost)"},
        {"events lost as a refresh ends",
         static_cast<HRESULT>(0x809D0000),
         {RefreshAnswer(0)},
         alarms + " were lost: the server's event queue overflowed or its messages never came (BadDataLost)"},
        {"refresh refused",
         static_cast<HRESULT>(0x80020000),
         {RefreshAnswer(failed)},
         alarms + " were not refreshed: the server refused the refresh: BadInternalError (0x80020000)",
         2},
        {"refresh refused with the status of a loss",
         static_cast<HRESULT>(0x809D0000),
         {RefreshAnswer(failed)},
         alarms + " were not refreshed: the server refused the refresh: BadDataLost (0x809d0000)",
         2},
        {"refresh without a subscription",
         static_cast<HRESULT>(0x80790000),
         {RefreshAnswer(failed)},
         alarms + " were not refreshed: the alarm subscription is gone: BadNoSubscription (0x80790000)",
         2},
        {"refresh without its end",
         static_cast<HRESULT>(0x800A0000),
         {RefreshAnswer(0)},
         alarms + " were refreshed in part: the refresh did not end in time, the image holds what the server sent"},
        {"a subscribe refused while the alarm subscription is not made again",
         static_cast<HRESULT>(0x80770000),
         {RefusedSubscribe()},
         alarms + ": a subscribe or unsubscribe request was refused, the server has not made the alarm subscription "
                  "again: BadTooManySubscriptions (0x80770000)",
         2},
        {"the alarm subscription not made again",
         static_cast<HRESULT>(0x80770000),
         {std::make_shared<OPCUAQDX::AlarmEvt>()},
         alarms + " are not received: the server has not made the alarm subscription again: BadTooManySubscriptions "
                  "(0x80770000)"},
        {"anything else",
         E_FAIL,
         {std::make_shared<OPCUAQDX::AlarmEvt>()},
         alarms + ": the alarm telegram came with a failure: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        diagnose.lines.clear();
        diagnose.counters.clear();
        recorded.Deliver(row.error, row.functions);
        EXPECT_EQ(diagnose.Count(row.line), 1u);
        EXPECT_EQ(diagnose.Count("of tag $A$PEER"), 0u);
        EXPECT_EQ(diagnose.counters["Last Error in Call"], "read of tag $A$PEER");
        EXPECT_EQ(diagnose.counters["Last Error"], winapi::FormatA("0x%08x", static_cast<unsigned>(row.error)));
        recorded.Deliver(row.error, row.functions);
        EXPECT_EQ(diagnose.Count(row.line), row.toldOfTwo) << ::testing::PrintToString(diagnose.lines);
        // A good telegram ends the failure: the next is told again.
        recorded.Deliver(S_OK, {std::make_shared<OPCUAQDX::AlarmEvt>()});
    }
}

// A failed acknowledge says what became of it: one the server may have
// carried out (its answer never came, or came uncertain) is not to be
// acknowledged again on the operator's word, one that never reached the
// server or that it refused is; an uncertain answer names its meaning.
TEST(ItemErrors, AFailedAcknowledgeSaysWhetherTheServerMayHaveAcknowledgedIt) {
    AlarmTagConnection recorded;
    RecordingDiagnose& diagnose = recorded.diagnose;
    const std::string unknown =
        "; its outcome is unknown: the server may have acknowledged it; the alarm list shows it when it did";
    const std::string again = "; the alarm is not acknowledged: acknowledge it again";
    const struct {
        uint32_t error;
        std::string reason;
    } rows[] = {
        {0x800A0000, "BadTimeout (0x800a0000)" + unknown},
        {0x80AE0000, "BadConnectionClosed (0x80ae0000)" + unknown},
        {0x40900000,
         "UncertainLastUsableValue (0x40900000): Whatever was updating this value has stopped doing so" + unknown},
        {0x40000000, "0x40000000 (0x40000000)" + unknown},
        {0x800D0000, "BadServerNotConnected (0x800d0000)" + again},
        {0x80250000, "BadSessionIdInvalid (0x80250000)" + again},
        {0x809A0000, "BadEventIdUnknown (0x809a0000); the alarm changed since it was shown: acknowledge it again"},
    };
    uint32_t request = 30;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        diagnose.lines.clear();
        auto answer = std::make_shared<OPCUAQDX::AckRsp>();
        answer->RequestId = ++request;
        answer->Result = OPCUAQDX::Response::kFailed;
        recorded.Deliver(static_cast<HRESULT>(row.error), {answer});
        EXPECT_EQ(diagnose.Count("Connection PEER: acknowledge request " + std::to_string(request) +
                                 " (alarm tag $A$PEER) failed: " + row.reason),
                  1u)
            << ::testing::PrintToString(diagnose.lines);
    }
}

// Values the server lost come with a record for no tag: one line for the
// loss, saying whether they were read again or why not, and of which
// subscription; the tags' values beside it reach the host as any others.
TEST(ItemErrors, ValuesTheServerLostAreToldOncePerLoss) {
    RecordedConnection recorded;
    RecordingDiagnose& diagnose = recorded.diagnose;
    const std::shared_ptr<CConnection>& connection = recorded.connection;
    HostTag tag("Level", kHostDouble, VT_R8, 64);
    VARIABLESTRUCT* list[] = {&tag.variable};
    connection->RegisterVariable(list, 1);
    const std::string values = "values of connection PEER were lost";
    struct Row {
        const char* what;
        VARTYPE failureType;
        std::string line;
    };
    const Row rows[] = {
        {"read again", VT_EMPTY, values + " and read again: the server's messages never came (BadDataLost)"},
        {"the read failed", VT_ERROR,
         values + " and could not be read again: the server's messages never came (BadDataLost), the read failed: "
                  "BadTimeout (0x800a0000); the tags show their last values until these change"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        diagnose.lines.clear();
        recorded.host.readsHanded = 0;
        Ottwyn::tagVARIABLERESULT results[2]{};
        results[0].ErrorCode = static_cast<HRESULT>(0x809D0000);
        results[0].vaData.vt = row.failureType;
        results[0].vaData.scode = static_cast<SCODE>(0x800A0000);
        results[1].dwClientHandle = tag.binary.dwClientHandle;
        results[1].vaData.vt = VT_R8;
        results[1].vaData.dblVal = 2.5;
        results[1].dwQuality = 192;
        connection->OnDataChange(7, 2, results);
        EXPECT_EQ(diagnose.Count(values), 1u);
        EXPECT_EQ(diagnose.Count(row.line), 1u);
        EXPECT_EQ(diagnose.Count("handle 0"), 0u);
        EXPECT_EQ(diagnose.Count("of tag Level"), 0u);
        EXPECT_EQ(recorded.host.readsHanded, 1u);
    }

    // Korvex's record names the subscription: its read cycle and the tags
    // read again, and, when the server had ended the subscription and
    // korvex made it again, one line for that as well, which the error
    // counters keep. The alarm subscription's end is named alone: its
    // losses come with its telegrams.
    const std::string ended = "subscription of connection PEER was ended by the server (BadTimeout): made again";
    const std::string refused =
        "subscription of connection PEER was ended by the server (BadTimeout) and could not be made again: "
        "BadTooManySubscriptions; tried again in 10 s";
    struct NewsRow {
        const char* what;
        QvDAS::SubscriptionNews news;
        std::vector<std::string> lines;
        std::string counter;  // "Last Error Name" afterwards; empty: untouched
    };
    const NewsRow newsRows[] = {
        {"read again",
         {100, 3, 0, 0},
         {values + " and read again: the server's messages never came (BadDataLost); read cycle 100 ms, 3 tags "
                   "read again"},
         ""},
        {"the read failed",
         {1000, 0, 0x800A0000, 0},
         {values + " and could not be read again: the server's messages never came (BadDataLost), the read failed: "
                   "BadTimeout (0x800a0000); the tags show their last values until these change; read cycle 1000 "
                   "ms, 0 tags read again"},
         ""},
        {"ended and made again",
         {100, 1, 0, 0x800A0000},
         {ended + "; read cycle 100 ms",
          values + " and read again: the server's messages never came (BadDataLost); read cycle 100 ms, 1 tag read "
                   "again"},
         ended + "; read cycle 100 ms"},
        {"the alarm subscription ended",
         {QvDAS::SubscriptionNews::kAlarms, 0, 0, 0x800A0000},
         {ended + "; the alarm subscription"},
         ended + "; the alarm subscription"},
        // Every tag had a newer value than the loss: nothing was read.
        {"all tags newer",
         {100, 0, 0, 0, 3},
         {values + ": the server's messages never came (BadDataLost); read cycle 100 ms, none read again: all 3 "
                   "tags had newer values already"},
         ""},
        // While the remake is refused: one line, no values line.
        {"the remake refused",
         {1000, 0, 0, 0x800A0000, 0, 0x80770000, 10000},
         {refused + "; read cycle 1000 ms"},
         refused + "; read cycle 1000 ms"},
        {"the alarm subscription's remake refused",
         {QvDAS::SubscriptionNews::kAlarms, 0, 0, 0x800A0000, 0, 0x80770000, 10000},
         {refused + "; the alarm subscription"},
         refused + "; the alarm subscription"},
        // The lifetime korvex needs refused: one line, no values line, no
        // error counter (the tags are good).
        {"the lifetime refused",
         {100, 0, 0, 0, 0, 0, 10000, 0x80100000, 9000, 31500},
         {"subscription of connection PEER is kept by the server 9.0 s without a Publish request, korvex may wait "
          "31.5 s: a longer lifetime was refused (BadTooManyOperations); asked again in 10 s; read cycle 100 ms"},
         ""},
    };
    for (const NewsRow& row : newsRows) {
        SCOPED_TRACE(row.what);
        diagnose.lines.clear();
        diagnose.counters.clear();
        Ottwyn::tagVARIABLERESULT result{};
        result.ErrorCode = static_cast<HRESULT>(0x809D0000);
        QvDAS::PutSubscriptionNews(row.news, result.vaData);
        connection->OnDataChange(7, 1, &result);
        VariantClear(&result.vaData);
        for (const std::string& line : row.lines)
            EXPECT_EQ(diagnose.Count(line), 1u) << ::testing::PrintToString(diagnose.lines);
        EXPECT_EQ(diagnose.Count("connection PEER"), row.lines.size()) << ::testing::PrintToString(diagnose.lines);
        EXPECT_EQ(diagnose.counters["Last Error Name"], row.counter);
        if (!row.counter.empty()) {
            EXPECT_EQ(diagnose.counters["Last Error"], row.news.remakeRefused != 0 ? "0x80770000" : "0x800a0000");
        }
    }
    connection->UnregisterVariableInLocalMap(list, 1);
    SysFreeString(tag.binary.bstrAddress);
}

// Every class of code the channel meets: OPC UA statuses (with and
// without info bits, whose high word may look like a COM facility), COM,
// RPC and Win32 HRESULTs (whose high word may look like a status), and
// codes nobody knows.
// Records the quality and status of every read record it is handed.
class ReadRecordHost : public NamespaceHost {
public:
    ReadRecordHost() : NamespaceHost(1) {}
    BOOL OnReadWriteEvent(VARIABLESTRUCT**, HostWriteResult**, HostReadResult** reads, DWORD count, DWORD kind,
                          const DWORD*) override {
        for (DWORD i = 0; kind == 1 && i < count; ++i)
            taken.emplace_back(*reads[i]->pQuality, reads[i]->wStatus);
        return FALSE;
    }
    std::vector<std::pair<WORD, WORD>> taken;
};

// A result without a value reaches the host with the service's bad quality
// (why there is none); quality 4, configuration error, is for a value the
// host's type cannot hold, or none given with a quality that is not bad.
TEST(ReadRecords, ANoValueKeepsTheServicesBadQualityAndAnUnconvertibleOneIsAConfigurationError) {
    HostConnectionRecord record{};
    std::strcpy(record.szName, "PEER");
    ReadRecordHost host;
    auto connection = std::make_shared<CConnection>(&record, L"opc.tcp://peer:4840,1,1,0");
    connection->SetObserver(&host);
    HostTag tag("Level", kHostInt16, VT_I2, 16);
    tag.binary.bstrAddress = SysAllocString(L"\"s=Level\",\"4;-1\",0");
    VARIABLESTRUCT* list[] = {&tag.variable};
    connection->RegisterVariable(list, 1);
    struct Case {
        const char* what;
        VARTYPE type;
        HRESULT error;
        DWORD quality;
        std::pair<WORD, WORD> expected;  // quality, status
    };
    const Case cases[] = {
        {"no communication", VT_EMPTY, static_cast<HRESULT>(0x80310000), 0x18, {0x18, 0x400}},
        {"not connected", VT_EMPTY, static_cast<HRESULT>(0x808A0000), 0x08, {0x08, 0x400}},
        {"device failure with its limit", VT_EMPTY, static_cast<HRESULT>(0x808B0000), 0x0D, {0x0D, 0x400}},
        {"bad", VT_EMPTY, E_FAIL, 0, {0, 0x400}},
        {"no value, good quality", VT_EMPTY, S_OK, 0xC0, {4, 0x400}},
        {"no value, uncertain quality", VT_EMPTY, S_OK, 0x40, {4, 0x400}},
        {"a number the Int16 cannot hold", VT_I4, S_OK, 0xC0, {4, 0x400}},
        {"a value", VT_I2, S_OK, 0x44, {0x44, 0}},
    };
    for (const Case& c : cases) {
        Ottwyn::tagVARIABLERESULT result{};
        result.dwClientHandle = tag.binary.dwClientHandle;
        VariantInit(&result.vaData);
        result.vaData.vt = c.type;
        result.vaData.lVal = 70000;  // an Int16 takes its low half
        result.ErrorCode = c.error;
        result.dwQuality = c.quality;
        host.taken.clear();
        connection->OnDataChange(7, 1, &result);
        EXPECT_EQ(host.taken, (std::vector<std::pair<WORD, WORD>>{c.expected})) << c.what;
    }
    connection->UnregisterVariableInLocalMap(list, 1);
    SysFreeString(tag.binary.bstrAddress);
}

TEST(ItemErrors, ErrorNamesAreStatusNamesOnlyForStatusesElseSystemTexts) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        // OPC UA statuses, as the service passes the server's on.
        {0x80340000, "BadNodeIdUnknown"},
        {0x80740000, "BadTypeMismatch"},
        {0x801F0000, "BadUserAccessDenied"},
        {0x80010000, "BadUnexpectedError"},      // high word of RPC's facility, no code
        {0x80070000, "BadDecodingError"},        // high word of Win32's facility, no code
        {0x80040000, "BadResourceUnavailable"},  // high word of ITF's facility, no code
        {0x808D0400, "BadOutOfService"},         // info type DataValue
        {0x80340480, "BadNodeIdUnknown"},        // DataValue with the overflow bit
        {0x408F0000, "UncertainNoCommunicationLastUsableValue"},
        // COM and RPC.
        {0x80004005, "Unspecified error"},
        {0x80010108, "The object invoked has disconnected from its clients."},
        {0x80010007,
         "The callee (server [not server application]) is not available and disappeared; all connections are "
         "invalid. The call may have executed."},
        {0x800401FD, "Object is not connected to server"},
        {0x80010105, "The server threw an exception."},
        // Win32 in an HRESULT.
        {0x800706BA, "The RPC server is unavailable."},
        {0x80070057, "The parameter is incorrect."},
        {0x80070006, "The handle is invalid."},
        {0x80070005, "General access denied error"},
        // Neither a status nor a text of the system.
        {0x800704C7, "0x800704c7"},
        {0xA1234567, "0xa1234567"},
        {0x80340001, "0x80340001"},  // a status's high word with a code of its own
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorName(static_cast<HRESULT>(c.code)), c.name) << std::hex << c.code;
}

// Every failure the user meets, as the two places tell it: the channel's
// line in the host's diagnostics (Wemble) and pexol-host's line, which
// carries the same reason. The connection's reasons are korvex's words,
// handed on as they come.
TEST(ReasonTexts, EachFailureSaysWhatHappenedInTheDiagnosticsAndTheHost) {
    constexpr DWORD kTransaction = 9;
    const std::string unreachable =
        "the server opc.tcp://plc1:4840 cannot be reached, BadConnectionRejected (0x80AC0000)";
    const std::string node = "(node \"ns=0;s=A\",\"6;-1\",0)";
    enum class Kind {
        kDown,       // korvex tells why the connection is down
        kReadDown,   // a read of a tag of a connection that is down
        kWriteDown,  // a write the channel could not hand on, the connection down
        kWrite,      // a write the server or the service refused
        kLost,       // the channel's watchdog dropped a silent service
    };
    struct Case {
        const char* what;
        Kind kind;
        std::string reason;  // korvex's reason (kDown, kReadDown, kWriteDown)
        HRESULT code;        // the write's result (kWrite)
        std::string wemble;
        std::string host;
    };
    const std::string lost = "the service was lost (no sign of life for 12 s) and is being started again";
    const std::string refused =
        "the server refused the connection, BadSecurityChecksFailed (0x80130000): the server must trust korvex's "
        "certificate /opt/korvex/pki/own/certs/Korvex [0a1b].der";
    const std::string dropped = "the network connection to the server was lost, BadConnectionClosed (0x80AE0000)";
    const Case cases[] = {
        {"an RPC code is named by its system text", Kind::kWrite, "", static_cast<HRESULT>(0x800706BA),
         "Connection PLC1: write of tag A in transaction 9 " + node +
             " failed: The RPC server is unavailable. (0x800706ba)",
         "write A: failed (status 0x0400, transaction 9): The RPC server is unavailable. (0x800706ba)"},
        {"a read of a tag of a connection that is down", Kind::kReadDown, unreachable, E_FAIL,
         "Connection PLC1: read of tag A " + node + " failed: connection PLC1 is not established: " + unreachable,
         "connection PLC1: not established (state 1, flags 0x0009): " + unreachable},
        {"a server lost after it was up", Kind::kDown, dropped, S_OK, "Connection PLC1 is not established: " + dropped,
         "connection PLC1: not established (state 1, flags 0x0009): " + dropped},
        {"a server refusing korvex's certificate", Kind::kDown, refused, S_OK,
         "Connection PLC1 is not established: " + refused,
         "connection PLC1: not established (state 1, flags 0x0009): " + refused},
        {"a write the server refuses", Kind::kWrite, "", static_cast<HRESULT>(0x801F0000),
         "Connection PLC1: write of tag A in transaction 9 " + node + " failed: BadUserAccessDenied (0x801f0000)",
         "write A: failed (status 0x0400, transaction 9): BadUserAccessDenied (0x801f0000)"},
        {"a write of a connection that is down", Kind::kWriteDown, unreachable, E_FAIL,
         "Connection PLC1: write of tag A in transaction 9 " + node +
             " failed: connection PLC1 is not established: " + unreachable + "; it was not sent",
         "write A: failed (status 0x0400, transaction 9): connection PLC1 is not established: " + unreachable +
             "; it was not sent"},
        {"korvex silent and started again", Kind::kLost, "", S_OK, "Connection PLC1 is not established: " + lost,
         "connection PLC1: not established (state 1, flags 0x0009): " + lost},
        // The session the server refused the write for is why, not the
        // connection lost with it.
        {"a write the server refuses for its session, the connection down since", Kind::kWrite, dropped,
         static_cast<HRESULT>(0x80250000),
         "Connection PLC1: write of tag A in transaction 9 " + node +
             " failed: BadSessionIdInvalid (0x80250000); it was not executed",
         "write A: failed (status 0x0400, transaction 9): BadSessionIdInvalid (0x80250000); it was not executed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDiagnose diagnose;
        ChannelDiagnostics = &diagnose;
        HostConnectionRecord record{};
        std::strcpy(record.szName, "PLC1");
        sarvel::test::StandInService service;
        sarvel::test::CompletionLog log;
        sarvel::test::Tag tag("A");
        {
            auto connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
            connection->SetObserver(&log);
            connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
            VARIABLESTRUCT* list[] = {&tag.variable};
            connection->RegisterVariable(list, 1);
            if (!c.reason.empty()) {
                service.connectionState = Ottwyn::SUSPENDED;
                service.reason = winapi::Utf8ToWide(c.reason);
                connection->CheckState();
            }
            Ottwyn::tagVARIABLERESULT result{};
            result.dwClientHandle = 1;
            VariantInit(&result.vaData);
            result.ErrorCode = c.code;
            std::string hostLine;
            switch (c.kind) {
                case Kind::kLost:
                    // As the provider client drops the binding.
                    connection->TakeConnectionReason(CChannelProvider::LostReasonText("no sign of life for 12 s"));
                    connection->SetServerState(Ottwyn::SUSPENDED);
                    [[fallthrough]];
                case Kind::kDown:
                    break;
                case Kind::kReadDown:
                    connection->OnDataChange(kTransaction, 1, &result);
                    break;
                case Kind::kWrite:
                    connection->OnWriteComplete(kTransaction, 1, &result);
                    break;
                case Kind::kWriteDown: {
                    connection->Terminate(true);
                    BYTE bytes[4] = {1};
                    HostWriteValue value{0, 32, bytes};
                    HostWriteValue* values[] = {&value};
                    DWORD handles[] = {1};
                    connection->WriteAsync(handles, std::make_shared<std::vector<DWORD>>(1, 1), 1, values, kTransaction,
                                           VariableList(list, list + 1));
                    break;
                }
            }
            // A write's line is the one the host looks up for it.
            const bool write = c.kind == Kind::kWrite || c.kind == Kind::kWriteDown;
            const std::string key = write ? host::WriteLineStart("PLC1", "A", kTransaction) : c.wemble;
            std::string wembleLine;
            for (const std::string& line : diagnose.lines)
                if (line.find(key) != std::string::npos)
                    wembleLine = line;
            EXPECT_EQ(wembleLine, c.wemble) << ::testing::PrintToString(diagnose.lines);
            if (write)
                hostLine = host::WriteCompletionLine("A", 0x400, kTransaction, host::FailureReasonOf(wembleLine));
            else
                hostLine = host::ConnectionStateLine("PLC1", false, 1, 9,
                                                     host::ConnectionReasonOf(diagnose.counters["Last Error in Call"],
                                                                              diagnose.counters["Last Error Name"]));
            EXPECT_EQ(hostLine, c.host);
            connection->UnregisterVariableInLocalMap(list, 1);
            connection->Terminate();
        }
        ChannelDiagnostics = nullptr;
    }
}

// Korvex tells a loss, then at once a new reason, before the callback
// thread tells the host of the first: the host reads each report's own
// reason while it is told, never the newer one the connection holds by then.
TEST(ReasonTexts, EachReportThatTheConnectionIsDownTellsTheHostTheReasonItCameWith) {
    RecordingDiagnose diagnose;
    ChannelDiagnostics = &diagnose;
    HostConnectionRecord record{};
    std::strcpy(record.szName, "PLC1");
    sarvel::test::StandInService service;
    sarvel::test::CompletionLog unit;
    const std::vector<std::string> reasons = {
        "the network connection to the server was lost, BadConnectionClosed (0x80AE0000)",
        "the server opc.tcp://plc1:4840 cannot be reached, BadConnectionRejected (0x80AC0000)"};
    std::vector<std::string> told;
    {
        auto connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
        connection->SetObserver(&unit);
        connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
        service.connectionState = Ottwyn::SUSPENDED;
        const size_t before = unit.NotEstablished().size();
        for (const std::string& reason : reasons) {
            service.reason = winapi::Utf8ToWide(reason);
            Ottwyn::ConnectionState state{};
            state.eConnState = Ottwyn::SUSPENDED;
            connection->OnStateChange(state);
        }
        // The callback thread tells the host of both only now.
        const std::vector<ConnectionReason> reports = unit.NotEstablished();
        for (size_t i = before; i < reports.size(); ++i)
            connection->TellNotEstablished(reports[i], [&] {
                told.push_back(host::ConnectionReasonOf(diagnose.counters["Last Error in Call"],
                                                        diagnose.counters["Last Error Name"]));
            });
        connection->Terminate();
    }
    ChannelDiagnostics = nullptr;
    EXPECT_EQ(told, reasons);
}

// The provider client drops a lost service (its reason, then SUSPENDED)
// while a request's check of the state finds the service gone (INVALID):
// whichever comes first, the host hears once that the connection is down
// and why; a new reason or a connection that came up again is told anew.
TEST(ReasonTexts, OneReportPerChangeOfStateOrReason) {
    const std::string lost = CChannelProvider::LostReasonText("no sign of life for 12 s");
    const std::string other = "the server opc.tcp://plc1:4840 cannot be reached, BadConnectionRejected (0x80AC0000)";
    using Step = std::function<void(sarvel::test::BoundConnection&)>;
    const Step takeLost = [&](auto& b) { b.connection->TakeConnectionReason(lost); };
    const Step dropped = [](auto& b) { b.connection->SetServerState(Ottwyn::SUSPENDED); };
    const Step checkFindsServiceGone = [](auto& b) {
        b.service.stateResult = static_cast<HRESULT>(0x800706BA);
        b.connection->CheckState();
    };
    const Step serviceUp = [](auto& b) {
        b.service.stateResult = S_OK;
        b.service.connectionState = Ottwyn::RUNNING;
        b.connection->CheckState();
    };
    const Step takeOther = [&](auto& b) { b.connection->TakeConnectionReason(other); };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> told;  // the reasons of the reports that the connection is down
    };
    const Case cases[] = {
        {"the check between the reason and the drop", {takeLost, checkFindsServiceGone, dropped}, {lost}},
        {"the check after the drop", {takeLost, dropped, checkFindsServiceGone}, {lost}},
        {"the check before the reason", {checkFindsServiceGone, takeLost, dropped}, {"", lost}},
        {"a new reason while down", {takeLost, dropped, takeOther, checkFindsServiceGone}, {lost, other}},
        {"lost, up again, lost again", {takeLost, dropped, serviceUp, takeLost, dropped}, {lost, lost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sarvel::test::BoundConnection bound;
        const size_t before = bound.log.NotEstablished().size();
        for (const Step& step : c.steps)
            step(bound);
        const std::vector<ConnectionReason> reports = bound.log.NotEstablished();
        std::vector<std::string> told;
        for (size_t i = before; i < reports.size(); ++i)
            told.push_back(reports[i].text);
        EXPECT_EQ(told, c.told);
    }
}

// Connection PLC1 bound to a stand-in service, reporting to `log`, the
// channel diagnostics recorded while it lives. Tags it registers are to
// outlive it: its end may still reach them.
struct BoundConnection {
    BoundConnection() {
        ChannelDiagnostics = &diagnose;
        std::strcpy(record.szName, "PLC1");
        connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
        connection->SetObserver(&log);
        connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
    }
    ~BoundConnection() {
        connection->Terminate();
        connection.reset();
        ChannelDiagnostics = nullptr;
    }
    BoundConnection(const BoundConnection&) = delete;
    BoundConnection& operator=(const BoundConnection&) = delete;

    RecordingDiagnose diagnose;
    HostConnectionRecord record{};
    sarvel::test::StandInService service;
    sarvel::test::CompletionLog log;
    std::shared_ptr<CConnection> connection;
};

// Why the connection is down fills the error counters together: the code
// beside the name is the reason's own status, and a reason that names none
// leaves no code, not that of the write that failed before.
TEST(ReasonTexts, TheLastErrorCodeStandsBesideTheReasonsName) {
    const std::string unreachable =
        "the server opc.tcp://plc1:4840 cannot be reached, BadConnectionRejected (0x80AC0000)";
    const std::string refused =
        "korvex refused the server, BadCertificateUriInvalid (0x80170000): its certificate names the application URI "
        "urn:a, but the server describes itself as urn:b; the server needs a certificate made for urn:b";
    const std::string lost = CChannelProvider::LostReasonText("no sign of life for 12 s");
    struct Case {
        std::string reason;
        std::string code;
    };
    const Case cases[] = {{unreachable, "0x80ac0000"}, {refused, "0x80170000"}, {lost, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        sarvel::test::Tag tag("A");
        BoundConnection bound;
        VARIABLESTRUCT* list[] = {&tag.variable};
        bound.connection->RegisterVariable(list, 1);
        // A write the server refused while the connection was up.
        Ottwyn::tagVARIABLERESULT result{};
        result.dwClientHandle = 1;
        VariantInit(&result.vaData);
        result.ErrorCode = static_cast<HRESULT>(0x801F0000);
        bound.connection->OnWriteComplete(3, 1, &result);
        ASSERT_EQ(bound.diagnose.counters["Last Error"], "0x801f0000");
        bound.connection->TakeConnectionReason(c.reason);
        bound.connection->SetServerState(Ottwyn::SUSPENDED);
        EXPECT_EQ(bound.diagnose.counters["Last Error Name"], c.reason);
        EXPECT_EQ(bound.diagnose.counters["Last Error"], c.code);
        bound.connection->UnregisterVariableInLocalMap(list, 1);
    }
}

// A tag whose address korvex refused is a configuration error the channel
// finds without a server: its row has no time, and a cyclic read tells it
// once, though the host asks for its cyclic reads again when the
// connection comes up; a one-time read is answered each time.
TEST(ReadRecords, AConfigurationErrorHasNoTimeAndACyclicReadTellsItOnce) {
    sarvel::test::BoundConnection bound;
    bound.service.registerResult = S_FALSE;
    bound.service.registerErrors = {E_INVALIDARG};
    VARIABLESTRUCT* list[] = {&bound.tag.variable};
    bound.connection->RegisterVariable(list, 1);
    // Korvex knows no variable of the refused handle.
    bound.service.result = S_FALSE;
    bound.service.itemErrors = {E_INVALIDARG};
    struct Step {
        DWORD transaction;
        DWORD cycle;
        size_t rows;
    };
    const Step steps[] = {{1, 500, 1}, {2, 500, 0}, {3, 0, 1}, {4, 0, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.transaction);
        bound.connection->SubscribeRead(std::make_shared<VariableList>(1, &bound.tag.variable),
                                        std::make_shared<VariableList>(), 1, step.cycle, step.transaction);
        EXPECT_EQ(bound.log.QualitiesOf(step.transaction), std::vector<WORD>(step.rows, 4));
        for (double time : bound.log.TimesOf(step.transaction))
            EXPECT_LE(time, 0.0);
    }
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
    EXPECT_TRUE(Eventually([&] { return ran == 4 * kEach; }));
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
    void TurnAwayWrites(const VariableList&, DWORD) override {}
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
        sarvel::test::Tag a("A"), b("B"), t("C");
        BoundConnection bound;
        CConnection& connection = *bound.connection;
        VARIABLESTRUCT* list[] = {&a.variable, &b.variable, &t.variable};
        connection.RegisterVariable(list, 3);
        bound.diagnose.counters.clear();
        bound.service.result = c.result;
        bound.service.itemErrors = c.itemErrors;
        bound.service.noErrors = c.noErrors;
        DWORD handles[] = {1, 2, 3};
        BYTE bytes[3][4] = {{1}, {2}, {3}};
        HostWriteValue values[] = {{0, 32, bytes[0]}, {0, 32, bytes[1]}, {0, 32, bytes[2]}};
        HostWriteValue* pointers[] = {&values[0], &values[1], &values[2]};
        connection.WriteAsync(handles, std::make_shared<std::vector<DWORD>>(c.writable), 3, pointers, kTransaction,
                              VariableList(list, list + 3));
        EXPECT_EQ(bound.service.written, c.written);
        EXPECT_EQ(bound.log.Of(kTransaction), c.answered);
        EXPECT_EQ(bound.diagnose.counters["Last Error Name"], c.lastErrorName);
        connection.UnregisterVariableInLocalMap(list, 3);
    }
}

// The telegram tag's value is the alarm telegrams the service sends as they
// come: a read of it, cyclic or once, reaches the service only with the
// other tags, is not answered with a failure, and leaves no error in the
// counters; nor is a read of it stopped there.
TEST(ConnectionRequests, TheTelegramTagIsNeverReadAtTheService) {
    constexpr DWORD kTransaction = 12;
    const struct {
        const char* what;
        DWORD cycle;
        bool withOrdinary;
    } cases[] = {{"cyclic, alone", 1000, false},
                 {"cyclic, with an ordinary tag", 1000, true},
                 {"once, alone", 0, false},
                 {"once, with an ordinary tag", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sarvel::test::Tag ordinary("A"), telegram("$A$PLC1");
        telegram.binary.dwRaw = 1;
        telegram.binary.dwHostDataType = kHostRaw;
        telegram.binary.wValueType = VT_ARRAY | VT_UI1;
        BoundConnection bound;
        CConnection& connection = *bound.connection;
        VARIABLESTRUCT* list[] = {&telegram.variable, &ordinary.variable};
        connection.RegisterVariable(list, 2);
        bound.diagnose.counters.clear();
        const DWORD n = c.withOrdinary ? 2 : 1;
        auto readable = std::make_shared<VariableList>(list, list + n);
        connection.SubscribeRead(readable, std::make_shared<VariableList>(), n, c.cycle, kTransaction);
        const std::vector<std::vector<DWORD>> read =
            c.withOrdinary ? std::vector<std::vector<DWORD>>{{ordinary.binary.dwClientHandle}}
                           : std::vector<std::vector<DWORD>>{};
        EXPECT_EQ(bound.service.reads, read);
        EXPECT_TRUE(bound.log.Of(kTransaction).empty()) << "answered before the service did";
        EXPECT_EQ(bound.diagnose.counters["Last Error Name"], "");
        EXPECT_EQ(bound.diagnose.counters["Last Error in Call"], "");

        DWORD handles[] = {telegram.binary.dwClientHandle, ordinary.binary.dwClientHandle};
        connection.UnSubscribeRead(handles, n, 1000);
        EXPECT_EQ(bound.service.stops, read);
        connection.Terminate();
        connection.UnregisterVariableInLocalMap(list, 2);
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

// ---- Values one after another through the unit to the host ---------------------------

// One tag of a connection bound to a stand-in service, its values handed to
// the host through a started unit's callback thread to `take`.
struct UnitRoad {
    UnitRoad(const char* name, DWORD hostType, VARTYPE valueType, DWORD bits,
             void (*take)(VARIABLESTRUCT**, HostReadResult**, DWORD))
        : tag(name) {
        std::strcpy(record.szName, "PLC1");
        tag.variable.dwBits = bits;
        tag.binary.dwHostDataType = hostType;
        tag.binary.wValueType = valueType;
        ChannelStartInfo start{};
        start.dwSize = sizeof start;
        start.pfnFinishDMReadRequestEx = take;
        EXPECT_TRUE(unit.Start(1, &start, &error));
        connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
        connection->SetObserver(&unit);
        connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
        connection->RegisterVariable(list, 1);
    }
    ~UnitRoad() {
        // The connection's sink goes first: the unload waits for it.
        connection->Terminate();
        connection->UnregisterVariableInLocalMap(list, 1);
        unit.UnLoad(&error);
    }
    HostConnectionRecord record{};
    sarvel::test::StandInService service;
    sarvel::test::Tag tag;
    VARIABLESTRUCT* list[1] = {&tag.variable};
    CChannelUnit unit;
    ChannelErrorRecord error{};
    std::shared_ptr<CConnection> connection;
};

// A host that handles each read completion at once: it takes a value's
// bytes by the size its variable's size field says during the call. The
// first call waits until the test lets it go, as a busy host does.
struct BusyHost {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::vector<BYTE>> taken;
};
BusyHost* g_busyHost = nullptr;

void TakeReadsWhenFree(VARIABLESTRUCT** list, HostReadResult** results, DWORD count) {
    BusyHost& host = *g_busyHost;
    std::unique_lock lock(host.mutex);
    host.changed.wait_for(lock, kTestPatience, [&] { return host.released; });
    for (DWORD i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const BYTE*>(results[i]->pValue);
        host.taken.emplace_back(bytes, bytes + (list[i]->dwBits + 7) / 8);
    }
}

// Two telegrams of different sizes for the alarm tag, converted on the
// service's thread one right after the other while the host is still busy:
// each reaches the host whole, with its own size, whichever is the larger
// (a size taken from the other would read past the smaller one's buffer).
TEST(HandedValues, EachTelegramReachesTheHostWithItsOwnSize) {
    struct Case {
        const char* what;
        size_t first;
        size_t second;
    };
    const Case cases[] = {{"the later one larger", 12, 300}, {"the later one smaller", 300, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BusyHost host;
        g_busyHost = &host;
        {
            UnitRoad road("$A$PLC1", kHostRaw, VT_ARRAY | VT_UI1, 0, &TakeReadsWhenFree);
            sarvel::test::Tag& tag = road.tag;
            const std::shared_ptr<CConnection>& connection = road.connection;
            std::vector<std::vector<BYTE>> sent;
            for (size_t size : {c.first, c.second}) {
                sent.emplace_back(size, static_cast<BYTE>(sent.size() + 1));
                Ottwyn::tagVARIABLERESULT result{};
                result.dwClientHandle = tag.binary.dwClientHandle;
                result.dwQuality = 192;
                result.vaData.vt = VT_ARRAY | VT_UI1;
                result.vaData.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
                std::memcpy(result.vaData.parray->pvData, sent.back().data(), size);
                EXPECT_EQ(connection->OnDataChange(0, 1, &result), 1);
                VariantClear(&result.vaData);
            }
            {
                std::lock_guard lock(host.mutex);
                host.released = true;
            }
            host.changed.notify_all();
            EXPECT_TRUE(Eventually([&] {
                std::lock_guard lock(host.mutex);
                return host.taken.size() == 2;
            }));
            EXPECT_EQ(host.taken, sent);
        }
        g_busyHost = nullptr;
    }
}

// What the host took of each value: its size field during the call and the
// bytes that size covers (none for a result without a value).
struct TakenValue {
    DWORD bits;
    std::vector<BYTE> bytes;
    bool operator==(const TakenValue&) const = default;
    friend void PrintTo(const TakenValue& value, std::ostream* out) {
        *out << value.bits << " bits:";
        for (BYTE byte : value.bytes)
            *out << ' ' << static_cast<int>(byte);
    }
};
std::vector<TakenValue>* g_takenValues = nullptr;
std::mutex g_takenMutex;

void TakeEachValue(VARIABLESTRUCT** list, HostReadResult** results, DWORD count) {
    std::lock_guard lock(g_takenMutex);
    for (DWORD i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const BYTE*>(results[i]->pValue);
        const DWORD bits = list[i]->dwBits;
        g_takenValues->push_back(
            {bits, bytes ? std::vector<BYTE>(bytes, bytes + (bits + 7) / 8) : std::vector<BYTE>{}});
    }
}

template <class T>
std::vector<BYTE> ValueBytesOf(T value) {
    std::vector<BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A text of `size` bytes holding `text`, the rest zeros.
std::vector<BYTE> TextBytes(const std::string& text, size_t size) {
    std::vector<BYTE> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(size, text.size()));
    return bytes;
}

// A failure that comes with korvex's own word of why (a text where a value
// would be), then good values: through the unit's callback thread, as the
// host is handed them, each later value is whole and the variable's size is
// what it was (or, for a tag whose values bring their size, the value's
// own). A failure that became the size once emptied every later value.
TEST(HandedValues, AFailureWithItsReasonLeavesEveryLaterValueWhole) {
    auto scalar = [](VARTYPE type, auto set) {
        VARIANT value;
        VariantInit(&value);
        value.vt = type;
        set(value);
        return value;
    };
    auto text = [](const wchar_t* t) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(t);
        return value;
    };
    auto vector = [](VARTYPE type, const void* elements, ULONG count, size_t element) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_ARRAY | type;
        value.parray = SafeArrayCreateVector(type, 0, count);
        std::memcpy(value.parray->pvData, elements, count * element);
        return value;
    };
    auto join = [](std::initializer_list<std::vector<BYTE>> parts) {
        std::vector<BYTE> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const int32_t ints[] = {7, -8, 9};
    const int32_t otherInts[] = {10, 11, 12};
    const BYTE raw[] = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* what;
        DWORD hostType;
        VARTYPE valueType;
        DWORD bits;
        std::vector<VARIANT> values;
        std::vector<TakenValue> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"int16",
                     kHostInt16,
                     VT_I2,
                     16,
                     {scalar(VT_I2, [](VARIANT& v) { v.iVal = -300; }), scalar(VT_I2, [](VARIANT& v) { v.iVal = 42; })},
                     {{16, ValueBytesOf<int16_t>(-300)}, {16, ValueBytesOf<int16_t>(42)}}});
    cases.push_back(
        {"int32",
         kHostInt32,
         VT_I4,
         32,
         {scalar(VT_I4, [](VARIANT& v) { v.lVal = -70000; }), scalar(VT_I4, [](VARIANT& v) { v.lVal = 5; })},
         {{32, ValueBytesOf<int32_t>(-70000)}, {32, ValueBytesOf<int32_t>(5)}}});
    cases.push_back({"uint32",
                     kHostUInt32,
                     VT_UI4,
                     32,
                     {scalar(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; })},
                     {{32, ValueBytesOf<uint32_t>(4000000000u)}}});
    cases.push_back({"bool",
                     kHostBool,
                     VT_BOOL,
                     16,
                     {scalar(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; })},
                     {{16, {0xFF, 0xFF}}}});
    cases.push_back(
        {"float",
         kHostFloat,
         VT_R4,
         32,
         {scalar(VT_R4, [](VARIANT& v) { v.fltVal = 2.5f; }), scalar(VT_R4, [](VARIANT& v) { v.fltVal = -1.25f; })},
         {{32, ValueBytesOf(2.5f)}, {32, ValueBytesOf(-1.25f)}}});
    cases.push_back({"double",
                     kHostDouble,
                     VT_R8,
                     64,
                     {scalar(VT_R8, [](VARIANT& v) { v.dblVal = 49.9455; })},
                     {{64, ValueBytesOf(49.9455)}}});
    cases.push_back({"8-bit texts of several lengths",
                     kHostText8,
                     VT_BSTR,
                     256,
                     {text(L"a"), text(L"a longer text"), text(L"")},
                     {{256, TextBytes("a", 32)}, {256, TextBytes("a longer text", 32)}, {256, TextBytes("", 32)}}});
    cases.push_back({"16-bit texts",
                     kHostText16,
                     VT_BSTR,
                     128,
                     {text(L"ab"), text(L"abcdef")},
                     {{128, {'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      {128, {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 0, 0, 0, 0}}}});
    cases.push_back({"an array of three",
                     kHostInt32,
                     VT_I4,
                     3 * 32,
                     {vector(VT_I4, ints, 3, 4), vector(VT_I4, otherInts, 3, 4)},
                     {{96, join({ValueBytesOf(7), ValueBytesOf(-8), ValueBytesOf(9)})},
                      {96, join({ValueBytesOf(10), ValueBytesOf(11), ValueBytesOf(12)})}}});
    cases.push_back({"raw bytes, each value its own size",
                     kHostRaw,
                     VT_ARRAY | VT_UI1,
                     0,
                     {vector(VT_UI1, raw, 7, 1), vector(VT_UI1, raw, 2, 1)},
                     {{56, {1, 2, 3, 4, 5, 6, 7}}, {16, {1, 2}}}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TakenValue> taken;
        g_takenValues = &taken;
        {
            UnitRoad road("T", c.hostType, c.valueType, c.bits, &TakeEachValue);
            sarvel::test::Tag& tag = road.tag;
            const std::shared_ptr<CConnection>& connection = road.connection;
            // Each value once the host has taken the one before, as values
            // a cycle apart come.
            size_t delivered = 0;
            auto deliver = [&](HRESULT status, WORD quality, const VARIANT& value) {
                Ottwyn::tagVARIABLERESULT result{};
                result.dwClientHandle = tag.binary.dwClientHandle;
                result.dwQuality = quality;
                result.ErrorCode = status;
                VariantCopy(&result.vaData, &value);
                EXPECT_EQ(connection->OnDataChange(0, 1, &result), 1);
                VariantClear(&result.vaData);
                ++delivered;
                EXPECT_TRUE(Eventually([&] {
                    std::lock_guard lock(g_takenMutex);
                    return taken.size() == delivered;
                }));
            };
            VARIANT why = text(
                L"the subscription was ended by the server (BadTimeout) and could not be made again: "
                L"BadTooManySubscriptions; tried again in 10 s");
            deliver(static_cast<HRESULT>(0x80720000), 0, why);
            VariantClear(&why);
            for (const VARIANT& value : c.values)
                deliver(S_OK, 192, value);
            std::vector<TakenValue> seen;
            {
                std::lock_guard lock(g_takenMutex);
                seen = taken;
            }
            EXPECT_EQ(seen.size(), 1 + c.values.size());
            if (!seen.empty()) {
                EXPECT_TRUE(seen[0].bytes.empty());
                EXPECT_EQ(std::vector<TakenValue>(seen.begin() + 1, seen.end()), c.expected);
            }
        }
        g_takenValues = nullptr;
        for (VARIANT& value : c.values)
            VariantClear(&value);
    }
}

}  // namespace
