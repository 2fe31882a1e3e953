/*
 * Makes the DataType nodes that lie below Structure and Enumeration from the encoder's record
 * tables. CreateTableDataTypes walks both tables, passes over ids the namespace knows and gives
 * each other record to its creator, which builds the node through MakeTableNode and initialises it
 * in the namespace. The nodes find their super type through the current singletons, which are
 * empty until made, so Structure and Enumeration have to exist before the tables are run.
 */
#include "uasdk/model/library/DataTypes.h"

#include <string>

#include "uasdk/base/Encodeable.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/EnumTypeDescriptor.h"

namespace Opc::Ua {

CStructureType::CStructureType() : tTypeClass(0, 22, 0, L"Structure", L"", L"Structure", L"", L"", 0) {}
// The header declares this instantiation extern, so the code of the template's members has to come
// from here; without it their users would not link.
template class tTypeClass<CStructureType, CBaseDataType, void>;

CEnumerationDataType::CEnumerationDataType() : tTypeClass(0, 29, 0, L"Enumeration", L"", L"Enumeration", L"", L"", 0) {}
template class tTypeClass<CEnumerationDataType, CBaseDataType, void>;

// Without this override the node would inherit the answer of CStructureType and name BaseDataType
// as its super type.
std::shared_ptr<IType> CStructureSubType::GetSuperType() { return CStructureType::CurrentInstance(); }

std::shared_ptr<IType> CEnumerationSubType::GetSuperType() { return CEnumerationDataType::CurrentInstance(); }

namespace {

// A table node with the record's name as browse name and display text.
template <class Node>
std::shared_ptr<Node> MakeTableNode(uint16_t namespaceIndex, uint32_t id, const char* name) {
    // A record without a name gets an empty browse name, so no null pointer reaches the
    // conversion.
    const std::wstring browseName = Utf8ToWide(name != nullptr ? name : "");
    // The index goes in twice, once for the NodeId and once for the browse name.
    auto* node = new Node(namespaceIndex, id, namespaceIndex, browseName.c_str(), L"", L"", L"", L"", 0);
    return node->template SharedFromThisAs<Node>();
}

}  // namespace

void CreateStructureDataType(const std::shared_ptr<INodeMgt>& ns, uint16_t namespaceIndex,
                             const EncodeableTypeDescriptor& record) {
    // No pointer to the node is kept here: after this statement it lives on only through what
    // Initialize filed in the namespace.
    MakeTableNode<CStructureSubType>(namespaceIndex, record.TypeId, record.TypeName)->Initialize(ns);
}

void CreateEnumerationDataType(const std::shared_ptr<INodeMgt>& ns, uint16_t namespaceIndex,
                               const EnumTypeDescriptor& record) {
    MakeTableNode<CEnumerationSubType>(namespaceIndex, record.TypeId, record.TypeName)
        ->CreateEnumProperties(ns, record);
}

void CreateTableDataTypes(const std::shared_ptr<INodeMgt>& ns, const EncodeableTypeDescriptor* const* structures,
                          const EnumTypeDescriptor* const* enumerations) {
    // A record whose node the namespace holds already is left alone: made
    // again, its node would be filed over the first one and linked below
    // Structure or Enumeration a second time.
    const uint16_t namespaceIndex = ns->get_NamespaceIndex();
    // A null entry ends the table, so an empty table is a single null and the table pointer itself
    // must not be null.
    for (; *structures != nullptr; ++structures)
        if (!ns->TryFindNode(CNodeId(namespaceIndex, (*structures)->TypeId)))
            CreateStructureDataType(ns, namespaceIndex, **structures);
    // Structures and enumerations share one id space: an enumeration whose id a structure has just
    // taken is skipped too.
    for (; *enumerations != nullptr; ++enumerations)
        if (!ns->TryFindNode(CNodeId(namespaceIndex, (*enumerations)->TypeId)))
            CreateEnumerationDataType(ns, namespaceIndex, **enumerations);
}

}  // namespace Opc::Ua
