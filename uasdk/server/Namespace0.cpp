/*
 * Provides the standard OPC UA namespace, index 0: its folders, its base types and the tables of
 * its encodeable types. CreateTypes builds in a fixed order, first the folders, then the base
 * object type and FolderType, then whatever the base class adds from the library. GetNamespace0
 * shares one living instance across the process, held weakly so that its users decide how long it
 * lives.
 */
#include "uasdk/server/Namespace0.h"

#include <utility>
#include <vector>

#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/model/library/Folder.h"
#include "uasdk/model/library/FolderType.h"
#include "uasdk/model/library/Namespace0TypeLibrary.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/IInformationModel.h"
#include "uasdk/nodes/ILibrary.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::Sdk::Server {

namespace {

constexpr uint32_t Organizes = 35;
// The node management gets the range from here up to HighestNodeId, well above the ids of the
// standard folders below.
constexpr uint32_t FirstNodeId = 100000;
constexpr uint32_t HighestNodeId = 0xFFFFFFFF;

struct StandardFolder {
    uint32_t id;
    const wchar_t* browseName;
    uint32_t parent;  // 0: none
};

// In creation order: each parent before its children.
constexpr StandardFolder StandardFolders[] = {
    {84, L"Root", 0},          {86, L"Types", 84},         {91, L"ReferenceTypes", 86},
    {90, L"DataTypes", 86},    {89, L"VariableTypes", 86}, {88, L"ObjectTypes", 86},
    {3048, L"EventTypes", 86}, {85, L"Objects", 84},       {87, L"Views", 84},
};

// Does not keep the namespace alive: once the last owner lets go, the next GetNamespace0 makes a
// new one.
std::weak_ptr<CNamespace0> ProcessNamespace0;

}  // namespace

CNamespace0::CNamespace0(const std::shared_ptr<INodeMgt>& informationModel)
    : CNamespace0(informationModel, CreateVoDavuzoz()) {}

CNamespace0::CNamespace0(const std::shared_ptr<INodeMgt>& informationModel, std::shared_ptr<ILibrary> library)
    : CNamespace0(std::make_unique<CNumericNodeMgt>(informationModel, FirstNodeId, HighestNodeId), std::move(library)) {
}

// The base class is initialized before m_nodeMgt, so it takes the raw pointer while the parameter
// still owns the object; the member then takes over ownership without moving the object itself.
CNamespace0::CNamespace0(std::unique_ptr<CNumericNodeMgt> nodeMgt, std::shared_ptr<ILibrary> library)
    : CNamespaceBase(nodeMgt.get(), OpcUaNamespaceUri, std::move(library), DataTypeTable, EnumTypeTable),
      m_nodeMgt(std::move(nodeMgt)) {
    // The standard namespace is at index 0 in every information model; its
    // first NodeIds are of namespace 0 even before the model adds it.
    m_nodeMgt->set_NamespaceIndex(0);
    utils::TraceConstruction(L"%s", L"CNamespace0");
}

CNamespace0::~CNamespace0() { utils::TraceDestruction(L"%s", L"CNamespace0"); }

// Clearing the flag makes the next CreateTypes build the folders again.
void CNamespace0::Reset() {
    CNamespaceBase::Reset();
    m_foldersCreated = false;
}

// The data types the base class reports are replaced by the service types followed by the
// namespace's own; its enum types are passed on as they are. Either pointer is optional as far as
// the replacement goes: a null dataTypes is skipped.
void CNamespace0::GetTypeTables(DataTypeTableRef* dataTypes, EnumTypeTableRef* enumTypes) {
    CNamespaceBase::GetTypeTables(dataTypes, enumTypes);
    // Built by the first caller before anybody sees it; kept for the process.
    static const std::vector<const EncodeableTypeDescriptor*> joined = [] {
        std::vector<const EncodeableTypeDescriptor*> list;
        // Each table ends with a null pointer, which stops the inner loop and is not copied.
        for (DataTypeTableRef table : {ServiceTypeTable, DataTypeTable})
            for (; *table != nullptr; ++table)
                list.push_back(*table);
        // The joined list needs its own terminator, as callers get only a pointer and no length.
        list.push_back(nullptr);
        return list;
    }();
    if (dataTypes != nullptr)
        *dataTypes = joined.data();
}

void CNamespace0::PrepareTypes() {}

void CNamespace0::CreateTypes(uint32_t flags) {
    utils::TraceScope scope(L"CNamespace0::CreateTypes", utils::TraceTagLibrary);
    const std::shared_ptr<INodeMgt> self = SharedFromThis<INamespace>();
    if (!m_foldersCreated) {
        CreateFolders(self);
        // Set only after all folders are made; if CreateFolders throws, the next call starts them
        // again.
        m_foldersCreated = true;
    }
    CBaseObjectType::Instance(self);
    // Now with true, after CreateFolders used the same type with false to get its folders made.
    CFolderType::Instance(self, true);
    CNamespaceBase::CreateTypes(flags);
}

void CNamespace0::OnCreateObjectTypes(const std::shared_ptr<INode>& folder) {
    CNamespaceBase::OnCreateObjectTypes(folder);
}

void CNamespace0::CreateFolders(const std::shared_ptr<INodeMgt>& self) {
    // The folders come before the type hierarchy they hold: FolderType is
    // made here without being registered.
    CFolderType::Instance(self, false);
    // The entry {86, Types, 84} becomes object 86 with parent 84, linked by reference type 35.
    // Root has parent 0, which is turned into a null NodeId instead of node 0.
    for (const StandardFolder& folder : StandardFolders) {
        const CNodeId parent = folder.parent == 0 ? CNodeId() : CNodeId(0, folder.parent);
        const CAddObject record(parent, CNodeId(0, Organizes), 0, folder.id, 0, folder.browseName, L"", L"", L"", L"",
                                0, 0);
        CFolderType::CreateInstance(record, self, false);
    }
}

std::shared_ptr<CNamespace0> GetNamespace0(const std::shared_ptr<IInformationModel>& informationModel) {
    // Checked here as well as in the overload, so no type library is created when a namespace
    // already lives.
    if (std::shared_ptr<CNamespace0> living = ProcessNamespace0.lock())
        return living;
    return GetNamespace0(informationModel, CreateVoDavuzoz());
}

std::shared_ptr<CNamespace0> GetNamespace0(const std::shared_ptr<IInformationModel>& informationModel,
                                           const std::shared_ptr<ILibrary>& library) {
    // A living namespace is returned as it is; the model and library passed in are then not used.
    if (std::shared_ptr<CNamespace0> living = ProcessNamespace0.lock())
        return living;
    auto* made = new CNamespace0(informationModel, library);
    std::shared_ptr<CNamespace0> shared = made->SharedFromThisAs<CNamespace0>();
    ProcessNamespace0 = shared;
    return shared;
}

}  // namespace Opc::Ua::Sdk::Server
