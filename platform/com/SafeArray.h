#pragma once
// SAFEARRAY: a self-describing array of one or more dimensions with lower
// bounds of the caller's choice. As on the original platform, rgsabound
// holds the dimensions last-first (rgsabound[0] is the last, rightmost
// dimension), index lists name the first dimension first, and elements lie
// with the first index varying fastest. Functions that take a dimension
// number count from 1 = the first dimension.

#include "platform/com/Variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
typedef SAFEARRAYBOUND* LPSAFEARRAYBOUND;

struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
typedef SAFEARRAY* LPSAFEARRAY;

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// Element types: VT_I1 VT_UI1 VT_I2 VT_UI2 VT_I4 VT_UI4 VT_I8 VT_UI8 VT_INT
// VT_UINT VT_R4 VT_R8 VT_CY VT_DATE VT_BSTR VT_BOOL VT_ERROR VT_VARIANT
// VT_UNKNOWN VT_DISPATCH VT_DECIMAL. Anything else, or no dimension: null.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements (BSTRs, references, variants) and the array.
// A locked array: DISP_E_ARRAYISLOCKED, nothing freed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Copies the elements into an array of the same shape and type.
HRESULT SafeArrayCopyData(SAFEARRAY* psaSource, SAFEARRAY* psaTarget);
// Changes the last dimension (the rightmost); elements cut off are freed,
// new ones are empty. A locked array: DISP_E_ARRAYISLOCKED.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// nDim from 1 to cDims, else DISP_E_BADINDEX.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

HRESULT SafeArrayLock(SAFEARRAY* psa);
// An array that is not locked: E_UNEXPECTED.
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks and gives the element memory; SafeArrayUnaccessData unlocks.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// Address of one element of a locked array; an index out of its
// dimension's bounds: DISP_E_BADINDEX.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

// Put copies the value in (a new BSTR, an AddRef'd interface, a copied
// variant; the old element is freed); Get copies it out, the caller owns the
// copy. rgIndices has one index per dimension; one out of bounds gives
// DISP_E_BADINDEX.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
