// CFolderType: the ObjectType FolderType (ns=0;i=61), the type of the
// standard folders. Unlike the other types it is made before its super type
// exists: the namespace's folders are FolderType instances made before the
// type hierarchy, and the type node is registered and linked under
// BaseObjectType later, once the ObjectTypes folder is there.
#pragma once

#include <memory>

#include "uasdk/nodes/BaseObjectType.h"

namespace Opc::Ua {

class CFolder;

class CFolderType : public CBaseObjectType {
public:
    // NodeId ns=0;i=61, browse name 0:"FolderType".
    CFolderType();
    ~CFolderType() override;

    // The singleton, made on first use without making BaseObjectType and
    // without registering it. The first call with registerNode set
    // initialises it in ns (registration, the HasSubtype pair with
    // BaseObjectType); later calls do nothing more. A failing Initialize
    // leaves it made but not registered, so a later call tries again.
    static std::shared_ptr<CFolderType> Instance(const std::shared_ptr<INodeMgt>& ns, bool registerNode);
    static std::shared_ptr<CFolderType> CurrentInstance();
    // A registered singleton is uninitialised in ns; the singleton is
    // emptied and counts as unregistered. Nothing when it is not made.
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);
    // Whether the singleton is registered.
    static bool IsRegistered();
    // A folder made by the singleton as it is (this never makes it:
    // BadInvalidState while it does not exist); empty when the node made
    // is no CFolder.
    static std::shared_ptr<CFolder> CreateInstance(const CAddNode& record, const std::shared_ptr<INodeMgt>& ns,
                                                   bool declaration);
    using CBaseObjectType::CreateInstance;

    // BaseObjectType as it is.
    std::shared_ptr<IType> GetSuperType() override;
    // A CFolder made from the record.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override;

private:
    static std::shared_ptr<CFolderType> TypeInstance;
    static bool FolderTypeRegistered;
};

}  // namespace Opc::Ua
