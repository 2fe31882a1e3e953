/*
 * Creates, null-tests, orders and prints GUIDs. Ordering first flattens both values to 16 bytes
 * through StorageBytes and compares those, while creation and printing call the system generator
 * and the OPC UA stack and turn a failed status into an exception.
 */
#include "uasdk/base/Guid.h"

#include <cstring>
#include <memory>

#include "platform/com/Guid.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_types.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// Low byte first: Data1 0x100 gives 00 01 00 00 and Data1 1 gives 01 00 00 00, so 0x100 sorts
// before 1.
void StorageBytes(const GUID& guid, uint8_t (&bytes)[16]) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
    bytes[4] = static_cast<uint8_t>(guid.Data2);
    bytes[5] = static_cast<uint8_t>(guid.Data2 >> 8);
    bytes[6] = static_cast<uint8_t>(guid.Data3);
    bytes[7] = static_cast<uint8_t>(guid.Data3 >> 8);
    std::memcpy(bytes + 8, guid.Data4, 8);
}

}  // namespace

void CGuid::Create() {
    GUID created;
    if (FAILED(CoCreateGuid(&created)))
        ThrowStatusCode(OpcUa_BadResourceUnavailable, "UuidCreate failed");
    // Assigned only after success, so a failed call leaves the old value in place.
    static_cast<GUID&>(*this) = created;
}

bool CGuid::IsNull() const { return static_cast<const GUID&>(*this) == GUID{}; }

int CGuid::Compare(const CGuid& other) const {
    if (this == &other)
        return 0;
    uint8_t mine[16];
    uint8_t theirs[16];
    StorageBytes(*this, mine);
    StorageBytes(other, theirs);
    return std::memcmp(mine, theirs, sizeof mine);
}

std::wstring CGuid::ToString() const {
    static_assert(sizeof(OpcUa_Guid) == sizeof(GUID));
    OpcUa_Guid guid;
    std::memcpy(&guid, static_cast<const GUID*>(this), sizeof guid);
    OpcUa_CharA* text = nullptr;
    const OpcUa_StatusCode status = OpcUa_Guid_ToString(&guid, &text);
    if (OpcUa_IsBad(status))
        ThrowStatusCode(status);
    // The stack allocated this text, so its own free function must release it, even when the
    // conversion throws.
    const std::unique_ptr<OpcUa_CharA, void (*)(OpcUa_Void*)> owned(text, OpcUa_Memory_Free);
    return winapi::Utf8ToWide(owned.get());
}

}  // namespace Opc::Ua
