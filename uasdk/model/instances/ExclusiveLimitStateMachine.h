// CExclusiveLimitStateMachine: the node of an ExclusiveLimitStateMachineType
// instance. It runs as any finite state machine and adds nothing of its own.
#pragma once

#include "uasdk/model/generated/types/ExclusiveLimitStateMachineType.h"

namespace Opc::Ua {

class CExclusiveLimitStateMachine : public CExclusiveLimitStateMachineGenerated {
public:
    explicit CExclusiveLimitStateMachine(const CAddNodesItem& item);
    ~CExclusiveLimitStateMachine() override;
};

}  // namespace Opc::Ua
