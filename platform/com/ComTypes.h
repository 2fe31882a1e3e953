#pragma once
// The basic COM and OLE automation types, the COM result codes and the
// interface-identifier mechanism (what `__uuidof` gives on the original
// platform).

#include <type_traits>

#include "platform/winapi/WinTypes.h"

// Calls are plain C++ virtual calls; there is one calling convention here.
#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// Exported entry points of in-process servers (DllGetClassObject ...) stay
// visible even when the rest of a library is built hidden.
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT
#define STDAPI_(type) extern "C" __attribute__((visibility("default"))) type

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// A BSTR points at its first character; the byte length sits in front of it.
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef double DATE;
typedef LONG DISPID;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a 64-bit integer scaled by 10000.
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
};

struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
};

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// COM and automation result codes (their values are fixed by the platform).
#define PEXOL_HR(value) static_cast<HRESULT>(static_cast<DWORD>(value))
inline constexpr HRESULT CLASS_E_NOAGGREGATION = PEXOL_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = PEXOL_HR(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = PEXOL_HR(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = PEXOL_HR(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = PEXOL_HR(0x80040151);
inline constexpr HRESULT REGDB_E_IIDNOTREG = PEXOL_HR(0x80040155);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = PEXOL_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = PEXOL_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = PEXOL_HR(0x80040202);
inline constexpr HRESULT CO_E_NOTINITIALIZED = PEXOL_HR(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = PEXOL_HR(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = PEXOL_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = PEXOL_HR(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = PEXOL_HR(0x800401FD);
inline constexpr HRESULT CO_E_OBJNOTREG = PEXOL_HR(0x800401FB);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = PEXOL_HR(0x80080005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = PEXOL_HR(0x80080008);
inline constexpr HRESULT RPC_E_CHANGED_MODE = PEXOL_HR(0x80010106);
inline constexpr HRESULT RPC_E_CONNECTION_TERMINATED = PEXOL_HR(0x80010006);
inline constexpr HRESULT RPC_E_SERVER_DIED = PEXOL_HR(0x80010007);
inline constexpr HRESULT RPC_E_CLIENT_DIED = PEXOL_HR(0x80010008);
inline constexpr HRESULT RPC_E_DISCONNECTED = PEXOL_HR(0x80010108);
inline constexpr HRESULT RPC_E_INVALIDMETHOD = PEXOL_HR(0x80010104);
inline constexpr HRESULT RPC_E_SERVERFAULT = PEXOL_HR(0x80010105);
inline constexpr HRESULT RPC_E_TIMEOUT = PEXOL_HR(0x8001011F);
// Win32 codes of the RPC layer; calls report them as HRESULT_FROM_WIN32(code)
// (0x800706BA, 0x800706BE, 0x800706BF, 0x800706F7).
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr DWORD RPC_S_CALL_FAILED = 1726;
inline constexpr DWORD RPC_S_CALL_FAILED_DNE = 1727;
inline constexpr DWORD RPC_X_BAD_STUB_DATA = 1783;
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = PEXOL_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = PEXOL_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = PEXOL_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = PEXOL_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = PEXOL_HR(0x80020006);
inline constexpr HRESULT DISP_E_BADVARTYPE = PEXOL_HR(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = PEXOL_HR(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = PEXOL_HR(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = PEXOL_HR(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = PEXOL_HR(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = PEXOL_HR(0x8002000E);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = PEXOL_HR(0x8002802B);

// Interface and class identifiers. PEXOL_DEFINE_IID(IName, ...) beside an
// interface declares IID_IName and makes `__uuidof(IName)` give it. The
// lookup goes by argument-dependent lookup on the exact type, so it works
// for interfaces in any namespace, and an interface without an identifier of
// its own fails to compile instead of silently taking its base's.
#define PEXOL_DEFINE_GUID_OF(Type, name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr ::GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};   \
    template <class PexolT>                                                         \
    requires std::is_same_v<PexolT, Type>                                           \
    constexpr const ::GUID& pexol_uuidof(PexolT*) noexcept { return name; }
#define PEXOL_DEFINE_IID(Interface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    struct Interface;                                                          \
    PEXOL_DEFINE_GUID_OF(Interface, IID_##Interface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#define PEXOL_DEFINE_CLSID(Class, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    PEXOL_DEFINE_GUID_OF(Class, CLSID_##Class, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

namespace com {
template <class T>
constexpr const IID& uuidof() noexcept {
    return pexol_uuidof(static_cast<std::remove_cv_t<T>*>(nullptr));
}
}  // namespace com

#define __uuidof(Type) (::com::uuidof<Type>())
