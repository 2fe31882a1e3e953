#pragma once
// What the tests of calls between processes share: the test server and its
// interface library registered, and helpers to reach the server.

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
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/TempRoot.h"

class RemoteTest : public LocalServerTest {
protected:
    RemoteTest() : LocalServerTest(PEXOL_TEST_PROXY_LIBRARY, PEXOL_TEST_SERVER) {}

    void SetUp() override {
        // Reachable by the other user of the access tests.
        chmod(root_.path().c_str(), 0711);
        LocalServerTest::SetUp();
    }

    static ATL::CComPtr<ITestRemote> Create(HRESULT* result = nullptr) {
        ATL::CComPtr<ITestRemote> remote;
        const HRESULT hr = CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                            reinterpret_cast<void**>(&remote));
        if (result)
            *result = hr;
        else
            EXPECT_EQ(hr, S_OK);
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
};
