// pexol-provider-client [--register LIBRARY] [--host FOLDER --project DIR]
//                       [--cyclic CYCLE_MS] URL [COUNT [INTERVAL_MS]]
//
// Creates Korvex's channel provider by ProgID "Tessaro.QvUaProvider.1"
// (COM starts korvex when it is not running), asks for keep-alives,
// registers a connection to the OPC UA server at URL (security None,
// anonymous) and reads ns=1;s=Dynamic.Double COUNT times (default 5; 0:
// until killed), one ReadAsync every INTERVAL_MS (default 500), printing
// each result. With --cyclic it then adds a cyclic read of the same
// variable at CYCLE_MS, prints the first COUNT data changes (at least one)
// with their transaction id as OnDataChange delivers them and removes the
// cyclic read again. --register first registers an interface library (the
// channel interface's proxies and stubs) in the platform root; --host and
// --project install the simulated host from its program folder and open
// the project in DIR, whose namespace table maps the host's namespace
// indexes to the server's URIs.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"

using namespace Ottwyn;

namespace {

// Receives the callbacks of both the provider and the connection, and hands their results to the
// thread in Run(). Callbacks store under m_mutex and signal m_changed; WaitFor() and
// WaitForChange() block on it. Of the reads only the latest result is kept, whereas data changes
// are all collected.
class Sinks final : public IConnectionCallback, public IChannelProviderCallback {
public:
    // Both base interfaces bring their own IUnknown, so that request is always answered with the
    // IConnectionCallback one, because COM identifies an object by a single IUnknown pointer. No
    // reference is counted, as the object's lifetime does not depend on one.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionCallback))
            *ppv = static_cast<IConnectionCallback*>(this);
        else if (IsEqualIID(riid, IID_IChannelProviderCallback))
            *ppv = static_cast<IChannelProviderCallback*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    // Fixed return values: the object is a static in Run() and is never deleted through Release().
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP OnDataChange(DWORD transaction, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(m_mutex);
        // A value that is not a double is stored as 0.0; its quality and error code are kept and
        // tell more than the number. Entries are only appended, so an index into the list stays
        // valid for WaitForChange().
        for (DWORD i = 0; i < count; ++i)
            m_changes.push_back({transaction, results[i].vaData.vt == VT_R8 ? results[i].vaData.dblVal : 0.0,
                                 results[i].dwQuality, results[i].ErrorCode, results[i].ftTimeStamp});
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD transaction, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(m_mutex);
        if (count == 1) {
            m_value = results[0].vaData.vt == VT_R8 ? results[0].vaData.dblVal : 0.0;
            m_quality = results[0].dwQuality;
            m_error = results[0].ErrorCode;
        }
        // Set under the same lock as the values, so a waiter that sees its transaction number also
        // sees the result belonging to it.
        m_completed = transaction;
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnKeepAlive(ProviderState state) override {
        std::printf("keep-alive: provider state %d\n", state.ePrvdrState);
        // Flushed at once, because output to a pipe or file is otherwise held back in a buffer.
        std::fflush(stdout);
        return S_OK;
    }
    STDMETHODIMP OnShutdown(BSTR) override { return S_OK; }
    STDMETHODIMP OnStateChange(ProviderState) override { return S_OK; }

    // Waits up to 30 seconds and leaves the outputs untouched on a timeout. It compares for
    // equality with the last completed transaction, so only one read may be outstanding: if 2
    // completed before the caller looked for 1, the wait for 1 would time out.
    bool WaitFor(DWORD transaction, double& value, WORD& quality, HRESULT& error) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_completed == transaction; }))
            return false;
        value = m_value;
        quality = m_quality;
        error = m_error;
        return true;
    }

    struct Change {
        DWORD transaction;
        double value;
        WORD quality;
        HRESULT error;
        FILETIME time;
    };
    // The data change after the first `taken` ones.
    bool WaitForChange(size_t taken, Change& change) {
        std::unique_lock lock(m_mutex);
        // The test is on the size of the list, not on a new signal, so a change that came in
        // before the call is returned at once. With `taken` 0 it waits for the first change.
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_changes.size() > taken; }))
            return false;
        // Copied while the lock is held, since a new change may make the vector move its elements.
        change = m_changes[taken];
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Change> m_changes;
    // Zero means that no read has completed; Run() numbers its reads from 1.
    DWORD m_completed = 0;
    double m_value = 0;
    WORD m_quality = 0;
    HRESULT m_error = S_OK;
};

// Returns 1, the exit code for a failure at run time, so that callers can report and leave in one
// statement.
int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "provider client: %s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 1;
}

// False covers a library that does not load, one without the entry point and a registration that
// reports failure. RTLD_NOW resolves the symbols while loading, so a missing function shows up
// here and not in a later call. The library stays loaded afterwards.
bool RegisterLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW);
    if (library == nullptr)
        return false;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    return registerServer != nullptr && SUCCEEDED(registerServer());
}

// The time of day (UTC) of a FILETIME, "hh:mm:ss.s".
std::string TimeOfDay(const FILETIME& time) {
    // A FILETIME counts steps of 100 ns from a midnight in UTC, so the remainder of a division by
    // one day is the time since midnight.
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr uint64_t kTicksPerDay = 864000000000ull;
    // One tenth of a second is 1,000,000 ticks. For example, 450615 tenths give 12 hours (450615 /
    // 36000), 31 minutes (751 % 60), 1 second (45061 % 60) and 5 tenths: "12:31:01.5".
    const uint64_t tenths = ticks % kTicksPerDay / 1000000;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%u", static_cast<unsigned>(tenths / 36000),
                  static_cast<unsigned>(tenths / 600 % 60), static_cast<unsigned>(tenths / 10 % 60),
                  static_cast<unsigned>(tenths % 10));
    return text;
}

int CyclicRead(IConnection* connection, Sinks& sinks, DWORD cycle, long count) {
    // The same number that Run() puts first in the variable it registers and passes to
    // ReadAsync().
    DWORD handle = 1;
    // Read completions and data changes are stored apart in Sinks, so a read that also reaches
    // number 1000 is not mistaken for a change.
    constexpr DWORD kTransaction = 1000;
    HRESULT* errors = nullptr;
    HRESULT hr = connection->AddCyclicRead(1, &handle, cycle, kTransaction, &errors);
    // A call can succeed as a whole and still refuse the item. With S_FALSE the item's own code
    // decides, and it has to be copied before the array is freed.
    const HRESULT itemError = hr == S_OK || errors == nullptr ? S_OK : errors[0];
    CoTaskMemFree(errors);
    if (FAILED(hr) || FAILED(itemError))
        return Fail("AddCyclicRead", FAILED(hr) ? hr : itemError);
    std::printf("cyclic read of Dynamic.Double every %u ms, transaction %u\n", static_cast<unsigned>(cycle),
                static_cast<unsigned>(kTransaction));
    std::fflush(stdout);
    // At least one change is awaited: a COUNT of -1 makes no reads in Run() but still waits for
    // one change here.
    for (long i = 0; i < std::max(count, 1L); ++i) {
        Sinks::Change change{};
        if (!sinks.WaitForChange(static_cast<size_t>(i), change))
            return Fail("OnDataChange", E_FAIL);
        std::printf("change %ld (transaction %u): Dynamic.Double = %.6f, quality %u, error 0x%08x, at %s UTC\n", i + 1,
                    static_cast<unsigned>(change.transaction), change.value, change.quality,
                    static_cast<unsigned>(change.error), TimeOfDay(change.time).c_str());
        std::fflush(stdout);
    }
    errors = nullptr;
    // Names the cyclic read by the same handle and cycle it was added with.
    hr = connection->RemoveCyclicRead(1, &handle, cycle, &errors);
    CoTaskMemFree(errors);
    if (FAILED(hr))
        return Fail("RemoveCyclicRead", hr);
    return 0;
}

int Run(const std::string& url, long count, long intervalMs, DWORD cycle) {
    // Korvex may still deliver a data change that was on its way when the
    // cyclic read was removed: the sinks live as long as the process.
    static Sinks sinks;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid);
    if (FAILED(hr))
        return Fail("CLSIDFromProgID", hr);
    CComPtr<IChannelProvider> provider;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IChannelProvider,
                          reinterpret_cast<void**>(&provider));
    if (FAILED(hr))
        return Fail("CoCreateInstance", hr);
    ProviderState providerState{};
    provider->GetState(&providerState);
    std::printf("provider state %d\n", providerState.ePrvdrState);
    DWORD cookie = 0;
    // The cast picks one of the two base interfaces; a plain pointer to Sinks would convert to
    // IUnknown in two ways and not compile.
    if (FAILED(hr = AtlAdvise(provider, static_cast<IChannelProviderCallback*>(&sinks), IID_IChannelProviderCallback,
                              &cookie)))
        return Fail("Advise (provider)", hr);
    DWORD revised = 0;
    // The provider may settle on another interval than the 1000 ms asked for, so the revised value
    // is the one printed.
    provider->SetKeepAlive(1000, &revised);
    std::printf("keep-alive every %u ms\n", static_cast<unsigned>(revised));

    const std::string text = url + ",1,1,0; <UA2>; 10000; 30000; 10000; 0";
    // Widens the text character by character, which suits ASCII URLs.
    CComBSTR bstr(std::wstring(text.begin(), text.end()).c_str());
    DWORD id = 0;
    CComPtr<IConnection> connection;
    if (FAILED(hr = provider->RegisterConnection(bstr, &id, &connection)))
        return Fail("RegisterConnection", hr);
    if (FAILED(hr = AtlAdvise(connection, static_cast<IConnectionCallback*>(&sinks), IID_IConnectionCallback, &cookie)))
        return Fail("Advise (connection)", hr);
    ConnectionState state{};
    // Polls up to 300 times, 100 ms apart, so for about 30 seconds, and stops early when
    // GetState() fails. A connection that is not running by then does not end the program: its
    // state is printed and the registration is tried anyway.
    for (int i = 0; i < 300 && SUCCEEDED(connection->GetState(&state)) && state.eConnState != RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("connection %u to %s: state %d\n", static_cast<unsigned>(id), url.c_str(), state.eConnState);

    tagVARIABLEIDENTIFIER variable{1, SysAllocString(L"\"ns=1;s=Dynamic.Double\",\"11;-1\",0"), 0, 0};
    HRESULT* errors = nullptr;
    hr = connection->RegisterVariables(1, &variable, &errors);
    // The string belongs to this function and is released right after the call, before the result
    // is judged, so the error path frees it too.
    SysFreeString(variable.bsName);
    CoTaskMemFree(errors);
    // Stricter than FAILED(): a success code such as S_FALSE also ends the run, as the one
    // variable is needed by all that follows.
    if (hr != S_OK)
        return Fail("RegisterVariables", hr);
    std::fflush(stdout);
    for (long i = 1; count == 0 || i <= count; ++i) {
        DWORD handle = 1;
        // The loop number doubles as the transaction id by which WaitFor() recognises the answer.
        const auto transaction = static_cast<DWORD>(i);
        errors = nullptr;
        if (FAILED(hr = connection->ReadAsync(1, &handle, transaction, &errors)))
            return Fail("ReadAsync", hr);
        CoTaskMemFree(errors);
        double value = 0;
        WORD quality = 0;
        HRESULT error = S_OK;
        // Each read is awaited before the next is sent, as WaitFor() requires.
        if (!sinks.WaitFor(transaction, value, quality, error))
            return Fail("OnReadComplete", E_FAIL);
        std::printf("read %ld: Dynamic.Double = %.6f, quality %u, error 0x%08x\n", i, value, quality,
                    static_cast<unsigned>(error));
        std::fflush(stdout);
        // The pause begins after the answer, so the distance between two reads is the interval
        // plus the time the read took.
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    // The result is kept so that the connection is unregistered whether or not the cyclic read
    // worked.
    const int result = cycle != 0 ? CyclicRead(connection, sinks, cycle, count) : 0;
    provider->UnregisterConnecton(id);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> libraries;
    std::string hostFolder;
    std::string project;
    long cycle = 0;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--register" && i + 1 < argc)
            libraries.push_back(argv[++i]);
        else if (arg == "--host" && i + 1 < argc)
            hostFolder = argv[++i];
        else if (arg == "--project" && i + 1 < argc)
            project = argv[++i];
        else if (arg == "--cyclic" && i + 1 < argc)
            cycle = std::strtol(argv[++i], nullptr, 10);
        else
            positional.push_back(arg);
    }
    // Host folder and project make sense only together, so giving just one of them is refused. A
    // cycle of 0 means no cyclic read, and a negative one is an error. Wrong usage exits with 2,
    // failures at run time with 1.
    if (positional.empty() || positional.size() > 3 || hostFolder.empty() != project.empty() || cycle < 0) {
        std::fprintf(stderr,
                     "usage: pexol-provider-client [--register LIBRARY] [--host FOLDER --project DIR] "
                     "[--cyclic CYCLE_MS] URL [COUNT [INTERVAL_MS]]\n");
        return 2;
    }
    const long count = positional.size() > 1 ? std::strtol(positional[1].c_str(), nullptr, 10) : 5;
    const long interval = positional.size() > 2 ? std::strtol(positional[2].c_str(), nullptr, 10) : 500;
    // In the multithreaded apartment callbacks arrive on other threads, so the main thread can
    // block in the waits of Sinks without pumping messages.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return Fail("CoInitializeEx", E_FAIL);
    int result = 1;
    bool ready = true;
    // Goes through the whole list even after a failure, so that each library that cannot be
    // registered is named before the program gives up.
    for (const std::string& library : libraries) {
        if (!RegisterLibrary(library.c_str())) {
            std::fprintf(stderr, "provider client: cannot register %s\n", library.c_str());
            ready = false;
        }
    }
    if (ready && !hostFolder.empty()) {
        const std::string problems = host::InstallHost(hostFolder);
        if (!problems.empty())
            std::fprintf(stderr, "provider client: %s", problems.c_str());
        // The project is opened only after an installation without problems; the && skips the call
        // otherwise.
        ready = problems.empty() && host::SetOpenProjectFolder(project);
    }
    // The smart pointers to provider and connection are local to Run(), so they are released
    // before CoUninitialize() below, as COM requires.
    if (ready)
        result = Run(positional[0], count, interval, static_cast<DWORD>(cycle));
    CoUninitialize();
    return result;
}
