/*
 * Turns call arguments into a flat run of bytes and back, with writer and reader methods in pairs
 * that must agree on field order and width. The writer appends to bytes_ through Raw; the reader
 * copies out of a buffer it does not own and moves offset_ forward. What the reader allocates is
 * listed in owned_, unless depth_ shows that it lies inside a larger value, and the destructor
 * walks that list to free it or leave it to the caller. Both classes keep their first failure, so
 * output counts for nothing until ok() has been checked.
 */
#include "platform/com/Marshal.h"

#include <limits>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/RemoteInternal.h"
#include "platform/com/SafeArray.h"
#include "platform/com/VarTypeTable.h"

namespace com {
namespace {

// The reader's answer to bytes that do not have the expected form. The writer reports a value of
// its own that cannot cross as DISP_E_BADVARTYPE instead.
const HRESULT kBadData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
// Variants hold arrays of variants: a peer's bytes must not recurse without end.
constexpr int kMaxDepth = 32;

// Size of the fixed part of a variant's value on the wire, 0 for none,
// SIZE_MAX for what is not fixed.
size_t ScalarSize(VARTYPE vt) {
    // A size of 0 is a valid answer here, so a type that is unknown or not plain needs a different
    // mark; callers must test for SIZE_MAX before they pass the size to Raw.
    const VarTypeInfo* type = FindVarType(vt);
    return type && type->plain ? type->size : std::numeric_limits<size_t>::max();
}

bool IsArrayElementType(VARTYPE vt) {
    // A type without a size has no storage in an array, so it is refused along with unknown ones.
    const VarTypeInfo* type = FindVarType(vt);
    return type && type->size != 0;
}

// Both sides derive the interface id from the variant type, which is what lets ReadInterface
// insist on an exact match. Callers pass VT_UNKNOWN or VT_DISPATCH.
const IID& InterfaceOf(VARTYPE vt) { return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown; }

}  // namespace

namespace detail {

// The elements of an array, either way: texts, variants and interfaces one
// by one in their own form, numbers as their bytes. Writing and reading go
// through this one function, so that they cannot come apart.
struct ArrayElements {
    // The array must already exist with room for count elements of type vt: the writer passes the
    // source, the reader one it has just created. After a failure the loops stop, and elements not
    // yet read stay zero as SafeArrayCreate left them, so the array can still be destroyed.
    template <class Stream>
    static void Transfer(Stream& stream, SAFEARRAY* array, VARTYPE vt, size_t count) {
        if (count == 0)
            return;
        // Locks the array. From here each path has to reach SafeArrayUnaccessData at the bottom,
        // which is why the overflow case below breaks instead of returning.
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data)))
            return stream.Fail(E_UNEXPECTED);
        switch (vt) {
            case VT_BSTR:
                for (size_t i = 0; i < count && stream.ok(); ++i)
                    One(stream, static_cast<BSTR*>(data)[i]);
                break;
            case VT_VARIANT:
                for (size_t i = 0; i < count && stream.ok(); ++i)
                    One(stream, static_cast<VARIANT*>(data)[i]);
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                for (size_t i = 0; i < count && stream.ok(); ++i)
                    One(stream, static_cast<IUnknown**>(data)[i], InterfaceOf(vt));
                break;
            default: {
                // A peer's bounds must not overflow the byte count.
                const size_t size = SafeArrayGetElemsize(array);
                if (size != 0 && count > std::numeric_limits<size_t>::max() / size) {
                    stream.Fail(kBadData);
                    break;
                }
                stream.Raw(data, count * size);
                break;
            }
        }
        SafeArrayUnaccessData(array);
    }

private:
    // The stream type picks the overload, so Transfer needs no direction flag. Elements are passed
    // by reference because the reader fills them in place.
    static void One(MarshalWriter& w, BSTR& text) { w.WriteBstr(text); }
    static void One(MarshalReader& r, BSTR& text) { r.ReadBstr(text); }
    static void One(MarshalWriter& w, VARIANT& value) { w.WriteVariant(value); }
    static void One(MarshalReader& r, VARIANT& value) { r.ReadVariant(value); }
    static void One(MarshalWriter& w, IUnknown*& object, REFIID iid) { w.WriteInterface(object, iid); }
    static void One(MarshalReader& r, IUnknown*& object, REFIID iid) {
        r.ReadInterface(iid, reinterpret_cast<void**>(&object));
    }
};

}  // namespace detail

// ---- Writer ----------------------------------------------------------------------

MarshalWriter::~MarshalWriter() {
    // Balances the AddRef made in WriteInterface, so the writer has to outlive the receiver's use
    // of the message.
    for (IUnknown* object : returned_)
        object->Release();
}

void MarshalWriter::Raw(const void* data, size_t size) {
    // After a failure nothing more is appended, but the bytes written earlier remain; check
    // Status() before sending them.
    if (!ok() || size == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void MarshalWriter::ReserveLike(size_t written, size_t more, size_t recordSize) {
    // A first record larger than its own struct holds long variable data and is a poor guide to
    // the others. For example, a first record of 24 bytes with 9 to follow reserves 216 + 256
    // bytes beyond the present size.
    if (!ok() || more == 0 || written == 0 || written > recordSize)
        return;
    // With a little over for arguments that follow the array.
    constexpr size_t kFollowing = 256;
    bytes_.reserve(bytes_.size() + written * more + kFollowing);
}

bool MarshalWriter::BeginArray(bool present, ULONG count) {
    if (!ok())
        return false;
    if (!present && count) {
        Fail(E_POINTER);
        return false;
    }
    // The count is written even for a null array, because the reader takes flag and count together
    // before it looks at either.
    Write(static_cast<uint8_t>(present));
    Write(count);
    return present;
}

// Wire form: flag, byte length, bytes. "ab" in UTF-16 takes 1 + 4 + 4 = 9 bytes, a null one takes
// 1. An empty string keeps its flag of 1 with length 0, so it does not turn into null.
void MarshalWriter::WriteBstr(BSTR value) {
    Write(static_cast<uint8_t>(value != nullptr));
    if (!value)
        return;
    const UINT bytes = SysStringByteLen(value);
    Write(bytes);
    Raw(value, bytes);
}

void MarshalWriter::WriteBstrArray(const BSTR* items, ULONG count) {
    if (!BeginArray(items != nullptr, count))
        return;
    for (ULONG i = 0; i < count && ok(); ++i)
        WriteBstr(items[i]);
}

void MarshalWriter::WriteVariant(const VARIANT& value) {
    const VARTYPE vt = value.vt;
    // The type goes first, since the reader chooses how to read the rest by it. For an array
    // WriteSafeArray writes the element type once more, and the reader compares the two.
    Write(vt);
    if (vt & VT_ARRAY) {
        if ((vt & ~VT_ARRAY) == 0 || !IsArrayElementType(vt & ~VT_ARRAY))
            return Fail(DISP_E_BADVARTYPE);
        return WriteSafeArray(value.parray);
    }
    switch (vt) {
        case VT_BSTR:
            return WriteBstr(value.bstrVal);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return WriteInterface(value.punkVal, InterfaceOf(vt));
        case VT_DECIMAL:
            // A DECIMAL fills the variant from its very start and shares storage with vt, so it
            // cannot go through llVal like the numbers below.
            return Raw(&value.decVal, sizeof value.decVal);
        default:
            break;
    }
    const size_t size = ScalarSize(vt);
    if (size == std::numeric_limits<size_t>::max())
        return Fail(DISP_E_BADVARTYPE);
    Raw(&value.llVal, size);
}

// Wire form: flag, element type, number of dimensions, then element count and lower bound for each
// dimension, then the elements.
void MarshalWriter::WriteSafeArray(SAFEARRAY* array) {
    Write(static_cast<uint8_t>(array != nullptr));
    if (!array || !ok())
        return;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &vt)) || !IsArrayElementType(vt))
        return Fail(DISP_E_BADVARTYPE);
    const UINT dims = SafeArrayGetDim(array);
    Write(vt);
    Write(static_cast<uint16_t>(dims));
    size_t count = 1;
    // Dimensions are numbered from 1 here. ReadSafeArray hands the bounds to SafeArrayCreate in
    // this same order, so the shape survives.
    for (UINT d = 1; d <= dims; ++d) {
        LONG lower = 0, upper = 0;
        SafeArrayGetLBound(array, d, &lower);
        SafeArrayGetUBound(array, d, &upper);
        // Widened to 64 bits because upper - lower can exceed a LONG. Bounds 1 to 3 give 3
        // elements; an empty dimension with bounds 0 to -1 gives 0.
        const ULONG elements = static_cast<ULONG>(static_cast<int64_t>(upper) - lower + 1);
        Write(elements);
        Write(lower);
        count *= elements;
    }
    detail::ArrayElements::Transfer(*this, array, vt, count);
}

void MarshalWriter::WriteInterface(IUnknown* object, REFIID iid) {
    if (!ok())
        return;
    // A null interface is a single zero byte and needs no connection; any other pointer does.
    if (!object)
        return Write(static_cast<uint8_t>(0));
    if (!connection_)
        return Fail(E_UNEXPECTED);
    detail::InterfaceReference reference{};
    const HRESULT hr = detail::ExportInterface(*connection_, object, iid, reference);
    if (FAILED(hr))
        return Fail(hr);
    // The receiver will look up its own object by this reference, so our hold on it must last as
    // long as the message.
    if (reference.tag == detail::kReceiversObject) {
        object->AddRef();
        returned_.push_back(object);
    }
    Write(reference.tag);
    Write(reference.object);
    Write(iid);
}

// ---- Reader ----------------------------------------------------------------------

MarshalReader::~MarshalReader() {
    // Commit() does not help a read that failed: a half-read result is freed all the same.
    const bool release = ownership_ == Ownership::kCall || !committed_ || !ok();
    if (!release)
        return;
    // For Ownership::kCall the slots may already be gone with the stub's frame, so they are not
    // touched.
    const bool resetSlots = ownership_ == Ownership::kCaller;
    // Reverse order matters: an array block is tracked before its items, and the items' slots lie
    // inside the block. Going backwards frees and resets the items while that memory still exists.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
        switch (it->kind) {
            case Kind::kTaskMemory:
                CoTaskMemFree(it->value);
                break;
            case Kind::kBstr:
                SysFreeString(static_cast<BSTR>(it->value));
                break;
            case Kind::kVariant:
                VariantClear(&it->variant);
                break;
            case Kind::kSafeArray:
                SafeArrayDestroy(static_cast<SAFEARRAY*>(it->value));
                break;
            case Kind::kInterface:
                static_cast<IUnknown*>(it->value)->Release();
                break;
        }
        if (resetSlots && it->slot) {
            if (it->kind == Kind::kVariant)
                VariantInit(static_cast<VARIANT*>(it->slot));
            else
                *static_cast<void**>(it->slot) = nullptr;
        }
    }
}

void MarshalReader::Track(Kind kind, void* value, void* slot) {
    // What lies inside a SAFEARRAY goes with the array.
    if (depth_ > 0)
        return;
    Owned owned{kind, value, slot, {}};
    // A shallow copy: it shares the string, array or interface with the caller's variant, so just
    // one of the two may be cleared.
    if (kind == Kind::kVariant)
        owned.variant = *static_cast<VARIANT*>(value);
    owned_.push_back(owned);
}

void MarshalReader::Raw(void* data, size_t size) {
    if (size == 0)
        return;
    // A short buffer fails the whole read and copies no part of it. The target is zeroed so that
    // code running on sees no stray values.
    if (!ok() || size > Remaining()) {
        Fail(kBadData);
        std::memset(data, 0, size);
        return;
    }
    std::memcpy(data, data_ + offset_, size);
    offset_ += size;
}

bool MarshalReader::BeginArray(bool& present, ULONG& count, size_t minimumElementSize, ULONG maxCount) {
    uint8_t flag = 0;
    Read(flag);
    Read(count);
    if (!ok())
        return false;
    present = flag != 0;
    // Each element takes at least minimumElementSize bytes, so a count the
    // bytes cannot hold is a lie: no allocation is made for it.
    if (flag > 1 || (!present && count) || (maxCount && count > maxCount) ||
        static_cast<uint64_t>(count) * minimumElementSize > Remaining()) {
        Fail(kBadData);
        return false;
    }
    return true;
}

// The block is zeroed so that pointers in records not yet read are null, and tracked at once so
// that a failure among its elements still frees it.
void* MarshalReader::Allocate(size_t size, void** slot) {
    void* block = CoTaskMemAlloc(size);
    if (!block) {
        Fail(E_OUTOFMEMORY);
        return nullptr;
    }
    std::memset(block, 0, size);
    Track(Kind::kTaskMemory, block, slot);
    return block;
}

void MarshalReader::ReadBstr(BSTR& value) {
    value = nullptr;
    uint8_t present = 0;
    Read(present);
    if (!ok() || !present) {
        if (present > 1)
            Fail(kBadData);
        return;
    }
    UINT bytes = 0;
    Read(bytes);
    // The length is checked before anything is allocated, so a false one costs no memory.
    if (!ok() || bytes > Remaining())
        return Fail(kBadData);
    value = SysAllocStringByteLen(reinterpret_cast<const char*>(data_ + offset_), bytes);
    if (!value)
        return Fail(E_OUTOFMEMORY);
    offset_ += bytes;
    Track(Kind::kBstr, value, &value);
}

void MarshalReader::ReadBstrArray(BSTR*& items, ULONG& count, ULONG maxCount) {
    items = nullptr;
    count = 0;
    ULONG n = 0;
    bool present = false;
    // The minimum of 1 is the flag byte, which is all that a null string takes.
    if (!BeginArray(present, n, 1, maxCount) || !present)
        return;
    // A present array without items still gets a block, which keeps it distinct from a null array.
    items = static_cast<BSTR*>(Allocate(sizeof(BSTR) * (n ? n : 1), reinterpret_cast<void**>(&items)));
    if (!items)
        return;
    count = n;
    for (ULONG i = 0; i < n && ok(); ++i)
        ReadBstr(items[i]);
}

void MarshalReader::ReadVariant(VARIANT& value) {
    VariantInit(&value);
    VARTYPE vt = VT_EMPTY;
    Read(vt);
    if (!ok())
        return;
    ReadVariantValue(value, vt);
    if (ok() && value.vt != VT_EMPTY)
        Track(Kind::kVariant, &value, &value);
}

// Sets vt last, after the payload has been read, so a failure leaves the variant VT_EMPTY with
// nothing to clear. The nested reads run with depth_ raised because the variant becomes the owner;
// tracking the string or interface as well would free it twice.
void MarshalReader::ReadVariantValue(VARIANT& value, VARTYPE vt) {
    if (vt & VT_ARRAY) {
        const VARTYPE element = vt & ~VT_ARRAY;
        if (!IsArrayElementType(element))
            return Fail(kBadData);
        SAFEARRAY* array = nullptr;
        // The variant owns its array: read it as a nested element so that only
        // the variant is tracked.
        ++depth_;
        ReadSafeArray(array);
        --depth_;
        if (!ok()) {
            // Raised depth_ kept this array out of owned_, so it must be destroyed here. It may
            // hold elements read before the failure.
            SafeArrayDestroy(array);
            return;
        }
        VARTYPE actual = VT_EMPTY;
        // The type inside the array must agree with the variant's own, or later code would read
        // the elements as the wrong type. A null array has no inner type to compare.
        if (array && (FAILED(SafeArrayGetVartype(array, &actual)) || actual != element)) {
            SafeArrayDestroy(array);
            return Fail(kBadData);
        }
        value.vt = vt;
        value.parray = array;
        return;
    }
    switch (vt) {
        case VT_BSTR: {
            BSTR text = nullptr;
            ++depth_;
            ReadBstr(text);
            --depth_;
            if (!ok())
                return;
            value.vt = VT_BSTR;
            value.bstrVal = text;
            return;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            void* object = nullptr;
            ++depth_;
            ReadInterface(InterfaceOf(vt), &object);
            --depth_;
            if (!ok())
                return;
            value.vt = vt;
            value.punkVal = static_cast<IUnknown*>(object);
            return;
        }
        case VT_DECIMAL: {
            DECIMAL decimal{};
            Raw(&decimal, sizeof decimal);
            if (!ok())
                return;
            // The order is essential: decVal covers the bytes of vt, so setting vt first would
            // lose it.
            value.decVal = decimal;
            value.vt = VT_DECIMAL;
            return;
        }
        default:
            break;
    }
    const size_t size = ScalarSize(vt);
    if (size == std::numeric_limits<size_t>::max())
        return Fail(kBadData);
    Raw(&value.llVal, size);
    if (ok())
        value.vt = vt;
}

void MarshalReader::ReadSafeArray(SAFEARRAY*& array) {
    array = nullptr;
    uint8_t present = 0;
    Read(present);
    if (!ok() || !present) {
        if (present > 1)
            Fail(kBadData);
        return;
    }
    VARTYPE vt = VT_EMPTY;
    uint16_t dims = 0;
    Read(vt);
    Read(dims);
    if (!ok() || !IsArrayElementType(vt) || dims == 0 || dims > 64)
        return Fail(kBadData);
    std::vector<SAFEARRAYBOUND> bounds(dims);
    uint64_t count = 1;
    // Testing after each dimension stops a huge product early: 1000 by 1000 in a message of 200
    // bytes is refused at the first bound.
    for (auto& bound : bounds) {
        Read(bound.cElements);
        Read(bound.lLbound);
        count *= bound.cElements;
        // Every element takes at least one byte on the wire.
        if (count > Remaining())
            return Fail(kBadData);
    }
    if (!ok())
        return;
    SAFEARRAY* created = SafeArrayCreate(vt, dims, bounds.data());
    if (!created)
        return Fail(E_OUTOFMEMORY);
    // Each array of variants nested in a variant adds 2 to depth_, once in ReadVariantValue and
    // once below. Starting from a variant, the sixteenth level is checked at 31 and passes; the
    // seventeenth is at 33 and fails.
    if (depth_ > kMaxDepth) {
        SafeArrayDestroy(created);
        return Fail(kBadData);
    }
    ++depth_;
    detail::ArrayElements::Transfer(*this, created, vt, static_cast<size_t>(count));
    --depth_;
    // Handed over even if an element failed: at depth 0 the destructor frees it, deeper down
    // ReadVariantValue does.
    array = created;
    Track(Kind::kSafeArray, created, &array);
}

void MarshalReader::ReadInterface(REFIID iid, void** slot) {
    *slot = nullptr;
    uint8_t tag = 0;
    Read(tag);
    if (!ok() || tag == 0)
        return;
    uint64_t object = 0;
    GUID wired{};
    Read(object);
    Read(wired);
    if (!ok())
        return;
    // The caller will use the slot as iid, so a reference written for another interface is refused
    // before it is imported.
    if (!IsEqualIID(wired, iid) || !connection_)
        return Fail(kBadData);
    const HRESULT hr = detail::ImportInterface(*connection_, {tag, object}, iid, slot);
    if (FAILED(hr))
        return Fail(hr);
    Track(Kind::kInterface, *slot, slot);
}

}  // namespace com
