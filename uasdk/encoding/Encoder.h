// CEncoder: IEncoder over the stack's binary encoder object. The stack
// writes the primitive built-in types; DataValues, Variants, arrays and
// structures are composed here in the OPC UA Binary layout. Runs of fixed-
// size fields (number arrays, the time stamps of a DataValue, a scalar
// number with its encoding byte) are put together here and handed to the
// stack in one call.
//
// A CEncoder wraps the stack encoder for one record callback; it does not
// own it. Nesting of variants, data values and structures is bounded by the
// stack's maximum recursion depth (BadEncodingLimitsExceeded).
#pragma once

#include "platform/uastack/opcua_encoder.h"
#include "uasdk/encoding/IEncoder.h"

namespace Opc::Ua {

class CEncoder : public IEncoder {
public:
    explicit CEncoder(OpcUa_Encoder* encoder) : m_encoder(*encoder) {}

    PEXOL_IENCODER_FUNCTIONS(, override)

private:
    template <class T>
    void WriteArray(const BuiltInArray<T>* array, int32_t* size);

    OpcUa_Encoder& m_encoder;
};

}  // namespace Opc::Ua
