#include "uasdk/model/library/DataTypes.h"

namespace Opc::Ua {

CStructureType::CStructureType() : tTypeClass(0, 22, 0, L"Structure", L"", L"Structure", L"", L"", 0) {}
template class tTypeClass<CStructureType, CBaseDataType, void>;

CEnumerationDataType::CEnumerationDataType() : tTypeClass(0, 29, 0, L"Enumeration", L"", L"Enumeration", L"", L"", 0) {}
template class tTypeClass<CEnumerationDataType, CBaseDataType, void>;

}  // namespace Opc::Ua
