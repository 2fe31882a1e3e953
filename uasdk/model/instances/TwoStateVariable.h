// CTwoStateVariable: the node of a TwoStateVariableType instance, one of the
// Boolean states of a condition (enabled, acknowledged, confirmed, active,
// suppressed). Its Id holds the Boolean, its value the text of that state;
// TrueState and FalseState, where they exist, give the texts, and
// TransitionTime and EffectiveTransitionTime the time of the last setting.
#pragma once

#include "uasdk/base/LocalizedText.h"
#include "uasdk/model/generated/types/TwoStateVariableType.h"

namespace Opc::Ua {

class CTwoStateVariable : public CTwoStateVariableGenerated {
public:
    explicit CTwoStateVariable(const CAddNodesItem& item);
    ~CTwoStateVariable() override;

    using CStateVariable::Initialize;
    // The state variable's set-up with the text of state and a Boolean Id,
    // then TransitionTime, EffectiveTransitionTime (the node clock's now),
    // TrueState and FalseState read-only and written, then SetState.
    virtual void Initialize(bool state, const CLocalizedText& trueText, const CLocalizedText& falseText);
    // The Boolean of the Id; "Invalid type" when the Id holds anything else,
    // BadDataUnavailable "CStateVariable missing Id" without an Id.
    virtual bool GetState();
    // Shows state: the text of TrueState or FalseState when that child
    // exists ("Invalid type", before anything is written, when it holds no
    // LocalizedText), else text; then stamps both transition times. The
    // previous state is not compared: setting the same state again rewrites
    // value, Id and times.
    virtual void SetState(const CLocalizedText& text, bool state);
};

}  // namespace Opc::Ua
