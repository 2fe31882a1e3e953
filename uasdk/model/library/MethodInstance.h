// CreateMethodInstance: the method children of the model's types and
// instances, made from a method record, registered in the namespace and
// linked under the record's parent.
#pragma once

#include <memory>

#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {

class CAddMethod;
class CMethod;

// A new CMethod from the record, registered in ns. With a parent in the
// record the parent gets the forward reference of the record's reference
// type; with HasComponent or HasProperty the method also gets the inverse
// one back. A parent the namespace cannot find leaves the method
// registered and unlinked. Other failures pass on.
std::shared_ptr<CMethod> CreateMethodInstance(const CAddMethod& record, const std::shared_ptr<INodeMgt>& ns);

}  // namespace Opc::Ua
