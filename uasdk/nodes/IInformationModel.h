// The information model: the namespaces of one address space, each at its
// index. Node calls for a NodeId of another namespace reach it from a
// namespace's node management and are passed on to the namespace at the
// NodeId's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua::Sdk::Server {

class INamespace;

class IInformationModel : public Opc::Ua::INodeMgt {
public:
    // Empties the model, as Reset.
    virtual void ResetModel(uint32_t flags) = 0;
    // Runs the type creation of every namespace.
    virtual void CreateModel() = 0;
    // Empties every namespace's node map; the namespaces stay.
    virtual void ResetNamespaces() = 0;
    // Appends the namespace under the next free index, unless one with its
    // URI is present.
    virtual void AddNamespace(const std::shared_ptr<INamespace>& ns) = 0;
    // Empties every namespace, then the list.
    virtual void RemoveNamespaces() = 0;
    // Empty when no namespace has that URI.
    virtual std::shared_ptr<INamespace> GetNamespace(const std::wstring& namespaceUri) = 0;
    // BadInvalidArgument for an index beyond the list.
    virtual std::shared_ptr<INamespace> GetNamespaceAt(size_t index) = 0;
    virtual size_t GetNamespaceCount() = 0;
};

}  // namespace Opc::Ua::Sdk::Server
