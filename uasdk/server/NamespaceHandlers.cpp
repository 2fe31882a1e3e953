/*
 * Ties each handler part to its namespace and enters the part's service bits there during
 * construction.
 */
#include "uasdk/server/NamespaceHandlers.h"

#include "framework/Trace.h"
#include "uasdk/server/NamespaceRoot.h"

namespace Opc::Ua::Sdk::Server {

// The namespace is kept as a plain pointer without ownership. The class name is kept as a pointer
// too and is read again in the destructor, so it must outlive the part, as string literals do.
CNamespaceHandlerPart::CNamespaceHandlerPart(CNamespaceRoot* ns, uint64_t services, const wchar_t* className)
    : m_namespace(ns), m_className(className) {
    ns->AddSupportedServices(services);
    utils::TraceConstruction(L"%s", className);
}

CNamespaceHandlerPart::~CNamespaceHandlerPart() { utils::TraceDestruction(L"%s", m_className); }

CNamespace_View::CNamespace_View(CNamespaceRoot* ns) : CNamespaceHandlerPart(ns, Services, L"CNamespace_View") {}

CNamespace_Attribute::CNamespace_Attribute(CNamespaceRoot* ns)
    : CNamespaceHandlerPart(ns, Services, L"CNamespace_Attribute") {}

CNamespace_Method::CNamespace_Method(CNamespaceRoot* ns) : CNamespaceHandlerPart(ns, Services, L"CNamespace_Method") {}

}  // namespace Opc::Ua::Sdk::Server
