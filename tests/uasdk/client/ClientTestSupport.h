// What the client SDK's tests share: a module with its certificate and a
// configuration that traces everything, and waits with a bound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "tests/support/Eventually.h"
#include "platform/winapi/Text.h"
#include "tests/uasdk/stack/AppServicesTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/client/Session.h"
#include "uasdk/stack/ClientConfiguration.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaConfigMgt.h"

namespace Opc::Ua::Sdk::Client::test {

using Sdk::test::AppSettings;
using Sdk::test::ProgramFolder;
using Sdk::test::TestModule;

inline std::wstring Wide(const std::string& text) { return winapi::Utf8ToWide(text); }

// Builds a node id with a string identifier, the form the browse tests use for their nodes.
inline CNodeId Node(uint16_t namespaceIndex, const std::wstring& text) {
    CNodeId node;
    node.SetNamespaceIndex(namespaceIndex);
    node.SetString(text);
    return node;
}

// The status a call fails with; 0 when it does not.
inline uint32_t StatusOf(const std::function<void()>& call) {
    // Only the SDK's status exception becomes a code. Another exception passes through and fails
    // the calling test instead of being mistaken for a status.
    try {
        call();
    } catch (const CStatusCodeException& e) {
        return e.GetStatusCode();
    }
    return 0;
}

// The states a session announces, in the order they came.
class StateLog : public utils::tobserver<StateLog>, public utils::tshared_object<StateLog> {
public:
    // Other notifications of the session are skipped by their id before the cast. The states come
    // in on pool threads while a test polls States, which therefore returns a copy made under the
    // lock.
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() != SessionEventId)
            return;
        std::lock_guard lock(mutex_);
        states_.push_back(dynamic_cast<const CSessionEvent&>(param).GetState());
    }
    std::vector<int32_t> States() {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    std::mutex mutex_;
    std::vector<int32_t> states_;
};

// The module's configuration traces at the highest level, the session
// services' messages included.
class ClientModuleTest : public ::testing::Test {
protected:
    void StartModule() {
        // TrustRejected copies files into the trusted folder, and copy_file does not create a
        // missing folder, so the folders are made here.
        std::filesystem::create_directories(folder_.folder() / "pki/trusted/certs");
        std::filesystem::create_directories(folder_.folder() / "pki/trusted/crl");
        std::string config = Sdk::test::AppConfigFile(AppSettings{});
        const std::string level = "<TraceLevel>info</TraceLevel>";
        // The configuration text is patched before it is written. If the level element is not
        // found in exactly this spelling, replace throws std::out_of_range, so a changed template
        // shows up at once and the tests do not run with a lower trace level.
        config.replace(config.find(level), level.size(),
                       "<TraceLevel>content</TraceLevel><TraceMessage>CreateSession</TraceMessage>"
                       "<TraceMessage>ActivateSession</TraceMessage><TraceMessage>Read</TraceMessage>");
        folder_.write_config(config);
        module_ = std::make_unique<TestModule>(folder_.program());
        // The order matters: the module reads the configuration file written above, and it needs
        // its certificate before initialize brings up the stack that the tests use.
        ASSERT_EQ(module_->CreateCertificate(), 0u);
        module_->initialize();
        stack_ = std::dynamic_pointer_cast<CStackApplication>(module_->GetStack());
        ASSERT_TRUE(stack_);
    }
    void TearDown() override {
        // The test's own reference to the stack goes first, so it does not keep the stack alive
        // while the module closes. The module is null when StartModule ended before making it.
        stack_.reset();
        if (module_)
            module_->uninitialize();
    }

    // Hands out the module's own settings object, not a copy: a test that writes to it changes
    // what later calls of the session use.
    std::shared_ptr<CClientConfiguration> Settings() {
        return module_->GetClientConfigMgt()->get_ClientConfiguration();
    }
    std::filesystem::path TraceFile() const { return folder_.folder() / "trace.log"; }
    std::shared_ptr<IClient> MakeClient(const std::wstring& url) { return module_->CreateClient({url}); }

    // Trusts every certificate the client has rejected so far.
    void TrustRejected() {
        const auto rejected = folder_.folder() / "pki/rejected/certs";
        // With the error_code form a missing rejected folder gives an empty range instead of an
        // exception, so the call does nothing when no certificate was rejected. A certificate that
        // is already trusted is simply overwritten.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(rejected, error))
            std::filesystem::copy_file(entry.path(), folder_.folder() / "pki/trusted/certs" / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // Members are destroyed in reverse order, so the stack and the module go before the folders
    // whose files they use.
    TempRoot root_;
    ProgramFolder folder_;
    std::unique_ptr<TestModule> module_;
    std::shared_ptr<CStackApplication> stack_;
};

}  // namespace Opc::Ua::Sdk::Client::test
