// CFolder: an Object of FolderType, as the standard folders are.
#pragma once

#include <memory>

#include "uasdk/nodes/Object.h"

namespace Opc::Ua {

class CFolder : public CObject {
public:
    explicit CFolder(const CAddNodesItem& item);
    ~CFolder() override;

    // FolderType as it is: empty while it is not made.
    std::shared_ptr<IType> GetTypeDefinition() override;
};

}  // namespace Opc::Ua
