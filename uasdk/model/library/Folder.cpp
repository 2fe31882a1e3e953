/*
 * Makes an object node whose type definition is whatever FolderType singleton exists at the time
 * of the call.
 */
#include "uasdk/model/library/Folder.h"

#include "uasdk/model/library/FolderType.h"

namespace Opc::Ua {

CFolder::CFolder(const CAddNodesItem& item) : CObject(item) {}

CFolder::~CFolder() = default;

std::shared_ptr<IType> CFolder::GetTypeDefinition() { return CFolderType::CurrentInstance(); }

}  // namespace Opc::Ua
