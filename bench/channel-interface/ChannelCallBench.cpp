// Calls of the channel interface between this process (the channel's side)
// and the test server (the service's side): data changes of 1, 100 and
// 1000 double results sent by the server, the registration of 1000
// variables, and an empty call for reference. For each: calls/s,
// results/s and the CPU time per call of both processes.
//
//   pexol_channel_interface_bench [seconds per run, default 2]

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelTestApi.h"
#include "bench/ProcessUsage.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"

using namespace Ottwyn;

namespace {

// The channel's sink: reads each value as the channel would copy it.
class Sink final : public IConnectionCallback {
public:
    // Total of all the doubles received. The program's exit code depends on it: a run that
    // delivered nothing leaves it at zero and ends with 7.
    double sum = 0;
    // Clears the result first, so a caller asking for another interface gets null with
    // E_NOINTERFACE. No reference is added on success because the counts below are constants.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        return S_OK;
    }
    // Fixed counts: the sink is a static object in main, so releasing it must not delete anything.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Reads dblVal without looking at the variant's type, which holds because main registers only
    // handles whose values are doubles.
    STDMETHODIMP OnDataChange(DWORD, DWORD count, tagVARIABLERESULT* results) override {
        for (DWORD i = 0; i < count; ++i)
            sum += results[i].vaData.dblVal;
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
};

// User plus system time of this process, with the microseconds of both added as a fraction.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The test server's process: the running program of that path.
pid_t ServerPid() { return pexol::bench::ProcessOf(PEXOL_CHANNEL_TEST_SERVER); }

// Runs `batch` (which makes `callsPerBatch` calls carrying `resultsPerCall`
// results each) for about `seconds` and prints one line.
void Run(const char* name, double seconds, pid_t server, unsigned callsPerBatch, unsigned resultsPerCall,
         const std::function<void()>& batch) {
    // Made before any reading is taken, so the costs of a first call stay out of the figures.
    batch();  // warm
    const double clientBefore = ProcessCpuSeconds(), serverBefore = pexol::bench::ProcessCpuSeconds(server);
    const auto start = std::chrono::steady_clock::now();
    unsigned long long calls = 0;
    double elapsed = 0;
    // Runs at least one batch and looks at the clock only between batches, so a run can last
    // longer than `seconds`; the rates divide by the time really elapsed.
    do {
        batch();
        calls += callsPerBatch;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    const double client = ProcessCpuSeconds() - clientBefore,
                 serverCpu = pexol::bench::ProcessCpuSeconds(server) - serverBefore;
    // For example, 4000 calls of 1000 results in 2 s print 2000 calls/s and 2000000 results/s; 0.1
    // s of CPU time over them is 25 us per call.
    std::printf("%-34s %12.0f %14.0f %14.1f %14.1f\n", name, calls / elapsed, calls * resultsPerCall / elapsed,
                client / calls * 1e6, serverCpu / calls * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    // mkdtemp writes the final name over the X's in this same string, so `root` is the real
    // directory when it is removed at the end.
    std::string root = (std::filesystem::temp_directory_path() / "pexol-bench-XXXXXX").string();
    // Set before the runtime starts and before the server program is launched, since child
    // processes inherit the environment.
    setenv("PEXOL_ROOT", mkdtemp(root.data()), 1);
    setenv("PEXOL_TEST_SHUTDOWN_MS", "1000", 1);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    void* library = dlopen(PEXOL_OTTWYN_LIBRARY, RTLD_NOW);
    if (!library || FAILED(reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"))()))
        return 2;
    // Waits for the registration run to end; the class must be registered before CoCreateInstance
    // can find its server.
    if (std::system((std::string(PEXOL_CHANNEL_TEST_SERVER) + " -RegServer").c_str()) != 0)
        return 3;

    CComPtr<IChannelProvider> provider;
    if (FAILED(CoCreateInstance(CLSID_ChannelTestProvider, nullptr, CLSCTX_LOCAL_SERVER, IID_IChannelProvider,
                                reinterpret_cast<void**>(&provider))))
        return 4;
    CComPtr<IConnection> connection;
    DWORD id = 0;
    if (FAILED(provider->RegisterConnection(CComBSTR(L"opc.tcp://bench,0,0,0"), &id, &connection)))
        return 5;
    // Static, so it outlives the connection that holds a pointer to it; its reference counts would
    // not keep it alive.
    static Sink sink;
    DWORD cookie = 0;
    if (FAILED(AtlAdvise(connection, &sink, IID_IConnectionCallback, &cookie)))
        return 6;
    // Looked up only now because the server process has to be running, which the activation above
    // brought about.
    const pid_t server = ServerPid();

    // 1000 variables whose values are doubles (handles divisible by 4).
    constexpr DWORD kVariables = 1000;
    std::vector<tagVARIABLEIDENTIFIER> variables(kVariables);
    std::vector<DWORD> handles(kVariables);
    for (DWORD i = 0; i < kVariables; ++i) {
        handles[i] = i * 4;
        // All variables share one item text, but each has its own string, which stays owned here
        // until the loop near the end frees it.
        variables[i] = {handles[i], SysAllocString(L"\"ns=2;s=Channel1.Device1.Tag\",\"Double;-1\",0"), 0, 8};
    }
    // The callee allocates the error array and the caller frees it; a null left by a failed call
    // is harmless to CoTaskMemFree.
    auto registerAll = [&] {
        HRESULT* errors = nullptr;
        connection->RegisterVariables(kVariables, variables.data(), &errors);
        CoTaskMemFree(errors);
    };
    // Registers the handles before the cyclic reads name them; the last run times this same
    // registration again.
    registerAll();

    std::printf("%-34s %12s %14s %14s %14s\n", "call", "calls/s", "results/s", "client us/call", "server us/call");
    Run("empty call (ChangeLanguage)", seconds, server, 1, 0, [&] { provider->ChangeLanguage(0x0409); });
    constexpr DWORD kBurst = 200;
    for (DWORD results : {1u, 100u, 1000u}) {
        const std::string name = "OnDataChange, " + std::to_string(results) + " doubles";
        // One request asks for a burst of 200 callbacks, and Run counts those callbacks, not the
        // request. With 1000 results each, a batch carries 200000 results. Run stops its clock
        // when the batch returns, so the rate holds only if the burst is over by then.
        Run(name.c_str(), seconds, server, kBurst, results, [&] {
            HRESULT* errors = nullptr;
            connection->AddCyclicRead(results, handles.data(), kBurstCycle, kBurst, &errors);
            CoTaskMemFree(errors);
        });
    }
    Run("RegisterVariables, 1000", seconds, server, 1, kVariables, registerAll);
    std::printf("target: at least 500000 results/s in 1000-result calls\n");

    for (auto& v : variables)
        SysFreeString(v.bsName);
    // Released by hand because the smart pointers would otherwise let go at the end of main, after
    // CoUninitialize.
    connection.Release();
    provider.Release();
    CoUninitialize();
    std::filesystem::remove_all(root);
    return sink.sum > 0 ? 0 : 7;
}
