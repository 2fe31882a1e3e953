// Stand-ins around one channel connection, all in this process: the
// service's side of the connection and the unit the connection reports to.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TaskMemory.h"
#include "platform/host/HostLibraries.h"
#include "platform/winapi/Format.h"

namespace sarvel::test {

// The service connection: takes every request and answers nothing itself.
// Reads and writes return `result`, with every item refused for S_FALSE.
class StandInService final : public Ottwyn::IConnection, public Ottwyn::IConnectionAttributes {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualIID(riid, Ottwyn::IID_IConnectionAttributes))
            *ppv = static_cast<Ottwyn::IConnectionAttributes*>(this);
        else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Ottwyn::IID_IConnection))
            *ppv = static_cast<Ottwyn::IConnection*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The reason why the connection is down as `reason`, every other
    // attribute empty.
    STDMETHODIMP QueryAttributes(DWORD count, DWORD* ids, VARIANT* values, HRESULT** errors) override {
        *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
        SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, count);
        for (DWORD i = 0; i < count; ++i) {
            (*errors)[i] = S_OK;
            static_cast<BSTR*>(texts->pvData)[i] =
                SysAllocString(ids[i] == Ottwyn::CONNECTIONERROR ? reason.c_str() : L"");
        }
        VariantInit(&values[0]);
        values[0].vt = VT_ARRAY | VT_BSTR;
        values[0].parray = texts;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP RegisterVariables(DWORD count, Ottwyn::tagVARIABLEIDENTIFIER*, HRESULT** errors) override {
        if (registerResult == S_FALSE) {
            *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
            for (DWORD i = 0; i < count; ++i)
                (*errors)[i] = i < registerErrors.size() ? registerErrors[i] : S_OK;
        }
        return registerResult;
    }
    STDMETHODIMP UnregisterVariables(DWORD, DWORD*, HRESULT**) override { return S_OK; }
    STDMETHODIMP AddCyclicRead(DWORD count, DWORD* handles, DWORD, DWORD, HRESULT** errors) override {
        reads.emplace_back(handles, handles + count);
        return Answer(count, errors);
    }
    STDMETHODIMP GetState(Ottwyn::ConnectionState* state) override {
        *state = {};
        state->eConnState = connectionState;
        return stateResult;
    }
    STDMETHODIMP ReadAsync(DWORD count, DWORD* handles, DWORD, HRESULT** errors) override {
        reads.emplace_back(handles, handles + count);
        return Answer(count, errors);
    }
    STDMETHODIMP RemoveCyclicRead(DWORD count, DWORD* handles, DWORD, HRESULT**) override {
        stops.emplace_back(handles, handles + count);
        return removeResult;
    }
    STDMETHODIMP WriteAsync(DWORD count, DWORD* handles, Ottwyn::tagITEMVQT*, DWORD, HRESULT** errors) override {
        written.assign(handles, handles + count);
        if (duringWrite)
            duringWrite();
        return Answer(count, errors);
    }

    Ottwyn::tagSTATEENUM connectionState = Ottwyn::RUNNING;
    HRESULT stateResult = S_OK;  // what a check of the state gives
    std::wstring reason;         // why the connection is not up
    HRESULT result = S_OK;
    // With S_FALSE: the per-item results, or none at all when `noErrors`;
    // empty means every item refused.
    std::vector<HRESULT> itemErrors;
    bool noErrors = false;
    std::vector<DWORD> written;             // the handles of the last write
    std::vector<std::vector<DWORD>> reads;  // the handles of each read, cyclic or once
    std::vector<std::vector<DWORD>> stops;  // the handles of each stop of cyclic reads
    // What happens elsewhere while a write call is under way.
    std::function<void()> duringWrite;
    // What a stop of cyclic reads gives.
    HRESULT removeResult = S_OK;
    // What a registration gives; with S_FALSE the per-item results (S_OK
    // past their end).
    HRESULT registerResult = S_OK;
    std::vector<HRESULT> registerErrors;

private:
    HRESULT Answer(DWORD count, HRESULT** errors) {
        if (result == S_FALSE && noErrors) {
            *errors = nullptr;
        } else if (result == S_FALSE && !itemErrors.empty()) {
            *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
            for (DWORD i = 0; i < count; ++i)
                (*errors)[i] = i < itemErrors.size() ? itemErrors[i] : S_OK;
        } else if (result == S_FALSE) {
            *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
            for (DWORD i = 0; i < count; ++i)
                (*errors)[i] = static_cast<HRESULT>(0x80340000);
        }
        return result;
    }
    std::atomic<ULONG> refs_{1};
};

// The unit: the completions' statuses per transaction (the records stay
// with the connection, which frees them), the last keep-alive tick as the
// provider client keeps it, the failed calls it was told of and the reason
// each report that the connection is not established came with.
class CompletionLog final : public IObserver {
public:
    void OnConnectionStatusChange(HostConnectionRecord*, BOOL connected, DWORD, ConnectionReason why) override {
        std::lock_guard lock(mutex_);
        if (!connected)
            notEstablished_.push_back(std::move(why));
    }
    BOOL OnReadWriteEvent(VARIABLESTRUCT**, HostWriteResult** writes, HostReadResult** reads, DWORD count, DWORD kind,
                          const DWORD*) override {
        std::lock_guard lock(mutex_);
        for (DWORD i = 0; i < count; ++i) {
            // The host's records are packed: their fields are copied, never
            // bound by reference.
            if (kind == 2)
                completions_[DWORD{writes[i]->dwTransactionId}].push_back(WORD{writes[i]->wStatus});
            else {
                completions_[DWORD{reads[i]->dwTransactionId}].push_back(WORD{reads[i]->wStatus});
                qualities_[DWORD{reads[i]->dwTransactionId}].push_back(reads[i]->pQuality ? *reads[i]->pQuality : 0);
                times_[DWORD{reads[i]->dwTransactionId}].push_back(reads[i]->pTimeStamp ? *reads[i]->pTimeStamp : 0);
            }
        }
        return FALSE;
    }
    DWORD GetVariableInfo(DWORD, VARIABLESTRUCT**, DWORD, DWORD**, DWORD, DWORD*) override { return 0; }
    void OnKeepAlive(DWORD tick) override { lastKeepAlive = tick; }
    void OnServiceCallFailed(const char*, const char*, HRESULT result) override {
        std::lock_guard lock(mutex_);
        failedCalls_.push_back(result);
    }
    std::vector<WORD> Of(DWORD transaction) {
        std::lock_guard lock(mutex_);
        return completions_[transaction];
    }
    // The qualities of a transaction's read completions.
    std::vector<WORD> QualitiesOf(DWORD transaction) {
        std::lock_guard lock(mutex_);
        return qualities_[transaction];
    }
    // The time stamps (OLE dates, none when 0 or below) of a transaction's
    // read completions.
    std::vector<double> TimesOf(DWORD transaction) {
        std::lock_guard lock(mutex_);
        return times_[transaction];
    }
    std::vector<HRESULT> FailedCalls() {
        std::lock_guard lock(mutex_);
        return failedCalls_;
    }
    std::vector<ConnectionReason> NotEstablished() {
        std::lock_guard lock(mutex_);
        return notEstablished_;
    }

    std::atomic<DWORD> lastKeepAlive{0};

private:
    std::mutex mutex_;
    std::map<DWORD, std::vector<WORD>> completions_;
    std::map<DWORD, std::vector<WORD>> qualities_;
    std::map<DWORD, std::vector<double>> times_;
    std::vector<HRESULT> failedCalls_;
    std::vector<ConnectionReason> notEstablished_;
};

// The channel diagnostics keeping the lines written to it, each as its
// level in hexadecimal and its text.
class LinesDiagnose : public CChnDiagnose {
public:
    BOOL CreateUserFlag(DWORD, const char*, const char*) override { return TRUE; }
    BOOL CompareFlags(DWORD flags) override { return (flags & enabled) != 0; }
    void WriteFormat(DWORD level, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char text[2048];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (!throwAt.empty() && std::strstr(text, throwAt.c_str()))
            throw std::runtime_error("diagnostics refused the line");
        std::lock_guard lock(mutex);
        lines.push_back(winapi::FormatA("%08x %s", level, text));
    }
    DWORD_PTR CreateConnection(const char*, DWORD) override { return 1; }
    void SetConnectionState(DWORD_PTR, DWORD state) override {
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    void DeleteConnection(DWORD_PTR) override {}
    DWORD_PTR CreateCounter(const char*, DWORD_PTR) override { return 1; }
    void SetCounter(DWORD_PTR, int, DWORD) override {}
    void SetCounter(DWORD_PTR, const char*, DWORD) override {}
    void IncrementCounter(DWORD_PTR, int) override {}
    // The lines holding `text`.
    size_t Count(const std::string& text) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    DWORD enabled = 0xFFFFFFFF;
    std::string throwAt;  // a line holding this text throws instead
    std::mutex mutex;     // the callback and provider threads write too
    std::vector<std::string> lines;
    std::vector<DWORD> states;
};

// A host tag of type Int32 on one node; `n` is the node's data type.
struct Tag {
    explicit Tag(const char* name, DWORD n = 0) {
        variable.pszName = const_cast<char*>(name);
        variable.dwBits = 32;
        variable.pBinary = &binary;
        binary.dwHostDataType = kHostInt32;
        binary.wValueType = VT_I4;
        binary.dwN = n;
        binary.bstrAddress = SysAllocString(L"\"ns=1;s=A\",\"6;-1\",0");
    }
    ~Tag() { SysFreeString(binary.bstrAddress); }
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
    VARIABLESTRUCT variable{};
    VariableBinaryRecord binary{};
};

// One connection, PLC1, bound to a stand-in service and reporting to a
// completion log, with the diagnostics keeping their lines; its tag T is
// not registered yet.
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
        ChannelDiagnostics = nullptr;
    }
    BoundConnection(const BoundConnection&) = delete;
    BoundConnection& operator=(const BoundConnection&) = delete;

    // A one-time read of T.
    void Read(DWORD transaction) {
        connection->SubscribeRead(std::make_shared<VariableList>(1, &tag.variable), std::make_shared<VariableList>(), 1,
                                  0, transaction);
    }
    // A write of 42 to T (handle 1) through `to`.
    void Write(DWORD transaction, CConnection& to) {
        DWORD handle = 1;
        BYTE bytes[4] = {42, 0, 0, 0};
        HostWriteValue value{0, 32, bytes};
        HostWriteValue* values[] = {&value};
        to.WriteAsync(&handle, std::make_shared<std::vector<DWORD>>(1, 1), 1, values, transaction,
                      VariableList(1, &tag.variable));
    }

    LinesDiagnose diagnose;
    HostConnectionRecord record{};
    StandInService service;
    CompletionLog log;
    Tag tag{"T"};
    std::shared_ptr<CConnection> connection;
};

}  // namespace sarvel::test
