// Calls per second from this process to a local server (the tests' server
// program): an empty-ish call, a text both ways, a callback into this
// process during the call, and arrays of records both ways.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RemoteTestSink.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/TaskMemory.h"

namespace {

class Sink final : public TestSinkBase {
 public:
  STDMETHODIMP OnValue(LONG value, LONG* result) override {
    *result = value * 2;
    return S_OK;
  }
};

// One server for the whole run, in a platform root of its own.
ITestRemote* Server() {
  static ITestRemote* remote = [] {
    std::string root = (std::filesystem::temp_directory_path() / "pexol-bench-XXXXXX").string();
    setenv("PEXOL_ROOT", mkdtemp(root.data()), 1);
    setenv("PEXOL_TEST_SHUTDOWN_MS", "1000", 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* library = dlopen(PEXOL_TEST_PROXY_LIBRARY, RTLD_NOW);
    reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"))();
    const std::string command = std::string(PEXOL_TEST_SERVER) + " -RegServer";
    if (std::system(command.c_str()) != 0) std::abort();
    ITestRemote* created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                reinterpret_cast<void**>(&created))))
      std::abort();
    return created;
  }();
  return remote;
}

void BM_Add(benchmark::State& state) {
  ITestRemote* remote = Server();
  LONG sum = 0;
  for (auto _ : state) {
    remote->Add(1, 2, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Add)->UseRealTime();
BENCHMARK(BM_Add)->UseRealTime()->Threads(8);

void BM_EchoText(benchmark::State& state) {
  ITestRemote* remote = Server();
  BSTR text = SysAllocString(std::wstring(64, L'x').c_str());
  for (auto _ : state) {
    BSTR echoed = nullptr;
    remote->Echo(text, &echoed);
    SysFreeString(echoed);
  }
  SysFreeString(text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoText)->UseRealTime();

void BM_CallbackDuringCall(benchmark::State& state) {
  ITestRemote* remote = Server();
  Sink sink;
  LONG result = 0;
  for (auto _ : state) remote->CallSink(&sink, 3, &result);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallbackDuringCall)->UseRealTime();

void BM_Records(benchmark::State& state) {
  ITestRemote* remote = Server();
  const ULONG count = static_cast<ULONG>(state.range(0));
  std::vector<TestRecord> records(count);
  for (ULONG i = 0; i < count; ++i) {
    records[i].id = static_cast<LONG>(i);
    records[i].name = SysAllocString(L"Variable.Name");
    VariantInit(&records[i].value);
    records[i].value.vt = VT_R8;
    records[i].value.dblVal = i * 0.5;
  }
  for (auto _ : state) {
    ULONG outCount = 0;
    TestRecord* out = nullptr;
    HRESULT* results = nullptr;
    remote->Transform(count, records.data(), &outCount, &out, &results);
    for (ULONG i = 0; i < outCount; ++i) {
      SysFreeString(out[i].name);
      VariantClear(&out[i].value);
    }
    CoTaskMemFree(out);
    CoTaskMemFree(results);
  }
  for (auto& r : records) SysFreeString(r.name);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Records)->Arg(100)->UseRealTime();

}  // namespace
