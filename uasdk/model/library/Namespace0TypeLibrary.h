// CVoDavuzoz: the type library of namespace 0. It keeps no model data: each
// operation runs one fixed list of the type classes' singletons (made or
// released in the lists' order, so a second run makes nothing twice), and
// CreateInstances makes the Server object and the six modelling-rule
// objects. The namespace calls it one operation at a time; nothing here
// takes a lock.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/SharedObject.h"
#include "uasdk/nodes/ILibrary.h"

namespace Opc::Ua {

class INodeMgt;

class CVoDavuzoz : public utils::tshared_object<CVoDavuzoz, utils::_Ref_count<CVoDavuzoz>>, public ILibrary {
public:
    CVoDavuzoz();
    ~CVoDavuzoz() override;

    // Only CreateEventTypes and CreateInstances read the folder.
    void CreateReferenceTypes(const Namespace& ns, const Folder& folder) override;
    void RemoveReferenceTypes(const Namespace& ns, const Folder& folder) override;
    // The singletons, the stack's structures and enumerations, then one
    // node per record of the SDK's structure and enumeration tables.
    void CreateDataTypes(const Namespace& ns, const Folder& folder) override;
    // The singletons only: the table nodes stay with the namespace.
    void RemoveDataTypes(const Namespace& ns, const Folder& folder) override;
    void CreateVariableTypes(const Namespace& ns, const Folder& folder) override;
    void RemoveVariableTypes(const Namespace& ns, const Folder& folder) override;
    void CreateObjectTypes(const Namespace& ns, const Folder& folder) override;
    void RemoveObjectTypes(const Namespace& ns, const Folder& folder) override;
    // The event, condition and condition-class types, then a forward
    // Organizes from the folder to BaseEventType (i=2041), added on every
    // call.
    void CreateEventTypes(const Namespace& ns, const Folder& folder) override;
    void RemoveEventTypes(const Namespace& ns, const Folder& folder) override;
    // The Server object (i=2253) below the folder, then the modelling rules.
    void CreateInstances(const Namespace& ns, const Folder& folder) override;
    // Nothing.
    void RemoveInstances(const Namespace& ns, const Folder& folder) override;
    // Nothing.
    void CreateViews(const Namespace& ns, const Folder& folder) override;
    // Nothing.
    void RemoveViews(const Namespace& ns, const Folder& folder) override;

    // A structure or enumeration DataType node per record of the stack's
    // own tables (the types the SDK's tables leave to the stack).
    static void CreateStackDataTypes(const std::shared_ptr<INodeMgt>& ns);
    // The six rule objects below the ModellingRules folder (i=2996); where
    // that folder is missing they are made without a parent reference.
    static void CreateModellingRules(const std::shared_ptr<INodeMgt>& ns);
    // One BaseObjectType instance with its Int32 NamingRule property.
    static void CreateModellingRule(const std::shared_ptr<INodeMgt>& ns, uint32_t nodeId, const wchar_t* browseName,
                                    uint32_t namingRuleNodeId, int32_t namingRule);
};

std::shared_ptr<CVoDavuzoz> CreateVoDavuzoz();

}  // namespace Opc::Ua
