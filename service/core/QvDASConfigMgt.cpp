#include "service/core/QvDASConfigMgt.h"

#include <stdexcept>

#include "framework/host/DmGDOEnumSink.h"
#include "framework/host/ProjectMgtBase.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/Registry.h"
#include "framework/ServicePrint.h"

namespace QvDAS {

namespace {
constexpr const wchar_t* kShellFoldersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kShellFolderCharacters = 512;
}  // namespace

QvDASConfigMgt::~QvDASConfigMgt() { ReleaseTransmuter(); }

void QvDASConfigMgt::initialize(const utils::application_ref& application) {
    MapShellFolder(L"Common Documents", L"CommonDocuments");
    MapPexolProjectFolder();
    tUaClientConfigMgt::initialize(application);
    CreateTextTransmuter();
}

void QvDASConfigMgt::uninitialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"QvDASConfigMgt::uninitialize", utils::TraceTagService);
    // Ends the periodic file check.
    tUaClientConfigMgt::uninitialize(application);
    std::lock_guard lock(m_transmuterLock);
    m_transmuterClosed = true;
    if (m_pTransmuterAso) {
        m_pTransmuterAso->Close();
        m_pTransmuterAso->Release();
        m_pTransmuterAso = nullptr;
        TracePrint(L"QvDASConfigMgt::uninitialize: released m_pTransmuterAso \n");
    }
}

HRESULT QvDASConfigMgt::MapShellFolder(const std::wstring& valueName, const std::wstring& placeholder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kShellFoldersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        TraceErrorPrintf(L"MapShellFolder: registry key was not found!\n");
        return E_FAIL;
    }
    wchar_t buffer[kShellFolderCharacters] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer - sizeof(wchar_t);
    const LONG read = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    std::wstring value;
    if (read == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        value.assign(buffer, size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0')
            value.pop_back();
        const size_t first = value.find_first_not_of(L'"');
        const size_t last = value.find_last_not_of(L'"');
        value = first == std::wstring::npos ? std::wstring() : value.substr(first, last - first + 1);
    }
    if (value.empty()) {
        TraceErrorPrintf(L"MapShellFolder: [%s] cannot be mapped!\n", placeholder.c_str());
        return E_FAIL;
    }
    SetPlaceholder(placeholder, value);
    TraceInfoPrintf(L"MapShellFolder: [%s] was mapped to '%ls'\n", placeholder.c_str(), value.c_str());
    return S_OK;
}

HRESULT QvDASConfigMgt::MapPexolProjectFolder() {
    std::wstring folder;
    bool found = false;
    try {
        std::shared_ptr<QvProjectMgtBase> project = utils::create_shared_object<QvProjectMgtBase>();
        found = project->GetProjectFolder(folder);
    } catch (...) {
        found = false;
    }
    if (!found || folder.empty()) {
        TraceErrorPrintf(L"MapPexolProjectFolder: [PexolProjectFolder] cannot be mapped!\n");
        return E_FAIL;
    }
    SetPlaceholder(L"PexolProjectFolder", folder);
    TraceInfoPrintf(L"MapPexolProjectFolder: [PexolProjectFolder] was mapped to '%ls'\n", folder.c_str());
    return S_OK;
}

HRESULT QvDASConfigMgt::CreateTextTransmuter() {
    {
        std::lock_guard lock(m_transmuterLock);
        if (m_pTransmuterAso)
            return S_OK;
        if (m_transmuterClosed)
            return E_FAIL;
    }
    // Made without the lock: it loads and calls the host's library.
    HRESULT hr = E_OUTOFMEMORY;
    auto* transmuter = new (std::nothrow) utils::CTransmuterAso();
    if (transmuter) {
        hr = transmuter->Create();
        if (SUCCEEDED(hr)) {
            std::unique_lock lock(m_transmuterLock);
            if (!m_pTransmuterAso && !m_transmuterClosed) {
                m_pTransmuterAso = transmuter;
                transmuter = nullptr;
            } else if (!m_pTransmuterAso) {
                hr = E_FAIL;
            }
        }
        if (transmuter) {
            transmuter->Close();
            transmuter->Release();
        }
    }
    TracePrint(L"QvDASConfigMgt::CreateTextTransmuter: hr=0x%02x\n", hr);
    return hr;
}

utils::CTransmuterAso* QvDASConfigMgt::AcquireTransmuter() {
    std::lock_guard lock(m_transmuterLock);
    if (m_pTransmuterAso)
        m_pTransmuterAso->AddRef();
    return m_pTransmuterAso;
}

void QvDASConfigMgt::ReleaseTransmuter() {
    std::lock_guard lock(m_transmuterLock);
    if (m_pTransmuterAso) {
        m_pTransmuterAso->Close();
        m_pTransmuterAso->Release();
        m_pTransmuterAso = nullptr;
    }
}

std::wstring QvDASConfigMgt::GetNameSpaceUri(uint16_t namespaceIndex, uint32_t selector) {
    std::wstring text;
    LookUpNameSpaceUri(namespaceIndex, selector, text);
    return text;
}

HRESULT QvDASConfigMgt::LookUpNameSpaceUri(uint16_t namespaceIndex, uint32_t selector, std::wstring& uri) {
    uri.clear();
    HRESULT hr = E_FAIL;
    try {
        utils::CTransmuterAso* transmuter = AcquireTransmuter();
        if (!transmuter && SUCCEEDED(CreateTextTransmuter()))
            transmuter = AcquireTransmuter();
        if (transmuter) {
            BSTR answer = nullptr;
            hr = transmuter->GetText(namespaceIndex, &answer, static_cast<LONG>(selector));
            if (SUCCEEDED(hr) && answer)
                uri.assign(answer, SysStringLen(answer));
            SysFreeString(answer);
            transmuter->Release();
        }
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        uri.clear();
        TraceErrorPrintf(L"QvDASConfigMgt::GetNameSpaceUri(%u,%lu) failed! (hr=0x%x)", namespaceIndex,
                         static_cast<unsigned long>(selector), hr);
    }
    return hr;
}

std::shared_ptr<QvDASConfigMgt> GetDASConfigMgt() {
    std::shared_ptr<QvDASConfigMgt> config = std::dynamic_pointer_cast<QvDASConfigMgt>(utils::GetConfigMgt());
    if (!config)
        throw std::runtime_error("DAS configuration is not available.");
    return config;
}

}  // namespace QvDAS
