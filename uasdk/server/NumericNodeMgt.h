// CNumericNodeMgt: the node management of a namespace whose NodeIds are
// numbers from a range. It hands out free ids from the range, wrapping at
// its end, and keeps the registration positions through which a type gives
// its members the standard ids of its symbolic-name map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "uasdk/nodes/RegistrationPosition.h"
#include "uasdk/server/NodeMgtBase.h"

namespace Opc::Ua::Sdk::Server {

class CNumericNodeMgt : public CNodeMgtBase, public Opc::Ua::IPositionQuery {
public:
    // The model is held weakly. A first id of 0 is taken as 1.
    CNumericNodeMgt(const std::shared_ptr<INodeMgt>& informationModel, uint32_t firstId, uint32_t highestId);
    ~CNumericNodeMgt() override = default;

    // std::exception when every id of the range is registered.
    CNodeId NewNodeId() override;
    // A node without NodeId under an open position takes the id its path
    // has in the position's map, else the next free one.
    void Register(const std::shared_ptr<INode>& node) override;
    void PushPosition(const std::shared_ptr<INode>& typeNode, const SymbolicNameMap* symbolicNames) override;
    void PopPosition() override;
    void AddPathElement(const std::shared_ptr<INode>& node) override;
    void RemovePathElement(const std::shared_ptr<INode>& node) override;
    // The positions stay open.
    void Reset() override;

    bool IsPositionOpen() override;

private:
    struct Position {
        const SymbolicNameMap* symbolicNames;
        std::vector<std::shared_ptr<INode>> path;
    };

    // Step 1 of Register: the NodeId from the innermost position's map.
    void NameFromPositionLocked(INode& node);

    uint32_t m_firstId;
    uint32_t m_highestId;
    // The last id handed out; the next search starts behind it.
    uint32_t m_lastId;
    std::vector<Position> m_positions;
};

}  // namespace Opc::Ua::Sdk::Server
