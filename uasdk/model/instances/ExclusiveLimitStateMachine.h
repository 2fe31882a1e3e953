// CExclusiveLimitStateMachine: the node of a ExclusiveLimitStateMachineType instance. What the generated
// class CExclusiveLimitStateMachineGenerated lacks, its states, transitions and method handling, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/ExclusiveLimitStateMachineType.h"

namespace Opc::Ua {

class CExclusiveLimitStateMachine : public CExclusiveLimitStateMachineGenerated {
public:
    explicit CExclusiveLimitStateMachine(const CAddNodesItem& item);
    ~CExclusiveLimitStateMachine() override;
};

}  // namespace Opc::Ua
