// EnumTypeDescriptor: the static record of an OPC UA enumeration. Its first
// two entries have the layout of the stack's enumerated-type record, so the
// encoder and decoder hand a pointer to it to the stack as one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/uastack/opcua_encodeabletype.h"

namespace Opc::Ua {

// One enumerator; a list of them ends with a null name.
struct EnumValueDescriptor {
    const char* Name;
    int32_t Value;
};

struct EnumTypeDescriptor {
    const char* TypeName;
    const EnumValueDescriptor* Values;
    uint32_t TypeId;      // the DataType node, namespace 0
    uint32_t PropertyId;  // its EnumStrings or EnumValues property

    // The name of a value, or null when the list has none.
    const char* FindName(int32_t value) const;
    // The stack's view of the record.
    OpcUa_EnumeratedType* AsStackType() const;
};

static_assert(sizeof(EnumValueDescriptor) == sizeof(OpcUa_EnumeratedValue));
static_assert(offsetof(EnumValueDescriptor, Value) == offsetof(OpcUa_EnumeratedValue, Value));
static_assert(offsetof(EnumTypeDescriptor, Values) == offsetof(OpcUa_EnumeratedType, Values));

}  // namespace Opc::Ua
