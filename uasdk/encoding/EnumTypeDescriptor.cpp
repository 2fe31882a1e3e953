/*
 * Finds an enumerator's name by a linear scan in which the first match wins, and lends the record
 * to the stack through a cast, without copying.
 */
#include "uasdk/encoding/EnumTypeDescriptor.h"

namespace Opc::Ua {

const char* EnumTypeDescriptor::FindName(int32_t value) const {
    for (const EnumValueDescriptor* entry = Values; entry != nullptr && entry->Name != nullptr; ++entry) {
        if (entry->Value == value)
            return entry->Name;
    }
    return nullptr;
}

OpcUa_EnumeratedType* EnumTypeDescriptor::AsStackType() const {
    return reinterpret_cast<OpcUa_EnumeratedType*>(const_cast<EnumTypeDescriptor*>(this));
}

}  // namespace Opc::Ua
