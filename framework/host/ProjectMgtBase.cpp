/*
 * Finds the host's open project through its COM project manager and answers questions about it.
 * GetProjectOrg connects to the manager, GetProjectStorage asks it for the first open project, and
 * GetStorage caches the result for the name, folder, activation and flag queries. The object's
 * mutex guards the cached pointers and name; nested calls take it again, so it has to be
 * recursive. Without a storage those queries return false, while failed connection, enumeration
 * and folder calls throw QvException.
 */
#include "framework/host/ProjectMgtBase.h"

#include "platform/com/Activation.h"
#include "platform/com/EnumVariant.h"
#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "framework/ServicePrint.h"

// The three texts are kept as pointers, not copied, so they must outlive the exception; the throws
// here pass literals. what() gives just the fixed "COM error".
QvException::QvException(HRESULT result, const char* message, const char* function, const char* call)
    : std::runtime_error("COM error"), m_result(result), m_message(message), m_function(function), m_call(call) {}

QvException::QvException(const char* message, const char* function, const char* call)
    : std::runtime_error("Pexol error"), m_result(0), m_message(message), m_function(function), m_call(call) {}

QvProjectMgtBase::~QvProjectMgtBase() { SysFreeString(m_projectName); }

bool QvProjectMgtBase::IsRunning() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    // Without the manager nothing can be said about the service, so this throws; a service that
    // cannot be opened counts as not running.
    if (!manager)
        throw QvException("cannot service control manager", "QvProjectMgtBase::IsRunning", "OpenSCManager");
    bool running = false;
    if (SC_HANDLE service = OpenServiceW(manager, L"QVProjectMgr", GENERIC_READ)) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        running = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                       sizeof status, &needed) &&
                  status.dwCurrentState == SERVICE_RUNNING;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return running;
}

ATL::CComPtr<IQVProjectOrg> QvProjectMgtBase::GetProjectOrg() {
    std::lock_guard lock(object_mutex());
    // A failed activation leaves the pointer empty, so the next call tries again.
    if (!m_projectOrg) {
        const HRESULT hr = m_projectOrg.CoCreateInstance(CLSID_QVProjectOrg, nullptr, CLSCTX_LOCAL_SERVER);
        if (FAILED(hr))
            throw QvException(hr, "cannot connect to the Pexol project manager", "QvProjectMgtBase::GetProjectOrg",
                              "CoCreateInstance");
    }
    return m_projectOrg;
}

ATL::CComPtr<IQVProjectStorage> QvProjectMgtBase::GetProjectStorage() {
    auto check = [](HRESULT hr, const char* call) {
        if (FAILED(hr))
            throw QvException(hr, "cannot enumerate project", "QvProjectMgtBase::GetProjectStorage", call);
    };
    ATL::CComPtr<IQVProjectOrg> org = GetProjectOrg();
    check(org->put_EnumProjectType(1), "put_EnumProjectType");
    ATL::CComPtr<IUnknown> projects;
    check(org->get_EnumOpenProject(&projects), "get_EnumOpenProject");
    ATL::CComPtr<IEnumVARIANT> items;
    check(projects->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), "QueryInterface");
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    check(items->Next(1, &item, &fetched), "Next");
    ATL::CComPtr<IQVProjectStorage> storage;
    // At the end of the list Next gives S_FALSE, which passes the check, so fetched decides
    // whether there is an item. Without one an empty storage is returned.
    if (fetched == 1 && item.vt == VT_DISPATCH && item.pdispVal) {
        const HRESULT hr = item.pdispVal->QueryInterface(IID_IQVProjectStorage, reinterpret_cast<void**>(&storage));
        // Cleared before the check, which may throw; storage holds its own reference by now.
        VariantClear(&item);
        check(hr, "QueryInterface");
        TraceInfoPrintf(L"QvProjectMgtBase::GetProjectStorage: hr=0x%02x", hr);
    }
    VariantClear(&item);
    return storage;
}

ATL::CComPtr<IQVProjectStorage> QvProjectMgtBase::GetStorage() {
    std::lock_guard lock(object_mutex());
    // An empty result is not kept, so a project opened later is still found; a storage once found
    // stays for this object's lifetime.
    if (!m_storage)
        m_storage = GetProjectStorage();
    return m_storage;
}

// Leaves name untouched when it returns false. The first name read is cached and later calls copy
// it without asking the host.
bool QvProjectMgtBase::GetProjectName(std::wstring& name) {
    std::lock_guard lock(object_mutex());
    if (!m_projectName) {
        ATL::CComPtr<IQVProjectStorage> storage = GetStorage();
        if (storage) {
            storage->get_Name(&m_projectName);
            if (m_projectName)
                TraceInfoPrintf(L"QvProjectMgtBase::GetProjectName: '%ls'", m_projectName);
        }
    }
    if (m_projectName)
        name.assign(m_projectName, SysStringLen(m_projectName));
    return m_projectName != nullptr;
}

bool QvProjectMgtBase::GetProjectFolder(std::wstring& folder) {
    ATL::CComPtr<IQVProjectStorage> storage = GetStorage();
    if (!storage)
        return false;
    BSTR path = nullptr;
    const HRESULT hr = storage->get_LocalPath(&path);
    if (FAILED(hr))
        throw QvException(hr, "cannot get project folder", "QvProjectMgtBase::GetProjectFolder", "get_LocalPath");
    folder.assign(path ? path : L"", path ? SysStringLen(path) : 0);
    SysFreeString(path);
    // The host writes folders with a trailing separator ('\' there, '/' here).
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return true;
}

// True means the query returned exactly S_OK; the state number itself is dropped, so the result
// does not tell which state the project is in.
bool QvProjectMgtBase::QueryActivationState() {
    ATL::CComPtr<IQVProjectStorage> storage = GetStorage();
    if (!storage)
        return false;
    LONG state = -1;
    const HRESULT hr = storage->GetActivationState(&state);
    if (hr != S_OK)
        TraceErrorPrintf(L"GetActivationState failed! hr=0x02%x\n", hr);
    return hr == S_OK;
}

bool QvProjectMgtBase::IsProjectFlagSet() {
    ATL::CComPtr<IQVProjectStorage> storage = GetStorage();
    if (!storage)
        return false;
    LONG flag = 0;
    // flag starts at 0, so a call that fails without writing it reads as not set.
    storage->get_ProjectFlag(&flag);
    return flag != 0;
}

const wchar_t* ActivationStateName(int32_t state) {
    static const wchar_t* const names[] = {L"ACTIVATION_START",      L"ACTIVATION_STATE_1",  L"ACTIVATION_STATE_2",
                                           L"ACTIVATION_END",        L"DE_ACTIVATION_START", L"DE_ACTIVATION_STATE_1",
                                           L"DE_ACTIVATION_STATE_2", L"DE_ACTIVATION_END"};
    return state >= 0 && state < 8 ? names[state] : L"??";
}

bool IsLocalComputerName(const std::wstring& hostName) {
    auto upper = [](std::wstring text) {
        for (auto& c : text)
            c = static_cast<wchar_t>(std::towupper(c));
        return text;
    };
    const std::wstring name = upper(hostName);
    // Tested first, so it holds even where the computer name cannot be read.
    if (name == L"LOCALHOST")
        return true;
    wchar_t computer[100] = {};
    DWORD size = 100;
    if (!GetComputerNameW(computer, &size))
        return false;
    // Both sides are uppercased, so "pc1" matches PC1, but "pc1.local" does not.
    return !name.empty() && name == upper(computer);
}
