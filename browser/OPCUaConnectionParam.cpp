/*
 * Holds the settings of a connection as separate fields and converts them from and to one
 * connection text, with QvConnectionMapper doing the parsing and the building. SetConnectionParam
 * fills the fields, the getters and setters work on them, and GetConnectionParam puts them
 * together again. LoadConnection supplies the connection number from which the name of the
 * password item is made, so it has to run before a password is stored; it also gathers the URLs
 * that IsConnectionExist compares with. The password field holds either a password or the name of
 * such an item, and each user of the field has to allow for both.
 */
#include "browser/OPCUaConnectionParam.h"

#include <cwchar>

#include "browser/BrowserTrace.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "service/texts/ConnectionMapper.h"

namespace QvUaBrowser {

using Brennic::OPC_UA_CONN_SETTING_PARAMETER;

namespace {

constexpr const wchar_t* kPolicyUriBase = L"http://opcfoundation.org/UA/SecurityPolicy#";
constexpr int32_t kPolicyCount = 9;
constexpr DWORD kComputerNameCharacters = 256;

// An empty text gives an allocated BSTR of length 0, so a null result means that the allocation
// failed. The receiver owns the BSTR.
BSTR Copy(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// A null BSTR counts as an empty text. The length comes from the BSTR itself, so embedded zeros do
// not cut the text short.
std::wstring Text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : std::wstring(); }

// The policy number of the connection text for a policy name (0, the
// highest security, for a name without one).
int32_t PolicyNumber(const std::wstring& policy) {
    // The argument is the part after the '#', as the base is put in front of it here. The
    // comparison is case-sensitive and tries the numbers 0 to 8 in order.
    const std::wstring uri = kPolicyUriBase + policy;
    for (int32_t number = 0; number < kPolicyCount; ++number)
        if (QvConnectionMapper::SecurityPolicyUriText(number) == uri)
            return number;
    return 0;
}

// Decimal text to integer; a text that is not a number gives 0.
int32_t ToInteger(const std::wstring& text) { return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)); }

// A BOOL's low 16 bits as VARIANT_BOOL; the high half stays the caller's.
void SetLowFlag(BOOL* flag, bool value) {
    *flag = static_cast<BOOL>((static_cast<uint32_t>(*flag) & 0xFFFF0000u) | (value ? 0xFFFFu : 0u));
}

// Relies on the valid settings lying between these two constants; a setting added outside them
// needs a wider check. It also guards the map, whose operator[] would create an entry for an
// unknown number.
bool IsSetting(OPC_UA_CONN_SETTING_PARAMETER number) {
    return number >= Brennic::OPC_UA_CONN_PARAM_CALL_TIMEOUT &&
           number <= Brennic::OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX;
}

// Overwrites the characters in place and keeps the length, so a wiped string is not empty. Wipe
// before assigning a new value: after the assignment the old characters may lie in a buffer the
// string no longer reaches.
void Wipe(std::wstring& secret) {
    for (wchar_t& c : secret)
        c = L'\0';
}

}  // namespace

// The defaults are decimal text, the form in which the map keeps its values, and
// GetConnectionSetings can return them before a connection text has been read.
COPCUaConnectionParam::COPCUaConnectionParam()
    : m_settings{{Brennic::OPC_UA_CONN_PARAM_CALL_TIMEOUT, L"10000"},
                 {Brennic::OPC_UA_CONN_PARAM_BROWSE_TIMEOUT, L"30000"},
                 {Brennic::OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT, L"10000"},
                 {Brennic::OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX, L"0"}} {
    utils::TraceConstruction(L"COPCUaConnectionParam::COPCUaConnectionParam");
}

COPCUaConnectionParam::~COPCUaConnectionParam() {
    Wipe(m_password);
    utils::TraceDestruction(L"COPCUaConnectionParam::~COPCUaConnectionParam");
}

HRESULT COPCUaConnectionParam::FinalConstruct() {
    utils::TraceScope scope(L"COPCUaConnectionParam::FinalConstruct", TraceTagBrowser);
    return S_OK;
}

void COPCUaConnectionParam::FinalRelease() {
    utils::TraceScope scope(L"COPCUaConnectionParam::FinalRelease", TraceTagBrowser);
}

// Connection number 7 gives OPCUA_PWD_7. Until LoadConnection has found its connection the number
// is 0 and the key is OPCUA_PWD_0.
std::wstring COPCUaConnectionParam::PasswordKey() const {
    return winapi::FormatW(L"OPCUA_PWD_%lu", static_cast<unsigned long>(m_connectionNumber));
}

STDMETHODIMP COPCUaConnectionParam::SetConnectionParam(BSTR bstrConnectionParam) {
    utils::TraceScope scope(L"COPCUaConnectionParam::SetConnectionParam", TraceTagBrowser);
    // Parsing goes into a local mapper, so a text that is refused leaves the fields as they were.
    QvConnectionMapper mapper;
    if (!mapper.Parse(Text(bstrConnectionParam)))
        return E_FAIL;
    m_serverUrl = mapper.Url;
    m_securityPolicy = mapper.SecurityPolicyUri;
    // A text that names no policy stands for the highest one.
    m_highestPolicy = m_securityPolicy.empty();
    m_securityMode = mapper.SecurityMode;
    // Type 1 is the number GetConnectionParam writes when there is a user name. The password is
    // taken over as it stands, be it plain or an item name; only GetAuthentication decodes it.
    if (mapper.UserTokenType == 1) {
        m_userName = mapper.UserName;
        Wipe(m_password);
        m_password = mapper.Password;
    }
    // The numbers become text again because the settings calls exchange text; GetConnectionParam
    // turns them back with ToInteger.
    m_settings[Brennic::OPC_UA_CONN_PARAM_CALL_TIMEOUT] = std::to_wstring(mapper.CallTimeout);
    m_settings[Brennic::OPC_UA_CONN_PARAM_BROWSE_TIMEOUT] = std::to_wstring(mapper.BrowseTimeout);
    m_settings[Brennic::OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT] = std::to_wstring(mapper.ConnectionTimeout);
    m_settings[Brennic::OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX] = std::to_wstring(mapper.WriteWithoutIndex);
    return S_OK;
}

// This getter can change the object. With a user name and the plain password "abc" on connection
// 7, the first call stores "abc" under OPCUA_PWD_7 and keeps only that key; a second call finds
// the key and stores nothing. Without a user name the key stays empty and token type 0 is written.
STDMETHODIMP COPCUaConnectionParam::GetConnectionParam(BSTR* pbstrConnectionParam) {
    utils::TraceScope scope(L"COPCUaConnectionParam::GetConnectionParam", TraceTagBrowser);
    if (!pbstrConnectionParam)
        return E_POINTER;
    *pbstrConnectionParam = nullptr;
    const bool hasUser = !m_userName.empty();
    std::wstring key;
    if (hasUser) {
        if (utils::IsPasswordItemName(m_password)) {
            // The text read in names the item its password is stored in, which
            // need not be this connection's own (a copied or renumbered
            // connection, an item two connections share): the text keeps
            // naming it, and the name is never stored as a password.
            key = m_password;
        } else {
            key = PasswordKey();
            // A field that already equals the key has been stored before; encoding it again would
            // replace the stored password with the key's own name.
            if (!winapi::EqualsNoCase(m_password, key)) {
                m_project.EncodeProjectData(key, m_password);
                Wipe(m_password);
                m_password = key;
            }
        }
    }
    // SetConnectionSetings does not check its values, so a setting such as "abc" only turns into 0
    // here.
    const std::wstring text =
        QvConnectionMapper::Build(m_serverUrl, PolicyNumber(m_securityPolicy), m_securityMode, hasUser ? 1 : 0,
                                  m_userName, key, ToInteger(m_settings[Brennic::OPC_UA_CONN_PARAM_CALL_TIMEOUT]),
                                  ToInteger(m_settings[Brennic::OPC_UA_CONN_PARAM_BROWSE_TIMEOUT]),
                                  ToInteger(m_settings[Brennic::OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT]),
                                  ToInteger(m_settings[Brennic::OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX]));
    if (text.empty())
        return E_FAIL;
    *pbstrConnectionParam = Copy(text);
    return *pbstrConnectionParam ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP COPCUaConnectionParam::GetServerUrl(BSTR* pbstrServerUrl) {
    utils::TraceScope scope(L"COPCUaConnectionParam::GetServerUrl", TraceTagBrowser);
    if (!pbstrServerUrl)
        return E_POINTER;
    *pbstrServerUrl = nullptr;
    if (m_serverUrl.empty())
        return E_FAIL;
    *pbstrServerUrl = Copy(m_serverUrl);
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::GetSecurityPolicy(BSTR* pbstrSecurityPolicy, BOOL* pbHighestPolicy) {
    utils::TraceScope scope(L"COPCUaConnectionParam::GetSecurityPolicy", TraceTagBrowser);
    if (!pbstrSecurityPolicy || !pbHighestPolicy)
        return E_POINTER;
    *pbstrSecurityPolicy = nullptr;
    // Only the low half is written: a caller's 0x12345678 becomes 0x1234FFFF for true and
    // 0x12340000 for false. When no policy is set, the name stays null and the call still
    // succeeds.
    SetLowFlag(pbHighestPolicy, m_highestPolicy);
    if (!m_securityPolicy.empty())
        *pbstrSecurityPolicy = Copy(m_securityPolicy);
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::GetSecurityMode(LONG* lSecurityMode) {
    utils::TraceScope scope(L"COPCUaConnectionParam::GetSecurityMode", TraceTagBrowser);
    if (!lSecurityMode)
        return E_POINTER;
    *lSecurityMode = m_securityMode;
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::GetAuthentication(BSTR* pbstrUserName, BSTR* pbstrPwd) {
    utils::TraceScope scope(L"COPCUaConnectionParam::GetAuthentication", TraceTagBrowser);
    if (!pbstrUserName || !pbstrPwd)
        return E_POINTER;
    *pbstrUserName = nullptr;
    *pbstrPwd = nullptr;
    if (m_userName.empty())
        return E_FAIL;
    // The output starts as the held text, so a decode that writes nothing leaves the caller with
    // that text.
    std::wstring password = m_password;
    m_project.DecodeProjectData(m_password, password);
    *pbstrUserName = Copy(m_userName);
    *pbstrPwd = Copy(password);
    // The caller's BSTR is a copy of its own, so the local password can be overwritten now.
    Wipe(password);
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::SetServerUrl(BSTR pbstrServerUrl) {
    utils::TraceScope scope(L"COPCUaConnectionParam::SetServerUrl", TraceTagBrowser);
    m_serverUrl = Text(pbstrServerUrl);
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::SetSecurityPolicy(BSTR pbstrSecurityPolicy, BOOL bHighestPolicy) {
    utils::TraceScope scope(L"COPCUaConnectionParam::SetSecurityPolicy", TraceTagBrowser);
    // Only the low 16 bits count and all of them must be set: 0x0000FFFF and 0xFFFFFFFF are true,
    // while 1 is false.
    m_highestPolicy = (static_cast<uint32_t>(bHighestPolicy) & 0xFFFFu) == 0xFFFFu;
    m_securityPolicy = Text(pbstrSecurityPolicy);
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::SetSecurityMode(LONG lSecurityMode) {
    utils::TraceScope scope(L"COPCUaConnectionParam::SetSecurityMode", TraceTagBrowser);
    m_securityMode = lSecurityMode;
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::SetAuthentication(BSTR pbstrUserName, BSTR pbstrPwd) {
    utils::TraceScope scope(L"COPCUaConnectionParam::SetAuthentication", TraceTagBrowser);
    m_userName = Text(pbstrUserName);
    // An empty or null password keeps the one held, so the user name can be changed alone. A new
    // password goes under this connection's own key at once, whatever item was named before.
    if (pbstrPwd && SysStringLen(pbstrPwd) > 0) {
        const std::wstring key = PasswordKey();
        std::wstring password = Text(pbstrPwd);
        m_project.EncodeProjectData(key, password);
        Wipe(password);
        Wipe(m_password);
        m_password = key;
    }
    return S_OK;
}

bool COPCUaConnectionParam::ParseUri(const std::wstring& uri, std::wstring& host, std::wstring& port) {
    utils::TraceScope scope(L"COPCUaConnectionParam::ParseUri", TraceTagBrowser);
    const size_t colon = uri.rfind(L':');
    const size_t scheme = uri.find(L"://");
    if (colon == std::wstring::npos || scheme == std::wstring::npos || colon < scheme + 3)
        return false;
    port = uri.substr(colon + 1);
    host = uri.substr(scheme + 3, colon - scheme - 3);
    wchar_t name[kComputerNameCharacters] = {};
    DWORD size = kComputerNameCharacters;
    if (!GetComputerNameW(name, &size))
        name[0] = L'\0';
    // Both ways of naming this computer become one, so that IsConnectionExist finds PC1:4840 and
    // localhost:4840 equal when PC1 is this computer.
    if (winapi::EqualsNoCase(host, L"localhost") || winapi::EqualsNoCase(host, name))
        host = L"localhost";
    return true;
}

STDMETHODIMP COPCUaConnectionParam::IsConnectionExist(BSTR pbstrServerUri, BOOL* pbRet) {
    utils::TraceScope scope(L"COPCUaConnectionParam::IsConnectionExist", TraceTagBrowser);
    if (!pbRet)
        return E_POINTER;
    // The flag is cleared before the parsing, so it reads false even when the URL is refused with
    // E_FAIL.
    SetLowFlag(pbRet, false);
    std::wstring host, port;
    if (!ParseUri(Text(pbstrServerUri), host, port))
        return E_FAIL;
    // Only host and port are compared, without regard to case. A listed URL that cannot be split
    // is passed over and does not end the search.
    for (const ATL::CComBSTR& listed : m_serverUrls) {
        std::wstring listedHost, listedPort;
        if (!ParseUri(Text(listed.m_str), listedHost, listedPort))
            continue;
        if (winapi::EqualsNoCase(listedHost, host) && winapi::EqualsNoCase(listedPort, port)) {
            SetLowFlag(pbRet, true);
            break;
        }
    }
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::SetConnectionSetings(OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR bstrParamValue) {
    if (!IsSetting(connParam))
        return E_FAIL;
    m_settings[connParam] = Text(bstrParamValue);
    return S_OK;
}

STDMETHODIMP COPCUaConnectionParam::GetConnectionSetings(OPC_UA_CONN_SETTING_PARAMETER connParam,
                                                         BSTR* pbstrParamValue) {
    if (!IsSetting(connParam))
        return E_FAIL;
    if (!pbstrParamValue)
        return E_POINTER;
    *pbstrParamValue = Copy(m_settings[connParam]);
    return *pbstrParamValue ? S_OK : E_OUTOFMEMORY;
}

void COPCUaConnectionParam::LoadConnection(BSTR connectionName) {
    utils::TraceScope scope(L"COPCUaConnectionParam::LoadConnection", TraceTagBrowser);
    m_connectionName = connectionName;
    uint32_t number = 0;
    uint16_t unit = 0;
    // A name the project does not know leaves the numbers as they were. The method returns
    // nothing, so the caller is not told.
    if (FAILED(m_project.FindObjectNumbers(Text(connectionName), number, unit)))
        return;
    m_connectionNumber = number;
    m_unitNumber = unit;
    std::list<std::wstring> urls;
    // The URLs are collected by unit number and not by connection number, so they cover the whole
    // unit.
    if (FAILED(m_project.CollectObjectTexts(unit, urls)))
        return;
    for (const std::wstring& url : urls)
        m_serverUrls.emplace_back(url.c_str());
}

}  // namespace QvUaBrowser
