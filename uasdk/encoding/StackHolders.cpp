/*
 * Traces a failed take-over; it must run inside a catch block, since it rethrows the current
 * exception to read its text.
 */
#include "uasdk/encoding/StackHolders.h"

#include <exception>

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::detail {

void TraceTakeOverFailure(const char* what) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        TraceException("%s: value from the stack not taken over: %s", what, e.what());
    } catch (...) {
        TraceException("%s: value from the stack not taken over", what);
    }
}

}  // namespace Opc::Ua::detail
