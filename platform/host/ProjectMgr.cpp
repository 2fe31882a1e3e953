// pexol-projectmgr: the host's project manager, a local server started by
// COM. It hands out the open project (the folder the registry names, see
// Project.h) as a project-storage object, and through it the project-data
// object "Pexol.QVProjectMoxAso.1", whose items live in the project file.

#include <unistd.h>

#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atl/Atl.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/SafeArray.h"
#include "platform/host/HostInterfaces.h"
#include "platform/host/Project.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/Text.h"

// Answers a client through a chain of COM objects: the organiser returns an enumerator, that
// yields a project object, that creates a data object, and that gives a reader and writer for one
// item category. The project folder is copied from object to object, so a client keeps working on
// the project it was first given. Item values are not cached: each read or write loads the project
// file again, under one mutex. Callers must set the enumeration type before they ask for the open
// project.
#define PEXOL_PROJECTMGR_APPID "{803F60A6-2F4B-11D1-8DE0-00A0247305D1}"

class CProjectMgrModule : public ATL::CAtlExeModuleT<CProjectMgrModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, PEXOL_PROJECTMGR_APPID)
};
CProjectMgrModule _AtlModule;

// NoRemove keeps the shared AppID key when the server unregisters. ForceRemove in the next script
// clears an old class key before it is written again.
ATL_REGISTRY_RESOURCE(101, L"HKCR { NoRemove AppID { '%APPID%' = s 'Pexol Project Manager' } }");
ATL_REGISTRY_RESOURCE(102,
                      L"HKCR { NoRemove CLSID { ForceRemove {803F60A5-2F4B-11D1-8DE0-00A0247305D1} = s "
                      L"'QVProjectOrg' { LocalServer32 = s '%MODULE%' val AppID = s '%APPID%' } } }");

namespace {

// One change of the project file at a time in this process.
std::mutex g_fileMutex;

void Report(const std::string& text) { OutputDebugStringA(("pexol-projectmgr: " + text + "\n").c_str()); }

// The caller owns the returned string, which is null when the allocation fails.
BSTR AllocText(const std::string& utf8) { return SysAllocString(winapi::Utf8ToWide(utf8).c_str()); }

// The text of a BSTR VARIANT, else false.
bool TextOf(const VARIANT& value, std::string& text) {
    // The type must match exactly: numbers are not converted and by-reference strings are refused.
    if (value.vt != VT_BSTR)
        return false;
    // In COM a null BSTR is an empty string, so it counts as text.
    text = winapi::WideToUtf8(value.bstrVal ? value.bstrVal : L"");
    return true;
}

// Element i of a one-dimensional array of VARIANTs (a copy).
HRESULT ElementOf(const VARIANT& array, LONG i, VARIANT& element) {
    // Set first, so that the caller may clear the element even after a failure.
    VariantInit(&element);
    if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray)
        return E_INVALIDARG;
    // The index is the array's own, so an array whose lower bound is 1 has no element 0 and the
    // call fails. On success the copy belongs to the caller, who must clear it.
    return SafeArrayGetElement(array.parray, &i, &element);
}

// Copies the items into a new array. The caller still owns and clears its own items, and `out` is
// touched only on success.
HRESULT MakeVariantArray(std::vector<VARIANT>& items, VARIANT& out) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), 0};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!array)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        const HRESULT hr = SafeArrayPutElement(array, &i, &items[i]);
        if (FAILED(hr)) {
            // Destroying the array also clears the elements already copied into it.
            SafeArrayDestroy(array);
            return hr;
        }
    }
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
    return S_OK;
}

// Folder and category are set right after creation, before a client gets the pointer, and stay
// fixed from then on.
class CProjectData : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVProjectMoxAsoRw> {
public:
    BEGIN_COM_MAP(CProjectData)
    COM_INTERFACE_ENTRY(IQVProjectMoxAsoRw)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    std::string folder;
    // Chooses the shape of the arguments and answers as well as the items looked up: 5 works with
    // integers, anything else is treated as text.
    LONG category = 0;

    // Expects an array with the name at index 0 and the value at index 1, and leaves `answer`
    // empty. In category 5, "Count" with the text "12" is stored as the number 12 with an empty
    // text.
    STDMETHODIMP Write(VARIANT values, LONG, LONG, VARIANT* answer) override {
        if (!answer)
            return E_POINTER;
        VariantInit(answer);
        VARIANT name, value;
        if (FAILED(ElementOf(values, 0, name)) || FAILED(ElementOf(values, 1, value)))
            return E_INVALIDARG;
        std::string itemName, text;
        const bool named = TextOf(name, itemName);
        HRESULT hr = E_INVALIDARG;
        if (named && !itemName.empty()) {
            int32_t number = 0;
            if (category == 5) {
                VARIANT converted;
                VariantInit(&converted);
                // Accepts whatever COM can convert to a 32-bit integer. If the conversion fails,
                // `hr` keeps Store from being called and the file stays as it was.
                hr = VariantChangeType(&converted, &value, 0, VT_I4);
                number = converted.lVal;
            } else {
                hr = TextOf(value, text) ? S_OK : DISP_E_TYPEMISMATCH;
            }
            if (SUCCEEDED(hr))
                hr = Store(itemName, number, text);
        }
        // Both are copies made by ElementOf, so they are released whether or not the value was
        // stored.
        VariantClear(&name);
        VariantClear(&value);
        return hr;
    }

    // Category 5 takes an array whose first element is the name and answers with four elements: an
    // item "Count" of 12 gives "Count", 12, 12.0 and "12". Category 8 takes the name as a plain
    // string and answers with a plain string. `extra` is left empty.
    STDMETHODIMP Read(VARIANT request, LONG, VARIANT* values, VARIANT* extra) override {
        if (!values || !extra)
            return E_POINTER;
        VariantInit(values);
        VariantInit(extra);
        std::string itemName;
        if (category == 5) {
            VARIANT name;
            if (FAILED(ElementOf(request, 0, name)))
                return E_INVALIDARG;
            const bool named = TextOf(name, itemName);
            VariantClear(&name);
            if (!named)
                return E_INVALIDARG;
        } else if (!TextOf(request, itemName)) {
            return E_INVALIDARG;
        }
        std::lock_guard lock(g_fileMutex);
        try {
            const host::Project project = host::Project::Load(folder);
            const host::ProjectDataItem* item = project.FindData(itemName, static_cast<uint32_t>(category));
            // A missing item fails without a report, while a project that cannot be loaded is also
            // reported below.
            if (!item)
                return E_FAIL;
            if (category != 5) {
                values->vt = VT_BSTR;
                values->bstrVal = AllocText(item->text);
                return values->bstrVal ? S_OK : E_OUTOFMEMORY;
            }
            std::vector<VARIANT> answer(4);
            for (VARIANT& v : answer)
                VariantInit(&v);
            answer[0].vt = VT_BSTR;
            answer[0].bstrVal = AllocText(item->name);
            answer[1].vt = VT_I4;
            answer[1].lVal = item->number;
            answer[2].vt = VT_R8;
            answer[2].dblVal = item->number;
            answer[3].vt = VT_BSTR;
            answer[3].bstrVal = AllocText(std::to_string(item->number));
            const HRESULT hr = MakeVariantArray(answer, *values);
            // The array holds its own copies, so these are cleared even when building it failed.
            for (VARIANT& v : answer)
                VariantClear(&v);
            return hr;
        } catch (const std::exception& e) {
            // No C++ exception may cross the COM boundary. The caller sees only E_FAIL; the reason
            // goes to the debug output.
            Report(e.what());
            return E_FAIL;
        }
    }

private:
    HRESULT Store(const std::string& itemName, int32_t number, const std::string& text) {
        // Held from load to save. Otherwise two writes could load the same state and the later
        // save would drop the earlier change.
        std::lock_guard lock(g_fileMutex);
        try {
            host::Project project = host::Project::Load(folder);
            host::ProjectDataItem* item = project.FindData(itemName, static_cast<uint32_t>(category));
            if (!item) {
                project.data.push_back({itemName, static_cast<uint32_t>(category), 0, {}});
                // The pointer stays valid because nothing more is added to the vector before the
                // save.
                item = &project.data.back();
            }
            // Both fields are overwritten: Write passes an empty text for an integer and 0 for a
            // text.
            item->number = number;
            item->text = text;
            project.Save();
            return S_OK;
        } catch (const std::exception& e) {
            Report(e.what());
            return E_FAIL;
        }
    }
};

class CProjectMoxAso : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVProjectMoxAso> {
public:
    BEGIN_COM_MAP(CProjectMoxAso)
    COM_INTERFACE_ENTRY(IQVProjectMoxAso)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    std::string folder;

    STDMETHODIMP GetProjectAsoRw(LONG category, IQVProjectMoxAsoRw** rw) override {
        if (!rw)
            return E_POINTER;
        *rw = nullptr;
        // CProjectData treats everything except 5 as text, so other categories have to be stopped
        // here.
        if (category != 5 && category != 8)
            return E_INVALIDARG;
        CComObject<CProjectData>* data = nullptr;
        HRESULT hr = CComObject<CProjectData>::CreateInstance(&data);
        if (FAILED(hr))
            return hr;
        data->folder = folder;
        data->category = category;
        // A new ATL object starts with no references. This call takes the first one, which the
        // caller owns.
        return data->QueryInterface(IID_IQVProjectMoxAsoRw, reinterpret_cast<void**>(rw));
    }
};

// GetIDsOfNames hands out these ids and Invoke tests for them. They must differ from DISPID_VALUE
// (0) and DISPID_UNKNOWN (-1).
constexpr DISPID kDispidName = 1;
constexpr DISPID kDispidLocalPath = 2;

// Implements IDispatch by hand for two read-only properties, with no type information.
class CProject : public CComObjectRootEx<CComMultiThreadModel>, public IQVProjectStorage {
public:
    BEGIN_COM_MAP(CProject)
    COM_INTERFACE_ENTRY(IQVProjectStorage)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    std::string folder;
    // Taken when the project was enumerated; a later change in the file shows only in a newly
    // enumerated object.
    std::string name;

    // Late binding knows the two properties a script would want.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    // Names match in any letter case: "LocalPath" gives 2. One unknown name makes the whole call
    // return DISP_E_UNKNOWNNAME, but the other names still get their ids.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!ids || (count && !names))
            return E_POINTER;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            // A null entry becomes an empty name, which matches neither property.
            std::wstring n = names[i] ? names[i] : L"";
            for (auto& c : n)
                c = static_cast<wchar_t>(std::towlower(c));
            ids[i] = n == L"name" ? kDispidName : n == L"localpath" ? kDispidLocalPath : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override {
        // Tests the bit alone, since script engines often combine a property read with a method
        // call.
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs)
            return DISP_E_BADPARAMCOUNT;
        if (!result)
            return E_POINTER;
        VariantInit(result);
        BSTR text = nullptr;
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        // DISPID_VALUE asks for the default property, so the object used as a plain value yields
        // its name.
        if (member == kDispidName || member == DISPID_VALUE)
            hr = get_Name(&text);
        if (member == kDispidLocalPath)
            hr = get_LocalPath(&text);
        if (SUCCEEDED(hr)) {
            result->vt = VT_BSTR;
            // The string passes to the result, and the caller frees it by clearing the VARIANT.
            result->bstrVal = text;
        }
        return hr;
    }

    STDMETHODIMP get_ProjectFlag(LONG* flag) override {
        if (!flag)
            return E_POINTER;
        *flag = 0;
        return S_OK;
    }
    STDMETHODIMP CreateProjectObject(BSTR progId, IUnknown** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The comparison is exact, including letter case. The object is created directly here, not
        // through the registry.
        if (!progId || std::wstring(progId) != kProjectDataProgId)
            return REGDB_E_CLASSNOTREG;
        CComObject<CProjectMoxAso>* aso = nullptr;
        const HRESULT hr = CComObject<CProjectMoxAso>::CreateInstance(&aso);
        if (FAILED(hr))
            return hr;
        aso->folder = folder;
        return aso->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
    }
    STDMETHODIMP get_Name(BSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = AllocText(name);
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    // The host gives its folders with a trailing separator.
    STDMETHODIMP get_LocalPath(BSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = AllocText(folder + "/");
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetActivationState(LONG* state) override {
        if (!state)
            return E_POINTER;
        *state = 3;  // activation ended: the runtime runs
        return S_OK;
    }
};

// Owns the VARIANTs in `items`. The list is filled before a client gets the pointer and does not
// change afterwards, so from then on the mutex mainly guards `position`.
class CEnumProjects : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
public:
    BEGIN_COM_MAP(CEnumProjects)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
    END_COM_MAP()

    void FinalRelease() {
        // The vector does not clear its VARIANTs, so without this the project objects they refer
        // to would never be released.
        for (VARIANT& v : items)
            VariantClear(&v);
    }

    std::vector<VARIANT> items;
    ULONG position = 0;

private:
    std::mutex mutex_;

public:
    // Returns S_FALSE when fewer than `count` items were left: asking for two from a list of one
    // gives one item, `fetched` 1 and S_FALSE. `fetched` may be null only for a count of 1, where
    // the result code already tells.
    STDMETHODIMP Next(ULONG count, VARIANT* out, ULONG* fetched) override {
        if (!out || (count != 1 && !fetched))
            return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG got = 0;
        while (got < count && position < items.size()) {
            VariantInit(&out[got]);
            const HRESULT hr = VariantCopy(&out[got], &items[position]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < got; ++i)
                    VariantClear(&out[i]);
                if (fetched)
                    *fetched = 0;
                return hr;
            }
            ++got;
            ++position;
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        std::lock_guard lock(mutex_);
        // `position` never passes the end, so this cannot wrap. Comparing with what is left,
        // rather than adding first, also keeps a huge count from overflowing: Skip(3) with one
        // item left moves by one and returns S_FALSE.
        const ULONG left = static_cast<ULONG>(items.size()) - position;
        position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        std::lock_guard lock(mutex_);
        position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumVARIANT** clone) override {
        if (!clone)
            return E_POINTER;
        *clone = nullptr;
        CComObject<CEnumProjects>* copy = nullptr;
        HRESULT hr = CComObject<CEnumProjects>::CreateInstance(&copy);
        if (FAILED(hr))
            return hr;
        // Holds the copy until the end. If QueryInterface fails, the Release below destroys it
        // together with its items.
        copy->AddRef();
        {
            // Items and position are taken under one lock, so the clone continues exactly where
            // this enumerator stands.
            std::lock_guard lock(mutex_);
            for (VARIANT& v : items) {
                copy->items.emplace_back();
                VariantInit(&copy->items.back());
                VariantCopy(&copy->items.back(), &v);
            }
            copy->position = position;
        }
        hr = copy->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(clone));
        copy->Release();
        return hr;
    }
};

}  // namespace

class CQVProjectOrg : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CQVProjectOrg, &CLSID_QVProjectOrg>,
                      public IDispatchImpl<IQVProjectOrg> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CQVProjectOrg)
    COM_INTERFACE_ENTRY(IQVProjectOrg)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHODIMP put_EnumProjectType(LONG type) override {
        type_ = type;
        return S_OK;
    }

    // The open project, when its file reads; else none.
    STDMETHODIMP get_EnumOpenProject(IUnknown** projects) override {
        if (!projects)
            return E_POINTER;
        *projects = nullptr;
        CComObject<CEnumProjects>* list = nullptr;
        HRESULT hr = CComObject<CEnumProjects>::CreateInstance(&list);
        if (FAILED(hr))
            return hr;
        list->AddRef();
        // Asked anew on each call, because the answer depends on the process that is calling.
        const std::string folder = host::OpenProjectFolder();
        if (!folder.empty() && type_ == 1) {
            try {
                // If this throws, `hr` is still S_OK from creating the list, so the caller gets an
                // empty enumerator and not an error.
                const host::Project project = host::Project::Load(folder);
                CComObject<CProject>* open = nullptr;
                hr = CComObject<CProject>::CreateInstance(&open);
                if (SUCCEEDED(hr)) {
                    open->folder = project.folder;
                    open->name = project.name;
                    VARIANT item;
                    VariantInit(&item);
                    item.vt = VT_DISPATCH;
                    hr = open->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item.pdispVal));
                    // The reference from QueryInterface moves into the list, which releases it in
                    // FinalRelease; `item` must not be cleared here.
                    if (SUCCEEDED(hr))
                        list->items.push_back(item);
                }
            } catch (const std::exception& e) {
                Report(e.what());
            }
        }
        if (SUCCEEDED(hr))
            hr = list->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(projects));
        // Gives up the local reference. After a success the caller's reference keeps the list
        // alive; after a failure this destroys it.
        list->Release();
        return hr;
    }

private:
    // Only type 1 lists the open project, so the enumerator is empty until a client sets it.
    // Atomic because calls may arrive on several threads.
    std::atomic<LONG> type_{0};
};

// Only this class is offered to COM for creation; clients reach the other objects through its
// methods.
OBJECT_ENTRY_AUTO(CLSID_QVProjectOrg, CQVProjectOrg)

int main() {
    // Sets how many milliseconds the server waits after its last object is gone before it shuts
    // down. It must be set before WinMain runs; text that is not a number gives 0.
    if (const char* timeout = std::getenv("PEXOL_PROJECTMGR_SHUTDOWN_MS"))
        _AtlModule.m_dwTimeOut = std::atoi(timeout);
    return _AtlModule.WinMain(SW_HIDE);
}
