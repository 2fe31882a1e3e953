/*
 * Raises the error both array templates' At checks share, before an out-of-range element is
 * touched.
 */
#include "uasdk/encoding/EncodeableArray.h"

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

void ThrowArrayIndexOutOfRange() { ThrowStatusCode(OpcUa_BadInvalidArgument, "array index beyond the end"); }

}  // namespace Opc::Ua
