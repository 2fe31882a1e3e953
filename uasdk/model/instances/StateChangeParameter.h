// CStateChangeParameter: the request to a finite state machine to enter a
// state, and on its way back what the machine made of it. The sender names
// only the target; the machine fills in the members whose flag is clear,
// so a sender may give its own text or time for any of them.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Notifier.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {

class CStateChangeParameter : public utils::notification_param {
public:
    static constexpr int32_t Id = 4000;

    // Which of the members after the target the sender (or the machine)
    // has set.
    static constexpr uint32_t StateNameSet = 0x01;
    static constexpr uint32_t StateNumberSet = 0x02;
    static constexpr uint32_t EffectiveDisplayNameSet = 0x04;
    static constexpr uint32_t TransitionNameSet = 0x08;
    static constexpr uint32_t TransitionNumberSet = 0x10;
    static constexpr uint32_t TransitionTimeSet = 0x20;
    static constexpr uint32_t EffectiveTransitionTimeSet = 0x40;

    CStateChangeParameter() : notification_param(Id, {}) {}
    // targetState: the numeric identifier of the state node to enter.
    CStateChangeParameter(std::weak_ptr<utils::INotifier> sender, uint32_t targetState)
        : notification_param(Id, std::move(sender)), TargetState(targetState) {}
    CStateChangeParameter(const CStateChangeParameter&) = default;
    CStateChangeParameter& operator=(const CStateChangeParameter&) = default;
    ~CStateChangeParameter() override;

    std::shared_ptr<utils::notification_param> copy() const override;

    bool IsSet(uint32_t flag) const { return (Flags & flag) != 0; }

    uint32_t TargetState = 0;
    CLocalizedText StateName;
    CVariant StateNumber;
    CLocalizedText EffectiveDisplayName;
    CLocalizedText TransitionName;
    CVariant TransitionNumber;
    // 100-ns ticks of the model clock.
    int64_t TransitionTime = 0;
    int64_t EffectiveTransitionTime = 0;
    uint32_t Flags = 0;
};

}  // namespace Opc::Ua
