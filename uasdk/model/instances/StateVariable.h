// CStateVariable: the node of a StateVariableType instance. Its value is the
// display text of a state, its Id child the state's identity. Its owner
// initialises it once, which also makes it read-only for clients; from then
// on only these operations (and the state machines through them) change it.
#pragma once

#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"
#include "uasdk/model/generated/types/StateVariableType.h"

namespace Opc::Ua {

class CStateVariable : public CStateVariableGenerated {
public:
    explicit CStateVariable(const CAddNodesItem& item);
    ~CStateVariable() override;

    // Makes the variable (AccessLevel AND 0x0D) and its Id, Name, Number and
    // EffectiveDisplayName read-only, shows text with id and writes text
    // into EffectiveDisplayName. Without an Id: BadDataUnavailable
    // "CStateVariable missing Id", the variable's own AccessLevel already
    // reduced.
    virtual void Initialize(const CLocalizedText& text, const CVariant& id);
    // text as the value and id as the Id's, status Good, in one update of
    // the variable: the Id's observers hear of it before the variable's.
    // The identity comes first here, unlike the transition variable's.
    virtual void SetStateValue(const CVariant& id, const CLocalizedText& text);
    // A copy of the Id's value; BadDataUnavailable "CStateVariable missing
    // Id" without an Id.
    virtual CVariant GetId();
};

}  // namespace Opc::Ua
