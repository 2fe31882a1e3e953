// Opens a client session with the server at the URL given (its None
// endpoint, anonymous), reads Dynamic.Double a few times and Text.NonAscii
// once, prints value, status and source time, then subscribes to
// Dynamic.Double at 100 ms and prints the values it is sent for a few
// seconds, and closes the session.
// The program keeps its configuration, certificate and trace in a
// temporary folder that it removes at the end.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/winapi/Text.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/Subscription.h"
#include "uasdk/client/demo/StandaloneClientModule.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace {

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;
namespace fs = std::filesystem;

using DemoModule = CStandaloneClientModule;

// main makes the folder, Run does the session work inside it, and main removes the folder once Run
// has returned or thrown. Run depends on its order: configuration file, module, certificate,
// initialize, client, session, activation, then reads and the subscription. ValueOf names the node
// for the single reads and for the monitored item alike, and Print writes the values from both
// paths. A failure leaves Run as return code 1 or as a std::exception, which main reports and
// turns into the same code.
const std::string kConfiguration =
    StandaloneClientConfiguration("PexolClientDemo", "Pexol client demo",
                                  "<CltDefaultTimeoutHint>10000</CltDefaultTimeoutHint>"
                                  // The scheduler, two Publish requests and the session's tasks.
                                  "<ThreadPoolSettings><MinSize>2</MinSize><MaxSize>8</MaxSize></ThreadPoolSettings>",
                                  "", "warning");

// The namespace index is fixed at 1, so an id is found only on a server that keeps these string
// nodes in that namespace.
CReadValueId ValueOf(const std::wstring& id) {
    CReadValueId node;
    node.NodeId.SetNamespaceIndex(1);
    node.NodeId.SetString(id);
    node.AttributeId = AttributeIds::Value;
    return node;
}

// Only the exact code 0 prints as plain Good; any other code gets its name and eight hex digits.
std::string StatusText(uint32_t code) {
    if (code == 0)
        return "Good";
    // "0x", eight digits and the terminator take 11 of the 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    return winapi::WideToUtf8(GetStatusCodeName(code)) + " (" + hex + ")";
}

void Print(const char* name, const CDataValue& value) {
    using Opc::Ua::operator<<;
    std::cout << name << ": value " << value.Value << ", status " << StatusText(value.StatusCode.GetCode())
              << ", source time " << value.SourceTimestamp << " UTC" << std::endl;
}

// Prints every value the subscription is sent.
class PrintingSubscriber : public ISubscriber {
public:
    // The lock is taken per item and covers the printing too, so overlapping calls cannot mix
    // their value lines or lose a count.
    void OnDataChange(const CDataChangeNotification& notification) override {
        for (const CMonitoredItemNotification& item : notification.MonitoredItems) {
            std::lock_guard lock(m_mutex);
            ++m_count;
            Print("Dynamic.Double (subscribed)", item.Value);
        }
    }
    // Subscribe monitors a Value attribute only, so there are no events to handle.
    void OnEventNotification(const CEventNotificationList&) override {}
    int Count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    int m_count = 0;
};

// Dynamic.Double sampled and published every 100 ms, for a few seconds.
void Subscribe(const std::shared_ptr<ISession>& session) {
    std::shared_ptr<ISubscriptionMgt> subscriptions = session->get_SubscriptionMgt();
    CCreateSubscriptionRequest request;
    // The two counts below are in units of this interval: 20 intervals of 100 ms give a keep-alive
    // after 2 s without data, and 600 give a lifetime of 60 s. The standard wants the lifetime to
    // be at least three times the keep-alive count. These are requests; the server may revise
    // them.
    request.RequestedPublishingInterval = 100;
    request.RequestedLifetimeCount = 600;
    request.RequestedMaxKeepAliveCount = 20;
    request.PublishingEnabled = true;
    auto subscriber = std::make_shared<PrintingSubscriber>();
    std::shared_ptr<ISubscription> subscription = subscriptions->CreateSubscription(request, subscriber);
    CMonitoredItemCreateRequest item;
    item.ItemToMonitor = ValueOf(L"Dynamic.Double");
    item.MonitoringMode = 2;
    // The server sends this handle back with each value; with a single item, OnDataChange has no
    // need to look at it.
    item.RequestedParameters.ClientHandle = 1;
    item.RequestedParameters.SamplingInterval = 100;
    // A queue of one keeps just the newest sample between two publishes, so at 100 ms the 3 s
    // below bring about 30 values at most.
    item.RequestedParameters.QueueSize = 1;
    CEncodeableArray<CMonitoredItemCreateRequest> items;
    items.push_back(item);
    // The results come in the order of the items, so at(0) belongs to the one item added above.
    const uint32_t status = subscription->CreateMonitoredItems(2, items)->at(0).StatusCode;
    if (status != 0)
        throw CStatusCodeException(status);
    std::cout << "subscribed to Dynamic.Double at " << subscription->get_RevisedPublishingInterval() << " ms"
              << std::endl;
    // This thread only waits here; OnDataChange is called on other threads meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    subscriptions->DeleteSubscription(subscription);
    // The local shared pointer keeps the subscriber alive for this count after the subscription is
    // deleted.
    std::cout << subscriber->Count() << " values in 3 s" << std::endl;
}

int Run(const std::wstring& url, const fs::path& folder) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the module can read it.
    std::ofstream(folder / "demo.xml") << kConfiguration;
    // The path has no extension and must match demo.xml above. The flag makes CreateResourceMgt
    // supply the thread pool that the subscription needs.
    auto module = std::make_shared<DemoModule>(folder / "demo", true);
    if (module->CreateCertificate() != 0) {
        std::cerr << "client demo: no application certificate" << std::endl;
        return 1;
    }
    module->initialize();
    std::shared_ptr<IClient> client = module->CreateClient({url});
    std::shared_ptr<CEndpointDescription> none;
    // The matching endpoint is copied so that it outlives the loop; if several match, the last one
    // is used.
    for (const CEndpointDescription& endpoint : client->GetEndpoints(L"", {}, {})) {
        if (endpoint.SecurityMode == 1)
            none = std::make_shared<CEndpointDescription>(endpoint);
    }
    if (!none) {
        std::cerr << "client demo: the server offers no None endpoint" << std::endl;
        return 1;
    }
    uint32_t status = 0;
    bool untrusted = false;
    std::shared_ptr<ISession> session =
        client->CreateSession(status, untrusted, L"Pexol client demo", none, 600000000, 0);
    // The status is checked before the session pointer is first used.
    if (status != 0)
        throw CStatusCodeException(status);
    session->Activate({}, nullptr, nullptr);
    std::cout << "session activated at " << winapi::WideToUtf8(none->EndpointUrl) << std::endl;
    std::shared_ptr<ISvcSetAttribute> attributes = session->get_SvcSetAttribute();
    for (int i = 0; i < 3; ++i) {
        // The pause falls only between reads: three reads, two pauses.
        if (i != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        Print("Dynamic.Double", attributes->ReadValue(ValueOf(L"Dynamic.Double"), 0, 0));
    }
    Print("Text.NonAscii", attributes->ReadValue(ValueOf(L"Text.NonAscii"), 0, 0));
    Subscribe(session);
    // The session is closed while the module is still running. An exception skips both calls and
    // leaves uninitialize to the module's destructor.
    session->Close(true);
    std::cout << "session closed" << std::endl;
    module->uninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pexol_client_demo opc.tcp://host:port" << std::endl;
        return 2;
    }
    // mkdtemp needs the six X characters at the end and overwrites them in place, so pattern must
    // be a writable string and afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "pexol-client-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "client demo: no temporary folder" << std::endl;
        return 1;
    }
    const fs::path folder = pattern;
    // A value set by the caller is kept. The variable is set before Run starts the module, since
    // setenv must not run while other threads read the environment.
    if (std::getenv("PEXOL_ROOT") == nullptr)
        ::setenv("PEXOL_ROOT", folder.c_str(), 1);
    int result = 1;
    try {
        result = Run(winapi::Utf8ToWide(argv[1]), folder);
    } catch (const std::exception& e) {
        std::cerr << "client demo: " << e.what() << std::endl;
    }
    // With an error code remove_all does not throw for a file it cannot delete, and the result of
    // Run stands.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return result;
}
