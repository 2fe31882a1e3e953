/*
 * Reads an attribute of a node reached by a path from the handler's own node. Both public methods
 * turn their operand into a browse path, and the shared read resolves it through the node
 * management and passes the value to the callback before returning.
 */
#include "uasdk/nodes/PropertyHandler.h"

#include <memory>

#include "uasdk/base/DataValue.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {}

void CPropertyHandler::ReadByRelativePath(const CAttributeOperand& operand, const ReadCallback& callback) {
    CBrowsePath path;
    path.StartingNode = m_node.get_NodeId();
    path.RelativePath = operand.BrowsePath;
    Read(path, operand.AttributeId, callback);
}

void CPropertyHandler::ReadByBrowsePath(const CSimpleAttributeOperand& operand, const ReadCallback& callback) {
    CBrowsePath path;
    path.StartingNode = m_node.get_NodeId();
    // Each name is followed over any reference (a null reference type),
    // forward, without subtypes.
    for (const CQualifiedName& name : operand.BrowsePath) {
        // A fresh element for each name keeps the list's order: two names give two steps, the
        // second taken from the node the first reached.
        CRelativePathElement element;
        element.TargetName = name;
        path.RelativePath.Elements.push_back(element);
    }
    Read(path, operand.AttributeId, callback);
}

void CPropertyHandler::Read(const CBrowsePath& path, uint32_t attributeId, const ReadCallback& callback) {
    CBrowsePathResult result;
    const std::shared_ptr<INode> target = m_nodeMgt.TranslateBrowsePath(path, result);
    // An unresolved path ends without calling the callback, so a caller has to set its fallback
    // result beforehand.
    if (!target)
        return;
    if (attributeId == AttributeIds::Value) {
        const auto variable = std::dynamic_pointer_cast<IVariable>(target);
        if (variable)
            callback(variable->GetValue());
        // Returns for a target that is no Variable too, again without a callback.
        return;
    }
    // The callback receives the Variant alone, without status or timestamps, so no timestamps are
    // requested.
    CDataValue value;
    target->ReadAttribute(attributeId, TimestampsToReturn_Neither, value);
    callback(value.Value);
}

}  // namespace Opc::Ua
