/*
 * Copies an encodeable through its type record's Clone callback; objects cross that callback as
 * void pointers, which must be IEncodeable pointers.
 */
#include "uasdk/base/Encodeable.h"

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

IEncodeable* EncodeableTypeDescriptor::CloneObject(const IEncodeable& source) const {
    if (Clone == nullptr)
        ThrowStatusCode(OpcUa_BadNotSupported, "type record without Clone");
    return static_cast<IEncodeable*>(Clone(static_cast<const void*>(&source)));
}

}  // namespace Opc::Ua
