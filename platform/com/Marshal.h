#pragma once
// The marshalling streams proxies and stubs write and read a call with.
//
// A proxy writes the [in] arguments into a MarshalWriter and reads the
// [out] ones from a MarshalReader; its stub does the reverse. Both sides are
// built from the same interface description, so the stream carries no type
// tags except where the value itself is typed (VARIANT, SAFEARRAY).
//
// Errors are sticky: the first failure is kept (Status()) and every later
// write or read does nothing (reads leave zeroes), so marshalling code can
// run straight through and look once at the end.
//
// Ownership of what a reader allocates (BSTRs, arrays from the task
// allocator, variants, arrays, interface references) follows the side:
//  - Ownership::kCall (the stub's [in] arguments): everything is freed when
//    the reader goes, after the call; the callee copies what it keeps.
//  - Ownership::kCaller (the proxy's [out] arguments): Commit() hands it all
//    to the caller; without Commit (a failed read) it is freed and the
//    caller's slots are set back to null/empty.
//
// Records: a type T joins by two functions found beside it (argument-
// dependent lookup):
//   void WriteRecord(com::MarshalWriter& w, const T& value);
//   void ReadRecord(com::MarshalReader& r, T& value);
// after which Write/Read/WriteArray/ReadArray take T like any number.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/com/TaskMemory.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace com {

namespace detail {
class Connection;
struct ArrayElements;
}  // namespace detail

class MarshalWriter;
class MarshalReader;

template <class T>
concept MarshalScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;
template <class T>
concept MarshalRecord = requires(MarshalWriter& w, MarshalReader& r, const T& c, T& m) {
    WriteRecord(w, c);
    ReadRecord(r, m);
};

class MarshalWriter {
public:
    explicit MarshalWriter(detail::Connection* connection = nullptr) : connection_(connection) {}
    ~MarshalWriter();
    MarshalWriter(const MarshalWriter&) = delete;
    MarshalWriter& operator=(const MarshalWriter&) = delete;

    template <MarshalScalar T>
    void Write(T value) {
        Raw(&value, sizeof value);
    }
    void Write(const GUID& value) { Raw(&value, sizeof value); }
    void Write(const FILETIME& value) { Raw(&value, sizeof value); }
    void Write(const VARIANT& value) { WriteVariant(value); }
    template <MarshalRecord T>
    void Write(const T& value) {
        WriteRecord(*this, value);
    }

    // A null BSTR stays null; the byte length is kept exactly.
    void WriteBstr(BSTR value);
    // VT_EMPTY .. VT_DECIMAL, VT_UNKNOWN, VT_DISPATCH and VT_ARRAY of the
    // array element types; references (VT_BYREF) and records cannot cross:
    // DISP_E_BADVARTYPE.
    void WriteVariant(const VARIANT& value);
    void WriteSafeArray(SAFEARRAY* array);
    // An interface pointer (may be null) as the interface iid: the object is
    // exported to the other process, which gets a proxy; a proxy of that
    // process's own object goes back as its object.
    void WriteInterface(IUnknown* object, REFIID iid);

    // A counted array: the count, then each element; null with count 0 is
    // an empty array, null with a count is E_POINTER.
    template <class T>
    void WriteArray(const T* items, ULONG count) {
        if (!BeginArray(items != nullptr, count))
            return;
        if constexpr (MarshalScalar<T>) {
            Raw(items, sizeof(T) * count);
        } else {
            const size_t start = bytes_.size();
            for (ULONG i = 0; i < count && ok(); ++i) {
                Write(items[i]);
                if (i == 0)
                    ReserveLike(bytes_.size() - start, count - 1, sizeof(T));
            }
        }
    }
    void WriteBstrArray(const BSTR* items, ULONG count);

    void Fail(HRESULT hr) {
        if (SUCCEEDED(status_))
            status_ = hr;
    }
    HRESULT Status() const { return status_; }
    bool ok() const { return SUCCEEDED(status_); }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    detail::Connection* Connection() const { return connection_; }
    // Whether objects of the receiving process go back in this message: the
    // writer keeps them referenced until it goes, so that the receiver finds
    // them still there.
    bool HasReturnedObjects() const { return !returned_.empty(); }

private:
    void Raw(const void* data, size_t size);
    // Room for `more` records the size of the one just written, taken at
    // once instead of by doubling, while that size is no more than the
    // record's own (a long first text or array says nothing of the rest).
    void ReserveLike(size_t written, size_t more, size_t recordSize);
    bool BeginArray(bool present, ULONG count);
    friend struct detail::ArrayElements;

    detail::Connection* connection_;
    std::vector<uint8_t> bytes_;
    std::vector<IUnknown*> returned_;
    HRESULT status_ = S_OK;
};

class MarshalReader {
public:
    enum class Ownership { kCall, kCaller };

    MarshalReader(const uint8_t* data, size_t size, Ownership ownership, detail::Connection* connection = nullptr)
        : data_(data), size_(size), ownership_(ownership), connection_(connection) {}
    ~MarshalReader();
    MarshalReader(const MarshalReader&) = delete;
    MarshalReader& operator=(const MarshalReader&) = delete;

    template <MarshalScalar T>
    void Read(T& value) {
        value = T{};
        Raw(&value, sizeof value);
    }
    void Read(GUID& value) { Raw(&value, sizeof value); }
    void Read(FILETIME& value) { Raw(&value, sizeof value); }
    void Read(VARIANT& value) { ReadVariant(value); }
    template <MarshalRecord T>
    void Read(T& value) {
        ReadRecord(*this, value);
    }

    void ReadBstr(BSTR& value);
    void ReadVariant(VARIANT& value);
    void ReadSafeArray(SAFEARRAY*& array);
    // *slot receives a referenced interface pointer of type iid (or null).
    void ReadInterface(REFIID iid, void** slot);
    template <class I>
    void ReadInterface(I** slot) {
        ReadInterface(__uuidof(I), reinterpret_cast<void**>(slot));
    }

    // A counted array into a new zero-filled block of the task allocator
    // (null for an empty array): callee-allocated [out] arrays, [in] arrays
    // of a stub. maxCount > 0 also bounds the count.
    template <class T>
    void ReadArray(T*& items, ULONG& count, ULONG maxCount = 0) {
        items = nullptr;
        count = 0;
        ULONG n = 0;
        bool present = false;
        if (!BeginArray(present, n, MinimumSize<T>(), maxCount))
            return;
        if (!present)
            return;
        items = static_cast<T*>(Allocate(sizeof(T) * (n ? n : 1), reinterpret_cast<void**>(&items)));
        if (!items)
            return;
        count = n;
        ReadElements(items, n);
    }
    // A counted array into storage the caller provides for exactly count
    // elements (caller-allocated arrays); another count is RPC_X_BAD_STUB_DATA.
    template <class T>
    void ReadArrayInto(T* items, ULONG count) {
        ULONG n = 0;
        bool present = false;
        if (!BeginArray(present, n, MinimumSize<T>(), 0))
            return;
        if (n != count || (!items && n))
            return Fail(HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA));
        if (n)
            std::memset(static_cast<void*>(items), 0, sizeof(T) * n);
        ReadElements(items, n);
    }
    void ReadBstrArray(BSTR*& items, ULONG& count, ULONG maxCount = 0);

    // The caller owns what was read (Ownership::kCaller).
    void Commit() { committed_ = true; }
    void Fail(HRESULT hr) {
        if (SUCCEEDED(status_))
            status_ = hr;
    }
    HRESULT Status() const { return status_; }
    bool ok() const { return SUCCEEDED(status_); }
    bool AtEnd() const { return offset_ == size_; }
    detail::Connection* Connection() const { return connection_; }

private:
    enum class Kind : uint8_t { kTaskMemory, kBstr, kVariant, kSafeArray, kInterface };
    // A variant is kept by value: a stub's [in] variant may be gone (with
    // the stub's frame) before the reader frees what it holds.
    struct Owned {
        Kind kind;
        void* value;
        void* slot;
        VARIANT variant;
    };

    template <class T>
    static constexpr size_t MinimumSize() {
        if constexpr (MarshalScalar<T>)
            return sizeof(T);
        return 1;
    }
    template <class T>
    void ReadElements(T* items, ULONG n) {
        if constexpr (MarshalScalar<T>) {
            Raw(items, sizeof(T) * n);
        } else {
            for (ULONG i = 0; i < n && ok(); ++i)
                Read(items[i]);
        }
    }
    void Raw(void* data, size_t size);
    bool BeginArray(bool& present, ULONG& count, size_t minimumElementSize, ULONG maxCount);
    void* Allocate(size_t size, void** slot);
    void Track(Kind kind, void* value, void* slot);
    friend struct detail::ArrayElements;
    void ReadVariantValue(VARIANT& value, VARTYPE vt);
    size_t Remaining() const { return size_ - offset_; }

    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    Ownership ownership_;
    detail::Connection* connection_;
    std::vector<Owned> owned_;
    HRESULT status_ = S_OK;
    bool committed_ = false;
    int depth_ = 0;
};

}  // namespace com
