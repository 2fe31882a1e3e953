// What the hand-written method dispatch of the condition types shares: the
// input arguments are read by position, and reaching a dispatch other than
// through the method node's own check (which compares them with the
// method's InputArguments first) must not read past the list.
#pragma once

#include <cstddef>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua::EventCalls {

// BadArgumentsMissing unless the call carries at least `count` inputs;
// checked before the first one is read.
void RequireArguments(const BuiltInArray<CVariant>& inputArguments, std::size_t count);

}  // namespace Opc::Ua::EventCalls
