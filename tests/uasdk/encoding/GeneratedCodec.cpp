#include "GeneratedCodec.h"

#include <stdexcept>

#include "uasdk/encoding/Decoder.h"
#include "uasdk/encoding/Encoder.h"
#include "uasdk/encoding/types/TypeTables.h"

namespace pexol::test::encoding {

using namespace Opc::Ua;
using pexol::test::uastack::DecoderSession;
using pexol::test::uastack::EncoderSession;

namespace {

OpcUa_EncodeableTypeTable* GeneratedTypeTable() {
    static OpcUa_EncodeableTypeTable* const table = [] {
        OpcUa_EncodeableTypeTable* created = nullptr;
        if (OpcUa_IsBad(OpcUa_EncodeableTypeTable_Create(&created)))
            throw std::runtime_error("cannot create a type table");
        for (const EncodeableTypeDescriptor* const* records :
             {StackDataTypeTable, StackMessageTypeTable, ServiceTypeTable, DataTypeTable}) {
            if (OpcUa_IsBad(OpcUa_EncodeableTypeTable_AddTypes(
                    created, reinterpret_cast<OpcUa_EncodeableType**>(const_cast<EncodeableTypeDescriptor**>(records)))))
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
    EncoderSession session(GeneratedTypesContext());
    CEncoder encoder(session.get());
    value.Encode(encoder, fieldName, nullptr);
    return session.bytes();
}

int32_t EncodedSize(const IEncodeable& value) {
    EncoderSession session(GeneratedTypesContext());
    CEncoder encoder(session.get());
    int32_t size = 0;
    value.Encode(encoder, nullptr, &size);
    if (!session.bytes().empty())
        throw std::logic_error("sizing wrote bytes");
    return size;
}

std::uint32_t DecodeObject(const Bytes& bytes, IEncodeable& target) {
    DecoderSession session(bytes, GeneratedTypesContext());
    CDecoder decoder(session.get());
    target.Decode(decoder, nullptr);
    return session.remaining();
}

OpcUa_StatusCode EncodeThroughRecord(const IEncodeable& value, Bytes& bytes) {
    EncoderSession session(GeneratedTypesContext());
    const OpcUa_StatusCode status =
        value.GetEncodeableType()->Encode(const_cast<IEncodeable*>(&value), session.get());
    bytes = session.bytes();
    return status;
}

OpcUa_StatusCode DecodeThroughRecord(const Bytes& bytes, IEncodeable& target) {
    DecoderSession session(bytes, GeneratedTypesContext());
    return target.GetEncodeableType()->Decode(&target, session.get());
}

}  // namespace pexol::test::encoding
