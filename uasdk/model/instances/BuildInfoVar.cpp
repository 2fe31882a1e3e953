#include "uasdk/model/instances/BuildInfoVar.h"

namespace Opc::Ua {

CBuildInfoVar::CBuildInfoVar(const CAddNodesItem& item) : CBuildInfoVarGenerated(item) {}

CBuildInfoVar::~CBuildInfoVar() = default;

}  // namespace Opc::Ua
