// CPropertyHandler: reads attributes of the nodes reached from one node by
// browse paths, through the node management the node lives in. It is made
// on the stack for one AccessProperties call and owns neither.
#pragma once

#include <cstdint>

#include "uasdk/nodes/INode.h"

namespace Opc::Ua {

class CBrowsePath;

class CPropertyHandler : public IPropertyHandler {
public:
    CPropertyHandler(INodeMgt& nodeMgt, INode& node) : m_nodeMgt(nodeMgt), m_node(node) {}
    virtual ~CPropertyHandler() = default;

    void ReadByRelativePath(const CAttributeOperand& operand, const ReadCallback& callback) override;
    void ReadByBrowsePath(const CSimpleAttributeOperand& operand, const ReadCallback& callback) override;

private:
    void Read(const CBrowsePath& path, uint32_t attributeId, const ReadCallback& callback);

    INodeMgt& m_nodeMgt;
    INode& m_node;
};

}  // namespace Opc::Ua
