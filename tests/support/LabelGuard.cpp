// A test binary labelled `unit` runs in one process: it starts no peer and
// no program of ours. pexol_test() tells the binary its label; when a unit
// binary forks anyway, the run stops here with the reason, rather than the
// test passing as a unit test while it depends on another process.

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void StopUnitFork() {
    static const char text[] =
        "this test binary is labelled unit but starts another process: give its pexol_test() "
        "LABEL peer, or let it wait for no other process\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    std::abort();
}

const bool guarded = [] {
    const char* label = std::getenv("PEXOL_TEST_LABEL");
    if (label != nullptr && std::strcmp(label, "unit") == 0)
        pthread_atfork(StopUnitFork, nullptr, nullptr);
    return true;
}();

}  // namespace
