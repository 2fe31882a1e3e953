/*
 * Declares the interfaces through which a client finds an object's outgoing interface and
 * subscribes to it. A client asks the container for the connection point of a given interface
 * identifier, passes its sink to Advise, and keeps the cookie for the matching Unadvise. Two
 * enumerators list the connection points of a container and the live connections of one point.
 */
#pragma once
// Connection points: an object offers outgoing interfaces, clients hand it
// sinks (Advise gives a cookie, Unadvise takes it back).

#include "platform/com/Unknown.h"

// Declared ahead because IConnectionPoint refers back to its container, which is defined last.
struct IConnectionPointContainer;

// Pairs a connected sink with the cookie that ends its connection. Under COM rules, whoever
// receives it from Next must release pUnk.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
typedef CONNECTDATA* LPCONNECTDATA;

PEXOL_DEFINE_IID(IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)
struct IEnumConnections : IUnknown {
    STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    STDMETHOD(Skip)(ULONG cConnections) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumConnections** ppEnum) = 0;

protected:
    // Protected and non-virtual, so clients cannot delete through the interface; lifetime goes
    // through Release.
    ~IEnumConnections() = default;
};

PEXOL_DEFINE_IID(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)
struct IConnectionPoint : IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* pIID) = 0;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) = 0;
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    STDMETHOD(Unadvise)(DWORD dwCookie) = 0;
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};

PEXOL_DEFINE_IID(IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)
struct IEnumConnectionPoints : IUnknown {
    STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    STDMETHOD(Skip)(ULONG cConnections) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

PEXOL_DEFINE_IID(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)
struct IConnectionPointContainer : IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) = 0;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
