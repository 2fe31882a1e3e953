#pragma once
// A platform root of its own with a test local server registered: its
// interface library (DllRegisterServer) and its program (-RegServer), the
// server set to end soon after its last release, and the test's thread in
// the multithreaded apartment.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/Activation.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TempRoot.h"

// Registers a library in the platform root through its registration entry.
inline void RegisterLibrary(const char* path, const char* entry = "DllRegisterServer") {
    void* library = dlopen(path, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, entry));
    ASSERT_NE(registerServer, nullptr) << entry;
    ASSERT_EQ(registerServer(), S_OK) << path;
}

class LocalServerTest : public ::testing::Test {
protected:
    LocalServerTest(std::string library, std::string program)
        : library_(std::move(library)), program_(std::move(program)) {}

    void SetUp() override {
        setenv(kTestShutdownVariable, kTestShutdownMs, 1);
        setenv(kTestPauseVariable, kTestPauseMs, 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_NO_FATAL_FAILURE(RegisterLibrary(library_.c_str()));
        ChildProcess registration({program_, "-RegServer"});
        ASSERT_EQ(registration.Wait(), 0);
    }
    void TearDown() override { CoUninitialize(); }

    TempRoot root_;

private:
    std::string library_;
    std::string program_;
};
