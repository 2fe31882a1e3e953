/*
 * Wraps malloc and free with an atomic count of live blocks, which holds only if each block comes
 * back through CoTaskMemFree.
 */
#include "platform/com/TaskMemory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> g_blocks{0};
}

void* CoTaskMemAlloc(SIZE_T cb) {
    // A zero-byte request still gives a distinct block, as on the original.
    void* p = std::malloc(cb ? cb : 1);
    if (p)
        g_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    // One block stays one block, moved or not, and a failed realloc keeps pv alive, so the count
    // is unchanged.
    return std::realloc(pv, cb);
}

void CoTaskMemFree(void* pv) {
    if (!pv)
        return;
    g_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(pv);
}

namespace com {
long TaskMemoryBlocks() noexcept { return g_blocks.load(std::memory_order_relaxed); }
}  // namespace com
