/*
 * Guards positional reads of a condition method's inputs by throwing when the list is shorter than
 * required; a longer list passes.
 */
#include "uasdk/model/event-dispatch/DispatchArguments.h"

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::EventCalls {

namespace {

constexpr uint32_t BadArgumentsMissing = 0x80760000;

}  // namespace

void RequireArguments(const BuiltInArray<CVariant>& inputArguments, std::size_t count) {
    if (inputArguments.size() < count)
        ThrowStatusCode(BadArgumentsMissing, "a condition method called with too few input arguments");
}

}  // namespace Opc::Ua::EventCalls
