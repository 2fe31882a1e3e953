// The check of one SimpleAttributeOperand against an address space, shared
// by the select clauses of an event filter and the field operands of its
// where clause.
#pragma once

#include <memory>

namespace Opc::Ua {

class CSimpleAttributeOperand;
class CStatusCode;
class INodeMgt;

// Resolves the operand's browse path from its TypeDefinitionId and checks
// its AttributeId and IndexRange on the node reached; a finding (or the
// code of a status exception met on the way) goes into status, which is
// otherwise left as it is. True when status is then Good.
bool ValidateSimpleAttributeOperand(const std::shared_ptr<INodeMgt>& nodeMgt, const CSimpleAttributeOperand& operand,
                                    CStatusCode& status, bool withDiagnostics);

}  // namespace Opc::Ua
