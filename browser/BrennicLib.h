#pragma once
// The tag browser's COM interfaces, classes and enumeration, as the type
// library "BrennicLib" declares them. Both interfaces travel between
// processes through the proxies and stubs of the browser's interface
// library (BrennicProxyStub.h).

#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace Brennic {

// The type library.
inline constexpr GUID LIBID_BrennicLib = {0x19094AE1, 0x0694, 0x442A, {0x8B, 0x06, 0xD6, 0x7D, 0x3B, 0x04, 0x92, 0x8E}};
inline constexpr WORD kLibraryMajorVersion = 1;
inline constexpr WORD kLibraryMinorVersion = 0;
// The file of the type library, installed beside the program.
inline constexpr const wchar_t* kTypeLibraryFile = L"Brennic.tlb";
// The interface library, beside the program.
inline constexpr const wchar_t* kProxyStubLibraryFile = L"libbrennicps.so";

// The program's application identifier.
inline constexpr GUID APPID_Brennic = {0x4FB72ED2, 0xFF8C, 0x4A2A, {0x9C, 0x66, 0x74, 0x30, 0x15, 0x44, 0x66, 0xC2}};
// The browser class.
inline constexpr CLSID CLSID_COpcUaBrowser = {
    0x6778536A, 0xA542, 0x47EC, {0xA3, 0xAA, 0x08, 0x69, 0x9E, 0x82, 0x31, 0xDC}};
// The outgoing interface of the browser class (no methods).
inline constexpr IID DIID__ICOpcUaBrowserEvents = {
    0x24F3A549, 0xAD4D, 0x4286, {0x97, 0xA8, 0x76, 0x5F, 0xE7, 0x57, 0xA7, 0x4A}};
// The class of the interfaces' proxies and stubs.
inline constexpr CLSID CLSID_BrennicProxyStub = {
    0x7C0E5B42, 0x1D93, 0x4B6A, {0x9F, 0x3E, 0x28, 0xA1, 0x5C, 0x60, 0xD4, 0x17}};

enum OPC_UA_CONN_SETTING_PARAMETER : int32_t {
    OPC_UA_CONN_PARAM_CALL_TIMEOUT = 0,
    OPC_UA_CONN_PARAM_BROWSE_TIMEOUT = 1,
    OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT = 2,
    OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX = 3,
};

}  // namespace Brennic

// The settings of one host connection while the connection dialogs edit
// them. Dual: IDispatch's slots first.
PEXOL_DEFINE_IID(IOPCUaConnectionParam, 0x04A9C42A, 0x81A2, 0x4B9B, 0x8E, 0xFF, 0x9F, 0xAC, 0x6C, 0xFF, 0xFE, 0x38)
struct IOPCUaConnectionParam : IDispatch {
    STDMETHOD(SetConnectionParam)(BSTR bstrConnectionParam) = 0;
    STDMETHOD(GetConnectionParam)(BSTR* pbstrConnectionParam) = 0;
    STDMETHOD(GetServerUrl)(BSTR* pbstrServerUrl) = 0;
    STDMETHOD(GetSecurityPolicy)(BSTR* pbstrSecurityPolicy, BOOL* pbHighestPolicy) = 0;
    STDMETHOD(GetSecurityMode)(LONG* lSecurityMode) = 0;
    // pbstrPwd carries no direction and so is [in]: across processes the
    // password stays in the server.
    STDMETHOD(GetAuthentication)(BSTR* pbstrUserName, BSTR* pbstrPwd) = 0;
    STDMETHOD(SetServerUrl)(BSTR pbstrServerUrl) = 0;
    STDMETHOD(SetSecurityPolicy)(BSTR pbstrSecurityPolicy, BOOL bHighestPolicy) = 0;
    STDMETHOD(SetSecurityMode)(LONG lSecurityMode) = 0;
    STDMETHOD(SetAuthentication)(BSTR pbstrUserName, BSTR pbstrPwd) = 0;
    STDMETHOD(IsConnectionExist)(BSTR pbstrServerUri, BOOL* pbRet) = 0;
    STDMETHOD(SetConnectionSetings)(Brennic::OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR bstrParamValue) = 0;
    STDMETHOD(GetConnectionSetings)(Brennic::OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR* pbstrParamValue) = 0;

protected:
    ~IOPCUaConnectionParam() = default;
};

// The browser: servers behind a discovery URL, a server's endpoints,
// connection-parameter objects and the certificate folder.
PEXOL_DEFINE_IID(ICOpcUaBrowser, 0x42716306, 0xB946, 0x4D1D, 0xA8, 0xC6, 0xF2, 0x12, 0x0E, 0x86, 0xB4, 0x05)
struct ICOpcUaBrowser : IUnknown {
    STDMETHOD(GetOPCServer)(BSTR bstrServerUrl, VARIANT* pstOpcServerData, VARIANT* pstOpcTraceInfo) = 0;
    STDMETHOD(GetOPCServerEndPoints)(BSTR bstrServerUrl, VARIANT* pstOpcServerEndPoints, VARIANT* pstOpcTraceInfo) = 0;
    STDMETHOD(CreateConnectionParam)
    (BSTR bstrConnectionName, IOPCUaConnectionParam** ppConnectionParam, VARIANT* pstOpcTraceInfo) = 0;
    STDMETHOD(GetPKICertificatePath)(VARIANT* pvarPKICertificatePath) = 0;

protected:
    ~ICOpcUaBrowser() = default;
};

// Whether an interface reports errors through error objects; asked within
// the server's process only.
PEXOL_DEFINE_IID(ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19)
struct ISupportErrorInfo : IUnknown {
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
