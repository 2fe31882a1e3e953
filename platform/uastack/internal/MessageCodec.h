#pragma once
// Message bodies: a NodeId naming the binary encoding, then the object,
// written and read with the stack's binary encoder and decoder under the
// serializer limits in force.

#include <cstdint>
#include <vector>

#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_stacktypes.h"

namespace pexol::uastack {

// Encodes a message object of a type record; maxSize bounds the body (0: the
// serializer's maximum message size).
OpcUa_StatusCode EncodeMessage(OpcUa_Void* message, OpcUa_EncodeableType* type, std::vector<uint8_t>& body);
// Decodes a body into a new object of the record the type table holds for
// its encoding id; the caller owns the object.
OpcUa_StatusCode DecodeMessage(const uint8_t* data, size_t length, OpcUa_EncodeableType** type, OpcUa_Void** message);
// The numeric encoding id (namespace 0) a body starts with; BadDecodingError
// when it starts with any other node id.
OpcUa_StatusCode PeekEncodingId(const uint8_t* data, size_t length, uint32_t* encodingId);
// The ServiceResult of the response header a response body starts with
// (after the encoding id); a ServiceFault's too.
OpcUa_StatusCode PeekServiceResult(const uint8_t* data, size_t length, OpcUa_StatusCode* result);
// Decodes a body into an object the caller provides, with the stack's own
// record (its secure-channel messages), after checking the encoding id.
OpcUa_StatusCode DecodeStackMessage(const uint8_t* data, size_t length, const OpcUa_EncodeableTypeRecord& record,
                                    OpcUa_Void* object);
// The request header at the start of a request body (after the encoding
// id); the caller clears it.
OpcUa_StatusCode DecodeRequestHeader(const uint8_t* data, size_t length, OpcUa_RequestHeader* header);

// Encoding ids of the messages the stack reads itself.
constexpr uint32_t kServiceFaultEncodingId = 397;
constexpr uint32_t kOpenSecureChannelRequestEncodingId = 446;
constexpr uint32_t kOpenSecureChannelResponseEncodingId = 449;
constexpr uint32_t kCloseSecureChannelRequestEncodingId = 452;

// The current time as an OPC UA DateTime.
OpcUa_DateTime UtcNow();

}  // namespace pexol::uastack
