// Calls per second from this process to a local server (the tests' server
// program): an empty-ish call, a text both ways, a callback into this
// process during the call, and arrays of records both ways; and how soon a
// call under way fails once its server has died.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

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

// Keeps the server inside CallSink until let go, and says when it is there.
class HoldingSink final : public TestSinkBase {
 public:
  STDMETHODIMP OnValue(LONG value, LONG* result) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return letGo_; });
    *result = value;
    return S_OK;
  }
  void WaitEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool letGo_ = false;
};

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// From the kill of a server process to the failure of the call that was
// waiting in it. Each round starts a server of its own (not timed); run
// last, since the shared server of the benchmarks above dies too.
void BM_CallUnderWayFailsOnceTheServerDies(benchmark::State& state) {
  Server();
  for (auto _ : state) {
    state.PauseTiming();
    ITestRemote* remote = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                reinterpret_cast<void**>(&remote)))) {
      state.SkipWithError("no server");
      break;
    }
    DWORD pid = 0;
    remote->GetPid(&pid);
    auto sink = std::make_unique<HoldingSink>();
    auto call = std::async(std::launch::async, [&] {
      LONG result = 0;
      return remote->CallSink(sink.get(), 1, &result);
    });
    sink->WaitEntered();
    state.ResumeTiming();
    kill(static_cast<pid_t>(pid), SIGKILL);
    benchmark::DoNotOptimize(call.get());
    state.PauseTiming();
    while (!ProcessGone(static_cast<pid_t>(pid))) waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    sink->LetGo();
    // The sink lives here: the dead server's references to it go first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink->References() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    remote->Release();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CallUnderWayFailsOnceTheServerDies)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
