// A plain in-process server, written against the runtime alone.

#include <atomic>

#include "TestServerApi.h"
#include "tests/support/TestClassObject.h"

namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class Thing final : public TestObject<Thing, ITestValue> {
public:
    Thing() { ++g_objects; }
    ~Thing() { --g_objects; }
    STDMETHODIMP GetValue(LONG* value) override {
        *value = PEXOL_TEST_SERVER_VALUE;
        return S_OK;
    }
};

// The class object takes this function's address as a template argument, so it works on the file's
// own counter and holds no state itself.
void LockServer(bool lock) { lock ? ++g_locks : --g_locks; }

TestClassObject<Thing, &LockServer> g_factory;
}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!IsEqualCLSID(rclsid, CLSID_TestThing))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

// One live Thing or one outstanding lock is enough to give S_FALSE; unloading needs both counts at
// zero.
STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }
