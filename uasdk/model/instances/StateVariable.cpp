/*
 * Shows a state as text and Id under the variable's lock, with Initialize going through
 * SetStateValue so that set-up and later changes take the same path.
 */
#include "uasdk/model/instances/StateVariable.h"

#include "uasdk/model/instances/StateChildren.h"

namespace Opc::Ua {

CStateVariable::CStateVariable(const CAddNodesItem& item) : CStateVariableGenerated(item) {}

CStateVariable::~CStateVariable() = default;

void CStateVariable::Initialize(const CLocalizedText& text, const CVariant& id) {
    NodeMutexGuard guard(this);
    StateChildren::MakeOwnValueReadOnly(*this);
    if (!m_Id)
        StateChildren::ThrowMissingId("CStateVariable");
    StateChildren::MakeReadOnly(m_Id);
    SetStateValue(id, text);
    // Unlike the Id, each of these may be null and is then skipped. The braced list compiles only
    // while the three members share one declared type.
    for (const auto& child : {m_Name, m_Number, m_EffectiveDisplayName})
        StateChildren::MakeReadOnly(child);
    StateChildren::SetText(m_EffectiveDisplayName, text);
}

void CStateVariable::SetStateValue(const CVariant& id, const CLocalizedText& text) {
    // Initialize calls this with the lock already held, so the guard must let the same thread
    // enter again.
    NodeMutexGuard guard(this);
    StateChildren::SetValueAndId(*this, m_Id, text, id);
}

CVariant CStateVariable::GetId() {
    NodeMutexGuard guard(this);
    return StateChildren::GetId(m_Id, "CStateVariable");
}

}  // namespace Opc::Ua
