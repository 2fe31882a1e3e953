/*
 * Fills namespace 0 with its types and standard objects and takes the type singletons out again.
 * Most operations pass the namespace straight to the list function of their kind; the others add
 * the DataType tables, the folder's link to BaseEventType, the Server object and the modelling
 * rules. The class has no data members, so what it makes is kept by the namespace and by the
 * static singletons of the type classes. Instances hang below folders named by id, so those
 * folders should be there before CreateInstances runs.
 */
#include "uasdk/model/library/Namespace0TypeLibrary.h"

#include "framework/Trace.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/library/DataTypes.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/generated/types/TypeLists.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/INamespace.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/nodes/VariableCreation.h"

namespace Opc::Ua {

// The namespace-0 ids the library names (a namespace of their own: the
// model is compiled in unity batches).
namespace LibraryIds {

constexpr uint32_t Organizes = 35;
constexpr uint32_t HasProperty = 46;
constexpr uint32_t NamingRuleType = 120;
constexpr uint32_t ModellingRulesFolder = 2996;
constexpr uint32_t ServerObject = 2253;
constexpr uint32_t BaseEventType = 2041;
constexpr uint8_t CurrentRead = 1;

}  // namespace LibraryIds

CVoDavuzoz::CVoDavuzoz() = default;

CVoDavuzoz::~CVoDavuzoz() { utils::TraceDestruction(L"%s", L"CVoDavuzoz"); }

std::shared_ptr<CVoDavuzoz> CreateVoDavuzoz() {
    auto* made = new CVoDavuzoz();
    utils::TraceConstruction(L"%s", L"CVoDavuzoz");
    // Ownership passes to the caller as a shared pointer, and the raw pointer is not used again.
    return made->SharedFromThis();
}

void CVoDavuzoz::CreateReferenceTypes(const Namespace& ns, const Folder&) { CreateReferenceTypesList(ns); }

void CVoDavuzoz::RemoveReferenceTypes(const Namespace& ns, const Folder&) { RemoveReferenceTypesList(ns); }

void CVoDavuzoz::CreateDataTypes(const Namespace& ns, const Folder&) {
    // The singletons come first: the table nodes below ask for Structure and Enumeration as their
    // super types, and these are empty until made.
    CreateDataTypesList(ns);
    // Runs before the SDK's tables, so an id listed in both gets its node from the stack's record
    // and the second one is skipped.
    CreateStackDataTypes(ns);
    CreateTableDataTypes(ns, DataTypeTable, EnumTypeTable);
}

// Table nodes that the namespace still holds are found by id when CreateDataTypes runs again, and
// are not made anew.
void CVoDavuzoz::RemoveDataTypes(const Namespace& ns, const Folder&) { RemoveDataTypesList(ns); }

void CVoDavuzoz::CreateVariableTypes(const Namespace& ns, const Folder&) { CreateVariableTypesList(ns); }

void CVoDavuzoz::RemoveVariableTypes(const Namespace& ns, const Folder&) { RemoveVariableTypesList(ns); }

void CVoDavuzoz::CreateObjectTypes(const Namespace& ns, const Folder&) { CreateObjectTypesList(ns); }

void CVoDavuzoz::RemoveObjectTypes(const Namespace& ns, const Folder&) { RemoveObjectTypesList(ns); }

void CVoDavuzoz::CreateEventTypes(const Namespace& ns, const Folder& folder) {
    CreateEventTypesList(ns);
    // Follows the list, which makes the event types, so the target exists when the folder starts
    // to point to it. The target is given by id and no node is looked up here.
    folder->AddReference(CNodeId(0, LibraryIds::Organizes), false,
                         CExpandedNodeId(CNodeId(0, LibraryIds::BaseEventType)));
}

void CVoDavuzoz::RemoveEventTypes(const Namespace& ns, const Folder&) { RemoveEventTypesList(ns); }

void CVoDavuzoz::CreateInstances(const Namespace& ns, const Folder& folder) {
    // The record reads as parent folder, reference type, then NodeId 0:2253 and browse name
    // 0:"Server".
    const CAddObject server(folder->get_NodeId(), CNodeId(0, LibraryIds::Organizes), 0, LibraryIds::ServerObject, 0,
                            L"Server", L"", L"", L"", L"", 0, 0);
    // The returned pointer is dropped because the namespace's registration keeps the node. The
    // false asks for an ordinary instance, not an instance declaration.
    CServerType::CreateInstance(server, ns, false);
    CreateModellingRules(ns);
}

void CVoDavuzoz::RemoveInstances(const Namespace&, const Folder&) {}

void CVoDavuzoz::CreateViews(const Namespace&, const Folder&) {}

void CVoDavuzoz::RemoveViews(const Namespace&, const Folder&) {}

void CVoDavuzoz::CreateStackDataTypes(const std::shared_ptr<INodeMgt>& ns) {
    CreateTableDataTypes(ns, StackDataTypeTable, StackEnumTypeTable);
}

void CVoDavuzoz::CreateModellingRules(const std::shared_ptr<INodeMgt>& ns) {
    // An entry describes two nodes, the rule object and its NamingRule property, each with an id
    // of its own.
    for (const ModellingRuleEntry& rule : ModellingRules)
        CreateModellingRule(ns, rule.nodeId, rule.browseName, rule.namingRuleNodeId, rule.namingRule);
}

void CVoDavuzoz::CreateModellingRule(const std::shared_ptr<INodeMgt>& ns, uint32_t nodeId, const wchar_t* browseName,
                                     uint32_t namingRuleNodeId, int32_t namingRule) {
    const CAddObject object(CNodeId(0, LibraryIds::ModellingRulesFolder), CNodeId(0, LibraryIds::Organizes), 0, nodeId,
                            0, browseName, L"", L"", L"", L"", 0, 0);
    // The object has to be made before the property, whose record names it as parent through the
    // same nodeId.
    CBaseObjectType::CreateInstance(object, ns, false);

    const CAddVariable property(CNodeId(0, nodeId), CNodeId(0, LibraryIds::HasProperty), 0, namingRuleNodeId, 0,
                                L"NamingRule", L"", L"", L"", L"", 0, 3, -1.0, false);
    // This is a reference into the record, so the changes below reach CreateProperty, which gets
    // the record and not this variable.
    CVariableAttributes& attributes = property.Attributes();
    attributes.DataType = CNodeId(0, LibraryIds::NamingRuleType);
    // The mask bit marks DataType as given in the record; the OR keeps bits that are already set.
    attributes.SpecifiedAttributes |= NodeAttributesMask_DataType;
    // In OPC UA a value rank of -1 means a scalar.
    attributes.ValueRank = -1;
    attributes.SpecifiedAttributes |= NodeAttributesMask_ValueRank;
    attributes.AccessLevel = LibraryIds::CurrentRead;
    // OPC UA carries enumeration values as Int32, which is why an int32_t variable goes with the
    // DataType NamingRuleType.
    SetVariableValue(CreateProperty<CSimpleVariable<int32_t>>(property, ns, false), namingRule);
}

}  // namespace Opc::Ua
