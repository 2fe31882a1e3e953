// The settings of one host connection while the channel's connection
// dialogs edit it. The password never goes into the connection text: it is
// stored in the host project data under "OPCUA_PWD_<connection number>",
// and the text carries that key. A text read in that names another item
// keeps naming it until a new password is set.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "browser/BrennicLib.h"
#include "framework/host/PexolUtils.h"
#include "platform/atl/ComObject.h"
#include "platform/atl/ComBSTR.h"

namespace QvUaBrowser {

class COPCUaConnectionParam : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                              public ATL::IDispatchImpl<IOPCUaConnectionParam> {
public:
    COPCUaConnectionParam();
    ~COPCUaConnectionParam();

    BEGIN_COM_MAP(COPCUaConnectionParam)
    COM_INTERFACE_ENTRY(IOPCUaConnectionParam)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(SetConnectionParam)(BSTR bstrConnectionParam) override;
    STDMETHOD(GetConnectionParam)(BSTR* pbstrConnectionParam) override;
    STDMETHOD(GetServerUrl)(BSTR* pbstrServerUrl) override;
    STDMETHOD(GetSecurityPolicy)(BSTR* pbstrSecurityPolicy, BOOL* pbHighestPolicy) override;
    STDMETHOD(GetSecurityMode)(LONG* lSecurityMode) override;
    STDMETHOD(GetAuthentication)(BSTR* pbstrUserName, BSTR* pbstrPwd) override;
    STDMETHOD(SetServerUrl)(BSTR pbstrServerUrl) override;
    STDMETHOD(SetSecurityPolicy)(BSTR pbstrSecurityPolicy, BOOL bHighestPolicy) override;
    STDMETHOD(SetSecurityMode)(LONG lSecurityMode) override;
    STDMETHOD(SetAuthentication)(BSTR pbstrUserName, BSTR pbstrPwd) override;
    STDMETHOD(IsConnectionExist)(BSTR pbstrServerUri, BOOL* pbRet) override;
    STDMETHOD(SetConnectionSetings)(Brennic::OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR bstrParamValue) override;
    STDMETHOD(GetConnectionSetings)(Brennic::OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR* pbstrParamValue) override;

    // Names the host connection: its connection and unit numbers and the
    // server URLs of the unit's connections come from the host project.
    void LoadConnection(BSTR connectionName);
    // Host and port of a URL; a host naming this computer (or "localhost")
    // becomes "localhost".
    static bool ParseUri(const std::wstring& uri, std::wstring& host, std::wstring& port);

    uint32_t GetConnectionNumber() const { return m_connectionNumber; }

private:
    std::wstring PasswordKey() const;

    std::wstring m_serverUrl;
    std::wstring m_securityPolicy;
    bool m_highestPolicy = false;
    int32_t m_securityMode = 0;
    std::wstring m_userName;
    std::wstring m_password;  // a password, or the key it is stored under
    uint32_t m_connectionNumber = 0;
    uint16_t m_unitNumber = 0;
    ATL::CComBSTR m_connectionName;
    utils::CPexolUtils m_project;
    std::list<ATL::CComBSTR> m_serverUrls;
    std::map<int32_t, std::wstring> m_settings;
};

}  // namespace QvUaBrowser
