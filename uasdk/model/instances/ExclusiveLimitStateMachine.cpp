/*
 * Only constructs and destroys the node; everything it does comes from the generated base class.
 */
#include "uasdk/model/instances/ExclusiveLimitStateMachine.h"

namespace Opc::Ua {

CExclusiveLimitStateMachine::CExclusiveLimitStateMachine(const CAddNodesItem& item)
    : CExclusiveLimitStateMachineGenerated(item) {}

CExclusiveLimitStateMachine::~CExclusiveLimitStateMachine() = default;

}  // namespace Opc::Ua
