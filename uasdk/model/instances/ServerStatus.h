// CServerStatus: the node of a ServerStatusType instance. Its value is a ServerStatusDataType that every read assembles
// anew from the children of the same names, so the children are the only place where the data lives; the value itself
// is never written (BadNotImplemented).
#pragma once

#include "uasdk/model/generated/types/ServerStatusType.h"

namespace Opc::Ua {

class CServerStatus : public CServerStatusGenerated {
public:
    explicit CServerStatus(const CAddNodesItem& item);
    ~CServerStatus() override;

    // A new ServerStatusDataType from the children, under this variable's lock and each simple child's own. A missing
    // child is BadDataUnavailable "CServerStatus missing <child>"; a child of another kind or holding another structure
    // "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
