// CNamespace0: namespace 0, the standard OPC UA namespace. It embeds its
// node management (numeric ids from 100000 on) and holds the type library
// of namespace 0 (CVoDavuzoz) for its whole life. On its first CreateTypes
// it makes the nine standard folders as FolderType instances before it
// registers BaseObjectType and FolderType and lets the root have the
// library create the selected type groups. Reset empties it so that the
// next CreateTypes builds the folders anew.
//
// GetNamespace0 hands out the process's namespace 0: the one that lives
// while anybody holds it, else a new one.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/server/NamespaceBase.h"

namespace Opc::Ua::Sdk::Server {

class CNumericNodeMgt;
class IInformationModel;

class CNamespace0 : public CNamespaceBase {
public:
    // The node management keeps the information model weakly. Index 0 is
    // the namespace's from the start. The library is a new CVoDavuzoz.
    explicit CNamespace0(const std::shared_ptr<INodeMgt>& informationModel);
    // The same over another library (which may be empty).
    CNamespace0(const std::shared_ptr<INodeMgt>& informationModel, std::shared_ptr<ILibrary> library);
    ~CNamespace0() override;

    // Empties the node map and forgets the folders.
    void Reset() override;
    // The enumeration table, and one list of the SDK's service-message and
    // structure records, the same for every namespace 0 of the process.
    void GetTypeTables(DataTypeTableRef* dataTypes, EnumTypeTableRef* enumTypes) override;
    // Nothing, without a trace.
    void PrepareTypes() override;
    // The folders when they are not made, BaseObjectType and FolderType
    // registered, then the root's CreateTypes.
    void CreateTypes(uint32_t flags) override;

    bool FoldersCreated() const { return m_foldersCreated; }

protected:
    // The root's hook: the library's CreateObjectTypes.
    void OnCreateObjectTypes(const std::shared_ptr<INode>& folder) override;

private:
    CNamespace0(std::unique_ptr<CNumericNodeMgt> nodeMgt, std::shared_ptr<ILibrary> library);
    void CreateFolders(const std::shared_ptr<INodeMgt>& self);

    std::unique_ptr<CNumericNodeMgt> m_nodeMgt;
    bool m_foldersCreated = false;
};

// Takes no lock: its caller holds the one under which the information model
// is made. A new namespace 0 gets its own CVoDavuzoz.
std::shared_ptr<CNamespace0> GetNamespace0(const std::shared_ptr<IInformationModel>& informationModel);
// The same, a new namespace 0 getting that library instead.
std::shared_ptr<CNamespace0> GetNamespace0(const std::shared_ptr<IInformationModel>& informationModel,
                                           const std::shared_ptr<ILibrary>& library);

}  // namespace Opc::Ua::Sdk::Server
