/*
 * Copies the bytes of a one-byte-integer SAFEARRAY into a byte string. The element type is checked
 * first, then a locked private copy is read, and failed calls surface as ATL exceptions through
 * Check.
 */
#include "uasdk/base/SafeArrayToByteString.h"

#include "platform/atl/AtlException.h"

namespace Opc::Ua {
namespace {

void Check(HRESULT hr) {
    if (FAILED(hr))
        ATL::AtlThrow(hr);
}

// A private copy of the caller's array, locked while it is read and
// destroyed on every way out.
class LockedCopy {
public:
    explicit LockedCopy(SAFEARRAY* source) {
        Check(SafeArrayCopy(source, &m_array));
        Check(SafeArrayLock(m_array));
        m_locked = true;
    }
    ~LockedCopy() {
        // The lock must go first, because SafeArrayDestroy refuses a locked array.
        if (m_locked)
            SafeArrayUnlock(m_array);
        if (m_array)
            SafeArrayDestroy(m_array);
    }
    LockedCopy(const LockedCopy&) = delete;
    LockedCopy& operator=(const LockedCopy&) = delete;

    SAFEARRAY* get() const { return m_array; }

private:
    SAFEARRAY* m_array = nullptr;
    bool m_locked = false;
};

}  // namespace

void SafeArrayToByteString(SAFEARRAY* array, CByteString& target) {
    if (array == nullptr)
        ATL::AtlThrow(E_INVALIDARG);
    VARTYPE type = VT_EMPTY;
    Check(SafeArrayGetVartype(array, &type));
    if (type != VT_I1 && type != VT_UI1)
        ATL::AtlThrow(E_INVALIDARG);

    // Made before the target is cleared, so a failed copy leaves the target's old bytes.
    const LockedCopy copy(array);
    target.clear();
    LONG lower = 0;
    LONG upper = 0;
    Check(SafeArrayGetLBound(copy.get(), 1, &lower));
    Check(SafeArrayGetUBound(copy.get(), 1, &upper));
    // Bounds are inclusive and may be negative: -1 to 2 gives 4. An empty dimension has upper one
    // below lower, giving 0, and the target stays empty.
    const int64_t count = int64_t{upper} - lower + 1;
    if (count > 0)
        target.Set(static_cast<size_t>(count), copy.get()->pvData);
}

}  // namespace Opc::Ua
