// The callbacks through which the stack reaches SDK objects, the factories
// of a record, and the registration of records with the stack.
//
// The stack calls a record's callbacks with the object itself (a pointer to
// its IEncodeable) and its own encoder or decoder; each callback wraps that
// in a CEncoder or CDecoder and lets the object encode or decode itself. No
// exception leaves a callback: a CStatusCodeException gives its code, a
// plain uint32_t thrown gives that value, anything else BadEncodingError
// (GetSize, Encode) or BadDecodingError (Decode). The message variants give
// BadEncodingError / BadDecodingError for every failure.
#pragma once

#include <cstdint>

#include "platform/uastack/opcua_decoder.h"
#include "platform/uastack/opcua_encoder.h"
#include "uasdk/base/Encodeable.h"

namespace Opc::Ua {

void EncodeableInitialize(void* object);
// Destroys the object in place; its storage stays with the caller.
void EncodeableClear(void* object);
OpcUa_StatusCode EncodeableGetSize(void* object, OpcUa_Encoder* encoder, OpcUa_Int32* size);
OpcUa_StatusCode EncodeableEncode(void* object, OpcUa_Encoder* encoder);
OpcUa_StatusCode EncodeableDecode(void* object, OpcUa_Decoder* decoder);
OpcUa_StatusCode MessageEncode(void* object, OpcUa_Encoder* encoder);
OpcUa_StatusCode MessageDecode(void* object, OpcUa_Decoder* decoder);

// Factories of a record: a new object of T, default-constructed or copied
// from the source, as a pointer to its IEncodeable. The caller owns it and
// releases it through its virtual destructor. T's operator new is used, so
// a class that the stack may release itself (Clear, then the stack's heap)
// allocates from the stack's heap.
template <class T>
void* CreateEncodeable() {
    return static_cast<void*>(static_cast<IEncodeable*>(new T()));
}
template <class T>
void* CloneEncodeable(const void* source) {
    return static_cast<void*>(
        static_cast<IEncodeable*>(new T(static_cast<const T&>(*static_cast<const IEncodeable*>(source)))));
}

// The record of a structure class T with the structure callbacks.
template <class T>
constexpr EncodeableTypeDescriptor MakeStructureType(const char* name, uint32_t typeId, uint32_t binaryId,
                                                     uint32_t xmlId,
                                                     const EncodeableTypeDescriptor* baseType = nullptr) {
    return EncodeableTypeDescriptor{const_cast<char*>(name),
                                    typeId,
                                    binaryId,
                                    xmlId,
                                    nullptr,
                                    static_cast<OpcUa_UInt32>(sizeof(T)),
                                    &EncodeableInitialize,
                                    &EncodeableClear,
                                    &EncodeableGetSize,
                                    &EncodeableEncode,
                                    &EncodeableDecode,
                                    baseType,
                                    &CreateEncodeable<T>,
                                    &CloneEncodeable<T>};
}

// The same for a service message class.
template <class T>
constexpr EncodeableTypeDescriptor MakeMessageType(const char* name, uint32_t typeId, uint32_t binaryId,
                                                   uint32_t xmlId) {
    return EncodeableTypeDescriptor{const_cast<char*>(name),
                                    typeId,
                                    binaryId,
                                    xmlId,
                                    nullptr,
                                    static_cast<OpcUa_UInt32>(sizeof(T)),
                                    &EncodeableInitialize,
                                    &EncodeableClear,
                                    &EncodeableGetSize,
                                    &MessageEncode,
                                    &MessageDecode,
                                    nullptr,
                                    &CreateEncodeable<T>,
                                    &CloneEncodeable<T>};
}

// Points every entry of the stack's list of known types at an SDK copy of
// the stack's record (the eleven stack entries; no base type, no factories).
// Run before the stack's serializer starts; the copies are made once and
// keep their addresses for the life of the process, so a later run points
// the entries at the same copies.
void UseSdkCopiesOfKnownTypes();

// Adds a null-terminated table of records to the running stack's type
// table; later records win over earlier ones of the same id. A Bad result
// of the stack is thrown as CStatusCodeException.
void AddTypesToStack(const EncodeableTypeDescriptor* const* table);

}  // namespace Opc::Ua
