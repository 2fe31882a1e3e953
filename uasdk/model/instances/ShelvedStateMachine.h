// CShelvedStateMachine: the node of a ShelvedStateMachineType instance. What the generated
// class CShelvedStateMachineGenerated lacks, its states, transitions and method handling, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/types/ShelvedStateMachineType.h"

namespace Opc::Ua {

class CShelvedStateMachine : public CShelvedStateMachineGenerated {
public:
    explicit CShelvedStateMachine(const CAddNodesItem& item);
    ~CShelvedStateMachine() override;
};

}  // namespace Opc::Ua
