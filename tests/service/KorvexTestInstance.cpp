// A class the test build of the service program serves under the
// program's application identifier. Its objects count themselves in the
// instance monitor as the channel provider's will.
//
// With KORVEX_TEST_ACTIVATION_GATE naming a file, the application's
// activation waits (at most two minutes) until that file exists, so a test
// sees the program before its application is active; once active, the file
// with ".active" appended is made, so a test knows the status that follows
// is the active application's.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/KorvexModule.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestClassObject.h"

namespace {

// {4C1D9E2A-7B3F-4E60-9A15-2D8C6B0F7E31}
const CLSID CLSID_KorvexTestInstance = {0x4C1D9E2A, 0x7B3F, 0x4E60, {0x9A, 0x15, 0x2D, 0x8C, 0x6B, 0x0F, 0x7E, 0x31}};

ATL_REGISTRY_RESOURCE(190,
                      L"HKCR { NoRemove CLSID { ForceRemove {4C1D9E2A-7B3F-4E60-9A15-2D8C6B0F7E31} = s "
                      L"'KorvexTestInstance' { LocalServer32 = s '%MODULE%' val AppID = s '%APPID%' } } }");

class Instance final : public TestObject<Instance, IUnknown> {
public:
    Instance() {
        TheKorvexModule().Lock();
        TheKorvexModule().IncrementInstanceCount();
    }
    ~Instance() {
        TheKorvexModule().DecrementInstanceCount();
        TheKorvexModule().Unlock();
    }
};

void LockServer(bool lock) { lock ? TheKorvexModule().Lock() : TheKorvexModule().Unlock(); }

TestClassObject<Instance, &LockServer> g_factory;

class ActivationGate final : public utils::IObserver {
public:
    explicit ActivationGate(std::string file) : m_file(std::move(file)) {}
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() != utils::fwk_notification_application_state)
            return;
        const int32_t state = dynamic_cast<const utils::notification_param_int&>(param).value();
        if (state == utils::fwk_state_active)
            std::ofstream(m_file + ".active") << "active";
        if (state != utils::fwk_state_activating)
            return;
        struct stat info {};
        Eventually([&] { return stat(m_file.c_str(), &info) == 0; });
    }
    bool subscribe(const std::shared_ptr<utils::INotifier>&) override { return true; }
    bool unsubscribe(const std::shared_ptr<utils::INotifier>&) override { return true; }

private:
    std::string m_file;
};

// The class objects are made before the application starts: the gate is
// in place before its activation.
void InstallActivationGate() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* file = std::getenv("KORVEX_TEST_ACTIVATION_GATE");
        if (!file || !*file)
            return;
        static const std::shared_ptr<utils::IObserver> gate = std::make_shared<ActivationGate>(file);
        TheKorvexModule().add_observer(gate);
    });
}

HRESULT UpdateRegistry(BOOL bRegister) { return TheKorvexModule().UpdateRegistryFromResource(190, bRegister); }
HRESULT CreateClassObject(REFIID riid, void** ppv) {
    InstallActivationGate();
    return g_factory.QueryInterface(riid, ppv);
}

ATL::_ATL_OBJMAP_ENTRY g_entry = {&CLSID_KorvexTestInstance, &UpdateRegistry, &CreateClassObject, nullptr};
const ATL::_AtlObjectMapAdder g_adder(&g_entry);

}  // namespace
