#pragma once
// The generic channel interface between the channel plug-in and the
// service: five interfaces, their records and enumerations, as the type
// library "Ottwyn" declares them.
//
// The records keep the library's field order and types; their sizes are
// the platform's (a VARIANT is 24 bytes, a BSTR 8). Between processes they
// travel field by field (RecordMarshal.h), never as memory images, so both
// sides agree whatever the layout.

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace Ottwyn {

// The type library.
inline constexpr GUID LIBID_Ottwyn = {0x5D55E17E, 0x9607, 0x409B, {0x89, 0xC6, 0x87, 0x41, 0x7D, 0x35, 0xA6, 0x0C}};
inline constexpr WORD kLibraryMajorVersion = 1;
inline constexpr WORD kLibraryMinorVersion = 0;
inline constexpr LCID kLibraryLocale = 0x0409;
// The file of the type library, installed beside the interface library.
inline constexpr const wchar_t* kTypeLibraryFile = L"Ottwyn.tlb";
// The interface library's application identifier.
inline constexpr GUID APPID_ChannelModule = {
    0x131F4A93, 0xF7ED, 0x4271, {0xA6, 0xEF, 0x4A, 0xB5, 0x5E, 0xB8, 0xA6, 0x51}};

using _FILETIME = ::FILETIME;

enum tagSTATEENUM : int32_t {
    RUNNING = 1,
    FAIL = 2,
    NOCONFIG = 3,
    SUSPENDED = 4,
    COMM_FAULT = 5,
};

enum ENUM_ATTRIBUTEID : int32_t {
    ENDPOINTURL = 0,
    SECURITYPOLICYURI = 1,
    SECURITYMODE = 2,
    AUTHENTICATIONTOKEN = 3,
    // Why the connection is not up (empty while it is): the service's text
    // of its last failed activation.
    CONNECTIONERROR = 4,
};

// One host variable to register.
struct tagVARIABLEIDENTIFIER {
    DWORD dwClientHandle;
    BSTR bsName;  // owned by the caller
    DWORD dwFlags;
    DWORD dwDataSize;
};

// One value to write.
struct tagITEMVQT {
    VARIANT vaDataValue;
    LONG bQualitySpecified;
    WORD wQuality;
    WORD wReserved;
    LONG bTimeStampSpecified;
    DWORD dwReserved;
    _FILETIME ftTimeStamp;
};

// One result: a data change or the completion of a read or write.
struct tagVARIABLERESULT {
    DWORD dwClientHandle;
    VARIANT vaData;
    HRESULT ErrorCode;
    WORD dwQuality;  // 16 bits despite the name
    _FILETIME ftTimeStamp;
};

struct ConnectionState {
    _FILETIME ftStartTime;
    _FILETIME ftCurrentTime;
    tagSTATEENUM eConnState;
};

struct ProviderState {
    _FILETIME ftStartTime;
    _FILETIME ftCurrentTime;
    tagSTATEENUM ePrvdrState;
};

PEXOL_DEFINE_IID(IConnection, 0x125C773E, 0xD34D, 0x4585, 0xAC, 0x28, 0x94, 0x40, 0x81, 0x15, 0xB2, 0xA8)
struct IConnection : IUnknown {
    STDMETHOD(RegisterVariables)(DWORD dwVarCount, tagVARIABLEIDENTIFIER* pVarID, HRESULT** ppErrors) = 0;
    STDMETHOD(UnregisterVariables)(DWORD dwVarCount, DWORD* pdwClientHandle, HRESULT** ppErrors) = 0;
    STDMETHOD(AddCyclicRead)
    (DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle, DWORD dwTransactionId, HRESULT** ppErrors) = 0;
    STDMETHOD(GetState)(ConnectionState* pConnState) = 0;
    STDMETHOD(ReadAsync)(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwTransactionId, HRESULT** ppErrors) = 0;
    STDMETHOD(RemoveCyclicRead)(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle, HRESULT** ppErrors) = 0;
    STDMETHOD(WriteAsync)
    (DWORD dwVarCount, DWORD* pdwClientHandle, tagITEMVQT* pItemVQT, DWORD dwTransactionId, HRESULT** ppErrors) = 0;

protected:
    ~IConnection() = default;
};

PEXOL_DEFINE_IID(IChannelProvider, 0x7F9FCFE5, 0x7C81, 0x4794, 0x87, 0xD3, 0x83, 0x69, 0x6C, 0xDE, 0xE6, 0x3C)
struct IChannelProvider : IUnknown {
    STDMETHOD(ChangeLanguage)(DWORD dwLCID) = 0;
    STDMETHOD(GetState)(ProviderState* pServerState) = 0;
    STDMETHOD(RegisterConnection)(BSTR bsConnectionName, DWORD* pdwConnectionId, IConnection** ppConnection) = 0;
    STDMETHOD(SetKeepAlive)(DWORD dwRequestedRate, DWORD* pdwRevisedRate) = 0;
    STDMETHOD(UnregisterConnecton)(DWORD dwConnectionId) = 0;

protected:
    ~IChannelProvider() = default;
};

PEXOL_DEFINE_IID(IConnectionAttributes, 0xE1409FDA, 0x0973, 0x4D26, 0x93, 0x70, 0x3E, 0xD8, 0x06, 0xB7, 0xF6, 0x95)
struct IConnectionAttributes : IUnknown {
    // pdwAttributeIDs holds values of ENUM_ATTRIBUTEID; pVarResult is the
    // caller's array of dwCount VARIANTs.
    STDMETHOD(QueryAttributes)(DWORD dwCount, DWORD* pdwAttributeIDs, VARIANT* pVarResult, HRESULT** ppErrors) = 0;

protected:
    ~IConnectionAttributes() = default;
};

PEXOL_DEFINE_IID(IChannelProviderCallback, 0xF51EF657, 0xD7B9, 0x401B, 0x98, 0x37, 0x48, 0xC1, 0x08, 0x79, 0x52, 0x2E)
struct IChannelProviderCallback : IUnknown {
    STDMETHOD(OnKeepAlive)(ProviderState ProviderState) = 0;
    STDMETHOD(OnShutdown)(BSTR bsReason) = 0;
    STDMETHOD(OnStateChange)(ProviderState ProviderState) = 0;

protected:
    ~IChannelProviderCallback() = default;
};

PEXOL_DEFINE_IID(IConnectionCallback, 0x1778C097, 0xB6CB, 0x49AD, 0x95, 0x67, 0xFD, 0x8C, 0x49, 0x86, 0x80, 0xFF)
struct IConnectionCallback : IUnknown {
    STDMETHOD(OnDataChange)(DWORD dwTransactionId, DWORD dwCount, tagVARIABLERESULT* pVarResult) = 0;
    STDMETHOD(OnReadComplete)(DWORD dwTransactionId, DWORD dwCount, tagVARIABLERESULT* pVarResult) = 0;
    STDMETHOD(OnStateChange)(ConnectionState ConnectionState) = 0;
    STDMETHOD(OnWriteComplete)(DWORD dwTransactionId, DWORD dwCount, tagVARIABLERESULT* pVarResult) = 0;

protected:
    ~IConnectionCallback() = default;
};

// The class of the interfaces' proxies and stubs: the identifier of
// IConnection, the first interface by identifier.
inline constexpr CLSID CLSID_ChannelProxyStub = IID_IConnection;

}  // namespace Ottwyn
