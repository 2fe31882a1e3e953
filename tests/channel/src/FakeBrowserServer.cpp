// The stand-in browser as an in-process server of the tag browser's class:
// registered for the user under that class, it is what the channel's
// connection sheet gets from COM. Every object it makes is the one browser
// whose tables the test fills through FakeBrowserForTests.

#include "platform/com/Activation.h"
#include "tests/channel/src/FakeBrowser.h"
#include "tests/support/TestClassObject.h"

namespace {

channeltest::FakeBrowser& Browser() {
    static channeltest::FakeBrowser* browser = new channeltest::FakeBrowser;  // lives as long as the process
    return *browser;
}

class BrowserClass final : public StaticClassObject {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (const HRESULT refused = CheckCreate(outer, ppv); refused != S_OK)
            return refused;
        return Browser().QueryInterface(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

BrowserClass g_class;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == Brennic::CLSID_COpcUaBrowser))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_class.QueryInterface(riid, ppv);
}

// The browser keeps the tables the test filled: never unloaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) channeltest::FakeBrowser* FakeBrowserForTests() { return &Browser(); }
