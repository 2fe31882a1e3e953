/*
 * Answers the connection dialogs' calls by asking the OPC UA SDK and packing the replies into
 * automation arrays. The two discovery calls follow one path: convert the BSTR, get an SDK object
 * for the URL, drop web addresses, build nested VARIANTs and move them to the caller. VariantList
 * and ItemArray own the partial data until MoveTo, so an exception halfway frees it. SDK
 * exceptions end in these methods as E_FAIL plus a message in the trace VARIANT. The instance
 * counter is the only state the objects share.
 */
#include "browser/QVOpcUaBrowser.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include "browser/BrowserTrace.h"
#include "browser/OPCUaConnectionParam.h"
#include "browser/TraceInformation.h"
#include "framework/Application.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/Client.h"
#include "uasdk/stack/DiscoveryServer.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/stack/UaConfigMgt.h"

namespace QvUaBrowser {

using Opc::Ua::CStatusCodeException;

namespace {

// Not owned: the counter must outlive the browser objects that report to it. Atomic, because it
// can be set and read from different threads.
std::atomic<IInstanceCounter*> g_instanceCounter{nullptr};

constexpr const wchar_t* kLocalDiscoveryServerName = L"UA Local Discovery Server";

// A null BSTR is a valid empty string in COM and becomes an empty text. The length comes from
// SysStringLen, so characters after an embedded null are kept.
std::wstring Text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : std::wstring(); }

// A URL of the web (http or https), compared case-sensitively.
bool IsWebUrl(const std::wstring& url) { return url.compare(0, 4, L"http") == 0; }

// Values appended one by one; the array exists once it has an element.
class VariantList {
public:
    VariantList() = default;
    // Frees only what was not handed over; after a successful MoveTo the list is empty and nothing
    // is cleared here.
    ~VariantList() {
        for (VARIANT& item : m_items)
            VariantClear(&item);
    }
    VariantList(const VariantList&) = delete;
    VariantList& operator=(const VariantList&) = delete;

    // Takes the value over.
    void Append(VARIANT& value) {
        // The VARIANT is copied bit by bit, so for a moment two of them own the same string or
        // array. Resetting the source leaves the list as sole owner and prevents a double free.
        m_items.push_back(value);
        VariantInit(&value);
    }
    void AppendText(const std::wstring& text) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        // A null result means that memory ran out, even for an empty text, for which
        // SysAllocStringLen still returns a valid string.
        if (!value.bstrVal)
            throw std::bad_alloc();
        Append(value);
    }
    bool Empty() const { return m_items.empty(); }

    // A one-dimensional array with lower bound 0; VT_ARRAY|VT_VARIANT with
    // a null array when nothing was appended.
    void MoveTo(VARIANT& out) {
        // Overwrites the target without clearing it, so it must not own anything on entry or that
        // would leak.
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_VARIANT;
        out.parray = nullptr;
        if (m_items.empty())
            return;
        // Created only here, when the number of items is known. If this fails, the items are still
        // in the list and its destructor frees them.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(m_items.size()));
        if (!array)
            throw std::bad_alloc();
        VARIANT* data = nullptr;
        SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
        for (size_t i = 0; i < m_items.size(); ++i) {
            // Moves the elements as Append does: a bit copy, then a reset of the source. Copying
            // through VariantCopy would duplicate each string and nested array.
            data[i] = m_items[i];
            VariantInit(&m_items[i]);
        }
        SafeArrayUnaccessData(array);
        m_items.clear();
        out.parray = array;
    }

private:
    std::vector<VARIANT> m_items;
};

// An (n, 1) array of VARIANT, item k at (k, 0), as VT_ARRAY|VT_VARIANT.
class ItemArray {
public:
    explicit ItemArray(ULONG count) {
        // Each bound is a pair of element count and lower bound. A count of 6 gives six rows and
        // one column, with items at (0, 0) to (5, 0). Elements start as VT_EMPTY.
        SAFEARRAYBOUND bounds[2] = {{count, 0}, {1, 0}};
        m_array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        if (!m_array)
            throw std::bad_alloc();
    }
    ~ItemArray() {
        if (m_array)
            SafeArrayDestroy(m_array);
    }
    ItemArray(const ItemArray&) = delete;
    ItemArray& operator=(const ItemArray&) = delete;

    void Put(LONG item, VARIANT& value) {
        LONG indices[2] = {item, 0};
        // SafeArrayPutElement stores a copy, so the caller's value is cleared here whether or not
        // the call succeeded. Put therefore consumes its argument, and callers must not use or
        // clear it afterwards.
        const HRESULT hr = SafeArrayPutElement(m_array, indices, &value);
        VariantClear(&value);
        if (FAILED(hr))
            throw std::bad_alloc();
    }
    void PutText(LONG item, const std::wstring& text) {
        if (FAILED(PutItemText(m_array, item, text)))
            throw std::bad_alloc();
    }
    void PutInteger(LONG item, int32_t number) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = number;
        Put(item, value);
    }
    void MoveTo(VARIANT& out) {
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_VARIANT;
        out.parray = m_array;
        // Gives up ownership, so the destructor skips the array the VARIANT now holds. The object
        // must not be filled again after this.
        m_array = nullptr;
    }

private:
    SAFEARRAY* m_array = nullptr;
};

// The six items of one endpoint.
void AppendEndpoint(VariantList& list, const Opc::Ua::CEndpointDescription& endpoint) {
    ItemArray items(6);
    items.PutText(0, endpoint.Server.ApplicationName.GetText());
    items.PutText(1, endpoint.EndpointUrl);
    items.PutText(2, endpoint.SecurityPolicyUri);
    items.PutText(3, endpoint.TransportProfileUri);
    items.PutInteger(4, endpoint.SecurityMode);
    // Item 5 stays VT_EMPTY for an endpoint without token policies, so readers must check its type
    // before treating it as an array. With two policies it is a nested (2, 1) array holding the
    // token types as VT_I4.
    if (!endpoint.UserIdentityTokens.empty()) {
        ItemArray tokens(static_cast<ULONG>(endpoint.UserIdentityTokens.size()));
        LONG k = 0;
        for (const Opc::Ua::CUserTokenPolicy& policy : endpoint.UserIdentityTokens)
            tokens.PutInteger(k++, policy.TokenType);
        VARIANT value;
        tokens.MoveTo(value);
        items.Put(5, value);
    }
    VARIANT element;
    items.MoveTo(element);
    list.Append(element);
}

}  // namespace

// Set it before the first browser object is created and leave it in place: an object looks the
// counter up again on release, so a change in between would count it up in one and down in the
// other.
void SetInstanceCounter(IInstanceCounter* counter) { g_instanceCounter = counter; }

IInstanceCounter* GetInstanceCounter() { return g_instanceCounter; }

QVOpcUaBrowser::QVOpcUaBrowser() { utils::TraceConstruction(L"QVOpcUaBrowser::QVOpcUaBrowser"); }

QVOpcUaBrowser::~QVOpcUaBrowser() { utils::TraceDestruction(L"QVOpcUaBrowser::~QVOpcUaBrowser"); }

HRESULT QVOpcUaBrowser::FinalConstruct() {
    utils::TraceScope scope(L"QVOpcUaBrowser::FinalConstruct", TraceTagBrowser);
    // The pointer is loaded once into a local, so the null test and the call use the same counter
    // even if it is exchanged meanwhile.
    if (IInstanceCounter* counter = g_instanceCounter)
        counter->IncrementInstanceCount();
    return S_OK;
}

void QVOpcUaBrowser::FinalRelease() {
    utils::TraceScope scope(L"QVOpcUaBrowser::FinalRelease", TraceTagBrowser);
    if (IInstanceCounter* counter = g_instanceCounter)
        counter->DecrementInstanceCount();
}

STDMETHODIMP QVOpcUaBrowser::GetOPCServer(BSTR bstrServerUrl, VARIANT* pstOpcServerData, VARIANT* pstOpcTraceInfo) {
    utils::TraceScope scope(L"QVOpcUaBrowser::GetOPCServer", TraceTagBrowser);
    std::wstring url = Text(bstrServerUrl);
    // A null or empty URL means the SDK's default discovery address; the endpoint query below has
    // no such fallback.
    if (url.empty())
        url = Opc::Ua::Sdk::DefaultDiscoveryUrl;
    HRESULT hr = S_OK;
    std::wstring message;
    try {
        utils::TraceInfo(L"QVOpcUaBrowser::GetOPCServer(%ls): Trying to discover the servers.", url.c_str());
        std::shared_ptr<Opc::Ua::Sdk::IDiscoveryServer> discovery =
            Opc::Ua::Sdk::Client::GetClientApplication()->CreateDiscoveryServer(url);
        if (!discovery)
            throw std::runtime_error("No discovery client.");
        const auto servers = discovery->FindServers(url, {}, {});
        VariantList list;
        int i = 0;
        for (const Opc::Ua::CApplicationDescription& server : servers) {
            const std::wstring& name = server.ApplicationName.GetText();
            if (name == kLocalDiscoveryServerName) {
                // The discovery server lists itself and is left out of the result, but it still
                // advances the index, so the numbers in the trace are positions in the server's
                // reply and not in the returned array.
                ++i;
                continue;
            }
            VariantList inner;
            inner.AppendText(name);
            for (const std::wstring& discoveryUrl : server.DiscoveryUrls) {
                if (IsWebUrl(discoveryUrl))
                    continue;
                inner.AppendText(discoveryUrl);
                utils::TraceInfo(L"QVOpcUaBrowser::GetOPCServer(%ls): Discovered Server %d: %ls with Url: %ls.",
                                 url.c_str(), i, name.c_str(), discoveryUrl.c_str());
            }
            VARIANT element;
            inner.MoveTo(element);
            list.Append(element);
            ++i;
        }
        // Has to be decided before MoveTo, which empties the list when it hands the elements over.
        message = list.Empty() ? L"Discovery of Ua Servers Succeeded - No Servers found."
                               : L"Discovery of Ua Servers Succeeded.";
        // The result pointer is optional: without it the servers are still queried and the outcome
        // is still reported.
        if (pstOpcServerData)
            list.MoveTo(*pstOpcServerData);
        TraceInformation(pstOpcTraceInfo, kSeverityInformation, message);
        return S_OK;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaTagBrowser::GetOPCServer(%ls): Exception: %hs (Status code = 0x%08X).", url.c_str(),
                          e.what(), e.GetStatusCode());
        // Only failures get past the handlers, since success returns inside the try block. This
        // handler comes first because it can add the SDK's error text to the message.
        hr = E_FAIL;
        message = L"Discovery of Ua Servers Failed - " + winapi::Utf8ToWide(e.what());
    } catch (...) {
        utils::TraceError(L"COpcUaTagBrowser::GetOPCServer(%ls), An unhandled exception was caught!", url.c_str());
        hr = E_FAIL;
        message = L"Discovery of Ua Servers Failed.";
    }
    TraceInformation(pstOpcTraceInfo, kSeverityError, message);
    return hr;
}

STDMETHODIMP QVOpcUaBrowser::GetOPCServerEndPoints(BSTR bstrServerUrl, VARIANT* pstOpcServerEndPoints,
                                                   VARIANT* pstOpcTraceInfo) {
    utils::TraceScope scope(L"QVOpcUaBrowser::GetOPCServerEndPoints", TraceTagBrowser);
    const std::wstring url = Text(bstrServerUrl);
    std::wstring message;
    try {
        utils::TraceInfo(L"QVOpcUaBrowser::GetOPCServerEndPoints(%ls): Trying to get server endpoints.", url.c_str());
        std::shared_ptr<Opc::Ua::Sdk::Client::IClient> client =
            Opc::Ua::Sdk::Client::GetClientApplication()->CreateClient({url});
        if (!client)
            throw std::runtime_error("No client for the server URL.");
        const auto endpoints = client->GetEndpoints(url, {}, {});
        VariantList list;
        int i = 0;
        for (const Opc::Ua::CEndpointDescription& endpoint : endpoints) {
            // Endpoints with a web address are skipped but still counted, so the traced index is
            // the position in the server's reply.
            if (!IsWebUrl(endpoint.EndpointUrl)) {
                AppendEndpoint(list, endpoint);
                utils::TraceInfo(L"QVOpcUaBrowser::GetOPCServerEndPoints(%ls): EndPoint %d: %ls : %d.",
                                 endpoint.EndpointUrl.c_str(), i, endpoint.SecurityPolicyUri.c_str(),
                                 endpoint.SecurityMode);
            }
            ++i;
        }
        if (pstOpcServerEndPoints)
            list.MoveTo(*pstOpcServerEndPoints);
        TraceInformation(pstOpcTraceInfo, kSeverityInformation, L"Get Server EndPoints Succeeded.");
        return S_OK;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaTagBrowser::GetOPCServerEndPoints(%ls): Exception: %hs (Status code = 0x%08X).",
                          url.c_str(), e.what(), e.GetStatusCode());
        message = L"GetEndpoints Failed - " + winapi::Utf8ToWide(e.what());
    } catch (...) {
        message = L"GetEndpoints Failed.";
        utils::TraceError(L"COpcUaTagBrowser::CreateSession: An unhandled exception was caught! \n");
    }
    TraceInformation(pstOpcTraceInfo, kSeverityError, message);
    return E_FAIL;
}

STDMETHODIMP QVOpcUaBrowser::CreateConnectionParam(BSTR bstrConnectionName, IOPCUaConnectionParam** ppConnectionParam,
                                                   VARIANT* pstOpcTraceInfo) {
    utils::TraceScope scope(L"QVOpcUaBrowser::CreateConnectionParam", TraceTagBrowser);
    if (!ppConnectionParam) {
        TraceInformation(pstOpcTraceInfo, kSeverityError, L"Invalid or Empty Connection parameter.");
        return E_POINTER;
    }
    *ppConnectionParam = nullptr;
    HRESULT hr = S_OK;
    try {
        ATL::CComObject<COPCUaConnectionParam>* param = nullptr;
        if (FAILED(ATL::CComObject<COPCUaConnectionParam>::CreateInstance(&param)) || !param) {
            TraceInformation(pstOpcTraceInfo, kSeverityError,
                             L"Connection parameter failed due to insufficient memory.");
            return E_OUTOFMEMORY;
        }
        // CreateInstance returns an object with a reference count of zero. Without this reference,
        // the count could drop back to zero and destroy the object while it is still being set up
        // here.
        param->AddRef();
        hr = param->QueryInterface(IID_IOPCUaConnectionParam, reinterpret_cast<void**>(ppConnectionParam));
        param->LoadConnection(bstrConnectionName);
        // Drops the temporary reference. After a successful QueryInterface the caller's reference
        // keeps the object alive; after a failed one this call destroys it.
        param->Release();
        utils::TraceInfo(L"QVOpcUaBrowser::CreateConnectionParam(%ls): Successfully created IOPCUaConnectionParam.",
                         Text(bstrConnectionName).c_str());
        TraceInformation(pstOpcTraceInfo, kSeverityInformation, L"Successfully created Connection parameter.");
    } catch (...) {
        TraceInformation(pstOpcTraceInfo, kSeverityError, L"CreateConnectionParam Failed.");
    }
    return hr;
}

STDMETHODIMP QVOpcUaBrowser::GetPKICertificatePath(VARIANT* pvarPKICertificatePath) {
    utils::TraceScope scope(L"QVOpcUaBrowser::GetPKICertificatePath", TraceTagBrowser);
    try {
        // The cast gives null when there is no configuration manager or it has another type; both
        // cases end in E_FAIL below.
        auto config = std::dynamic_pointer_cast<Opc::Ua::Sdk::IUaConfigMgt>(utils::GetConfigMgt());
        std::shared_ptr<Opc::Ua::CSecuredApplication> secured = config ? config->get_SecuredApplication() : nullptr;
        if (!secured || !pvarPKICertificatePath)
            return E_FAIL;
        const std::wstring storePath = secured->ApplicationCertificate.StorePath;
        if (storePath.empty())
            return E_FAIL;
        // Paths here separate folders with "/" as well as "\".
        const size_t separator = storePath.find_last_of(L"\\/");
        // Returns the parent of the store folder: "D:\pki\own" gives "D:\pki". A trailing
        // separator only loses that separator, and a path without one is returned unchanged.
        const std::wstring folder = separator == std::wstring::npos ? storePath : storePath.substr(0, separator);
        BSTR text = SysAllocStringLen(folder.data(), static_cast<UINT>(folder.size()));
        if (!text)
            return E_FAIL;
        // The new string is allocated first, so a failure leaves the caller's value untouched.
        // Clearing reads the old content, so the VARIANT must have been initialised by the caller.
        VariantClear(pvarPKICertificatePath);
        pvarPKICertificatePath->vt = VT_BSTR;
        pvarPKICertificatePath->bstrVal = text;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP QVOpcUaBrowser::InterfaceSupportsErrorInfo(REFIID riid) {
    utils::TraceScope scope(L"QVOpcUaBrowser::InterfaceSupportsErrorInfo", TraceTagBrowser);
    return IsEqualIID(riid, IID_ICOpcUaBrowser) ? S_OK : S_FALSE;
}

}  // namespace QvUaBrowser
