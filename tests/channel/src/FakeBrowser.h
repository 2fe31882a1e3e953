// A stand-in for the tag browser's objects: answers discovery, endpoint and
// certificate-folder requests from tables a test fills, in the VARIANT
// shapes the browser sends, and records every call its connection-parameter
// object gets.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/BrennicLib.h"
#include "platform/com/ComUtil.h"

namespace channeltest {

// The trace information as the browser object hands it back: a 3 x 1
// array of VARIANT texts (time, severity word, message).
_variant_t BrowserTraceInfo(const std::wstring& time, const std::wstring& word, const std::wstring& message);
// VT_ARRAY|VT_VARIANT of the items.
_variant_t VariantArray(const std::vector<_variant_t>& items);
// One discovered server: its name, then its discovery URLs.
_variant_t ServerElement(const std::vector<std::wstring>& texts);
// One endpoint: (description, URL, policy URI, transport profile, mode,
// token kinds).
_variant_t Endpoint(const std::wstring& name, const std::wstring& url, const std::wstring& policy, int mode,
                    const std::vector<int>& tokens);
inline const std::wstring kPolicyNone = L"http://opcfoundation.org/UA/SecurityPolicy#None";
inline const std::wstring kPolicyBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

struct FakeAnswer {
    HRESULT result = S_OK;
    _variant_t data;
};

class FakeConnectionParam final : public IOPCUaConnectionParam {
public:
    virtual ~FakeConnectionParam() = default;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
    STDMETHOD_(ULONG, AddRef)() override { return ++m_references; }
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHOD(SetConnectionParam)(BSTR text) override;
    STDMETHOD(GetConnectionParam)(BSTR* text) override;
    STDMETHOD(GetServerUrl)(BSTR* url) override;
    STDMETHOD(GetSecurityPolicy)(BSTR* policy, BOOL* highest) override;
    STDMETHOD(GetSecurityMode)(LONG* mode) override;
    STDMETHOD(GetAuthentication)(BSTR* user, BSTR* password) override;
    STDMETHOD(SetServerUrl)(BSTR url) override;
    STDMETHOD(SetSecurityPolicy)(BSTR policy, BOOL highest) override;
    STDMETHOD(SetSecurityMode)(LONG mode) override;
    STDMETHOD(SetAuthentication)(BSTR user, BSTR password) override;
    STDMETHOD(IsConnectionExist)(BSTR url, BOOL* exists) override;
    STDMETHOD(SetConnectionSetings)(Brennic::OPC_UA_CONN_SETTING_PARAMETER setting, BSTR text) override;
    STDMETHOD(GetConnectionSetings)(Brennic::OPC_UA_CONN_SETTING_PARAMETER setting, BSTR* text) override;

    std::set<std::wstring> connected;  // URLs of connections the project has
    std::set<std::wstring> throwFor;   // URLs whose question throws, as a broken in-process object would
    std::wstring connectionText;       // what GetConnectionParam answers; empty: E_FAIL
    std::vector<std::wstring> calls;

    // The connection the object holds once SetConnectionParam succeeded;
    // the getters answer from it (nothing but empty texts before).
    struct Stored {
        std::wstring url;
        std::wstring policyUri;
        bool highest = false;
        LONG mode = 1;
        std::wstring user;
        std::wstring password;
        std::vector<std::wstring> settings;
    } stored;
    HRESULT setParamResult = S_OK;

private:
    bool m_loaded = false;
    std::atomic<ULONG> m_references{1};
};

class FakeBrowser : public ICOpcUaBrowser {
public:
    FakeBrowser();
    ~FakeBrowser();
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
    STDMETHOD_(ULONG, AddRef)() override { return ++m_references; }
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetOPCServer)(BSTR url, VARIANT* servers, VARIANT* trace) override;
    STDMETHOD(GetOPCServerEndPoints)(BSTR url, VARIANT* endpoints, VARIANT* trace) override;
    STDMETHOD(CreateConnectionParam)(BSTR name, IOPCUaConnectionParam** param, VARIANT* trace) override;
    STDMETHOD(GetPKICertificatePath)(VARIANT* path) override;

    // By URL; a URL missing from a table fails with E_FAIL.
    std::map<std::wstring, FakeAnswer> servers;
    std::map<std::wstring, FakeAnswer> endpoints;
    // The trace's words for a failed discovery at a URL, as the browser
    // object says them; a URL missing here gets "Fake call failed.".
    std::map<std::wstring, std::wstring> discoveryFailures;
    FakeAnswer certificatePath{E_FAIL, {}};
    FakeConnectionParam* param;  // owned, handed out by CreateConnectionParam
    std::vector<std::wstring> calls;

private:
    std::atomic<ULONG> m_references{1};
};

}  // namespace channeltest
