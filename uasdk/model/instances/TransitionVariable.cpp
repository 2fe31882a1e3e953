/*
 * Shows a transition as text and Id under the variable's lock, with Initialize restricting client
 * access first and then using SetTransitionValue, the same path as later changes.
 */
#include "uasdk/model/instances/TransitionVariable.h"

#include "uasdk/model/instances/StateChildren.h"

namespace Opc::Ua {

CTransitionVariable::CTransitionVariable(const CAddNodesItem& item) : CTransitionVariableGenerated(item) {}

CTransitionVariable::~CTransitionVariable() = default;

void CTransitionVariable::Initialize(const CLocalizedText& text, const CVariant& id) {
    NodeMutexGuard guard(this);
    StateChildren::MakeOwnValueReadOnly(*this);
    if (!m_Id)
        StateChildren::ThrowMissingId("CTransitionVariable");
    StateChildren::MakeReadOnly(m_Id);
    SetTransitionValue(text, id);
    // The two time children are only made read-only here and get no value, so whoever records a
    // transition must write them separately. A null child is skipped.
    for (const auto& child : {m_Name, m_Number, m_TransitionTime, m_EffectiveTransitionTime})
        StateChildren::MakeReadOnly(child);
}

void CTransitionVariable::SetTransitionValue(const CLocalizedText& text, const CVariant& id) {
    // Entered a second time when Initialize calls this, so the guard must be re-entrant for one
    // thread.
    NodeMutexGuard guard(this);
    StateChildren::SetValueAndId(*this, m_Id, text, id);
}

CVariant CTransitionVariable::GetId() {
    NodeMutexGuard guard(this);
    return StateChildren::GetId(m_Id, "CTransitionVariable");
}

}  // namespace Opc::Ua
