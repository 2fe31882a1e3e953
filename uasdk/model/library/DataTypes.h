// The DataType classes of namespace 0 beside the root CBaseDataType:
// Structure and Enumeration, and the built-in DataTypes as
// tBuiltInType<Base, Id, 0>, where Base is the class of the super type, so
// the class nesting is the type tree (UInteger lies under Integer). Each is
// a singleton of its own class; a built-in type takes its browse name and
// display text from CBaseDataType::GetBuiltInTypeName.
#pragma once

#include <cstdint>

#include "uasdk/model/library/TypeClass.h"
#include "uasdk/nodes/BaseDataType.h"

namespace Opc::Ua {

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

}  // namespace Opc::Ua
