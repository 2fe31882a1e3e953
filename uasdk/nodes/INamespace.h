// A namespace of the server SDK: the node management of one namespace index
// together with the service handlers it carries and the steps that build and
// tear down its part of the address space (the standard type folders, the
// types a type library makes below them, instances and views).
#pragma once

#include <cstdint>

#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {
struct EncodeableTypeDescriptor;
struct EnumTypeDescriptor;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Server {

// The type groups of CreateTypes and RemoveTypes; other bits are ignored.
enum TypeGroup : uint32_t {
    TypeGroup_DataTypes = 0x01,
    TypeGroup_ReferenceTypes = 0x02,
    TypeGroup_VariableTypes = 0x04,
    TypeGroup_ObjectTypes = 0x08,
    TypeGroup_EventTypes = 0x10,
};

// The null-terminated record tables of the encodeable types.
using DataTypeTableRef = const EncodeableTypeDescriptor* const*;
using EnumTypeTableRef = const EnumTypeDescriptor* const*;

class INamespace : public Opc::Ua::INodeMgt {
public:
    // One bit per service (its service number) that the handlers answer.
    virtual uint64_t GetSupportedServices() = 0;
    // The tables the namespace was made with; either may be null.
    virtual void GetTypeTables(DataTypeTableRef* dataTypes, EnumTypeTableRef* enumTypes) = 0;
    virtual void PrepareTypes() = 0;
    // The groups in the order reference, data, variable, object and event
    // types, each below its folder of namespace 0.
    virtual void CreateTypes(uint32_t flags) = 0;
    // The groups in the reverse order.
    virtual void RemoveTypes(uint32_t flags) = 0;
    virtual void CreateInstances() = 0;
    virtual void RemoveInstances() = 0;
    virtual void CreateViews() = 0;
    virtual void RemoveViews() = 0;
};

}  // namespace Opc::Ua::Sdk::Server
