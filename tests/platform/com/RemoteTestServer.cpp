// The local-server program of the tests: serves ITestRemote, built with
// the ATL exe module; it ends as soon as tests/support/LocalServer.h says.

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "RemoteTestApi.h"
#include "platform/atl/Atl.h"
#include "tests/support/LocalServer.h"

namespace {

// Raised in FinalConstruct and lowered in FinalRelease; atomic because objects may come and go on
// several threads.
std::atomic<LONG> g_objects{0};
// Guards g_held, and is held only while the pointer is swapped or copied. Calling the sink under
// it could deadlock, as the sink may lead back into Hold or CallHeld.
std::mutex g_heldMutex;
// Owns one reference to the sink, taken in Hold and given up when another Hold replaces it.
ITestSink* g_held = nullptr;

// Cuts every connected socket of the process, as a network fault would.
void TearConnections() {
    // On Linux this directory has one entry for each open descriptor of the process. The entries
    // "." and ".." turn into 0 through atoi and are skipped with the standard streams.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        struct stat info {};
        if (fd <= 2 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        // Listening sockets are spared, so new connections can still be made after the cut.
        int listening = 0;
        socklen_t size = sizeof listening;
        // shutdown ends the traffic both ways but leaves the descriptor open. Closing it would let
        // the number be reused while its owner still holds it.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && !listening)
            shutdown(fd, SHUT_RDWR);
    }
    closedir(fds);
}

}  // namespace

class CTestRemoteModule : public ATL::CAtlExeModuleT<CTestRemoteModule> {
public:
    // 101 is the number of the AppID registry script below, and the string takes the place of
    // %APPID% in it.
    DECLARE_REGISTRY_APPID_RESOURCEID(101, PEXOL_TEST_REMOTE_APPID)
};
CTestRemoteModule _AtlModule;

ATL_REGISTRY_RESOURCE(101, L"HKCR { NoRemove AppID { '%APPID%' = s 'PexolTestRemote' } }");
// NoRemove keeps the shared CLSID key when the server is unregistered; ForceRemove rebuilds the
// class's own key from scratch. The GUID is spelled out here and must equal CLSID_TestRemote.
ATL_REGISTRY_RESOURCE(102,
                      L"HKCR { NoRemove CLSID { ForceRemove {6B2F4C10-1D3E-4A5B-8C7D-112233445510} = s 'TestRemote' "
                      L"{ LocalServer32 = s '%MODULE%' val AppID = s '%APPID%' } } }");

class CTestRemote : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CTestRemote, &CLSID_TestRemote>,
                    public ITestRemote {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CTestRemote)
    COM_INTERFACE_ENTRY(ITestRemote)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        ++g_objects;
        return S_OK;
    }
    void FinalRelease() { --g_objects; }

    STDMETHODIMP GetPid(DWORD* pid) override {
        *pid = static_cast<DWORD>(getpid());
        return S_OK;
    }
    STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
        *sum = a + b;
        return S_OK;
    }
    STDMETHODIMP Echo(BSTR text, BSTR* echoed) override {
        // A null BSTR counts as the empty string and gives "echo:". The length comes from
        // SysStringLen, so embedded null characters are kept; "hi" gives "echo:hi", 7 characters.
        std::wstring result = L"echo:";
        if (text)
            result.append(text, SysStringLen(text));
        *echoed = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
        return *echoed ? S_OK : E_OUTOFMEMORY;
    }
    // VariantCopy clears the destination first, so echoed must arrive initialised, as both the
    // proxy and the stub see to.
    STDMETHODIMP EchoVariant(VARIANT value, VARIANT* echoed) override { return VariantCopy(echoed, &value); }
    // A count of 0 still asks for room for one element in each array, so an empty answer doesn't
    // depend on what a zero-byte allocation returns.
    STDMETHODIMP Transform(ULONG count, const TestRecord* items, ULONG* outCount, TestRecord** out,
                           HRESULT** results) override {
        *out = static_cast<TestRecord*>(CoTaskMemAlloc(sizeof(TestRecord) * (count ? count : 1)));
        *results = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * (count ? count : 1)));
        for (ULONG i = 0; i < count; ++i) {
            TestRecord& r = (*out)[i];
            // The result code goes by the incoming id, since the doubled one is even in either
            // case: id 3 named "a" becomes id 6 named "a!" with S_FALSE.
            r.id = items[i].id * 2;
            std::wstring name = items[i].name ? items[i].name : L"";
            name += L"!";
            r.name = SysAllocString(name.c_str());
            // The memory is raw, and VariantCopy would otherwise try to clear whatever it finds
            // there.
            VariantInit(&r.value);
            VariantCopy(&r.value, &items[i].value);
            r.time = items[i].time;
            (*results)[i] = items[i].id % 2 == 0 ? S_OK : S_FALSE;
        }
        *outCount = count;
        return S_OK;
    }
    STDMETHODIMP CallSink(ITestSink* sink, LONG value, LONG* result) override {
        return sink ? sink->OnValue(value, result) : E_POINTER;
    }
    STDMETHODIMP Hold(ITestSink* sink) override {
        // The new reference is taken before the old one is dropped, so holding the same sink twice
        // doesn't let its count dip. A null sink just empties the slot.
        if (sink)
            sink->AddRef();
        ITestSink* old = nullptr;
        {
            std::lock_guard lock(g_heldMutex);
            old = g_held;
            g_held = sink;
        }
        // Released outside the lock, because letting go of a sink can run code in another process.
        if (old)
            old->Release();
        return S_OK;
    }
    STDMETHODIMP CallHeld(LONG value, LONG* result) override {
        // A reference of its own, taken under the lock, keeps the sink alive if another thread
        // calls Hold during OnValue.
        ITestSink* sink = nullptr;
        {
            std::lock_guard lock(g_heldMutex);
            sink = g_held;
            if (sink)
                sink->AddRef();
        }
        if (!sink)
            return E_FAIL;
        const HRESULT hr = sink->OnValue(value, result);
        sink->Release();
        return hr;
    }
    STDMETHODIMP Wait(ULONG milliseconds) override {
        // The held sink, if any, hears that the wait has begun: a test knows the
        // call is under way without sleeping on a guess.
        ITestSink* held = nullptr;
        {
            std::lock_guard lock(g_heldMutex);
            held = g_held;
            if (held)
                held->AddRef();
        }
        if (held) {
            LONG ignored = 0;
            // The outcome is ignored, so a failing sink doesn't stop the wait; the sleep starts
            // only once OnValue has returned.
            held->OnValue(static_cast<LONG>(milliseconds), &ignored);
            held->Release();
        }
        // paced: a call that lasts as long as asked, as a slow server's does
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return S_OK;
    }
    STDMETHODIMP Misbehave(LONG how) override {
        switch (how) {
            case kThrow:
                throw std::runtime_error("misbehaving on purpose");
            case kTearConnections:
                // The cut includes the connection that carries this very call, so the S_OK may not
                // reach the caller.
                TearConnections();
                return S_OK;
            case kDisconnectSelf:
                // Cuts the object's remote clients off while the object itself goes on running
                // this method.
                return CoDisconnectObject(GetUnknown(), 0);
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP Objects(LONG* count) override {
        *count = g_objects.load();
        return S_OK;
    }
    // ATL's CreateInstance makes a new CTestRemote and returns it with a reference that belongs to
    // the caller.
    STDMETHODIMP CreateChild(ITestRemote** child) override { return CreateInstance(child); }
};

OBJECT_ENTRY_AUTO(CLSID_TestRemote, CTestRemote)

int main() { return RunTestLocalServer(_AtlModule); }
