/*
 * Builds, copies, resizes and frees arrays whose descriptor and element block are two separate
 * task-allocator blocks. The feature flags steer everything: CopyElement and ReleaseElements read
 * them to tell strings, interfaces and variants from plain bytes, and OwnsMemory reads them to
 * tell whether the blocks may be freed here. Zeroed memory counts as an empty element of each
 * kind, so new, released and never-filled slots can be treated alike. The lock count guards the
 * block: while it is above zero, destroying and resizing are refused. Element access goes through
 * ElementOffset, which checks each index against its bounds.
 */
#include "platform/com/SafeArray.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/com/Bstr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Unknown.h"
#include "platform/com/VarTypeTable.h"

namespace {
// The descriptor is preceded by this prefix; the element type sits in its
// last four bytes, where the platform keeps it (psa - 4).
constexpr size_t kPrefix = 16;

unsigned char* PrefixOf(SAFEARRAY* psa) { return reinterpret_cast<unsigned char*>(psa) - kPrefix; }

// Dimension nDim (1 = first) lives at rgsabound[cDims - nDim].
const SAFEARRAYBOUND& Bound(const SAFEARRAY* psa, UINT nDim) { return psa->rgsabound[psa->cDims - nDim]; }

// Number of elements, or false when it does not fit in memory.
bool ElementCount(const SAFEARRAY* psa, size_t& count) {
    // Dividing the maximum by n tests for overflow before the multiplication can wrap. A dimension
    // of zero elements makes the count 0, and the last test makes sure that count times element
    // size fits too.
    count = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        const size_t n = psa->rgsabound[i].cElements;
        if (n != 0 && count > std::numeric_limits<size_t>::max() / n)
            return false;
        count *= n;
    }
    return psa->cbElements == 0 || count <= std::numeric_limits<size_t>::max() / psa->cbElements;
}

// Drops the overflow result, so it suits arrays whose size has already passed the checked form, as
// AllocData and SafeArrayRedim require.
size_t ElementCount(const SAFEARRAY* psa) {
    size_t count = 0;
    ElementCount(psa, count);
    return count;
}

// Works on the half-open range [first, end) and leaves strings and interfaces null, so releasing a
// slot twice does no harm. Plain element types hold nothing to free and keep their bytes.
void ReleaseElements(SAFEARRAY* psa, size_t first, size_t end) {
    if (!psa->pvData)
        return;
    auto* data = static_cast<unsigned char*>(psa->pvData);
    for (size_t i = first; i < end; ++i) {
        void* element = data + i * psa->cbElements;
        if (psa->fFeatures & FADF_BSTR) {
            BSTR* s = static_cast<BSTR*>(element);
            SysFreeString(*s);
            *s = nullptr;
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown** p = static_cast<IUnknown**>(element);
            if (*p)
                (*p)->Release();
            *p = nullptr;
        } else if (psa->fFeatures & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(element));
        }
    }
}

// Copies one element into zeroed (or already released) target memory.
HRESULT CopyElement(USHORT features, ULONG size, const void* from, void* to) {
    if (features & FADF_BSTR) {
        const BSTR s = *static_cast<const BSTR*>(from);
        BSTR copy = nullptr;
        if (s) {
            // Copying by byte length keeps embedded null characters and odd lengths. A null string
            // stays null and is not turned into an empty one.
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(to) = copy;
        return S_OK;
    }
    if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* p = *static_cast<IUnknown* const*>(from);
        if (p)
            p->AddRef();
        *static_cast<IUnknown**>(to) = p;
        return S_OK;
    }
    if (features & FADF_VARIANT) {
        auto* target = static_cast<VARIANT*>(to);
        VariantInit(target);
        return VariantCopy(target, static_cast<const VARIANT*>(from));
    }
    std::memcpy(to, from, size);
    return S_OK;
}

// Both arrays must have the same shape, and the target's slots must be empty, since they are
// overwritten without being released. On failure at element i, elements 0 to i - 1 are released
// again, so the target keeps no partial copy.
HRESULT CopyAllElements(SAFEARRAY* from, SAFEARRAY* to) {
    const size_t count = ElementCount(from);
    auto* src = static_cast<const unsigned char*>(from->pvData);
    auto* dst = static_cast<unsigned char*>(to->pvData);
    for (size_t i = 0; i < count; ++i) {
        const HRESULT hr =
            CopyElement(from->fFeatures, from->cbElements, src + i * from->cbElements, dst + i * from->cbElements);
        if (FAILED(hr)) {
            ReleaseElements(to, 0, i);
            return hr;
        }
    }
    return S_OK;
}

// SAFEARRAY already contains one bound, hence cDims - 1 more: three dimensions add two. cDims must
// be at least 1, or the subtraction wraps. Zeroing gives a lock count of 0 and a null pvData,
// which the failure path of SafeArrayCopy depends on.
SAFEARRAY* AllocDescriptor(UINT cDims) {
    const size_t size = kPrefix + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(size));
    if (!block)
        return nullptr;
    std::memset(block, 0, size);
    return reinterpret_cast<SAFEARRAY*>(block + kPrefix);
}

// The allocated block begins at the prefix, not at psa, so the prefix address is the one to free.
void FreeDescriptor(SAFEARRAY* psa) { CoTaskMemFree(PrefixOf(psa)); }

// These three flags mark arrays whose storage belongs to someone else; their elements are still
// released, but neither block is freed or replaced.
bool OwnsMemory(const SAFEARRAY* psa) { return !(psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)); }

// An array without elements succeeds with a null pvData. The zero fill is what makes fresh strings
// and interfaces null and fresh variants VT_EMPTY.
HRESULT AllocData(SAFEARRAY* psa) {
    size_t count = 0;
    if (!ElementCount(psa, count))
        return E_OUTOFMEMORY;
    psa->pvData = nullptr;
    if (count == 0)
        return S_OK;
    const size_t bytes = count * psa->cbElements;
    psa->pvData = CoTaskMemAlloc(bytes);
    if (!psa->pvData)
        return E_OUTOFMEMORY;
    std::memset(psa->pvData, 0, bytes);
    return S_OK;
}

// The stride grows by each dimension's length, first dimension first. With lengths 2 and 3, lower
// bounds 0 and 1 and indices {1, 3}, the relative indices are 1 and 2, so the element is 1 * 1 + 2
// * 2 = 5, and 4-byte elements give offset 20.
HRESULT ElementOffset(SAFEARRAY* psa, const LONG* rgIndices, size_t& offset) {
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    size_t index = 0;
    size_t stride = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = Bound(psa, d);
        // Widened before subtracting, since a large index minus a negative lower bound can exceed
        // a LONG. A dimension of zero elements rejects every index.
        const long long relative = static_cast<long long>(rgIndices[d - 1]) - b.lLbound;
        if (relative < 0 || relative >= static_cast<long long>(b.cElements))
            return DISP_E_BADINDEX;
        index += static_cast<size_t>(relative) * stride;
        stride *= b.cElements;
    }
    offset = index * psa->cbElements;
    return S_OK;
}
}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    const com::VarTypeInfo* type = com::FindVarType(vt);
    // cDims is stored in a USHORT, so larger values are refused before they could be cut short.
    if (!type || type->size == 0 || cDims == 0 || cDims > 0xFFFF || !rgsabound)
        return nullptr;
    SAFEARRAY* psa = AllocDescriptor(cDims);
    if (!psa)
        return nullptr;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | type->arrayFeature);
    psa->cbElements = type->size;
    // Stored last dimension first.
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[i] = rgsabound[cDims - 1 - i];
    // Written four bytes before the descriptor, where SafeArrayGetVartype reads it back when
    // FADF_HAVEVARTYPE is set.
    std::memcpy(PrefixOf(psa) + kPrefix - sizeof(DWORD), &vt, sizeof vt);
    if (FAILED(AllocData(psa))) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

// Empties the array but keeps the descriptor. For owned memory pvData becomes null, so a later
// SafeArrayDestroy finds no elements to release and frees only the descriptor.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    ReleaseElements(psa, 0, ElementCount(psa));
    if (OwnsMemory(psa)) {
        CoTaskMemFree(psa->pvData);
        psa->pvData = nullptr;
    }
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    const HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr))
        return hr;
    if (OwnsMemory(psa))
        FreeDescriptor(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    if (psa->cDims == 0 || psa->cbElements == 0)
        return E_INVALIDARG;
    SAFEARRAY* copy = AllocDescriptor(psa->cDims);
    if (!copy)
        return E_OUTOFMEMORY;
    // Carries the element type over with the rest of the prefix.
    std::memcpy(PrefixOf(copy), PrefixOf(psa), kPrefix);
    copy->cDims = psa->cDims;
    // The copy lives in task memory whatever the source's storage was, so the storage flags must
    // go, or OwnsMemory would keep the copy from being freed. The lock count is not copied: a copy
    // of a locked array starts unlocked.
    copy->fFeatures = static_cast<USHORT>(psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED));
    copy->cbElements = psa->cbElements;
    for (USHORT i = 0; i < psa->cDims; ++i)
        copy->rgsabound[i] = psa->rgsabound[i];
    HRESULT hr = AllocData(copy);
    if (SUCCEEDED(hr))
        hr = CopyAllElements(psa, copy);
    // CopyAllElements has already released what it copied, so only the two blocks are left to
    // free. pvData may be null here.
    if (FAILED(hr)) {
        CoTaskMemFree(copy->pvData);
        FreeDescriptor(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayCopyData(SAFEARRAY* psaSource, SAFEARRAY* psaTarget) {
    if (!psaSource || !psaTarget)
        return E_INVALIDARG;
    // The flags must match exactly, storage flags included, so a static array and an otherwise
    // equal allocated one are refused.
    if (psaSource->cDims != psaTarget->cDims || psaSource->cbElements != psaTarget->cbElements ||
        psaSource->fFeatures != psaTarget->fFeatures)
        return E_INVALIDARG;
    for (USHORT i = 0; i < psaSource->cDims; ++i)
        if (psaSource->rgsabound[i].cElements != psaTarget->rgsabound[i].cElements ||
            psaSource->rgsabound[i].lLbound != psaTarget->rgsabound[i].lLbound)
            return E_INVALIDARG;
    // CopyElement overwrites its target without freeing it, so the old contents have to go first.
    ReleaseElements(psaTarget, 0, ElementCount(psaTarget));
    return CopyAllElements(psaSource, psaTarget);
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
    if (!psa || !psaboundNew || psa->cDims == 0)
        return E_INVALIDARG;
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    // Fixed-size arrays and arrays in foreign storage get the same code as a locked one.
    if (psa->fFeatures & FADF_FIXEDSIZE || !OwnsMemory(psa))
        return DISP_E_ARRAYISLOCKED;
    const size_t oldCount = ElementCount(psa);
    const SAFEARRAYBOUND oldBound = psa->rgsabound[0];
    // The new bound goes in before counting because ElementCount reads it from the descriptor; the
    // failure paths put the old one back. If the count is unchanged, as from 1..3 to 0..2, only
    // the bound changes and no memory moves.
    psa->rgsabound[0] = *psaboundNew;
    size_t newCount = 0;
    if (!ElementCount(psa, newCount)) {
        psa->rgsabound[0] = oldBound;
        return E_OUTOFMEMORY;
    }
    // The last dimension varies slowest, so its elements are the tail of the
    // block: shrinking cuts the tail off, growing appends empty elements.
    if (newCount == oldCount)
        return S_OK;
    if (newCount == 0) {
        ReleaseElements(psa, 0, oldCount);
        CoTaskMemFree(psa->pvData);
        psa->pvData = nullptr;
        return S_OK;
    }
    // Allocated before anything is released, so running out of memory leaves the elements
    // untouched.
    void* data = CoTaskMemAlloc(newCount * psa->cbElements);
    if (!data) {
        psa->rgsabound[0] = oldBound;
        return E_OUTOFMEMORY;
    }
    // Going from 2 by 3 to 2 by 2 takes the count from 6 to 4: elements 4 and 5 are released and
    // the first four are kept.
    const size_t kept = newCount < oldCount ? newCount : oldCount;
    if (newCount < oldCount)
        ReleaseElements(psa, newCount, oldCount);
    // Strings and references move as raw bytes, and ownership moves with them. The old block is
    // therefore freed without releasing its elements.
    if (kept)
        std::memcpy(data, psa->pvData, kept * psa->cbElements);
    std::memset(static_cast<unsigned char*>(data) + kept * psa->cbElements, 0, (newCount - kept) * psa->cbElements);
    CoTaskMemFree(psa->pvData);
    psa->pvData = data;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    // The stored type wins; without it, the type is inferred from the element flags, and plain
    // data gives E_INVALIDARG.
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        std::memcpy(pvt, PrefixOf(psa) + kPrefix - sizeof(DWORD), sizeof *pvt);
    } else if (psa->fFeatures & FADF_BSTR) {
        *pvt = VT_BSTR;
    } else if (psa->fFeatures & FADF_UNKNOWN) {
        *pvt = VT_UNKNOWN;
    } else if (psa->fFeatures & FADF_DISPATCH) {
        *pvt = VT_DISPATCH;
    } else if (psa->fFeatures & FADF_VARIANT) {
        *pvt = VT_VARIANT;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = Bound(psa, nDim).lLbound;
    return S_OK;
}

// The bound is inclusive: lower bound 1 with 3 elements gives 3, and an empty dimension starting
// at 0 gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = Bound(psa, nDim);
    *plUbound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

// Only counts and blocks no thread. Each successful call needs its own SafeArrayUnlock before the
// array can be destroyed or resized.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0xFFFF)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// An empty array gives a null pointer with S_OK, and the lock is held all the same.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Does not lock or test for a lock. The caller should hold one, since SafeArrayRedim can move the
// block and leave the pointer stale.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    if (!ppvData)
        return E_INVALIDARG;
    size_t offset = 0;
    const HRESULT hr = ElementOffset(psa, rgIndices, offset);
    if (FAILED(hr))
        return hr;
    *ppvData = static_cast<unsigned char*>(psa->pvData) + offset;
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    size_t offset = 0;
    HRESULT hr = ElementOffset(psa, rgIndices, offset);
    if (FAILED(hr))
        return hr;
    // Strings and interfaces come as the value itself, everything else by address.
    const bool byValue = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
    if (!pv && !byValue)
        return E_INVALIDARG;
    void* element = static_cast<unsigned char*>(psa->pvData) + offset;
    // For strings and interfaces pv is itself the value, so its own address is passed to give
    // CopyElement the pointer to a value it expects. A null pv then stores a null element.
    const void* from = byValue ? static_cast<const void*>(&pv) : pv;
    if (psa->fFeatures & FADF_VARIANT) {
        VARIANT copy;
        VariantInit(&copy);
        // The copy is made before the old variant is cleared, so a failure leaves the element as
        // it was. The memcpy then hands the contents over, which is why the local copy is not
        // cleared.
        hr = VariantCopy(&copy, static_cast<const VARIANT*>(pv));
        if (FAILED(hr))
            return hr;
        VariantClear(static_cast<VARIANT*>(element));
        std::memcpy(element, &copy, sizeof copy);
        return S_OK;
    }
    unsigned char fresh[sizeof(DECIMAL) > sizeof(void*) ? sizeof(DECIMAL) : sizeof(void*)] = {};
    // Copied aside first, so a failed string allocation leaves the old element in place.
    hr = CopyElement(psa->fFeatures, psa->cbElements, from, fresh);
    if (FAILED(hr))
        return hr;
    SafeArrayLock(psa);
    // ReleaseElements counts in elements, so the byte offset is turned back: offset 40 with 8-byte
    // elements is index 5.
    const size_t index = offset / psa->cbElements;
    ReleaseElements(psa, index, index + 1);
    std::memcpy(element, fresh, psa->cbElements);
    SafeArrayUnlock(psa);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!pv)
        return E_INVALIDARG;
    size_t offset = 0;
    const HRESULT hr = ElementOffset(psa, rgIndices, offset);
    if (FAILED(hr))
        return hr;
    const void* element = static_cast<const unsigned char*>(psa->pvData) + offset;
    // Whatever pv pointed to before is overwritten without being released, so the caller must free
    // an earlier value first.
    return CopyElement(psa->fFeatures, psa->cbElements, element, pv);
}
