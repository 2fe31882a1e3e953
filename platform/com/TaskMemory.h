#pragma once
// The COM task allocator: memory handed across interface boundaries
// ([out] arrays, strings), also behind BSTR and SAFEARRAY.

#include <cstddef>

#include "platform/com/ComTypes.h"

void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
void CoTaskMemFree(void* pv);

namespace com {
// Blocks of the task allocator not yet freed, process-wide. Tests compare it
// before and after a piece of work to find leaks of BSTRs, arrays and blocks.
long TaskMemoryBlocks() noexcept;
}  // namespace com
