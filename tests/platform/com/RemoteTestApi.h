#pragma once
// The test interfaces called between processes: ITestRemote, served by the
// local-server program RemoteTestServer, and ITestSink, the callback a
// client hands it. Their proxies and stubs live in the interface library
// RemoteTestProxy.

#include "platform/com/Marshal.h"
#include "platform/com/Unknown.h"

struct TestRecord {
    LONG id;
    BSTR name;
    VARIANT value;
    FILETIME time;
};

inline void WriteRecord(com::MarshalWriter& w, const TestRecord& r) {
    w.Write(r.id);
    w.WriteBstr(r.name);
    w.WriteVariant(r.value);
    w.Write(r.time);
}
inline void ReadRecord(com::MarshalReader& r, TestRecord& v) {
    r.Read(v.id);
    r.ReadBstr(v.name);
    r.ReadVariant(v.value);
    r.Read(v.time);
}

PEXOL_DEFINE_IID(ITestSink, 0x6B2F4C01, 0x1D3E, 0x4A5B, 0x8C, 0x7D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01)
struct ITestSink : IUnknown {
    STDMETHOD(OnValue)(LONG value, LONG* result) = 0;

protected:
    ~ITestSink() = default;
};

// The value the client program's sink answers with com::CallOrigin(): the
// process whose call chain reached it.
inline constexpr LONG kTellCallOrigin = 0;

// How Misbehave misbehaves.
enum TestMisbehaviour : LONG { kThrow = 0, kTearConnections = 1, kDisconnectSelf = 2 };

PEXOL_DEFINE_IID(ITestRemote, 0x6B2F4C02, 0x1D3E, 0x4A5B, 0x8C, 0x7D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02)
struct ITestRemote : IUnknown {
    STDMETHOD(GetPid)(DWORD* pid) = 0;
    STDMETHOD(Add)(LONG a, LONG b, LONG* sum) = 0;
    // "echo:" + text.
    STDMETHOD(Echo)(BSTR text, BSTR* echoed) = 0;
    STDMETHOD(EchoVariant)(VARIANT value, VARIANT* echoed) = 0;
    // For each record: id * 2, name + "!", the same value; results[i] is
    // S_OK for even ids, S_FALSE for odd ones. Both arrays come from the
    // task allocator, for the caller to free.
    STDMETHOD(Transform)
    (ULONG count, const TestRecord* items, ULONG* outCount, TestRecord** out, HRESULT** results) = 0;
    // sink->OnValue(value, result) while this call is under way.
    STDMETHOD(CallSink)(ITestSink* sink, LONG value, LONG* result) = 0;
    // Keeps the sink in the server (one for the whole process).
    STDMETHOD(Hold)(ITestSink* sink) = 0;
    STDMETHOD(CallHeld)(LONG value, LONG* result) = 0;
    // Tells the held sink (if any) that it has begun, then sleeps.
    STDMETHOD(Wait)(ULONG milliseconds) = 0;
    STDMETHOD(Misbehave)(LONG how) = 0;
    // Live ITestRemote objects of the server process.
    STDMETHOD(Objects)(LONG* count) = 0;
    // A new object of the server.
    STDMETHOD(CreateChild)(ITestRemote** child) = 0;

protected:
    ~ITestRemote() = default;
};

inline constexpr CLSID CLSID_TestRemote = {
    0x6B2F4C10, 0x1D3E, 0x4A5B, {0x8C, 0x7D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x10}};
inline constexpr CLSID CLSID_TestRemoteProxy = {
    0x6B2F4C11, 0x1D3E, 0x4A5B, {0x8C, 0x7D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x11}};
// A class the tests register in their own process.
inline constexpr CLSID CLSID_TestInTestProcess = {
    0x6B2F4C12, 0x1D3E, 0x4A5B, {0x8C, 0x7D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x12}};
#define PEXOL_TEST_REMOTE_APPID "{6B2F4C20-1D3E-4A5B-8C7D-112233445520}"
#define PEXOL_TEST_REMOTE_APPID_W L"{6B2F4C20-1D3E-4A5B-8C7D-112233445520}"
