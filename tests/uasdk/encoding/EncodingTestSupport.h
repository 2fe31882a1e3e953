#pragma once
// The SDK encoder and decoder over memory streams, for the encoding tests.

#include <cstdint>
#include <functional>

#include "tests/platform/uastack/CodecSupport.h"
#include "uasdk/encoding/Decoder.h"
#include "uasdk/encoding/Encoder.h"

namespace pexol::test::encoding {

using uastack::Bytes;
using uastack::Hex;

// The bytes the writer produces through a CEncoder.
Bytes SdkEncode(const std::function<void(Opc::Ua::IEncoder&, int32_t*)>& write,
                const OpcUa_MessageContext& context = uastack::DefaultContext());
// The count the writer adds to a size accumulator.
int32_t SdkSize(const std::function<void(Opc::Ua::IEncoder&, int32_t*)>& write);
// Runs the reader through a CDecoder and returns the bytes it left unread;
// exceptions pass to the caller.
uint32_t SdkDecode(const Bytes& bytes, const std::function<void(Opc::Ua::IDecoder&)>& read,
                   const OpcUa_MessageContext& context = uastack::DefaultContext());

// The code of the CStatusCodeException the body throws, 0 when it throws none.
uint32_t ThrownStatus(const std::function<void()>& body);

// Starts the stack's platform and serializer layers, with the SDK's copies
// of the stack's records in place, and stops them again.
class RunningStack {
public:
    explicit RunningStack(int32_t maxArrayLength = 65536, int32_t maxDepth = 100, int32_t maxStringLength = 0);
    ~RunningStack();
    RunningStack(const RunningStack&) = delete;
    RunningStack& operator=(const RunningStack&) = delete;

private:
    OpcUa_Handle m_platform = nullptr;
};

}  // namespace pexol::test::encoding
