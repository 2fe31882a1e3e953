/*
 * Keeps a variable that shows one Boolean as an Id together with a localized text. Initialize
 * gives the base class its first value, fills the time and text children and ends in SetState, the
 * path later changes take as well. GetState reads the Boolean back from the Id, not from the text.
 * Both writers hold the node mutex while they change value, Id and times.
 */
#include "uasdk/model/instances/TwoStateVariable.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/StateChildren.h"
#include "uasdk/nodes/TypedValue.h"
#include "uasdk/nodes/ValueUpdateScope.h"

namespace Opc::Ua {

namespace {

CVariant BooleanId(bool state) {
    CVariant id;
    id.SetBoolean(state);
    return id;
}

}  // namespace

CTwoStateVariable::CTwoStateVariable(const CAddNodesItem& item) : CTwoStateVariableGenerated(item) {}

CTwoStateVariable::~CTwoStateVariable() = default;

void CTwoStateVariable::Initialize(bool state, const CLocalizedText& trueText, const CLocalizedText& falseText) {
    // SetState takes this guard again while it is still held here, so the node mutex must let one
    // thread lock it twice.
    NodeMutexGuard guard(this);
    const DateTime now = NodeCore::Now();
    const CLocalizedText& text = state ? trueText : falseText;
    // The state variable's own set-up, whatever a subclass makes of it.
    CStateVariable::Initialize(text, BooleanId(state));
    for (const auto& time : {m_TransitionTime, m_EffectiveTransitionTime}) {
        StateChildren::MakeReadOnly(time);
        StateChildren::SetTime(time, now);
    }
    StateChildren::MakeReadOnly(m_TrueState);
    StateChildren::SetText(m_TrueState, trueText);
    StateChildren::MakeReadOnly(m_FalseState);
    StateChildren::SetText(m_FalseState, falseText);
    // Comes last because SetState reads the text back from TrueState or FalseState, which must be
    // filled by then.
    SetState(text, state);
}

bool CTwoStateVariable::GetState() {
    const CVariant id = GetId();
    if (!TypedValue::IsScalarOf<bool>(id))
        ThrowInvalidType();
    return id.GetBoolean();
}

void CTwoStateVariable::SetState(const CLocalizedText& text, bool state) {
    NodeMutexGuard guard(this);
    const std::shared_ptr<CBaseVariable>& shown = state ? m_TrueState : m_FalseState;
    // The child's text wins over the argument: with state true and a TrueState holding "Active", a
    // passed "On" is ignored.
    const CLocalizedText display = shown ? GetVariableValue<CLocalizedText>(shown) : text;
    CStateVariable::SetStateValue(BooleanId(state), display);
    const DateTime now = NodeCore::Now();
    StateChildren::SetTime(m_TransitionTime, now);
    StateChildren::SetTime(m_EffectiveTransitionTime, now);
}

}  // namespace Opc::Ua
