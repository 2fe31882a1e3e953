// The test engineering system's importer wrapper: an in-process server that
// the browser program's importer aggregates. It records the reader factory
// it is given and offers the driver interface, with its proxy and stub, so
// that a test process works a reader inside the browser program as the
// engineering system would.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/atl/DllModule.h"
#include "platform/com/Bstr.h"
#include "platform/com/ProxyStub.h"
#include "platform/host/ImporterWrapper.h"

namespace {

using namespace ATL;
using com::MarshalReader;
using com::MarshalWriter;

// Resource 101 is the script that DECLARE_REGISTRY_RESOURCEID(101) names in the class below. The
// CLSID written out here must stay equal to Nimbra::CLSID_ImporterWrapper, or the ProgID leads to
// a class this library does not serve. NoRemove keeps the shared CLSID key when the library is
// unregistered, ForceRemove rewrites the class's own key from scratch, and %MODULE% is replaced by
// the library's path at registration.
ATL_REGISTRY_RESOURCE(101,
                      L"HKCR { QVPLCImporterWrapper.QVPLCImporterWrapper = s 'QVPLCImporterWrapper Class' { CLSID = s "
                      L"'{5B1F7C20-3A4E-4D8B-9C61-2E7D40B318A5}' } "
                      L"NoRemove CLSID { ForceRemove {5B1F7C20-3A4E-4D8B-9C61-2E7D40B318A5} = s "
                      L"'QVPLCImporterWrapper Class' { ProgID = s 'QVPLCImporterWrapper.QVPLCImporterWrapper' "
                      L"InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' } } } }");

// The length comes from the BSTR itself and not from a terminator, so a text with a NUL inside
// arrives whole. A null BSTR counts as an empty text.
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// The caller owns the result and frees it with SysFreeString. The length is passed on, so NUL
// characters inside the text survive.
BSTR Alloc(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Builds one line per object with its fields in the order of kListedProperties. An object that
// answers 10 with "7" and 12 with "a", a tab and "b" gives 10=7, a real tab, then 12=a\tb with the
// tab escaped. An object that answers none of the numbers still gives an empty line.
std::wstring Listing(const Nimbra::PropertyValuesList& objects) {
    std::wstring listing;
    for (const auto& object : objects) {
        bool first = true;
        for (int32_t number : Nimbra::kListedProperties) {
            std::wstring value;
            // Only S_OK counts as an answer: another success code leaves the field out just as a
            // failure does.
            if (object->GetValue(number, value) != S_OK)
                continue;
            listing += (first ? L"" : L"\t") + std::to_wstring(number) + L"=" + Nimbra::EscapeListingValue(value);
            // Cleared only after a field was written, so that numbers skipped at the start leave
            // no tab at the front of the line.
            first = false;
        }
        listing += L"\n";
    }
    return listing;
}

// The engineering system's progress window as the reader sees it: it
// keeps the status texts a browser gave it since it was last read, in
// order (a failure is said first, and what fails after, such as each
// further request of a session whose connection was lost, follows from it;
// a listing that succeeded may come with the tags a browser left out);
// nothing is ever cancelled.
class StatusRecorder : public Nimbra::IProgress {
public:
    HRESULT SetCount(uint32_t) override { return S_OK; }
    HRESULT SetStatusText(const std::wstring& text) override {
        // The recorder has a lock of its own because the wrapper holds its m_lock while the reader
        // works: a text given from another thread during a load would otherwise wait for the load
        // to end.
        std::lock_guard lock(m_lock);
        m_texts.push_back(text);
        return S_OK;
    }
    HRESULT IsCancelled(bool& cancelled) override {
        cancelled = false;
        return S_OK;
    }
    // The texts, one a line, each escaped as a listing value.
    std::wstring Take() {
        std::lock_guard lock(m_lock);
        std::wstring lines;
        for (size_t i = 0; i < m_texts.size(); ++i)
            lines += (i == 0 ? L"" : L"\n") + Nimbra::EscapeListingValue(m_texts[i]);
        // Reading empties the recorder, so each text is handed out once; the wrapper uses this to
        // tell the texts of one call from those of the next.
        m_texts.clear();
        return lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::wstring> m_texts;
};

// Holds the factory, at most one reader made by it, and the status texts of the last reading call.
// Each driver method keeps m_lock for its whole run, the reader's work included, so calls from
// several threads run one after another. The mutex is not recursive: a reader must not call back
// into the wrapper on the same thread.
class CImporterWrapper : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CImporterWrapper, &Nimbra::CLSID_ImporterWrapper>,
                         public IPlcReaderFactoryRegistration,
                         public IPlcImportDriver {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_AGGREGATABLE(CImporterWrapper)

    BEGIN_COM_MAP(CImporterWrapper)
    COM_INTERFACE_ENTRY(IPlcReaderFactoryRegistration)
    COM_INTERFACE_ENTRY(IPlcImportDriver)
    END_COM_MAP()

    STDMETHODIMP RegisterReaderFactory(Nimbra::PlcReaderFactory factory) override {
        std::lock_guard lock(m_lock);
        // The latest factory replaces the one before, while a reader that was already made stays.
        // The count rises on every call, also when the same factory comes again.
        m_factory = factory;
        ++m_registrations;
        return S_OK;
    }

    STDMETHODIMP GetRegistrations(LONG* count) override {
        std::lock_guard lock(m_lock);
        *count = m_registrations;
        return S_OK;
    }
    STDMETHODIMP CreateReader(LONG* result) override {
        std::lock_guard lock(m_lock);
        if (!m_factory)
            return E_UNEXPECTED;
        // The old reader goes before the factory runs, so a factory that fails leaves no reader
        // behind, and later calls answer E_UNEXPECTED instead of working on the former one. The
        // factory's own number goes to *result; the HRESULT depends only on whether a reader came.
        m_reader.reset();
        *result = m_factory(&m_reader);
        return m_reader ? S_OK : E_FAIL;
    }
    STDMETHODIMP SetConnection(BSTR parameters) override {
        std::lock_guard lock(m_lock);
        if (!m_reader)
            return E_UNEXPECTED;
        // The reader's result is the HRESULT itself here, as this method has no result parameter.
        // The text reaches the reader as property 33 of the connection object.
        return m_reader->SetConnection(std::make_shared<Nimbra::FixedConnection>(Text(parameters)));
    }
    STDMETHODIMP SetProperty(BSTR key, BSTR value, LONG* result) override {
        std::lock_guard lock(m_lock);
        // Here and in the methods below, the HRESULT tells whether there was a reader to ask, and
        // *result what the reader answered. A reader's failure thus comes back as S_OK with the
        // failure in *result.
        if (!m_reader)
            return E_UNEXPECTED;
        *result = m_reader->SetProperty(Text(key), Text(value));
        return S_OK;
    }
    STDMETHODIMP Load(ULONG objectType, BSTR* errorText, LONG* result) override {
        std::lock_guard lock(m_lock);
        if (!m_reader)
            return E_UNEXPECTED;
        std::wstring text;
        // Drops texts that came in after the previous call ended, so that m_lastStatus holds only
        // what is said from here until the reader returns.
        m_status->Take();
        *result = m_reader->Load(objectType, m_status, text);
        m_lastStatus = m_status->Take();
        *errorText = Alloc(text);
        return S_OK;
    }
    STDMETHODIMP GetObjects(ULONG objectType, BSTR folderId, BSTR* listing, LONG* result) override {
        std::lock_guard lock(m_lock);
        if (!m_reader)
            return E_UNEXPECTED;
        Nimbra::PropertyValuesList objects;
        // No progress object is passed to this request; texts still arrive because m_status was
        // handed over at the load. The same clearing and taking as in Load limits them to this
        // call.
        m_status->Take();
        *result = m_reader->GetObjects(objectType, Text(folderId), &objects);
        m_lastStatus = m_status->Take();
        *listing = Alloc(Listing(objects));
        return S_OK;
    }
    STDMETHODIMP GetAllObjects(ULONG objectType, BSTR* listing, LONG* result) override {
        std::lock_guard lock(m_lock);
        if (!m_reader)
            return E_UNEXPECTED;
        Nimbra::PropertyValuesList objects;
        m_status->Take();
        *result = m_reader->GetAllObjects(objectType, &objects);
        m_lastStatus = m_status->Take();
        *listing = Alloc(Listing(objects));
        return S_OK;
    }
    STDMETHODIMP ReleaseReader() override {
        std::lock_guard lock(m_lock);
        // m_lastStatus is left alone, so the texts of the last call can still be read after the
        // reader is gone. Without a reader this does nothing and succeeds.
        m_reader.reset();
        return S_OK;
    }
    STDMETHODIMP GetStatusText(BSTR* text) override {
        // Does not clear m_lastStatus: asking again gives the same texts until the next Load,
        // GetObjects or GetAllObjects.
        std::lock_guard lock(m_lock);
        *text = Alloc(m_lastStatus);
        return S_OK;
    }

    // ATL calls this once the last reference is gone, when no other call can be running, so no
    // lock is taken.
    void FinalRelease() { m_reader.reset(); }

private:
    std::mutex m_lock;
    // Handed to the reader at each load; its browsers keep it.
    const std::shared_ptr<StatusRecorder> m_status = std::make_shared<StatusRecorder>();
    std::wstring m_lastStatus;
    Nimbra::PlcReaderFactory m_factory = nullptr;
    LONG m_registrations = 0;
    std::shared_ptr<Nimbra::IPlcReader> m_reader;
};

// ---- the driver interface across processes ------------------------------------

class DriverProxy : public com::InterfaceProxy<IPlcImportDriver> {
public:
    using InterfaceProxy::InterfaceProxy;
    // Method numbers begin at 3 because IUnknown takes 0 to 2, and they follow the order of
    // declaration in IPlcImportDriver. Each number, and the order in which values are written and
    // read, must match the case of the same number in DriverStub.
    STDMETHODIMP GetRegistrations(LONG* count) override {
        if (!count)
            return E_POINTER;
        return Call(
            3, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*count); });
    }
    STDMETHODIMP CreateReader(LONG* result) override {
        if (!result)
            return E_POINTER;
        return Call(
            4, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*result); });
    }
    STDMETHODIMP SetConnection(BSTR parameters) override {
        return Call(5, [&](MarshalWriter& w) { w.WriteBstr(parameters); });
    }
    STDMETHODIMP SetProperty(BSTR key, BSTR value, LONG* result) override {
        if (!result)
            return E_POINTER;
        return Call(
            6,
            [&](MarshalWriter& w) {
                w.WriteBstr(key);
                w.WriteBstr(value);
            },
            [&](MarshalReader& r) { r.Read(*result); });
    }
    STDMETHODIMP Load(ULONG objectType, BSTR* errorText, LONG* result) override {
        if (!errorText || !result)
            return E_POINTER;
        *errorText = nullptr;
        return Call(
            7, [&](MarshalWriter& w) { w.Write(objectType); },
            [&](MarshalReader& r) {
                // The text comes before the number, as the stub writes them; swapping the two on
                // one side only would misread the reply. The pointer was set to null before the
                // call, so a call that fails early leaves the caller nothing stray to free.
                r.ReadBstr(*errorText);
                r.Read(*result);
            });
    }
    STDMETHODIMP GetObjects(ULONG objectType, BSTR folderId, BSTR* listing, LONG* result) override {
        if (!listing || !result)
            return E_POINTER;
        *listing = nullptr;
        return Call(
            8,
            [&](MarshalWriter& w) {
                w.Write(objectType);
                w.WriteBstr(folderId);
            },
            [&](MarshalReader& r) {
                r.ReadBstr(*listing);
                r.Read(*result);
            });
    }
    STDMETHODIMP GetAllObjects(ULONG objectType, BSTR* listing, LONG* result) override {
        if (!listing || !result)
            return E_POINTER;
        *listing = nullptr;
        return Call(
            9, [&](MarshalWriter& w) { w.Write(objectType); },
            [&](MarshalReader& r) {
                r.ReadBstr(*listing);
                r.Read(*result);
            });
    }
    STDMETHODIMP ReleaseReader() override {
        return Call(10, [](MarshalWriter&) {});
    }
    STDMETHODIMP GetStatusText(BSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        return Call(
            11, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadBstr(*text); });
    }
};

// Writes a BSTR result and frees it.
void WriteOut(MarshalWriter& out, BSTR& text) {
    out.WriteBstr(text);
    SysFreeString(text);
    text = nullptr;
}

// Runs in the process that holds the wrapper: reads the arguments in the proxy's order, calls the
// real object and writes the results. The results are written also when the call failed, as 0 and
// a null text if nothing was set, so a method's reply has the same layout either way.
HRESULT DriverStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* driver = static_cast<IPlcImportDriver*>(itf);
    LONG result = 0;
    ULONG objectType = 0;
    BSTR first = nullptr;
    BSTR second = nullptr;
    BSTR text = nullptr;
    // Stays as the answer for a method number without a case.
    HRESULT hr = RPC_E_INVALIDMETHOD;
    switch (method) {
        case 3:
            hr = driver->GetRegistrations(&result);
            out.Write(result);
            break;
        case 4:
            hr = driver->CreateReader(&result);
            out.Write(result);
            break;
        case 5:
            in.ReadBstr(first);
            // The arguments are checked once, after all were read: a request that was cut short
            // never reaches the driver.
            hr = in.ok() ? driver->SetConnection(first) : in.Status();
            break;
        case 6:
            in.ReadBstr(first);
            in.ReadBstr(second);
            hr = in.ok() ? driver->SetProperty(first, second, &result) : in.Status();
            out.Write(result);
            break;
        case 7:
            in.Read(objectType);
            hr = in.ok() ? driver->Load(objectType, &text, &result) : in.Status();
            WriteOut(out, text);
            out.Write(result);
            break;
        case 8:
            in.Read(objectType);
            in.ReadBstr(first);
            hr = in.ok() ? driver->GetObjects(objectType, first, &text, &result) : in.Status();
            WriteOut(out, text);
            out.Write(result);
            break;
        case 9:
            in.Read(objectType);
            hr = in.ok() ? driver->GetAllObjects(objectType, &text, &result) : in.Status();
            WriteOut(out, text);
            out.Write(result);
            break;
        case 10:
            hr = driver->ReleaseReader();
            break;
        case 11:
            hr = driver->GetStatusText(&text);
            WriteOut(out, text);
            break;
        default:
            break;
    }
    // The [in] texts belong to the reader, which frees them after the call.
    return hr;
}

// One row per interface that crosses processes. The class object, the registration and its removal
// all work from this table, so a new interface needs only its row, a proxy and a stub.
const com::ProxyStubEntry kEntries[] = {
    {&IID_IPlcImportDriver, L"IPlcImportDriver", &com::MakeProxy<DriverProxy>, &DriverStub},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

class CImporterWrapperModule : public CAtlDllModuleT<CImporterWrapperModule> {};
CImporterWrapperModule _AtlModule;

// Enters the class in the object map that _AtlModule searches for class objects and walks when it
// registers and unregisters.
OBJECT_ENTRY_AUTO(Nimbra::CLSID_ImporterWrapper, CImporterWrapper)

}  // namespace

// The library serves two kinds of class: the proxy/stub class goes to the com helpers with the
// table above, and every other CLSID goes to ATL, which refuses the ones it does not know.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (IsEqualGUID(rclsid, Nimbra::CLSID_ImporterWrapperProxyStub))
        return com::ProxyStubGetClassObject(kEntries, kEntryCount, Nimbra::CLSID_ImporterWrapperProxyStub, rclsid, riid,
                                            ppv);
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

// The proxy/stub part keeps the library in use once it was handed out.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
    const HRESULT hr = _AtlModule.DllRegisterServer();
    if (FAILED(hr))
        return hr;
    // The path is found from the address of a function in this library, so it names the library
    // and not the program that loaded it.
    return com::ProxyStubRegister(kEntries, kEntryCount, Nimbra::CLSID_ImporterWrapperProxyStub,
                                  com::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)));
}

STDAPI DllUnregisterServer() {
    // Undoes the steps in reverse order; the answer reports only how the wrapper class fared.
    com::ProxyStubUnregister(kEntries, kEntryCount, Nimbra::CLSID_ImporterWrapperProxyStub);
    return _AtlModule.DllUnregisterServer();
}
