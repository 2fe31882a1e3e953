// CNamespaceBase: a namespace with the four service handler parts, built in
// the order View, Attribute, MonitoredItems, Method after the root; its
// supported services are the union of theirs.
#pragma once

#include <memory>
#include <string>

#include "uasdk/server/NamespaceHandlers.h"
#include "uasdk/server/NamespaceRoot.h"

namespace Opc::Ua::Sdk::Server {

class CNamespaceBase : public CNamespaceRoot,
                       public CNamespace_View,
                       public CNamespace_Attribute,
                       public CNamespace_MonitoredItems_DA,
                       public CNamespace_Method {
public:
    // As CNamespaceRoot.
    CNamespaceBase(INodeMgt* nodeMgt, std::wstring namespaceUri, std::shared_ptr<ILibrary> library,
                   DataTypeTableRef dataTypes, EnumTypeTableRef enumTypes);
    ~CNamespaceBase() override;

    uint64_t GetSupportedServices() override { return CNamespaceRoot::GetSupportedServices(); }
    // The node management's Browse and the View service's.
    using CNamespace_View::Browse;
    using CNamespaceRoot::Browse;
};

}  // namespace Opc::Ua::Sdk::Server
