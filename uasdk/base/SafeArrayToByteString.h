// The bytes of a COM SAFEARRAY as a byte string, for the value conversion of
// the data access service.
#pragma once

#include "platform/com/SafeArray.h"
#include "uasdk/base/ByteString.h"

namespace Opc::Ua {

// Fills `target` with the elements of the array's first dimension; the array
// must hold one-byte integers (VT_I1 or VT_UI1). The caller's array is
// neither locked nor changed. Throws ATL::CAtlException: E_INVALIDARG for a
// missing array or another element type (target unchanged), or the HRESULT
// of a failed array call (target then empty once it has been emptied).
void SafeArrayToByteString(SAFEARRAY* array, CByteString& target);

}  // namespace Opc::Ua
