// Access to the host's project manager: whether its service runs, the open
// project's storage, name and folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "framework/SharedObject.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Bstr.h"
#include "platform/host/HostInterfaces.h"

// A failed host or system call. Handlers read only what().
class QvException : public std::runtime_error {
public:
    // "COM error": a call that failed with result.
    QvException(HRESULT result, const char* message, const char* function, const char* call);
    // "Pexol error": a failure without an HRESULT.
    QvException(const char* message, const char* function, const char* call);
    QvException(const QvException&) = default;

    HRESULT result() const { return m_result; }
    const char* message() const { return m_message; }
    const char* function() const { return m_function; }
    const char* call() const { return m_call; }

private:
    HRESULT m_result;
    const char* m_message;
    const char* m_function;
    const char* m_call;
};

class QvProjectMgtBase : public utils::tshared_object<QvProjectMgtBase> {
public:
    QvProjectMgtBase() = default;
    virtual ~QvProjectMgtBase();

    bool IsRunning();
    ATL::CComPtr<IQVProjectOrg> GetProjectOrg();
    ATL::CComPtr<IQVProjectStorage> GetProjectStorage();
    ATL::CComPtr<IQVProjectStorage> GetStorage();
    bool GetProjectName(std::wstring& name);
    bool GetProjectFolder(std::wstring& folder);
    bool QueryActivationState();
    bool IsProjectFlagSet();

private:
    ATL::CComPtr<IQVProjectOrg> m_projectOrg;
    ATL::CComPtr<IQVProjectStorage> m_storage;
    BSTR m_projectName = nullptr;
};

const wchar_t* ActivationStateName(int32_t state);
bool IsLocalComputerName(const std::wstring& hostName);
