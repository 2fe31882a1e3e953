#include "uasdk/model/instances/ServerStatus.h"

namespace Opc::Ua {

CServerStatus::CServerStatus(const CAddNodesItem& item) : CServerStatusGenerated(item) {}

CServerStatus::~CServerStatus() = default;

}  // namespace Opc::Ua
