// What the state, transition and two-state variables do alike to
// themselves and to their property children: making them read-only for
// clients, writing a text or a time into a child, and showing a state
// with its identity in one update.
#pragma once

#include <memory>

#include "uasdk/base/DateTime.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::StateChildren {

// Clients keep reading (and the history bits) but can no longer write the
// variable itself: AccessLevel AND 0x0D. No write-mask test: the variable
// restricts itself, it is not a client's attribute write.
void MakeOwnValueReadOnly(CBaseVariable& variable);
// A child through ClearAccessLevelBits (AND NOT CurrentWrite AND 0x0F); a
// missing child is skipped.
void MakeReadOnly(const std::shared_ptr<CBaseVariable>& child);

// Writes into a property child through the _setValue family. A child of
// another class than the type makes raises "Invalid type" instead of being
// passed over as if it were missing.
void SetText(const std::shared_ptr<CBaseVariable>& child, const CLocalizedText& text);
void SetTime(const std::shared_ptr<CBaseVariable>& child, DateTime time);

// text as the variable's value (status Good) and idValue as the Id's, both
// inside one update scope of the variable, so the Id's observers hear of
// the change before the variable's. Without an Id only the text is shown.
void SetValueAndId(CSimpleVariable<CLocalizedText>& variable, const std::shared_ptr<CVariable>& id,
                   const CLocalizedText& text, const CVariant& idValue);

// A copy of the Id's value; BadDataUnavailable "<className> missing Id"
// without an Id.
CVariant GetId(const std::shared_ptr<CVariable>& id, const char* className);
[[noreturn]] void ThrowMissingId(const char* className);

}  // namespace Opc::Ua::StateChildren
