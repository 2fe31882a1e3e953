/*
 * Produces the variable's value on demand: GetValue passes StructMembers::Assemble a callback that
 * fills a CBuildInfo member by member, and keeps no copy of the result.
 */
#include "uasdk/model/instances/BuildInfoVar.h"

#include "uasdk/encoding/generated/BuildInfo.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CBuildInfoVar::CBuildInfoVar(const CAddNodesItem& item) : CBuildInfoVarGenerated(item) {}

CBuildInfoVar::~CBuildInfoVar() = default;

CVariant CBuildInfoVar::GetValue() {
    // The string is the class name used in the error for a missing child. The callback lists the
    // members one by one, so a further member of the structure would need its own line here to be
    // filled.
    return StructMembers::Assemble<CBuildInfo>(*this, "CBuildInfoVar",
                                               [this](StructMembers::Reader& read, CBuildInfo& value) {
                                                   PEXOL_SAME_NAMED_MEMBER(read, value, ProductUri);
                                                   PEXOL_SAME_NAMED_MEMBER(read, value, ManufacturerName);
                                                   PEXOL_SAME_NAMED_MEMBER(read, value, ProductName);
                                                   PEXOL_SAME_NAMED_MEMBER(read, value, SoftwareVersion);
                                                   PEXOL_SAME_NAMED_MEMBER(read, value, BuildNumber);
                                                   PEXOL_SAME_NAMED_MEMBER(read, value, BuildDate);
                                               });
}

}  // namespace Opc::Ua
