// Bytes from another process, as a connection reads them: split into
// frames, each frame's payload read as a call's arguments and results; and
// the bytes as one payload by themselves. No crash, no leak, whatever they
// hold.

#include <cstddef>
#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/Marshal.h"
#include "platform/com/RemoteInternal.h"
#include "platform/com/SafeArray.h"

namespace {
struct Record {
    LONG id;
    BSTR name;
    VARIANT value;
};
[[maybe_unused]] void WriteRecord(com::MarshalWriter& w, const Record& r) {
    w.Write(r.id);
    w.WriteBstr(r.name);
    w.WriteVariant(r.value);
}
void ReadRecord(com::MarshalReader& r, Record& v) {
    r.Read(v.id);
    r.ReadBstr(v.name);
    r.ReadVariant(v.value);
}

void ReadAll(com::MarshalReader& r) {
    VARIANT value;
    r.ReadVariant(value);
    SAFEARRAY* array = nullptr;
    r.ReadSafeArray(array);
    Record* records = nullptr;
    ULONG count = 0;
    r.ReadArray(records, count, 1000);
    BSTR* texts = nullptr;
    r.ReadBstrArray(texts, count);
    VARIANT fixed[2];
    r.ReadArrayInto(fixed, 2);
}

void ReadBothWays(const uint8_t* data, size_t size) {
    {
        com::MarshalReader stub(data, size, com::MarshalReader::Ownership::kCall);
        ReadAll(stub);
    }
    {
        com::MarshalReader proxy(data, size, com::MarshalReader::Ownership::kCaller);
        ReadAll(proxy);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using com::detail::FrameCheck;
    size_t at = 0;
    com::detail::FrameHeader header{};
    while (com::detail::PeekFrame(data + at, size - at, header) == FrameCheck::kFrame) {
        if (header.type != com::detail::FrameType::kRelease)
            ReadBothWays(data + at + sizeof header, header.length - sizeof header);
        at += header.length;
    }
    ReadBothWays(data, size);
    return 0;
}
