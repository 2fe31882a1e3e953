// The DataType classes of namespace 0 beside the root CBaseDataType:
// Structure and Enumeration, and the built-in DataTypes as
// tBuiltInType<Base, Id, 0>, where Base is the class of the super type, so
// the class nesting is the type tree (UInteger lies under Integer). Each is
// a singleton of its own class; a built-in type takes its browse name and
// display text from CBaseDataType::GetBuiltInTypeName.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/model/library/TypeClass.h"
#include "uasdk/nodes/BaseDataType.h"

namespace Opc::Ua {

struct EncodeableTypeDescriptor;
struct EnumTypeDescriptor;

// ns=0;i=22, browse name 0:"Structure".
class CStructureType : public tTypeClass<CStructureType, CBaseDataType, void> {
public:
    using tTypeClass::tTypeClass;
    CStructureType();
};
extern template class tTypeClass<CStructureType, CBaseDataType, void>;

// ns=0;i=29, browse name 0:"Enumeration".
class CEnumerationDataType : public tTypeClass<CEnumerationDataType, CBaseDataType, void> {
public:
    using tTypeClass::tTypeClass;
    CEnumerationDataType();
};
extern template class tTypeClass<CEnumerationDataType, CBaseDataType, void>;

template <class Base, uint32_t Id, uint16_t NamespaceIndex>
class tBuiltInType : public tTypeClass<tBuiltInType<Base, Id, NamespaceIndex>, Base, void> {
public:
    using tTypeClass<tBuiltInType, Base, void>::tTypeClass;
    tBuiltInType()
        : tTypeClass<tBuiltInType, Base, void>(NamespaceIndex, Id, NamespaceIndex,
                                               CBaseDataType::GetBuiltInTypeName(Id), L"",
                                               CBaseDataType::GetBuiltInTypeName(Id), L"", L"", 0) {}
};

// The DataType node of a structure of the encoder's tables, below
// Structure. Not a singleton: the namespace's registration and references
// keep it.
class CStructureSubType : public CStructureType {
public:
    using CStructureType::CStructureType;
    std::shared_ptr<IType> GetSuperType() override;
};

// The DataType node of an enumeration of the encoder's tables, below
// Enumeration, with the property that lists its values.
class CEnumerationSubType : public CEnumerationDataType {
public:
    using CEnumerationDataType::CEnumerationDataType;
    std::shared_ptr<IType> GetSuperType() override;
};

// A structure DataType node (namespaceIndex, record's type id) named after
// the record, initialised in ns.
void CreateStructureDataType(const std::shared_ptr<INodeMgt>& ns, uint16_t namespaceIndex,
                             const EncodeableTypeDescriptor& record);
// An enumeration DataType node (namespaceIndex, record's DataType id) named
// after the record, initialised in ns with its values property.
void CreateEnumerationDataType(const std::shared_ptr<INodeMgt>& ns, uint16_t namespaceIndex,
                               const EnumTypeDescriptor& record);
// A node per record of the two null-terminated tables, structures first,
// each in table order, in ns's own namespace index; records whose node ns
// holds already are skipped, so a second run makes nothing twice.
void CreateTableDataTypes(const std::shared_ptr<INodeMgt>& ns, const EncodeableTypeDescriptor* const* structures,
                          const EnumTypeDescriptor* const* enumerations);

}  // namespace Opc::Ua
