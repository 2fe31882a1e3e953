#include "service/alarms/EmulNamespace.h"

#include "framework/SharedObject.h"

namespace QvDAS {

// The root keeps only the node management's address; it does not call it
// before the member is built.
CEmulNamespace::CEmulNamespace(const std::shared_ptr<Opc::Ua::INodeMgt>& model, const std::wstring& namespaceUri)
    : CNamespaceBase(&m_nodeMgt, namespaceUri, {}, nullptr, nullptr), m_nodeMgt(model, 1, 0xFFFFFFFF) {}

CEmulNamespace::~CEmulNamespace() = default;

std::shared_ptr<CEmulNamespace> CEmulNamespace::Create(const std::shared_ptr<Opc::Ua::INodeMgt>& model,
                                                       const std::wstring& namespaceUri) {
    // The namespace's own count block takes the first reference.
    auto* made = new CEmulNamespace(model, namespaceUri);
    return made->SharedFromThisAs<CEmulNamespace>();
}

}  // namespace QvDAS
