// Bytes from another process read as a call's arguments and results: no
// crash, no leak, whatever they hold.

#include <cstddef>
#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/Marshal.h"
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    com::MarshalReader stub(data, size, com::MarshalReader::Ownership::kCall);
    ReadAll(stub);
  }
  {
    com::MarshalReader proxy(data, size, com::MarshalReader::Ownership::kCaller);
    ReadAll(proxy);
  }
  return 0;
}
