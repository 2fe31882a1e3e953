// Linked into every test binary: the binary, and every program of ours it
// starts, checks that no call leaves korvex's provider or connection objects
// for the channel while the calling thread holds one of their locks
// (service/core/ObjectMutex.h). A violation stops the process with the
// call's name, so the test that led to it fails even in a release build. A
// test run may still set PEXOL_CHECK_OBJECT_LOCKS to "0" beforehand.

#include <cstdlib>

namespace {

const bool switchedOn = [] {
    setenv("PEXOL_CHECK_OBJECT_LOCKS", "1", 0);
    return true;
}();

}  // namespace
