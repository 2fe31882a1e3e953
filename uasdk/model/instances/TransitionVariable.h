// CTransitionVariable: the node of a TransitionVariableType instance. Its
// value is the display text of the last transition, its Id child the
// transition's identity. Not a state variable, though it is set up and set
// the same way.
#pragma once

#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"
#include "uasdk/model/generated/types/TransitionVariableType.h"

namespace Opc::Ua {

class CTransitionVariable : public CTransitionVariableGenerated {
public:
    explicit CTransitionVariable(const CAddNodesItem& item);
    ~CTransitionVariable() override;

    // Makes the variable (AccessLevel AND 0x0D) and its Id, Name, Number,
    // TransitionTime and EffectiveTransitionTime read-only and shows text
    // with id. Without an Id: BadDataUnavailable "CTransitionVariable
    // missing Id", the variable's own AccessLevel already reduced.
    virtual void Initialize(const CLocalizedText& text, const CVariant& id);
    // text as the value and id as the Id's, status Good, in one update of
    // the variable: the Id's observers hear of it before the variable's.
    // The text comes first here, unlike the state variable's.
    virtual void SetTransitionValue(const CLocalizedText& text, const CVariant& id);
    // A copy of the Id's value; BadDataUnavailable "CTransitionVariable
    // missing Id" without an Id.
    virtual CVariant GetId();
};

}  // namespace Opc::Ua
