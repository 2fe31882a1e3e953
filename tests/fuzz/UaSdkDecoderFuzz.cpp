// Feeds arbitrary bytes to the SDK's decoder over the stack's. The first
// byte picks what is read: a Variant, a DataValue, a DiagnosticInfo, an
// ExtensionObject (a registered SDK structure decodes through its record's
// callbacks), the test structure itself, or an array of variants. A value
// that was read is written again. Bad bytes must end in a status code:
// never a crash, a leak or an unbounded allocation.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

#include "platform/uastack/opcua.h"
#include "tests/fuzz/FuzzSdkStack.h"
#include "tests/uasdk/encoding/TestStructure.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/encoding/Decoder.h"
#include "uasdk/encoding/EncodeableType.h"
#include "uasdk/encoding/Encoder.h"

namespace {

using namespace Opc::Ua;
using pexol::test::encoding::CTestStructure;

// The stack runs for the whole process with the test structure registered.
bool StartStack() {
    fuzz::StartSdkStack();
    AddTypesToStack(pexol::test::encoding::TestTypeTable);
    return true;
}

void WriteBack(const std::function<void(IEncoder&)>& write) {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    if (OpcUa_IsNotBad(OpcUa_MemoryStream_CreateWriteable(0, &stream)) &&
        OpcUa_IsNotBad(OpcUa_BinaryEncoder_Create(&encoder)) &&
        OpcUa_IsNotBad(encoder->Open(encoder, stream, &context))) {
        try {
            CEncoder sdkEncoder(encoder);
            write(sdkEncoder);
        } catch (const std::exception&) {
            // Values read leniently (texts with replacement characters) may
            // still be refused by a limit when written.
        }
        encoder->Close(encoder);
    }
    if (encoder != nullptr)
        encoder->Delete(&encoder);
    if (stream != nullptr)
        stream->Delete(&stream);
}

template <class T>
void Run(OpcUa_Decoder* decoder, void (IDecoder::*read)(T*, const char*),
         void (IEncoder::*write)(const T*, const char*, int32_t*)) {
    T value{};
    try {
        CDecoder sdkDecoder(decoder);
        (sdkDecoder.*read)(&value, nullptr);
    } catch (const std::exception&) {
        return;
    }
    WriteBack([&](IEncoder& e) { (e.*write)(&value, nullptr, nullptr); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = StartStack();
    (void)started;
    if (size < 1)
        return 0;
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    if (OpcUa_IsBad(OpcUa_MemoryStream_CreateReadable(data + 1, static_cast<OpcUa_UInt32>(size - 1), &stream)) ||
        OpcUa_IsBad(OpcUa_BinaryDecoder_Create(&decoder)) || OpcUa_IsBad(decoder->Open(decoder, stream, &context))) {
        if (decoder != nullptr)
            decoder->Delete(&decoder);
        if (stream != nullptr)
            stream->Delete(&stream);
        return 0;
    }
    switch (data[0] % 6) {
        case 0:
            Run<CVariant>(decoder, &IDecoder::ReadVariant, &IEncoder::WriteVariant);
            break;
        case 1:
            Run<CDataValue>(decoder, &IDecoder::ReadDataValue, &IEncoder::WriteDataValue);
            break;
        case 2:
            Run<CDiagnosticInfo>(decoder, &IDecoder::ReadDiagnosticInfo, &IEncoder::WriteDiagnosticInfo);
            break;
        case 3:
            Run<CExtensionObject>(decoder, &IDecoder::ReadExtensionObject, &IEncoder::WriteExtensionObject);
            break;
        case 4: {
            CTestStructure value;
            try {
                CDecoder sdkDecoder(decoder);
                sdkDecoder.ReadEncodeable(&value, &CTestStructure::Type, nullptr);
            } catch (const std::exception&) {
                break;
            }
            WriteBack([&](IEncoder& e) { e.WriteEncodeable(&value, &CTestStructure::Type, nullptr, nullptr); });
            break;
        }
        default:
            Run<BuiltInArray<CVariant>>(decoder, &IDecoder::ReadVariantArray, &IEncoder::WriteVariantArray);
            break;
    }
    decoder->Close(decoder);
    decoder->Delete(&decoder);
    stream->Delete(&stream);
    return 0;
}
