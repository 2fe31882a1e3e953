// A type library: what creates and removes the types, standard instances
// and views of a namespace. A namespace calls it with itself and the folder
// the group hangs below.
#pragma once

#include <memory>

namespace Opc::Ua {

class INode;

namespace Sdk::Server {
class INamespace;
}

class ILibrary {
public:
    using Namespace = std::shared_ptr<Sdk::Server::INamespace>;
    using Folder = std::shared_ptr<INode>;

    virtual ~ILibrary() = default;

    virtual void CreateReferenceTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveReferenceTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void CreateDataTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveDataTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void CreateVariableTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveVariableTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void CreateObjectTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveObjectTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void CreateEventTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveEventTypes(const Namespace& ns, const Folder& folder) = 0;
    virtual void CreateInstances(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveInstances(const Namespace& ns, const Folder& folder) = 0;
    virtual void CreateViews(const Namespace& ns, const Folder& folder) = 0;
    virtual void RemoveViews(const Namespace& ns, const Folder& folder) = 0;
};

}  // namespace Opc::Ua
