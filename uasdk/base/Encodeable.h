// IEncodeable: the base of every generated OPC UA structure and service
// message, and EncodeableTypeDescriptor, the static type record of such a
// class. The record starts with the stack's own record layout, so a pointer
// to it can be handed to the stack wherever the stack expects its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_memory.h"

namespace Opc::Ua {

class IEncoder;
class IDecoder;
struct EncodeableTypeDescriptor;

class IEncodeable {
public:
    virtual ~IEncodeable() = default;
    // Writes every field. With a size accumulator the encoder writes nothing
    // and adds the encoded length instead. The field name is the caller's
    // name for this object; generated classes name their own fields.
    virtual void Encode(IEncoder& encoder, const char* fieldName, int32_t* sizeAccumulator) const = 0;
    virtual void Decode(IDecoder& decoder, const char* fieldName) = 0;
    // The class's one static record.
    virtual const EncodeableTypeDescriptor* GetEncodeableType() const = 0;

    // Objects live on the stack's heap: the stack releases the objects it
    // decoded itself with the record's Clear and its own free.
    static void* operator new(std::size_t size) {
        void* block = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size));
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    static void operator delete(void* block) noexcept { OpcUa_Memory_Free(block); }
};

// Entries 1 to 11 are the stack's record; the object pointers that the
// callbacks and factories take and give are IEncodeable pointers.
struct EncodeableTypeDescriptor {
    OpcUa_CharA* TypeName;
    OpcUa_UInt32 TypeId;
    OpcUa_UInt32 BinaryEncodingTypeId;
    OpcUa_UInt32 XmlEncodingTypeId;
    OpcUa_CharA* NamespaceUri;  // null: namespace 0
    OpcUa_UInt32 AllocationSize;
    OpcUa_EncodeableObject_PfnInitialize Initialize;
    OpcUa_EncodeableObject_PfnClear Clear;
    OpcUa_EncodeableObject_PfnGetSize GetSize;
    OpcUa_EncodeableObject_PfnEncode Encode;
    OpcUa_EncodeableObject_PfnDecode Decode;
    const EncodeableTypeDescriptor* BaseType;
    // Null in the copies of the stack's own records: no SDK class exists.
    OpcUa_Void* (*Create)(void);
    OpcUa_Void* (*Clone)(const OpcUa_Void* source);

    // A new copy of an object of this record's class, owned by the caller;
    // CStatusCodeException BadNotSupported when the record has no Clone.
    IEncodeable* CloneObject(const IEncodeable& source) const;
};

static_assert(offsetof(EncodeableTypeDescriptor, Decode) == offsetof(OpcUa_EncodeableTypeRecord, Type.Decode));
static_assert(offsetof(EncodeableTypeDescriptor, BaseType) == offsetof(OpcUa_EncodeableTypeRecord, BaseType));
static_assert(offsetof(EncodeableTypeDescriptor, Clone) == offsetof(OpcUa_EncodeableTypeRecord, Clone));
static_assert(sizeof(EncodeableTypeDescriptor) == sizeof(OpcUa_EncodeableTypeRecord));

}  // namespace Opc::Ua
