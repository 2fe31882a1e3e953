/*
 * Supplies the folders that placeholders in the client configuration stand for, and prepares the
 * trace file's folder. initialize runs in a fixed order: placeholders first, then the SDK's own
 * initialisation, then the trace settings that it has loaded. MapShellFolder takes a folder from
 * the registry or from the host project and registers it only if it is not empty.
 */
#include "browser/QvBrowserConfigMgt.h"

#include "browser/BrowserTrace.h"
#include "framework/host/ProjectMgtBase.h"
#include "framework/Trace.h"
#include "framework/TraceCfg.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"
#include "service/skeleton/ServiceFolders.h"

namespace QvUaBrowser {

namespace {
constexpr const wchar_t* kShellFoldersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kShellFolderCharacters = 512;

HRESULT ReadShellFolder(const std::wstring& valueName, std::wstring& folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kShellFoldersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        utils::TraceError(L"MapShellFolder: registry key was not found!\n");
        return E_FAIL;
    }
    wchar_t buffer[kShellFolderCharacters] = {};
    DWORD type = 0;
    // Leaves out the last character of the zeroed buffer, because registry strings need not end in
    // a null. That leaves room for 511 characters; a longer value makes the query fail, and with
    // it the mapping.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    const LONG read = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return E_FAIL;
    folder = buffer;
    const size_t first = folder.find_first_not_of(L'"');
    const size_t last = folder.find_last_not_of(L'"');
    // Strips quotes at both ends: for "C:\Docs" in quotes, first is 1 and last is 7, which gives 7
    // characters. A value made of quotes only becomes empty; without the npos test, substr would
    // throw.
    folder = first == std::wstring::npos ? std::wstring() : folder.substr(first, last - first + 1);
    return S_OK;
}

}  // namespace

QvBrowserConfigMgt::QvBrowserConfigMgt() { utils::TraceConstruction(L"QvBrowserConfigMgt::QvBrowserConfigMgt"); }

QvBrowserConfigMgt::~QvBrowserConfigMgt() { utils::TraceDestruction(L"QvBrowserConfigMgt::~QvBrowserConfigMgt"); }

void QvBrowserConfigMgt::initialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"QvBrowserConfigMgt::initialize", TraceTagBrowser);
    // The results are not checked: a folder that cannot be mapped is traced, and initialisation
    // carries on without that placeholder.
    MapShellFolder(L"Common Documents", L"CommonDocuments");
    MapShellFolder(L"Pexol Path", L"PexolProjectFolder");
    tUaClientConfigMgt::initialize(application);
    const std::shared_ptr<utils::ITraceCfg> trace = get_trace_config();
    if (trace && trace->TraceEnable) {
        CreateMissingFolders(trace->TraceFile, 0);
        utils::TraceInfo(L"Trace file: %ls\n", trace->TraceFile.c_str());
    }
}

void QvBrowserConfigMgt::uninitialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"QvBrowserConfigMgt::uninitialize", TraceTagBrowser);
    // Ends the periodic file check; the state turns inactive.
    tUaClientConfigMgt::uninitialize(application);
}

bool QvBrowserConfigMgt::CreateConfigurationFile() {
    utils::TraceScope scope(L"QvBrowserConfigMgt::CreateConfigurationFile", TraceTagBrowser);
    return tUaClientConfigMgt::CreateConfigurationFile();
}

HRESULT QvBrowserConfigMgt::MapShellFolder(const std::wstring& valueName, const std::wstring& placeholder) {
    utils::TraceScope scope(L"QvBrowserConfigMgt::MapShellFolder", TraceTagBrowser);
    HRESULT hr = E_FAIL;
    std::wstring folder;
    try {
        if (winapi::EqualsNoCase(valueName, L"Pexol Path")) {
            std::shared_ptr<QvProjectMgtBase> project = utils::create_shared_object<QvProjectMgtBase>();
            hr = project->GetProjectFolder(folder) ? S_OK : E_FAIL;
        } else {
            hr = ReadShellFolder(valueName, folder);
        }
    } catch (...) {
        hr = E_FAIL;
    }
    // An empty folder counts as a failure even when the lookup succeeded, since the placeholder
    // would otherwise expand to nothing. The caller then gets E_FAIL instead of the lookup's S_OK.
    if (FAILED(hr) || folder.empty()) {
        utils::TraceError(L"MapShellFolder: [%s] cannot be mapped!\n", placeholder.c_str());
        return FAILED(hr) ? hr : E_FAIL;
    }
    SetPlaceholder(placeholder, folder);
    utils::TraceInfo(L"MapShellFolder: [%s] was mapped to '%ls'\n", placeholder.c_str(), folder.c_str());
    return S_OK;
}

}  // namespace QvUaBrowser
