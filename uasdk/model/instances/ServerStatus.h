// CServerStatus: the node of a ServerStatusType instance. What the generated
// class CServerStatusGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/ServerStatusType.h"

namespace Opc::Ua {

class CServerStatus : public CServerStatusGenerated {
public:
    explicit CServerStatus(const CAddNodesItem& item);
    ~CServerStatus() override;
};

}  // namespace Opc::Ua
