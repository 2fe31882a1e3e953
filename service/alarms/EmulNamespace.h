// CEmulNamespace: the emulated information model's store of the event types
// of one server namespace URI. It serves no OPC UA client: it only keeps the
// type nodes the model registers, under numeric ids from 1 up, and hands
// NodeIds of other namespaces to the model.
#pragma once

#include <memory>
#include <string>

#include "uasdk/server/NamespaceBase.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace QvDAS {

class CEmulNamespace : public Opc::Ua::Sdk::Server::CNamespaceBase {
public:
    // The model is held weakly; the index stays unassigned (0xFFFF) until
    // the model's AddNamespace sets it, once.
    CEmulNamespace(const std::shared_ptr<Opc::Ua::INodeMgt>& model, const std::wstring& namespaceUri);
    ~CEmulNamespace() override;

    // A new namespace holding its first reference.
    static std::shared_ptr<CEmulNamespace> Create(const std::shared_ptr<Opc::Ua::INodeMgt>& model,
                                                  const std::wstring& namespaceUri);

private:
    // Declared after the bases, so that it goes before them: the nodes and
    // the model's weak reference are released before the namespace parts.
    Opc::Ua::Sdk::Server::CNumericNodeMgt m_nodeMgt;
};

}  // namespace QvDAS
