// Feeds arbitrary bytes to the stack's binary decoder. The first byte picks
// what is read: a built-in type, a message through the stack's own records,
// or a run of variants; the rest is the input. Every value read is encoded
// again, which must succeed, and cleared.

#include <cstddef>
#include <cstdint>

#include "platform/uastack/internal/BuiltInTypes.h"
#include "platform/uastack/opcua.h"

namespace {

OpcUa_EncodeableTypeTable* KnownTypes() {
    static OpcUa_EncodeableTypeTable* table = [] {
        OpcUa_EncodeableTypeTable* t = nullptr;
        OpcUa_EncodeableTypeTable_Create(&t);
        OpcUa_EncodeableTypeTable_AddTypes(t, OpcUa_KnownEncodeableTypes);
        return t;
    }();
    return table;
}

OpcUa_StatusCode Read(OpcUa_Decoder* d, OpcUa_Byte type, void* value) {
    switch (type) {
#define UA_CASE(T)    \
    case OpcUaId_##T: \
        return d->Read##T(d, nullptr, static_cast<OpcUa_##T*>(value));
        UA_FOR_EACH_BUILTIN_TYPE(UA_CASE)
#undef UA_CASE
        default:
            return OpcUa_BadInvalidArgument;
    }
}

OpcUa_StatusCode Write(OpcUa_Encoder* e, OpcUa_Byte type, const void* value) {
    OpcUa_Int32 size = 0;
    switch (type) {
#define UA_CASE(T)                                                                                       \
    case OpcUaId_##T: {                                                                                  \
        const OpcUa_StatusCode s = e->Write##T(e, nullptr, static_cast<const OpcUa_##T*>(value), &size); \
        if (OpcUa_IsBad(s))                                                                              \
            return s;                                                                                    \
        return e->Write##T(e, nullptr, static_cast<const OpcUa_##T*>(value), nullptr);                   \
    }
        UA_FOR_EACH_BUILTIN_TYPE(UA_CASE)
#undef UA_CASE
        default:
            return OpcUa_BadInvalidArgument;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.KnownTypes = KnownTypes();
    context.MaxArrayLength = 4096;
    context.MaxRecursionDepth = 50;

    OpcUa_InputStream* input = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_OutputStream* output = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_MemoryStream_CreateReadable(data + 1, static_cast<OpcUa_UInt32>(size - 1), &input);
    OpcUa_BinaryDecoder_Create(&decoder);
    decoder->Open(decoder, input, &context);
    OpcUa_MemoryStream_CreateWriteable(0, &output);
    OpcUa_BinaryEncoder_Create(&encoder);
    encoder->Open(encoder, output, &context);

    const OpcUa_Byte selector = data[0];
    if (selector == 0xFF) {
        OpcUa_EncodeableType* type = nullptr;
        void* message = nullptr;
        if (OpcUa_IsNotBad(decoder->ReadMessage(decoder, &type, &message))) {
            if (OpcUa_IsBad(encoder->WriteMessage(encoder, message, type)))
                __builtin_trap();
            OpcUa_EncodeableObject_Delete(type, &message);
        }
    } else {
        // The selector is the built-in type id (taken modulo 25).
        const OpcUa_Byte type = static_cast<OpcUa_Byte>(selector % 25 == 0 ? 25 : selector % 25);
        alignas(16) unsigned char value[256];
        // Values are read one after another until the input ends or fails.
        for (int i = 0; i < 64; ++i) {
            OpcUa_BuiltInType_Initialize(type, value);
            const OpcUa_StatusCode status = Read(decoder, type, value);
            // A value read whole must encode again, unless a limit forbids it.
            if (OpcUa_IsNotBad(status)) {
                const OpcUa_StatusCode written = Write(encoder, type, value);
                if (OpcUa_IsBad(written) && written != OpcUa_BadEncodingLimitsExceeded)
                    __builtin_trap();
            }
            OpcUa_BuiltInType_Clear(type, value);
            if (OpcUa_IsBad(status))
                break;
        }
    }

    encoder->Close(encoder);
    encoder->Delete(&encoder);
    output->Delete(&output);
    decoder->Close(decoder);
    decoder->Delete(&decoder);
    input->Delete(&input);
    return 0;
}
