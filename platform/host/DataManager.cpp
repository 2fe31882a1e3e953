// The host's in-process servers: the data manager, whose runtime objects
// are the open project's connections (number, unit as short number,
// connection text as text), and the text transmuter, which answers text n of
// language 2 (tags) or 3 (alarm notifiers) with the URI of host namespace n.

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/atl/Atl.h"
#include "platform/com/SafeArray.h"
#include "platform/host/HostInterfaces.h"
#include "platform/host/Project.h"
#include "platform/winapi/Text.h"

namespace {

// The number ties a script to the class that declares it: 101 belongs to the module, 102 to the
// data manager and 103 to the transmuter factory.
ATL_REGISTRY_RESOURCE(101, L"HKCR { NoRemove AppID { '%APPID%' = s 'Pexol Data Manager' } }");
// ATL puts the library's own path in place of %MODULE% when it registers. The class id is spelled
// out here as well as in the CLSID constant, so the two have to change together.
ATL_REGISTRY_RESOURCE(102,
                      L"HKCR { NoRemove CLSID { ForceRemove {798A8149-9C8A-11D1-A561-0060973BD5CE} = s "
                      L"'QVDataManager' { InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' } } } }");
ATL_REGISTRY_RESOURCE(103,
                      L"HKCR { NoRemove CLSID { ForceRemove {67AD8914-226B-4353-8273-C44CEF3CEEE7} = s "
                      L"'QVTransmuterFactory' { InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' } } } }");

// The caller owns the returned string and frees it, here through VariantClear. The copy ends at
// the first NUL, as SysAllocString gets a bare pointer.
BSTR AllocText(const std::string& utf8) { return SysAllocString(winapi::Utf8ToWide(utf8).c_str()); }

// The open project, when its file reads.
std::optional<host::Project> OpenProject() {
    // An empty folder means that no project is open. That case and a file that fails to load both
    // come back as nullopt, so the callers have one test to make and no exception from the load
    // passes through a COM method.
    const std::string folder = host::OpenProjectFolder();
    if (folder.empty())
        return std::nullopt;
    try {
        return host::Project::Load(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class CDmObject;
// The objects this module made: a query must be one of them.
std::mutex g_objectsMutex;
// The set holds plain addresses without a reference, so being listed does not keep an object
// alive; FinalRelease takes the entry out.
std::set<const IQVDmObject*> g_objects;

// One class plays two parts: a client fills in a name or a short number and passes the object as
// the query, and Enumerate hands out further objects of the class as the results.
class CDmObject : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVDmObject> {
public:
    BEGIN_COM_MAP(CDmObject)
    COM_INTERFACE_ENTRY(IQVDmObject)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        std::lock_guard lock(g_objectsMutex);
        // What is stored is the address of the IQVDmObject base, the same pointer type that Ours
        // looks up.
        g_objects.insert(this);
        return S_OK;
    }
    void FinalRelease() {
        std::lock_guard lock(g_objectsMutex);
        // ATL calls this once the last reference is gone and before the memory is freed, so a
        // stale address cannot later match an object of another kind.
        g_objects.erase(this);
    }
    // The pointer is only compared, not followed, until it is found in the set; that makes the
    // downcast valid. The result carries no reference, so the caller must hold its own for as long
    // as it uses the object.
    static CDmObject* Ours(IQVDmObject* object) {
        std::lock_guard lock(g_objectsMutex);
        return g_objects.count(object) ? static_cast<CDmObject*>(object) : nullptr;
    }

    std::mutex mutex;
    std::wstring name;
    // Empty means that no short number was set, which differs from a set 0: the getter answers 0
    // for both, but Enumerate matches by unit only when a value is present.
    std::optional<USHORT> shortNumber;
    LONG number = 0;
    std::wstring text;

    STDMETHODIMP put_Name(BSTR value) override {
        std::lock_guard lock(mutex);
        // A null BSTR counts as an empty string in COM, and constructing a wstring from null would
        // be undefined. An empty name makes Enumerate go by the short number.
        name = value ? value : L"";
        return S_OK;
    }
    STDMETHODIMP get_Number(LONG* value) override {
        if (!value)
            return E_POINTER;
        std::lock_guard lock(mutex);
        *value = number;
        return S_OK;
    }
    STDMETHODIMP get_Text(BSTR* value) override {
        if (!value)
            return E_POINTER;
        std::lock_guard lock(mutex);
        *value = SysAllocString(text.c_str());
        // SysAllocString gives null only when memory runs out here, since c_str is not null; an
        // empty text still yields a real, empty string.
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_ShortNumber(USHORT* value) override {
        if (!value)
            return E_POINTER;
        std::lock_guard lock(mutex);
        *value = shortNumber.value_or(0);
        return S_OK;
    }
    STDMETHODIMP put_ShortNumber(USHORT value) override {
        std::lock_guard lock(mutex);
        shortNumber = value;
        return S_OK;
    }
};

}  // namespace

// A client first binds the open project, then creates an object, sets its name or short number and
// passes it to Enumerate with a sink. Enumerate fails until a bind has succeeded.
class CQVDataManager : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CQVDataManager, &CLSID_QVDataManager>,
                       public IDispatchImpl<IQVDataManager> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CQVDataManager)
    COM_INTERFACE_ENTRY(IQVDataManager)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // Only the open project can be bound.
    STDMETHODIMP BindProject(BSTR projectName) override {
        std::optional<host::Project> project = OpenProject();
        // The null test has to come before the comparison, which reads the name up to its
        // terminator. The match is exact, including case.
        if (!project || !projectName || winapi::Utf8ToWide(project->name) != projectName)
            return E_FAIL;
        std::lock_guard lock(mutex_);
        // Just the folder is kept, not the loaded project, so each Enumerate reads the file afresh
        // and sees connections changed since the bind.
        folder_ = project->folder;
        return S_OK;
    }
    STDMETHODIMP CreateObject(LONG kind, IUnknown** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (kind != kDmObjectKind)
            return E_INVALIDARG;
        CComObject<CDmObject>* created = nullptr;
        // CreateInstance returns an object with a reference count of zero. The QueryInterface
        // below takes the first reference, which then belongs to the caller.
        const HRESULT hr = CComObject<CDmObject>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        return created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
    }
    STDMETHODIMP put_Setting(LONG value) override {
        setting_ = value;
        return S_OK;
    }
    STDMETHODIMP Enumerate(IUnknown* query, IQVDmGDOEnumSink* sink) override {
        if (!query || !sink)
            return E_POINTER;
        // The folder is copied so that the lock is free again before the file is read and the sink
        // is called; a sink that calls back into this object would otherwise block on it.
        std::string folder;
        {
            std::lock_guard lock(mutex_);
            folder = folder_;
        }
        if (folder.empty())
            return E_FAIL;  // not bound
        // This reference keeps the query object alive while its fields are copied, and is dropped
        // when the method returns.
        ATL::CComPtr<IQVDmObject> asked;
        if (FAILED(query->QueryInterface(IID_IQVDmObject, reinterpret_cast<void**>(&asked))))
            return E_INVALIDARG;
        // Our own objects only: the criteria are read from it directly.
        CDmObject* criteria = CDmObject::Ours(asked.p);
        if (!criteria)
            return E_INVALIDARG;
        // The criteria are copied under the object's own lock, so a client changing them during
        // the enumeration does not affect the connections still to be compared.
        std::wstring name;
        std::optional<USHORT> unit;
        {
            std::lock_guard lock(criteria->mutex);
            name = criteria->name;
            unit = criteria->shortNumber;
        }
        host::Project project;
        try {
            project = host::Project::Load(folder);
        } catch (const std::exception&) {
            return E_FAIL;
        }
        for (const host::ProjectConnection& c : project.connections) {
            // A name takes precedence and the unit is then ignored. With no name and short number
            // 3, every connection of unit 3 matches; with neither set, nothing matches and the
            // call succeeds without reaching the sink.
            const bool matches = !name.empty() ? winapi::Utf8ToWide(c.name) == name : unit && *unit == c.unit;
            if (!matches)
                continue;
            CComObject<CDmObject>* found = nullptr;
            HRESULT hr = CComObject<CDmObject>::CreateInstance(&found);
            if (FAILED(hr))
                return hr;
            // The new object starts at zero references, so a sink that pairs AddRef with Release
            // would destroy it during the call. Our own reference prevents that, and after our
            // Release it lives on only if the sink kept one.
            found->AddRef();
            // The fields are written without the object's lock because no client has been given
            // the pointer yet.
            found->name = winapi::Utf8ToWide(c.name);
            found->number = static_cast<LONG>(c.number);
            found->shortNumber = c.unit;
            found->text = winapi::Utf8ToWide(c.text);
            hr = sink->OnEnumObject(kDmObjectKind, static_cast<IQVDmObject*>(found));
            found->Release();
            // An error from the sink ends the enumeration and becomes the result; success codes
            // such as S_FALSE let it go on.
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::string folder_;
    std::atomic<LONG> setting_{0};
};

namespace {

// The open project's namespace table. A service asks the transmuter once for
// every variable it maps, so a table is read again only when its project's
// file changes, as the host answers from the project it holds. Each open
// project has its own: a service serving two hosts asks for both in turn.
// Only the namespace records are kept from the file: the table lives in the
// service's process, which has no use for the project's tags.
class NamespaceTable {
public:
    std::optional<std::string> Find(uint32_t index) {
        const std::string folder = host::OpenProjectFolder();
        std::lock_guard lock(mutex_);
        // A folder asked for the first time gets an empty table here. References into a std::map
        // stay valid when other entries are added.
        Table& table = tables_[folder];
        // The lock is held while the file is read, so callers arriving together cause one load and
        // the later ones find it done.
        Refresh(folder, table);
        if (!table.loaded)
            return std::nullopt;
        const auto it = table.namespaces.find(index);
        if (it == table.namespaces.end())
            return std::nullopt;
        // The text is copied while the lock is still held, so a later reload cannot change what
        // the caller received.
        return it->second;
    }

private:
    // A file replaced whole gets another inode; one rewritten in place
    // another size or modification time.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        // A size of -1 stands for a file that could not be examined; a real file has a size of 0
        // or more.
        off_t size = -1;
        timespec modified{};
        bool operator==(const FileStamp& other) const {
            return device == other.device && inode == other.inode && size == other.size &&
                   modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    struct Table {
        FileStamp stamp;
        // This is kept apart from the map because a project may load well and have no namespaces.
        bool loaded = false;
        std::map<uint32_t, std::string> namespaces;
    };

    static void Refresh(const std::string& folder, Table& table) {
        // The stamp is taken before the file is read. If the file changes in between, the older
        // stamp is the one stored, so the next Find sees a difference and reads again.
        FileStamp stamp;
        struct stat info {};
        if (!folder.empty() && stat((folder + "/" + host::Project::kFileName).c_str(), &info) == 0) {
            stamp.device = info.st_dev;
            stamp.inode = info.st_ino;
            stamp.size = info.st_size;
            stamp.modified = info.st_mtim;
        }
        if (stamp.size >= 0 && table.loaded && stamp == table.stamp)
            return;
        // The old names go before the new read starts, so a file that is gone or does not load
        // yields no answer rather than an outdated one.
        table.stamp = stamp;
        table.loaded = false;
        table.namespaces.clear();
        if (stamp.size < 0)
            return;
        // When the load throws, loaded stays false. The next Find then tries again even if the
        // stamp is unchanged.
        try {
            table.namespaces = host::Project::LoadNamespaces(folder);
            table.loaded = true;
        } catch (const std::exception&) {
        }
    }

    std::mutex mutex_;
    std::map<std::string, Table> tables_;  // by project folder
};

class CTransmuter : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVTransmuter> {
public:
    BEGIN_COM_MAP(CTransmuter)
    COM_INTERFACE_ENTRY(IQVTransmuter)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHODIMP Query(VARIANT request, LONG, VARIANT* answer, VARIANT* extra) override {
        if (!answer || !extra)
            return E_POINTER;
        // Both are outputs whose old content may be uninitialised, so they are initialised rather
        // than cleared. They are already valid empty variants if the request is refused below.
        VariantInit(answer);
        VariantInit(extra);
        if (request.vt != (VT_ARRAY | VT_VARIANT) || !request.parray)
            return E_INVALIDARG;
        // The request holds the text's number first and its language third. The second value is
        // only converted and echoed in the answer.
        LONG values[3] = {};
        for (LONG i = 0; i < 3; ++i) {
            VARIANT element, number;
            VariantInit(&element);
            VariantInit(&number);
            // The element is a copy that may own a string, so it is cleared on both paths. An
            // array without indexes 0 to 2 fails here and is refused; further elements are
            // ignored.
            HRESULT hr = SafeArrayGetElement(request.parray, &i, &element);
            if (SUCCEEDED(hr))
                hr = VariantChangeType(&number, &element, 0, VT_I4);
            VariantClear(&element);
            if (FAILED(hr))
                return E_INVALIDARG;
            values[i] = number.lVal;
        }
        // The answer has five slots, empty at first: 0 to 2 repeat the request, 3 stays empty and
        // 4 takes the text. A request of 5, 0, 2 gives 5, 0, 2, empty and the URI of namespace 5.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 5);
        if (!array)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < 3; ++i) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = values[i];
            SafeArrayPutElement(array, &i, &v);
        }
        const bool namespaceText = values[2] == kNamespaceTextLanguage || values[2] == kNotifierNamespaceTextLanguage;
        // The sign is tested before the cast, as -1 would otherwise become index 4294967295.
        const std::optional<std::string> uri =
            namespaceText && values[0] >= 0 ? namespaces_.Find(static_cast<uint32_t>(values[0])) : std::nullopt;
        if (uri) {
            VARIANT text;
            VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = AllocText(*uri);
            LONG index = 4;
            // SafeArrayPutElement stores its own copy of the string, so ours has to be cleared
            // afterwards.
            SafeArrayPutElement(array, &index, &text);
            VariantClear(&text);
        }
        // The array now belongs to the caller, who frees it by clearing the variant. A text that
        // was not found is still a success, with slot 4 left empty.
        answer->vt = VT_ARRAY | VT_VARIANT;
        answer->parray = array;
        return S_OK;
    }

private:
    // The cache belongs to one transmuter, so it lasts as long as the client keeps that object.
    NamespaceTable namespaces_;
};

// This is the middle step of three: the factory creates this connector, the connector opens a
// transmuter, and the transmuter answers Query.
class CTransmuterMoxAso : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVTransmuterConnector> {
public:
    BEGIN_COM_MAP(CTransmuterMoxAso)
    COM_INTERFACE_ENTRY(IQVTransmuterConnector)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHODIMP OpenTransmuter(LONG, BSTR, IQVTransmuter** transmuter) override {
        if (!transmuter)
            return E_POINTER;
        *transmuter = nullptr;
        CComObject<CTransmuter>* created = nullptr;
        const HRESULT hr = CComObject<CTransmuter>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        return created->QueryInterface(IID_IQVTransmuter, reinterpret_cast<void**>(transmuter));
    }
};

}  // namespace

class CQVTransmuterFactory : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CQVTransmuterFactory, &CLSID_QVTransmuterFactory>,
                             public IDispatchImpl<IQVTransmuterFactory> {
public:
    DECLARE_REGISTRY_RESOURCEID(103)
    BEGIN_COM_MAP(CQVTransmuterFactory)
    COM_INTERFACE_ENTRY(IQVTransmuterFactory)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHODIMP CreateObject(BSTR progId, BSTR, BSTR, LONG, IUnknown** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The null test comes first because a wstring cannot be built from null. One program id is
        // served; others are reported as not registered.
        if (!progId || std::wstring(progId) != kTransmuterProgId)
            return REGDB_E_CLASSNOTREG;
        CComObject<CTransmuterMoxAso>* created = nullptr;
        const HRESULT hr = CComObject<CTransmuterMoxAso>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        return created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
    }
    STDMETHODIMP put_Setting(LONG value) override {
        setting_ = value;
        return S_OK;
    }

private:
    std::atomic<LONG> setting_{0};
};

class CHostDataModule : public CAtlDllModuleT<CHostDataModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{798A814A-9C8A-11D1-A561-0060973BD5CE}")
};
// ATL expects a single module object per library. It counts the live objects and locks that decide
// whether DllCanUnloadNow agrees to unload.
CHostDataModule _AtlModule;

// These entries put two classes in ATL's object map, which class creation and registration go
// through. The remaining COM classes are not in it and are reached only through the methods of
// these two.
OBJECT_ENTRY_AUTO(CLSID_QVDataManager, CQVDataManager)
OBJECT_ENTRY_AUTO(CLSID_QVTransmuterFactory, CQVTransmuterFactory)

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
STDAPI DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
STDAPI DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
