/*
 * Encodes, sizes and decodes generated objects in two ways: through the object's own Encode and
 * Decode, where errors surface as exceptions, and through the callbacks of its type record, which
 * return a status. Both ways use a context whose KnownTypes points at one shared table of the
 * generated records; only EncodedSize works without it.
 */
#include "GeneratedCodec.h"

#include <stdexcept>

#include "uasdk/encoding/generated/TypeTables.h"

namespace pexol::test::encoding {

using namespace Opc::Ua;
using pexol::test::uastack::DecoderSession;
using pexol::test::uastack::EncoderSession;

namespace {

OpcUa_EncodeableTypeTable* GeneratedTypeTable() {
    // Built once, on the first call, and not freed, so the pointer in a context stays valid for
    // the rest of the run. If a step throws, the static stays uninitialised and the next call
    // tries again.
    static OpcUa_EncodeableTypeTable* const table = [] {
        OpcUa_EncodeableTypeTable* created = nullptr;
        if (OpcUa_IsBad(OpcUa_EncodeableTypeTable_Create(&created)))
            throw std::runtime_error("cannot create a type table");
        for (const EncodeableTypeDescriptor* const* records :
             {StackDataTypeTable, StackMessageTypeTable, ServiceTypeTable, DataTypeTable}) {
            // The casts drop const and rely on EncodeableTypeDescriptor having the layout of the
            // stack's own record type.
            if (OpcUa_IsBad(OpcUa_EncodeableTypeTable_AddTypes(
                    created,
                    reinterpret_cast<OpcUa_EncodeableType**>(const_cast<EncodeableTypeDescriptor**>(records)))))
                throw std::runtime_error("cannot add the generated records");
        }
        return created;
    }();
    return table;
}

}  // namespace

OpcUa_MessageContext GeneratedTypesContext() {
    OpcUa_MessageContext context = pexol::test::uastack::DefaultContext();
    context.KnownTypes = GeneratedTypeTable();
    return context;
}

Bytes EncodeObject(const IEncodeable& value, const char* fieldName) {
    return SdkEncode([&](IEncoder& encoder, int32_t* size) { value.Encode(encoder, fieldName, size); },
                     GeneratedTypesContext());
}

int32_t EncodedSize(const IEncodeable& value) {
    return SdkSize([&](IEncoder& encoder, int32_t* size) { value.Encode(encoder, nullptr, size); });
}

std::uint32_t DecodeObject(const Bytes& bytes, IEncodeable& target) {
    return SdkDecode(
        bytes, [&](IDecoder& decoder) { target.Decode(decoder, nullptr); }, GeneratedTypesContext());
}

OpcUa_StatusCode EncodeThroughRecord(const IEncodeable& value, Bytes& bytes) {
    EncoderSession session(GeneratedTypesContext());
    const OpcUa_StatusCode status = value.GetEncodeableType()->Encode(const_cast<IEncodeable*>(&value), session.get());
    // Taken even when the status is bad, so the bytes may be a partial message; look at the status
    // first.
    bytes = session.bytes();
    return status;
}

OpcUa_StatusCode DecodeThroughRecord(const Bytes& bytes, IEncodeable& target) {
    DecoderSession session(bytes, GeneratedTypesContext());
    return target.GetEncodeableType()->Decode(&target, session.get());
}

}  // namespace pexol::test::encoding
