// Encoding and decoding of generated objects through the SDK's encoder and
// decoder over the stack's, in memory, with every generated record known to
// the stack (so extension-object bodies decode into objects).
#pragma once

#include <cstdint>

#include "tests/uasdk/encoding/EncodingTestSupport.h"
#include "uasdk/base/Encodeable.h"

namespace pexol::test::encoding {

using uastack::FromHex;

// The standard limits and a type table holding the four tables of
// generated structure and message records.
OpcUa_MessageContext GeneratedTypesContext();

// Writes the object through its own Encode.
Bytes EncodeObject(const Opc::Ua::IEncodeable& value, const char* fieldName = nullptr);
// The size accumulator's count for the object.
int32_t EncodedSize(const Opc::Ua::IEncodeable& value);
// Reads into the object through its own Decode; the bytes left unread.
std::uint32_t DecodeObject(const Bytes& bytes, Opc::Ua::IEncodeable& target);

// The same through the record's callbacks, as the stack calls them; the
// callbacks' status codes.
OpcUa_StatusCode EncodeThroughRecord(const Opc::Ua::IEncodeable& value, Bytes& bytes);
OpcUa_StatusCode DecodeThroughRecord(const Bytes& bytes, Opc::Ua::IEncodeable& target);

}  // namespace pexol::test::encoding
