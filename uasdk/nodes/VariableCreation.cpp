/*
 * Keeps the two concrete type headers out of the creation templates, which get each singleton from
 * here as a plain IType.
 */
#include "uasdk/nodes/VariableCreation.h"

#include "uasdk/nodes/BaseDataVariableType.h"
#include "uasdk/nodes/PropertyType.h"

namespace Opc::Ua::VariableCreation {

std::shared_ptr<IType> PropertyType(const std::shared_ptr<INodeMgt>& ns) { return CPropertyType::Instance(ns); }

std::shared_ptr<IType> DataVariableType(const std::shared_ptr<INodeMgt>& ns) {
    return CBaseDataVariableType::Instance(ns);
}

}  // namespace Opc::Ua::VariableCreation
