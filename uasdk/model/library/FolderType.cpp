/*
 * Keeps the FolderType singleton, whose life has two steps, construction and registration, with a
 * flag for the second. Folders can be made as soon as the first step is done, and a later Instance
 * call with registerNode set does the second. ReleaseInstance takes back only the steps that were
 * reached. The static pointer and flag are shared without a lock, so calls must not overlap.
 */
#include "uasdk/model/library/FolderType.h"

#include "uasdk/model/library/Folder.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/TypeSingleton.h"

namespace Opc::Ua {

std::shared_ptr<CFolderType> CFolderType::TypeInstance;
bool CFolderType::FolderTypeRegistered = false;

CFolderType::CFolderType() : CBaseObjectType(0, 61, 0, L"FolderType", L"", L"", L"", L"", 0) {}

CFolderType::~CFolderType() = default;

std::shared_ptr<CFolderType> CFolderType::Instance(const std::shared_ptr<INodeMgt>& ns, bool registerNode) {
    if (!TypeInstance)
        TypeInstance = TypeSingleton::Construct<CFolderType>();
    // Called with false, true and true in turn, Instance constructs the node, then registers it,
    // then just returns it.
    if (registerNode && !FolderTypeRegistered) {
        TypeSingleton::Initialize(TypeInstance, ns);
        FolderTypeRegistered = true;
    }
    return TypeInstance;
}

std::shared_ptr<CFolderType> CFolderType::CurrentInstance() { return TypeInstance; }

void CFolderType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) {
    if (!TypeInstance)
        return;
    // A node that was never registered has nothing to take back.
    if (FolderTypeRegistered)
        TypeSingleton::Release(TypeInstance, ns);
    // Also covers the unregistered singleton, for which Release was not called.
    TypeInstance.reset();
    // A flag left true would keep the next singleton from being registered.
    FolderTypeRegistered = false;
}

bool CFolderType::IsRegistered() { return FolderTypeRegistered; }

std::shared_ptr<CFolder> CFolderType::CreateInstance(const CAddNode& record, const std::shared_ptr<INodeMgt>& ns,
                                                     bool declaration) {
    return std::dynamic_pointer_cast<CFolder>(
        TypeSingleton::CreateInstance(CurrentInstance(), record, ns, declaration));
}

std::shared_ptr<IType> CFolderType::GetSuperType() { return CBaseObjectType::CurrentInstance(); }

std::shared_ptr<INode> CFolderType::NewInstance(const CAddNodesItem& item) {
    auto* folder = new CFolder(item);
    return folder->SharedFromThis<INode>();
}

}  // namespace Opc::Ua
