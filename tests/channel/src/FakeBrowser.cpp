/*
 * Plays the tag browser for tests, answering requests from tables the test has filled and noting
 * the calls in order. Discovery and endpoint requests go through Answer, which copies the data out
 * and builds a trace whose severity follows the HRESULT. CreateConnectionParam hands out the
 * browser's single parameter object, so its state and call list are shared by everyone who asks
 * for one. That object's getters for stored values have something to give only after
 * SetConnectionParam has returned S_OK, while the setters for single values just record their
 * arguments and leave the stored ones alone.
 */
#include "tests/channel/src/FakeBrowser.h"

#include <stdexcept>

#include "platform/com/SafeArray.h"
#include "platform/winapi/Format.h"

namespace channeltest {

namespace {

// A null BSTR is written as "(null)", so recorded calls tell it from an empty text; building a
// wstring from a null pointer would be undefined.
std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(L"(null)"); }

// A fixed time keeps the trace entries identical from run to run.
const std::wstring kTraceTime = L"2026-12-14 08:00:00.000";

std::wstring Failure(const std::map<std::wstring, std::wstring>& failures, BSTR url) {
    const auto found = failures.find(url ? url : L"");
    return found == failures.end() ? L"Fake call failed." : found->second;
}

// Either output pointer may be null and is then skipped. The trace is filled on failure too: a URL
// missing from both table and failures gives E_FAIL with an "Error" entry saying "Fake call
// failed.".
HRESULT Answer(const std::map<std::wstring, FakeAnswer>& table, BSTR url, VARIANT* data, VARIANT* trace,
               const std::wstring& success, const std::map<std::wstring, std::wstring>& failures = {}) {
    const auto found = table.find(url ? url : L"");
    const FakeAnswer answer = found == table.end() ? FakeAnswer{E_FAIL, {}} : found->second;
    if (data) {
        // The output is taken as uninitialised, so old contents are not released. VariantCopy
        // duplicates the array as well, which lets the caller clear its copy while the table entry
        // stays usable for the next request.
        VariantInit(data);
        VariantCopy(data, &answer.data);
    }
    if (trace) {
        _variant_t entry = BrowserTraceInfo(kTraceTime, SUCCEEDED(answer.result) ? L"Information" : L"Error",
                                            SUCCEEDED(answer.result) ? success : Failure(failures, url));
        *trace = entry.Detach();
    }
    return answer.result;
}

}  // namespace

_variant_t BrowserTraceInfo(const std::wstring& time, const std::wstring& word, const std::wstring& message) {
    // Each bound is an element count and then a lower bound: three rows and one column, both
    // counted from 0. The message thus sits at {2, 0}.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {1, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    _variant_t entry;
    if (!array)
        return entry;
    const std::wstring cells[] = {time, word, message};
    for (LONG item = 0; item < 3; ++item) {
        _variant_t cell(cells[item].c_str());
        LONG indices[2] = {item, 0};
        SafeArrayPutElement(array, indices, &cell);
    }
    // From here the variant owns the array and frees it when cleared. If the array could not be
    // created, the function has already returned an empty variant.
    entry.vt = VT_ARRAY | VT_VARIANT;
    entry.parray = array;
    return entry;
}

_variant_t VariantArray(const std::vector<_variant_t>& items) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    // The const_cast only satisfies the signature: SafeArrayPutElement copies the element, nested
    // arrays included. An empty list still yields an array, with no elements.
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i)
        SafeArrayPutElement(array, &i, const_cast<_variant_t*>(&items[static_cast<size_t>(i)]));
    _variant_t result;
    result.vt = VT_ARRAY | VT_VARIANT;
    result.parray = array;
    return result;
}

_variant_t ServerElement(const std::vector<std::wstring>& texts) {
    std::vector<_variant_t> items;
    for (const std::wstring& text : texts)
        items.emplace_back(text.c_str());
    return VariantArray(items);
}

// Six elements in a fixed order. With mode 3 and tokens {0, 1}, index 4 holds the LONG 3 and index
// 5 a nested array of two LONG variants.
_variant_t Endpoint(const std::wstring& name, const std::wstring& url, const std::wstring& policy, int mode,
                    const std::vector<int>& tokens) {
    std::vector<_variant_t> kinds;
    for (int kind : tokens)
        kinds.emplace_back(static_cast<LONG>(kind));
    return VariantArray({_variant_t(name.c_str()), _variant_t(url.c_str()), _variant_t(policy.c_str()),
                         _variant_t(L"http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary"),
                         _variant_t(static_cast<LONG>(mode)), VariantArray(kinds)});
}

HRESULT FakeConnectionParam::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IOPCUaConnectionParam)) {
        *ppvObject = static_cast<IOPCUaConnectionParam*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG FakeConnectionParam::Release() {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT FakeConnectionParam::GetConnectionParam(BSTR* text) {
    calls.push_back(L"GetConnectionParam");
    if (connectionText.empty())
        return E_FAIL;
    *text = SysAllocString(connectionText.c_str());
    return S_OK;
}

HRESULT FakeConnectionParam::SetConnectionParam(BSTR text) {
    calls.push_back(L"SetConnectionParam(" + Text(text) + L")");
    // Only S_OK counts as loaded; a later call with another result makes the getters answer as if
    // nothing were stored.
    m_loaded = setParamResult == S_OK;
    return setParamResult;
}

HRESULT FakeConnectionParam::GetServerUrl(BSTR* url) {
    *url = SysAllocString(m_loaded ? stored.url.c_str() : L"");
    return S_OK;
}

// VARIANT_TRUE is -1, so true leaves 0x1FFFF and false 0x10000. Both are non-zero as a BOOL; a
// caller has to look at the low word alone.
HRESULT FakeConnectionParam::GetSecurityPolicy(BSTR* policy, BOOL* highest) {
    *policy = SysAllocString(m_loaded ? stored.policyUri.c_str() : L"");
    // A VARIANT_BOOL in the low word; the high word is not the object's.
    *highest = 0x10000;
    *reinterpret_cast<VARIANT_BOOL*>(highest) = m_loaded && stored.highest ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Gives 0 before loading, although stored.mode itself defaults to 1.
HRESULT FakeConnectionParam::GetSecurityMode(LONG* mode) {
    *mode = m_loaded ? stored.mode : 0;
    return S_OK;
}

HRESULT FakeConnectionParam::GetAuthentication(BSTR* user, BSTR* password) {
    *user = SysAllocString(m_loaded ? stored.user.c_str() : L"");
    *password = SysAllocString(m_loaded ? stored.password.c_str() : L"");
    return S_OK;
}

HRESULT FakeConnectionParam::GetConnectionSetings(Brennic::OPC_UA_CONN_SETTING_PARAMETER setting, BSTR* text) {
    // The setting's number is the index into stored.settings: with three entries, 0 to 2 answer
    // and 3 fails with a null text.
    const auto index = static_cast<size_t>(setting);
    if (!m_loaded || index >= stored.settings.size()) {
        *text = nullptr;
        return E_FAIL;
    }
    *text = SysAllocString(stored.settings[index].c_str());
    return S_OK;
}

HRESULT FakeConnectionParam::SetServerUrl(BSTR url) {
    calls.push_back(L"SetServerUrl(" + Text(url) + L")");
    return S_OK;
}

HRESULT FakeConnectionParam::SetSecurityPolicy(BSTR policy, BOOL highest) {
    // The flag is recorded as the number passed, so 1 and -1 leave different entries.
    calls.push_back(winapi::FormatW(L"SetSecurityPolicy(%s, %d)", Text(policy).c_str(), highest));
    return S_OK;
}

HRESULT FakeConnectionParam::SetSecurityMode(LONG mode) {
    calls.push_back(winapi::FormatW(L"SetSecurityMode(%d)", mode));
    return S_OK;
}

HRESULT FakeConnectionParam::SetAuthentication(BSTR user, BSTR password) {
    calls.push_back(L"SetAuthentication(" + Text(user) + L", " + Text(password) + L")");
    return S_OK;
}

HRESULT FakeConnectionParam::IsConnectionExist(BSTR url, BOOL* exists) {
    if (!exists)
        return E_POINTER;
    // Thrown before anything is written, so the caller's value stays as it was. These questions
    // are not noted in calls.
    if (throwFor.count(Text(url)))
        throw std::runtime_error("broken element");
    // The object writes a VARIANT_BOOL into the BOOL: only its low word.
    *reinterpret_cast<VARIANT_BOOL*>(exists) = connected.count(Text(url)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT FakeConnectionParam::SetConnectionSetings(Brennic::OPC_UA_CONN_SETTING_PARAMETER setting, BSTR text) {
    calls.push_back(winapi::FormatW(L"SetConnectionSetings(%d, %s)", static_cast<int>(setting), Text(text).c_str()));
    return S_OK;
}

// The new object's count starts at 1, and that reference is the browser's own. The destructor
// gives it back, so a parameter object still held by a client outlives the browser.
FakeBrowser::FakeBrowser() : param(new FakeConnectionParam) {}

FakeBrowser::~FakeBrowser() { param->Release(); }

HRESULT FakeBrowser::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(ICOpcUaBrowser)) {
        *ppvObject = static_cast<ICOpcUaBrowser*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

// Reaching 0 deletes nothing; the browser's lifetime belongs to whoever created it, not to its COM
// clients.
ULONG FakeBrowser::Release() { return --m_references; }

HRESULT FakeBrowser::GetOPCServer(BSTR url, VARIANT* data, VARIANT* trace) {
    // Noted before the lookup, so failed discoveries are in the list too.
    calls.push_back(L"GetOPCServer(" + Text(url) + L")");
    return Answer(servers, url, data, trace, L"Discovery of Ua Servers Succeeded.", discoveryFailures);
}

HRESULT FakeBrowser::GetOPCServerEndPoints(BSTR url, VARIANT* data, VARIANT* trace) {
    calls.push_back(L"GetOPCServerEndPoints(" + Text(url) + L")");
    return Answer(endpoints, url, data, trace, L"Get Server EndPoints Succeeded.");
}

HRESULT FakeBrowser::CreateConnectionParam(BSTR name, IOPCUaConnectionParam** result, VARIANT* trace) {
    calls.push_back(L"CreateConnectionParam(" + Text(name) + L")");
    if (!result)
        return E_POINTER;
    // The caller gets a reference of its own and must release it.
    param->AddRef();
    *result = param;
    if (trace)
        *trace = BrowserTraceInfo(kTraceTime, L"Information", L"Successfully created Connection parameter.").Detach();
    return S_OK;
}

HRESULT FakeBrowser::GetPKICertificatePath(VARIANT* path) {
    calls.push_back(L"GetPKICertificatePath");
    VariantInit(path);
    // The path is copied even when the result is a failure, as it is by default.
    VariantCopy(path, &certificatePath.data);
    return certificatePath.result;
}

}  // namespace channeltest
