// The proxies and stubs of the channel interface inside one process: the
// records' field order (in memory, on the wire, in the type library file),
// counts that disagree with their arrays, result arrays of failed calls,
// the 16-bit states.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "ChannelTestSupport.h"
#include "channel-interface/RecordMarshal.h"
#include "platform/com/Guid.h"
#include "platform/com/TaskMemory.h"
#include "platform/winapi/Text.h"
#include "tests/platform/com/LeakCheck.h"

using namespace Ottwyn;
using com::MarshalReader;
using com::MarshalWriter;

namespace {

// What stubs and proxies must answer when an array on the wire is not as long as its count says.
constexpr HRESULT kBadStubData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
// What the marshaller must report for a state outside 0 to 32767, both when writing and when
// reading.
constexpr HRESULT kEnumOutOfRange = static_cast<HRESULT>(0x800706F5u);

// ---- The records as the type library lays them out -----------------------------

enum class Kind { kU32, kI32, kU16, kBstr, kVariant, kFiletime, kHresult, kState };

// These words are compared with the third word of the field lines in the type library file, so
// their spelling must match that file.
const char* TypeName(Kind kind) {
    switch (kind) {
        case Kind::kU32:
            return "unsigned32";
        case Kind::kI32:
            return "signed32";
        case Kind::kU16:
            return "unsigned16";
        case Kind::kBstr:
            return "BSTR";
        case Kind::kVariant:
            return "VARIANT";
        case Kind::kFiletime:
            return "_FILETIME";
        case Kind::kHresult:
            return "HRESULT";
        case Kind::kState:
            return "tagSTATEENUM";
    }
    return "";
}

// Describes one member for three checks: its offset for the order in memory, its place in the
// record's list for the order on the wire, and its name and kind for the type library file.
struct Field {
    const char* name;
    Kind kind;
    size_t offset;
};
struct Record {
    const char* name;
    std::vector<Field> fields;
    // Fills a record with field i = i + 1 (a VARIANT holds the double i + 1,
    // a text "i + 1") and writes it.
    std::function<void(MarshalWriter&)> writeNumbered;
};

// Writes a record that owns a string or VARIANT and then frees it, so that the leak check sees
// nothing left over. The callers put + before their lambdas to turn them into function pointers;
// from a plain lambda T could not be deduced.
template <class T>
void Written(MarshalWriter& w, T value, void (*clear)(T&)) {
    w.Write(value);
    clear(value);
}

BSTR Numbered(int i) { return SysAllocString(std::to_wstring(i).c_str()); }
// A double needs no memory of its own, and its whole value reads back as the plain number in
// ReadField.
VARIANT NumberedVariant(int i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = i;
    return v;
}
// The halves differ by 100, so 5 gives 5 and 105 and swapped halves would be noticed.
_FILETIME NumberedTime(int i) { return {static_cast<DWORD>(i), static_cast<DWORD>(100 + i)}; }

// The expected layout, written by hand and shared by the wire test and the type library test. The
// order of the fields is the order they must have in memory, on the wire and in the file, so an
// entry here has to move together with its number in writeNumbered.
const std::vector<Record>& Records() {
    static const std::vector<Record> records = {
        {"_FILETIME",
         {{"dwLowDateTime", Kind::kU32, offsetof(_FILETIME, dwLowDateTime)},
          {"dwHighDateTime", Kind::kU32, offsetof(_FILETIME, dwHighDateTime)}},
         [](MarshalWriter& w) {
             // Here the two halves are the fields themselves, numbered 1 and 2, so NumberedTime,
             // which is meant for a time nested in a record, does not fit.
             w.Write(_FILETIME{1, 2});
         }},
        {"tagVARIABLEIDENTIFIER",
         {{"dwClientHandle", Kind::kU32, offsetof(tagVARIABLEIDENTIFIER, dwClientHandle)},
          {"bsName", Kind::kBstr, offsetof(tagVARIABLEIDENTIFIER, bsName)},
          {"dwFlags", Kind::kU32, offsetof(tagVARIABLEIDENTIFIER, dwFlags)},
          {"dwDataSize", Kind::kU32, offsetof(tagVARIABLEIDENTIFIER, dwDataSize)}},
         [](MarshalWriter& w) {
             Written(
                 w, tagVARIABLEIDENTIFIER{1, Numbered(2), 3, 4},
                 +[](tagVARIABLEIDENTIFIER& v) { SysFreeString(v.bsName); });
         }},
        {"tagITEMVQT",
         {{"vaDataValue", Kind::kVariant, offsetof(tagITEMVQT, vaDataValue)},
          {"bQualitySpecified", Kind::kI32, offsetof(tagITEMVQT, bQualitySpecified)},
          {"wQuality", Kind::kU16, offsetof(tagITEMVQT, wQuality)},
          {"wReserved", Kind::kU16, offsetof(tagITEMVQT, wReserved)},
          {"bTimeStampSpecified", Kind::kI32, offsetof(tagITEMVQT, bTimeStampSpecified)},
          {"dwReserved", Kind::kU32, offsetof(tagITEMVQT, dwReserved)},
          {"ftTimeStamp", Kind::kFiletime, offsetof(tagITEMVQT, ftTimeStamp)}},
         [](MarshalWriter& w) {
             // Seven members, seven numbers: the value reads back as 1, the five numbers as 2 to 6
             // and the time as "7/107".
             Written(
                 w, tagITEMVQT{NumberedVariant(1), 2, 3, 4, 5, 6, NumberedTime(7)},
                 +[](tagITEMVQT& v) { VariantClear(&v.vaDataValue); });
         }},
        {"tagVARIABLERESULT",
         {{"dwClientHandle", Kind::kU32, offsetof(tagVARIABLERESULT, dwClientHandle)},
          {"vaData", Kind::kVariant, offsetof(tagVARIABLERESULT, vaData)},
          {"ErrorCode", Kind::kHresult, offsetof(tagVARIABLERESULT, ErrorCode)},
          {"dwQuality", Kind::kU16, offsetof(tagVARIABLERESULT, dwQuality)},
          {"ftTimeStamp", Kind::kFiletime, offsetof(tagVARIABLERESULT, ftTimeStamp)}},
         [](MarshalWriter& w) {
             Written(
                 w, tagVARIABLERESULT{1, NumberedVariant(2), 3, 4, NumberedTime(5)},
                 +[](tagVARIABLERESULT& v) { VariantClear(&v.vaData); });
         }},
        {"ConnectionState",
         {{"ftStartTime", Kind::kFiletime, offsetof(ConnectionState, ftStartTime)},
          {"ftCurrentTime", Kind::kFiletime, offsetof(ConnectionState, ftCurrentTime)},
          {"eConnState", Kind::kState, offsetof(ConnectionState, eConnState)}},
         [](MarshalWriter& w) {
             // The state takes a named value in place of its number 3; the wire test expects
             // NOCONFIG for fields of kind kState.
             w.Write(ConnectionState{NumberedTime(1), NumberedTime(2), NOCONFIG});
         }},
        {"ProviderState",
         {{"ftStartTime", Kind::kFiletime, offsetof(ProviderState, ftStartTime)},
          {"ftCurrentTime", Kind::kFiletime, offsetof(ProviderState, ftCurrentTime)},
          {"ePrvdrState", Kind::kState, offsetof(ProviderState, ePrvdrState)}},
         [](MarshalWriter& w) {
             w.Write(ProviderState{NumberedTime(1), NumberedTime(2), NOCONFIG});
         }},
    };
    return records;
}

// The field types the Part gives, held by the declarations.
static_assert(std::is_same_v<decltype(tagVARIABLEIDENTIFIER::bsName), BSTR>);
static_assert(std::is_same_v<decltype(tagITEMVQT::vaDataValue), VARIANT>);
static_assert(std::is_same_v<decltype(tagITEMVQT::wQuality), WORD>);
static_assert(std::is_same_v<decltype(tagITEMVQT::bQualitySpecified), LONG>);
static_assert(std::is_same_v<decltype(tagVARIABLERESULT::ErrorCode), HRESULT>);
static_assert(std::is_same_v<decltype(tagVARIABLERESULT::dwQuality), WORD>);
static_assert(std::is_same_v<decltype(tagVARIABLERESULT::ftTimeStamp), _FILETIME>);
static_assert(std::is_same_v<decltype(ConnectionState::eConnState), tagSTATEENUM>);
static_assert(std::is_same_v<decltype(ProviderState::ePrvdrState), tagSTATEENUM>);
// The state takes 4 bytes in memory although it travels as 16 bits, which is why ReadField reads
// it as a uint16_t.
static_assert(sizeof(tagSTATEENUM) == 4 && sizeof(_FILETIME) == 8);

// One field read back as text: numbers in decimal, a VARIANT by its double,
// a FILETIME as "low/high".
std::string ReadField(MarshalReader& r, Kind kind) {
    switch (kind) {
        case Kind::kU32:
        case Kind::kI32:
        // Signed numbers and HRESULTs are read as unsigned too. The records hold small positive
        // numbers, for which the decimal text is the same.
        case Kind::kHresult: {
            uint32_t v = 0;
            r.Read(v);
            return std::to_string(v);
        }
        case Kind::kU16:
        case Kind::kState: {
            uint16_t v = 0;
            r.Read(v);
            return std::to_string(v);
        }
        case Kind::kBstr: {
            // Nothing read here is freed here; the test passes a reader opened with
            // Ownership::kCall.
            BSTR v = nullptr;
            r.ReadBstr(v);
            return winapi::WideToUtf8(Text(v));
        }
        case Kind::kVariant: {
            VARIANT v;
            r.ReadVariant(v);
            // A value of another type yields text such as "vt 3", which cannot equal a plain
            // number, so the failure message shows the wrong type.
            return v.vt == VT_R8 ? std::to_string(static_cast<int>(v.dblVal)) : "vt " + std::to_string(v.vt);
        }
        case Kind::kFiletime: {
            _FILETIME v{};
            r.Read(v);
            return std::to_string(v.dwLowDateTime) + "/" + std::to_string(v.dwHighDateTime);
        }
    }
    return "";
}

// Writes each record with numbered fields and reads it back one field at a time instead of as a
// whole record. Two mistakes in the library's own reading and writing of a record could cancel
// each other out; reading by the hand-written list exposes them. A tagVARIABLERESULT must come
// back as 1, 2, 3, 4, "5/105".
TEST(ChannelRecordTest, FieldsKeepTheLibraryOrderInMemoryAndOnTheWire) {
    TaskMemoryLeakCheck leaks;
    for (const Record& record : Records()) {
        SCOPED_TRACE(record.name);
        // Strictly rising offsets prove the order in memory without fixing the padding between the
        // members.
        for (size_t i = 1; i < record.fields.size(); ++i)
            EXPECT_LT(record.fields[i - 1].offset, record.fields[i].offset) << record.fields[i].name;

        MarshalWriter w;
        record.writeNumbered(w);
        ASSERT_TRUE(w.ok());
        MarshalReader r(w.Bytes().data(), w.Bytes().size(), MarshalReader::Ownership::kCall);
        int number = 1;
        for (const Field& field : record.fields) {
            std::string expected = std::to_string(number);
            if (field.kind == Kind::kFiletime)
                expected += "/" + std::to_string(100 + number);
            if (field.kind == Kind::kState)
                expected = std::to_string(NOCONFIG);
            EXPECT_EQ(ReadField(r, field.kind), expected) << field.name;
            ++number;
        }
        EXPECT_TRUE(r.ok());
        // Bytes left over would mean that the writer sent something the field list does not know,
        // such as padding.
        EXPECT_TRUE(r.AtEnd());
    }
}

// The state is an int-sized enumeration in memory but has 16 bits on the wire, of which the upper
// half of the range is refused. Both directions are checked, because a peer need not have used
// this writer.
TEST(ChannelRecordTest, StatesTravelAsSixteenBitsBelow32768) {
    struct Case {
        int32_t state;
        HRESULT written;
    };
    // 32767 and 32768 sit on either side of the limit. -1 shows that negative numbers are refused
    // and not cut down to 16 bits.
    const Case cases[] = {{RUNNING, S_OK},      {FAIL, S_OK},  {NOCONFIG, S_OK},         {SUSPENDED, S_OK},
                          {COMM_FAULT, S_OK},   {32767, S_OK}, {32768, kEnumOutOfRange}, {40000, kEnumOutOfRange},
                          {-1, kEnumOutOfRange}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        MarshalWriter w;
        w.Write(ConnectionState{{1, 2}, {3, 4}, static_cast<tagSTATEENUM>(c.state)});
        EXPECT_EQ(w.Status(), c.written);
        // A refused write leaves nothing worth reading back.
        if (FAILED(c.written))
            continue;
        MarshalReader r(w.Bytes().data(), w.Bytes().size(), MarshalReader::Ownership::kCall);
        ConnectionState read{};
        r.Read(read);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(read.eConnState, c.state);
    }
    // A peer's 16 bits above the range are refused too.
    MarshalWriter w;
    // Builds the wire form of a ProviderState by hand, two times and then 16 bits, since writing
    // the record itself with 40000 would already fail in the writer.
    w.Write(_FILETIME{});
    w.Write(_FILETIME{});
    w.Write(uint16_t{40000});
    MarshalReader r(w.Bytes().data(), w.Bytes().size(), MarshalReader::Ownership::kCall);
    ProviderState read{};
    r.Read(read);
    EXPECT_EQ(r.Status(), kEnumOutOfRange);
}

// ---- The type library file ------------------------------------------------------

struct InterfaceSlots {
    const char* name;
    const IID* iid;
    // In vtable order. The first method has slot 3, after the three of IUnknown, so ReadAsync as
    // the fifth method of IConnection has slot 7, the number the stub tests use.
    std::vector<const char*> methods;
};
// The names are compared as text with the type library file, so UnregisterConnecton must stay
// spelled as the interface declares it. The number of methods also sets the first invalid slot in
// the slot test.
const std::vector<InterfaceSlots>& Interfaces() {
    static const std::vector<InterfaceSlots> interfaces = {
        {"IChannelProvider",
         &IID_IChannelProvider,
         {"ChangeLanguage", "GetState", "RegisterConnection", "SetKeepAlive", "UnregisterConnecton"}},
        {"IConnection",
         &IID_IConnection,
         {"RegisterVariables", "UnregisterVariables", "AddCyclicRead", "GetState", "ReadAsync", "RemoveCyclicRead",
          "WriteAsync"}},
        {"IConnectionAttributes", &IID_IConnectionAttributes, {"QueryAttributes"}},
        {"IChannelProviderCallback", &IID_IChannelProviderCallback, {"OnKeepAlive", "OnShutdown", "OnStateChange"}},
        {"IConnectionCallback",
         &IID_IConnectionCallback,
         {"OnDataChange", "OnReadComplete", "OnStateChange", "OnWriteComplete"}},
    };
    return interfaces;
}

// The type library file as lists of words per declaration.
struct TypeLibrary {
    // The words after "library": the name, the library's id, then the remaining words in file
    // order.
    std::vector<std::string> header;
    std::map<std::string, std::vector<std::string>> interfaceLines;  // "IID base" then methods
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> fields;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> values;
};

// Reads the file line by line, by its first word. Lines starting with interface, record or enum
// open a declaration, and the method, field and value lines after them are filed under its name
// until the next one opens. Lines with another first word are passed over.
TypeLibrary ReadTypeLibrary() {
    std::string path = PEXOL_OTTWYN_LIBRARY;
    // Looks for the file next to the library. For a path without a slash rfind gives npos, npos +
    // 1 wraps to 0, and the bare file name remains.
    path = path.substr(0, path.rfind('/') + 1) + "Ottwyn.tlb";
    std::ifstream in(path);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one. With a missing file the maps stay empty and the caller's checks
    // fail.
    EXPECT_TRUE(in.good()) << path;
    TypeLibrary library;
    std::string line, current;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, second, third;
        // Words missing from a short line leave their strings empty, so a blank line has an empty
        // first word.
        words >> first >> second >> third;
        if (first.empty() || first[0] == '#')
            continue;
        if (first == "library") {
            std::string word;
            library.header = {second, third};
            while (words >> word)
                library.header.push_back(word);
        } else if (first == "interface" || first == "record" || first == "enum") {
            current = second;
            // The id goes in ahead of the methods, which makes the list directly comparable with
            // the one the test builds from Interfaces().
            if (first == "interface")
                library.interfaceLines[current].push_back(third);
        } else if (first == "method") {
            // Cuts the name off at the opening parenthesis. Without one find gives npos and substr
            // keeps the whole word.
            library.interfaceLines[current].push_back(second.substr(0, second.find('(')));
        } else if (first == "field") {
            library.fields[current].emplace_back(second, third);
        } else if (first == "value") {
            library.values[current].emplace_back(second, third);
        }
    }
    return library;
}

TEST(ChannelTypeLibraryTest, FileDeclaresTheInterfacesRecordsAndEnumerations) {
    const TypeLibrary library = ReadTypeLibrary();
    EXPECT_EQ(library.header, (std::vector<std::string>{"Ottwyn", winapi::WideToUtf8(com::GuidToString(LIBID_Ottwyn)),
                                                        "version", "1.0", "lcid", "0x0409", "syskind", "win32"}));
    // The count has to match so that an interface added to the file alone is noticed; the loop
    // below looks up just the names it knows. It is an ASSERT because the lookups after it throw
    // for a missing name.
    ASSERT_EQ(library.interfaceLines.size(), Interfaces().size());
    for (const InterfaceSlots& itf : Interfaces()) {
        SCOPED_TRACE(itf.name);
        std::vector<std::string> expected = {winapi::WideToUtf8(com::GuidToString(*itf.iid))};
        expected.insert(expected.end(), itf.methods.begin(), itf.methods.end());
        EXPECT_EQ(library.interfaceLines.at(itf.name), expected);
    }
    // Compares names, types and order at once with the same table the wire test uses, so the file
    // cannot drift from what is marshalled.
    for (const Record& record : Records()) {
        std::vector<std::pair<std::string, std::string>> expected;
        for (const Field& f : record.fields)
            expected.emplace_back(f.name, TypeName(f.kind));
        EXPECT_EQ(library.fields.at(record.name), expected) << record.name;
    }
    using Values = std::vector<std::pair<std::string, std::string>>;
    // Expected numbers come from the declarations, so the file is held against the header and not
    // against a second list of constants.
    EXPECT_EQ(library.values.at("tagSTATEENUM"), (Values{{"RUNNING", std::to_string(RUNNING)},
                                                         {"FAIL", std::to_string(FAIL)},
                                                         {"NOCONFIG", std::to_string(NOCONFIG)},
                                                         {"SUSPENDED", std::to_string(SUSPENDED)},
                                                         {"COMM_FAULT", std::to_string(COMM_FAULT)}}));
    EXPECT_EQ(library.values.at("ENUM_ATTRIBUTEID"),
              (Values{{"ENDPOINTURL", std::to_string(ENDPOINTURL)},
                      {"SECURITYPOLICYURI", std::to_string(SECURITYPOLICYURI)},
                      {"SECURITYMODE", std::to_string(SECURITYMODE)},
                      {"AUTHENTICATIONTOKEN", std::to_string(AUTHENTICATIONTOKEN)},
                      {"CONNECTIONERROR", std::to_string(CONNECTIONERROR)}}));
}

// ---- Stubs and proxies over the authoring streams ---------------------------------

// Answers every method of the called-side interfaces, counting calls; the
// result arrays hold S_OK per item. `failWithArray`: fail, yet hand back an
// array, as a careless callee might.
class FakeCallee final : public IConnection, public IConnectionAttributes, public IConnectionCallback {
public:
    // Lets a test tell a call that was refused before the object from one that reached it.
    int calls = 0;
    bool failWithArray = false;

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the object lives on the test's stack and must not delete itself, whatever the
    // stub does with references.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP RegisterVariables(DWORD n, tagVARIABLEIDENTIFIER*, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP UnregisterVariables(DWORD n, DWORD*, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP AddCyclicRead(DWORD n, DWORD*, DWORD, DWORD, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP GetState(ConnectionState*) override { return ++calls, S_OK; }
    STDMETHODIMP ReadAsync(DWORD n, DWORD*, DWORD, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP RemoveCyclicRead(DWORD n, DWORD*, DWORD, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP WriteAsync(DWORD n, DWORD*, tagITEMVQT*, DWORD, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP QueryAttributes(DWORD n, DWORD*, VARIANT*, HRESULT** e) override { return Results(n, e); }
    STDMETHODIMP OnDataChange(DWORD, DWORD, tagVARIABLERESULT*) override { return ++calls, S_OK; }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return ++calls, S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState) override { return ++calls, S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return ++calls, S_OK; }

private:
    // The array comes from CoTaskMemAlloc because the stub frees it as the callee's out parameter.
    // It is filled in the failing case as well, which is what failWithArray is there to provoke.
    HRESULT Results(DWORD n, HRESULT** e) {
        ++calls;
        *e = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * (n ? n : 1)));
        for (DWORD i = 0; i < n; ++i)
            (*e)[i] = S_OK;
        return failWithArray ? E_FAIL : S_OK;
    }
};

// The fake has three IUnknown bases, so a direct conversion would be ambiguous. Going through the
// interface picks the pointer whose vtable belongs to iid; ids other than the two tested count as
// IConnectionCallback.
IUnknown* As(FakeCallee& callee, REFIID iid) {
    if (IsEqualIID(iid, IID_IConnection))
        return static_cast<IConnection*>(&callee);
    if (IsEqualIID(iid, IID_IConnectionAttributes))
        return static_cast<IConnectionAttributes*>(&callee);
    return static_cast<IConnectionCallback*>(&callee);
}

com::StubFunction StubOf(REFIID iid) {
    com::IProxyStubFactory* factory = ProxyStubFactory();
    com::StubFunction stub = nullptr;
    if (factory) {
        // The result is not looked at: an interface without a stub leaves the pointer null, and
        // callers test for that.
        factory->GetStub(iid, &stub);
        // The factory can go at once, since a stub is a plain function and the library is never
        // unloaded.
        factory->Release();
    }
    return stub;
}

// Runs one call through the stub of iid; `out` receives what the stub wrote.
HRESULT RunStub(FakeCallee& callee, REFIID iid, ULONG method, const std::function<void(MarshalWriter&)>& arguments,
                MarshalWriter& out) {
    com::StubFunction stub = StubOf(iid);
    if (!stub)
        return E_NOINTERFACE;
    // The reader works on this writer's bytes, so the writer has to outlive the call.
    MarshalWriter in;
    arguments(in);
    MarshalReader reader(in.Bytes().data(), in.Bytes().size(), MarshalReader::Ownership::kCall);
    return stub(As(callee, iid), method, reader, out);
}

// Sends count 3 with arrays of length 2 and 3 to each method that takes an array. Length 2 must
// fail with the object untouched. Length 3 must succeed, which shows that the refusal came from
// the length and not from arguments written in a wrong layout.
TEST(ChannelStubTest, CountThatDisagreesWithItsArrayIsRefusedBeforeTheCall) {
    TaskMemoryLeakCheck leaks;
    const DWORD handles[3] = {1, 2, 3};
    tagVARIABLEIDENTIFIER variables[3] = {};
    tagITEMVQT items[3] = {};
    tagVARIABLERESULT results[3] = {};
    struct Case {
        const char* name;
        const IID* iid;
        // The vtable slot, counted from 3 in the order that Interfaces() lists the methods.
        ULONG method;
        // Writes the arguments with the count `count` and arrays of `length`.
        std::function<void(MarshalWriter&, DWORD count, ULONG length)> write;
    };
    const Case cases[] = {
        {"RegisterVariables", &IID_IConnection, 3,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(n), w.WriteArray(variables, len); }},
        {"UnregisterVariables", &IID_IConnection, 4,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(n), w.WriteArray(handles, len); }},
        {"AddCyclicRead", &IID_IConnection, 5,
         [&](MarshalWriter& w, DWORD n, ULONG len) {
             w.Write(n), w.WriteArray(handles, len), w.Write(DWORD{100}), w.Write(DWORD{7});
         }},
        {"ReadAsync", &IID_IConnection, 7,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(n), w.WriteArray(handles, len), w.Write(DWORD{7}); }},
        {"RemoveCyclicRead", &IID_IConnection, 8,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(n), w.WriteArray(handles, len), w.Write(DWORD{100}); }},
        {"WriteAsync handles", &IID_IConnection, 9,
         [&](MarshalWriter& w, DWORD n, ULONG len) {
             // WriteAsync takes two arrays, so it has two cases. Here the handles have the varied
             // length while the values keep the right one; the next case turns this round, so each
             // length check is tested alone.
             w.Write(n), w.WriteArray(handles, len), w.WriteArray(items, n), w.Write(DWORD{7});
         }},
        {"WriteAsync values", &IID_IConnection, 9,
         [&](MarshalWriter& w, DWORD n, ULONG len) {
             w.Write(n), w.WriteArray(handles, n), w.WriteArray(items, len), w.Write(DWORD{7});
         }},
        {"QueryAttributes", &IID_IConnectionAttributes, 3,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(n), w.WriteArray(handles, len); }},
        {"OnDataChange", &IID_IConnectionCallback, 3,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(DWORD{7}), w.Write(n), w.WriteArray(results, len); }},
        {"OnReadComplete", &IID_IConnectionCallback, 4,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(DWORD{7}), w.Write(n), w.WriteArray(results, len); }},
        {"OnWriteComplete", &IID_IConnectionCallback, 6,
         [&](MarshalWriter& w, DWORD n, ULONG len) { w.Write(DWORD{7}), w.Write(n), w.WriteArray(results, len); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (ULONG length : {2u, 3u}) {
            // A new object per run, so calls starts at 0 and counts this call alone.
            FakeCallee callee;
            MarshalWriter out;
            const HRESULT hr = RunStub(
                callee, *c.iid, c.method, [&](MarshalWriter& w) { c.write(w, 3, length); }, out);
            if (length == 3) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(callee.calls, 1);
            } else {
                EXPECT_EQ(hr, kBadStubData);
                EXPECT_EQ(callee.calls, 0);
            }
        }
    }
}

// A callee that fails has handed out an array all the same. The client must not receive it and the
// stub must still free it; the leak check watches the second part.
TEST(ChannelStubTest, FailedMethodSendsNoResultArrayAndFreesTheCalleesOne) {
    TaskMemoryLeakCheck leaks;
    FakeCallee callee;
    callee.failWithArray = true;
    const DWORD handles[2] = {1, 2};
    MarshalWriter out;
    EXPECT_EQ(RunStub(
                  callee, IID_IConnection, 7,
                  [&](MarshalWriter& w) { w.Write(DWORD{2}), w.WriteArray(handles, 2), w.Write(DWORD{7}); }, out),
              E_FAIL);
    MarshalReader r(out.Bytes().data(), out.Bytes().size(), MarshalReader::Ownership::kCall);
    // Starting values that no empty answer would produce: if ReadArray left them untouched, the
    // checks for null and 0 below would fail.
    HRESULT* results = reinterpret_cast<HRESULT*>(1);
    ULONG count = 9;
    r.ReadArray(results, count);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0u);
}

// Tries the slot just past the last method, slot 10 for the seven methods of IConnection, and slot
// 2, which is IUnknown's Release and not a method a stub forwards.
TEST(ChannelStubTest, EachInterfaceAnswersOnlyItsOwnSlots) {
    for (const InterfaceSlots& itf : Interfaces()) {
        SCOPED_TRACE(itf.name);
        com::StubFunction stub = StubOf(*itf.iid);
        ASSERT_NE(stub, nullptr);
        MarshalWriter out;
        MarshalReader none(nullptr, 0, MarshalReader::Ownership::kCall);
        // A slot the interface lacks never reaches the object, so none is
        // given (the fake implements only some of the interfaces).
        EXPECT_EQ(stub(nullptr, static_cast<ULONG>(3 + itf.methods.size()), none, out), RPC_E_INVALIDMETHOD);
        EXPECT_EQ(stub(nullptr, 2, none, out), RPC_E_INVALIDMETHOD);
    }
}

// A proxy's channel that answers from a prepared reply, as the runtime
// would read it.
class ReplyChannel final : public com::IProxyChannel, public IUnknown {
public:
    // Returned by Invoke after the reply was read, so a test can combine a failed call with a
    // reply that still carries an array.
    HRESULT result = S_OK;
    std::function<void(MarshalWriter&)> reply;

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // Fixed counts here too, as the channel is a local of the test.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    IUnknown* Controller() override { return this; }
    HRESULT Invoke(REFIID, ULONG, com::WriteArguments in, com::ReadResults out) override {
        MarshalWriter arguments;
        // Lets the proxy write its arguments first. If that fails, the reply is never asked for,
        // as nothing would have been sent.
        in(arguments);
        if (!arguments.ok())
            return arguments.Status();
        MarshalWriter answer;
        reply(answer);
        // What is read is meant for the proxy's caller, unlike in the stub tests, where it lasts
        // for the call.
        MarshalReader reader(answer.Bytes().data(), answer.Bytes().size(), MarshalReader::Ownership::kCaller);
        out(reader);
        if (!reader.ok())
            return reader.Status();
        // Reached after the whole reply was read without error; a bad reply returns above, without
        // the commit that hands the memory over.
        reader.Commit();
        return result;
    }
};

// The proxy keeps using the channel, so the channel must outlive it; the tests declare the channel
// first for that reason. The result is null when the library or the interface's proxy is not
// available.
template <class I>
std::unique_ptr<com::ProxyBase> ProxyOf(ReplyChannel& channel) {
    com::IProxyStubFactory* factory = ProxyStubFactory();
    com::ProxyBase* proxy = nullptr;
    if (factory) {
        factory->CreateProxy(__uuidof(I), &channel, &proxy);
        factory->Release();
    }
    return std::unique_ptr<com::ProxyBase>(proxy);
}

// The proxy's side of the count check. A caller who asked about 3 handles may index 3 results, so
// a reply with 2 or 4 has to become an error with no array. A failed call gives no array either,
// even if the server sent a fitting one.
TEST(ChannelProxyTest, ResultArrayMustMatchTheCountAndGoesAwayWhenTheCallFailed) {
    TaskMemoryLeakCheck leaks;
    struct Case {
        const char* name;
        ULONG replyLength;
        HRESULT replyResult;
        HRESULT expected;
        bool arrayKept;
    };
    const Case cases[] = {
        {"matching", 3, S_OK, S_OK, true},
        {"short", 2, S_OK, kBadStubData, false},
        {"long", 4, S_OK, kBadStubData, false},
        {"failed call with an array", 3, E_FAIL, E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyChannel channel;
        channel.result = c.replyResult;
        const HRESULT sent[4] = {S_OK, E_HANDLE, S_OK, S_OK};
        // Sends the first replyLength of four prepared results, so one table serves the short, the
        // matching and the long case.
        channel.reply = [&](MarshalWriter& w) { w.WriteArray(sent, c.replyLength); };
        auto proxy = ProxyOf<IConnection>(channel);
        ASSERT_NE(proxy, nullptr);
        auto* connection = static_cast<IConnection*>(proxy->Interface());
        DWORD handles[3] = {1, 2, 3};
        // Not null at the start, so a proxy that forgot to reset the out parameter on failure
        // would be caught.
        HRESULT* errors = reinterpret_cast<HRESULT*>(1);
        EXPECT_EQ(connection->ReadAsync(3, handles, 7, &errors), c.expected);
        EXPECT_EQ(errors != nullptr, c.arrayKept);
        if (errors) {
            // The one differing entry shows that the results arrive in their order and are not
            // just filled in as successes.
            EXPECT_EQ(errors[1], E_HANDLE);
        }
        // The array that was kept belongs to the caller. In the other cases errors is null, which
        // CoTaskMemFree accepts.
        CoTaskMemFree(errors);
    }
}

// Null arrays and out pointers must be refused by the proxy itself, since the server could not
// tell them from a damaged message. The second half then checks arrays that the caller allocates
// and the proxy fills.
TEST(ChannelProxyTest, CallerArraysAreCheckedBeforeAnythingIsSent) {
    ReplyChannel channel;
    // Set when the channel is asked for a reply, which happens after the arguments were written;
    // it must still be false after all six bad calls.
    bool sent = false;
    channel.reply = [&](MarshalWriter&) { sent = true; };
    auto connectionProxy = ProxyOf<IConnection>(channel);
    auto attributesProxy = ProxyOf<IConnectionAttributes>(channel);
    auto* connection = static_cast<IConnection*>(connectionProxy->Interface());
    auto* attributes = static_cast<IConnectionAttributes*>(attributesProxy->Interface());
    HRESULT* errors = nullptr;
    DWORD handles[2] = {1, 2};
    VARIANT values[2];
    EXPECT_EQ(connection->UnregisterVariables(2, nullptr, &errors), E_POINTER);
    EXPECT_EQ(connection->UnregisterVariables(2, handles, nullptr), E_POINTER);
    EXPECT_EQ(connection->WriteAsync(2, handles, nullptr, 7, &errors), E_POINTER);
    // GetState answers a null pointer with E_INVALIDARG where the array methods give E_POINTER,
    // the same as the test server's own GetState.
    EXPECT_EQ(connection->GetState(nullptr), E_INVALIDARG);
    EXPECT_EQ(attributes->QueryAttributes(2, handles, nullptr, &errors), E_POINTER);
    EXPECT_EQ(attributes->QueryAttributes(2, nullptr, values, &errors), E_POINTER);
    EXPECT_FALSE(sent);
    // Caller-allocated values must come back exactly as many.
    channel.reply = [&](MarshalWriter& w) {
        // One value for the two asked for, while the result array has the right length, so the
        // number of values is the one thing that can cause the refusal.
        VARIANT one[1];
        VariantInit(&one[0]);
        w.WriteArray(one, 1);
        const HRESULT results[2] = {S_OK, S_OK};
        w.WriteArray(results, 2);
    };
    EXPECT_EQ(attributes->QueryAttributes(2, handles, values, &errors), kBadStubData);
    // The result array in the reply was well formed, yet the caller must not get it beside a
    // failure.
    EXPECT_EQ(errors, nullptr);
}

}  // namespace
