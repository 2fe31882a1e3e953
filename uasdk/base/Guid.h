// A GUID in the Windows layout (Data1, Data2, Data3, Data4[8]); the default
// is the null GUID.
#pragma once

#include <string>

#include "platform/winapi/WinTypes.h"

namespace Opc::Ua {

class CGuid : public GUID {
public:
    CGuid() : GUID{} {}
    CGuid(const GUID& guid) : GUID(guid) {}  // NOLINT: a CGuid is a GUID

    // A new unique value from the system's UUID generator.
    void Create();
    void Clear() { static_cast<GUID&>(*this) = GUID{}; }
    bool IsNull() const;

    // Byte-wise in storage order: Data1..Data3 as their little-endian bytes,
    // not numerically.
    int Compare(const CGuid& other) const;
    bool operator==(const CGuid& other) const { return Compare(other) == 0; }
    bool operator<(const CGuid& other) const { return Compare(other) < 0; }

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", as the stack writes a GUID.
    std::wstring ToString() const;
};

}  // namespace Opc::Ua
