// A numeric node management of namespace 0 that notes the browse name of
// every ObjectType node registered in it, in order: how the tests see in
// which order a type makes its super types (declarations and their own
// types register in it as in any namespace).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uasdk/nodes/INode.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {

class ObjectTypeOrder : public Sdk::Server::CNumericNodeMgt {
public:
    ObjectTypeOrder() : CNumericNodeMgt(nullptr, 100000, 0xFFFFFFFF) { set_NamespaceIndex(0); }

    std::vector<std::wstring> made;
    void Register(const std::shared_ptr<INode>& node) override {
        if (node->get_NodeClass() == 8)
            made.push_back(node->get_BrowseName().GetName());
        CNumericNodeMgt::Register(node);
    }
};

}  // namespace Opc::Ua::test
