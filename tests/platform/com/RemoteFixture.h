#pragma once
// What the tests of calls between processes share: a platform root with
// the test server and its interface library registered, and helpers to run
// and watch other processes.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RemoteTestApi.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Activation.h"
#include "platform/com/Remote.h"
#include "tests/support/TempRoot.h"

// Waits up to `limit` for condition to hold.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Ended (also when no one has reaped it yet).
inline bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// A program run with its output on a pipe, as another user when uid >= 0.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments, int uid = -1) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of output ("" when none came within the time).
  std::string ReadLine(int milliseconds = 10000) {
    std::string line;
    char c = 0;
    pollfd watch{out_, POLLIN, 0};
    while (poll(&watch, 1, milliseconds) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reachable by the other user of the access tests.
    chmod(root_.path().c_str(), 0711);
    setenv("PEXOL_TEST_SHUTDOWN_MS", "400", 1);
    setenv("PEXOL_TEST_PAUSE_MS", "10", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    void* library = dlopen(PEXOL_TEST_PROXY_LIBRARY, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    ChildProcess registration({PEXOL_TEST_SERVER, "-RegServer"});
    ASSERT_EQ(registration.Wait(), 0);
  }
  void TearDown() override { CoUninitialize(); }

  static ATL::CComPtr<ITestRemote> Create(HRESULT* result = nullptr) {
    ATL::CComPtr<ITestRemote> remote;
    const HRESULT hr = CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                        reinterpret_cast<void**>(&remote));
    if (result) *result = hr;
    else EXPECT_EQ(hr, S_OK);
    return remote;
  }
  static pid_t ServerPid(ITestRemote* remote) {
    DWORD pid = 0;
    EXPECT_EQ(remote->GetPid(&pid), S_OK);
    return static_cast<pid_t>(pid);
  }
  static LONG Objects(ITestRemote* remote) {
    LONG count = -1;
    EXPECT_EQ(remote->Objects(&count), S_OK);
    return count;
  }

  TempRoot root_;
};
