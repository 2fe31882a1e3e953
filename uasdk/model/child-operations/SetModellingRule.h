// SetModellingRule: the modelling rule of a new instance declaration.
#pragma once

#include <cstdint>
#include <memory>

namespace Opc::Ua {

class INode;

// Removes every forward HasModellingRule reference of the node, whatever it
// points to, and adds one to the rule object i=rule of namespace 0 (78
// Mandatory, 79 MandatoryShared, 80 Optional). The rule object need not
// exist. Other references, the inverse HasModellingRule ones included, stay.
void SetModellingRule(std::shared_ptr<INode> node, uint32_t rule);

}  // namespace Opc::Ua
