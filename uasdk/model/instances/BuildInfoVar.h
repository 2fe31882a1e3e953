// CBuildInfoVar: the node of a BuildInfoType instance. Its value is a BuildInfo that every read assembles anew from the
// children of the same names, so the children are the only place where the data lives; the value itself is never
// written (BadNotImplemented).
#pragma once

#include "uasdk/model/generated/types/BuildInfoVarType.h"

namespace Opc::Ua {

class CBuildInfoVar : public CBuildInfoVarGenerated {
public:
    explicit CBuildInfoVar(const CAddNodesItem& item);
    ~CBuildInfoVar() override;

    // A new BuildInfo from the children, under this variable's lock and each simple child's own. A missing child is
    // BadDataUnavailable "CBuildInfoVar missing <child>"; a child of another kind or holding another structure "Invalid
    // type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
