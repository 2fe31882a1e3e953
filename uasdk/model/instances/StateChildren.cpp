/*
 * Helpers through which the state and transition variables restrict client access and write their
 * text, times and identity. Null children are skipped when writing or restricting, whereas GetId
 * raises for a null Id. No helper takes a NodeMutexGuard; CStateVariable and CTransitionVariable
 * call them with their own already held.
 */
#include "uasdk/model/instances/StateChildren.h"

#include <string>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::StateChildren {

namespace {

constexpr uint8_t CurrentWrite = 0x02;
// CurrentRead, HistoryRead and HistoryWrite.
constexpr uint8_t OwnAccessLevelKept = 0x0D;

template <class T>
void SetTyped(const std::shared_ptr<CBaseVariable>& child, const T& value) {
    if (!child)
        return;
    const auto typed = std::dynamic_pointer_cast<CSimpleVariable<T>>(child);
    if (!typed)
        ThrowInvalidType();
    SetVariableValue<T>(typed, value);
}

}  // namespace

void MakeOwnValueReadOnly(CBaseVariable& variable) {
    // The complement of 0x0D cut to eight bits is 0xF2, the bits to clear: an AccessLevel of 0x0F
    // becomes 0x0D, and 0x03 becomes 0x01. The cast is needed because ~ works on int and gives a
    // wider value.
    ClearAccessLevelBits(variable.SharedFromThisAs<INode>(), static_cast<uint8_t>(~OwnAccessLevelKept));
}

void MakeReadOnly(const std::shared_ptr<CBaseVariable>& child) {
    if (child)
        ClearAccessLevelBits(child, CurrentWrite);
}

void SetText(const std::shared_ptr<CBaseVariable>& child, const CLocalizedText& text) { SetTyped(child, text); }

void SetTime(const std::shared_ptr<CBaseVariable>& child, DateTime time) { SetTyped(child, time); }

void SetValueAndId(CSimpleVariable<CLocalizedText>& variable, const std::shared_ptr<CVariable>& id,
                   const CLocalizedText& text, const CVariant& idValue) {
    // The scope lives until the function returns, so the Id below is written while the variable's
    // own update is still open. Moving that write out of the scope would reverse the order in
    // which observers hear of the two.
    auto scope = variable.BeginValueUpdate();
    scope.Value() = text;
    scope.SetStatusCode(OpcUa_Good);
    if (id)
        SetVariableValue<CVariant>(id, idValue);
}

CVariant GetId(const std::shared_ptr<CVariable>& id, const char* className) {
    if (!id)
        ThrowMissingId(className);
    return GetVariableValue(id);
}

void ThrowMissingId(const char* className) {
    ThrowStatusCode(StatusCodes::BadDataUnavailable, (std::string(className) + " missing Id").c_str());
}

}  // namespace Opc::Ua::StateChildren
