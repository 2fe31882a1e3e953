/*
 * Joins the namespace root and the four service handler parts into one object, each part being
 * given that object as its namespace.
 */
#include "uasdk/server/NamespaceBase.h"

#include <utility>

#include "framework/Trace.h"
#include "uasdk/nodes/ILibrary.h"

namespace Opc::Ua::Sdk::Server {

// The root has to be complete before the first part is built, because each part adds its services
// to it.
CNamespaceBase::CNamespaceBase(INodeMgt* nodeMgt, std::wstring namespaceUri, std::shared_ptr<ILibrary> library,
                               DataTypeTableRef dataTypes, EnumTypeTableRef enumTypes)
    : CNamespaceRoot(nodeMgt, std::move(namespaceUri), std::move(library), dataTypes, enumTypes),
      CNamespace_View(this),
      CNamespace_Attribute(this),
      CNamespace_MonitoredItems_DA(this),
      CNamespace_Method(this) {
    utils::TraceConstruction(L"%s", L"CNamespaceBase");
}

CNamespaceBase::~CNamespaceBase() { utils::TraceDestruction(L"%s", L"CNamespaceBase"); }

}  // namespace Opc::Ua::Sdk::Server
