// The server session as node-opcua's client meets it through the test front
// end over our stack's endpoint, on Basic256Sha256 SignAndEncrypt: our
// session signature verifies on the client's side, the client logs on with
// an encrypted password, reads and closes; a wrong password, an anonymous
// logon where only user names are accepted, and a request on a closed
// session's token are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "PeerScript.h"
#include "ServerFrontEnd.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"
#include "tests/uasdk/nodes/MethodTestSupport.h"
#include "tests/uasdk/stack/AppServicesTestSupport.h"
#include "uasdk/encoding/generated/CloseSessionRequest.h"
#include "uasdk/encoding/generated/CloseSessionResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/NamespaceBase.h"

namespace Opc::Ua::test {
namespace {

using pexol::test::UaTestEndpoint;
using utils::UaServiceId;

// Runs an external client script against real server sessions and compares what the script reports
// with a table. SessionServer plugs the session services into the front end: it creates sessions,
// files them under their authentication tokens and passes each later request to its session
// together with the channel the request came on. Reads take another path, where the session lookup
// validates the request before the front end hands it to the namespace. The fixture must build the
// module, stack and front end before SessionServer, and must stop the front end before
// SessionServer goes.
constexpr uint32_t kSetpointId = 43001;
// Answers a token that was never issued. A closed session stays in the table and gives its own
// status instead.
constexpr uint32_t kBadSessionIdInvalid = 0x80250000u;

// Serves the fixture's nodes through the base class's handlers and supplies only a namespace URI.
class SessionNamespace : public CNamespaceBase {
public:
    explicit SessionNamespace(INodeMgt* nodeMgt)
        : CNamespaceBase(nodeMgt, L"urn:pexol:test:session", nullptr, nullptr, nullptr) {}
};

// The server's part around the sessions, as a server would play it: it
// makes a session per CreateSession with its own ids, finds a request's
// session by its authentication token and lets the session judge the
// request. The endpoint reports the channel a request came on; its
// certificate is the one the client named in CreateSession on it.
class SessionServer {
public:
    // Registers handlers that capture this object, so it must stay alive for as long as the front
    // end can still receive requests. The endpoint descriptions are complete before the first
    // handler is registered and are only read after that.
    SessionServer(pexol::test::ServerFrontEnd& frontEnd, const std::shared_ptr<IStack>& stack,
                  std::shared_ptr<FakeServer> server)
        : frontEnd_(frontEnd), stack_(stack), server_(std::move(server)), serverRef_(server_) {
        endpoints_ = frontEnd_.endpoint().Endpoints();
        for (CEndpointDescription& endpoint : endpoints_) {
            // The client is told of both kinds; the session settings decide.
            endpoint.UserIdentityTokens.clear();
            endpoint.UserIdentityTokens.push_back(TokenPolicy(L"anonymous", 0));
            endpoint.UserIdentityTokens.push_back(TokenPolicy(L"UserName", 1));
        }
        // Replaces the endpoint's own answer, so the client sees the descriptions with the token
        // policies set above. CreateSession returns the same list.
        frontEnd_.endpoint().on(static_cast<int32_t>(UaServiceId::GetEndpoints), [this](const IEncodeable& received) {
            auto response =
                UaTestEndpoint::ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(received));
            for (const CEndpointDescription& endpoint : endpoints_)
                response->Endpoints.push_back(endpoint);
            return std::unique_ptr<IEncodeable>(std::move(response));
        });
        frontEnd_.OnSessionService(UaServiceId::CreateSession,
                                   [this](const IEncodeable& received) { return CreateSession(received); });
        frontEnd_.OnSessionService(UaServiceId::ActivateSession,
                                   [this](const IEncodeable& received) { return ActivateSession(received); });
        frontEnd_.OnSessionService(UaServiceId::CloseSession,
                                   [this](const IEncodeable& received) { return CloseSession(received); });
        frontEnd_.SetSessionLookup([this](const CNodeId& token) -> std::shared_ptr<IContinuationPointMgt> {
            // The client sends one request at a time: the last one recorded
            // is the one being served.
            const auto requests = frontEnd_.endpoint().Requests();
            const std::shared_ptr<CSession> session = Find(token);
            // Must come before the points are handed out: it throws for a request the session
            // refuses, such as one after closing, and the front end answers that with a
            // ServiceFault.
            session->ValidateRequest(requests.back().secureChannelId);
            return session->GetContinuationPointMgt();
        });
    }

private:
    // Returns a shared pointer of its own, so the session can be used after the lock is released.
    // An unknown token throws and does not add an empty entry.
    std::shared_ptr<CSession> Find(const CNodeId& token) {
        std::lock_guard lock(mutex_);
        const auto found = sessions_.find(token);
        if (found == sessions_.end())
            throw CStatusCodeException(kBadSessionIdInvalid);
        return found->second;
    }

    // The channel of the request being served and its security.
    std::shared_ptr<FakeContext> ContextOf(const IEncodeable& received, std::shared_ptr<IEncodeable> request,
                                           std::shared_ptr<IEncodeable> response) {
        // Finds the record by the address of the request and not by its contents, so the handlers
        // must pass on the very object they received and not their copy.
        for (const auto& record : frontEnd_.endpoint().Requests()) {
            if (record.request.get() != &received)
                continue;
            ChannelSecurityInfo security;
            security.SecurityPolicyUri = record.securityPolicyUri;
            security.MessageSecurityMode = record.securityMode;
            // The mutex is not recursive, so callers must have released it before they get here.
            std::lock_guard lock(mutex_);
            // A channel in mode 1 gets no certificate. For the others the lookup gives an empty
            // one until CreateSession has stored it for that channel.
            if (security.MessageSecurityMode != 1)
                security.ClientCertificate = channelCertificates_[record.secureChannelId];
            return std::make_shared<FakeContext>(std::move(request), std::move(response), record.secureChannelId,
                                                 security);
        }
        throw CStatusCodeException(0x80020000u, "the request was not recorded");
    }

    // Assigns the ids, lets the session fill in the rest of the response and files the session
    // under its token. An exception on the way leaves the table without the new session.
    std::unique_ptr<IEncodeable> CreateSession(const IEncodeable& received) {
        // The received message is const and owned by the endpoint, while the session's context
        // needs a shared request, hence the copy.
        auto request = std::make_shared<CCreateSessionRequest>(dynamic_cast<const CCreateSessionRequest&>(received));
        std::shared_ptr<CCreateSessionResponse> response = UaTestEndpoint::ResponseTo<CCreateSessionResponse>(*request);
        const auto session = Sdk::Server::CreateSession({}, stack_, &serverRef_);
        {
            // Held only while the ids are drawn, because ContextOf below takes the same mutex.
            std::lock_guard lock(mutex_);
            ++count_;
            // The counter is raised first, so the first session gets id 5001 and token 9000001,
            // and no two sessions share a token.
            response->SessionId = CNodeId(1, 5000 + count_);
            response->AuthenticationToken = CNodeId(1, 9000000 + count_);
        }
        response->ServerCertificate = stack_->get_PkiProvider()->get_ApplicationCertificate();
        for (const CEndpointDescription& endpoint : endpoints_)
            response->ServerEndpoints.push_back(endpoint);
        auto context = ContextOf(received, request, response);
        {
            std::lock_guard lock(mutex_);
            // Remembered per channel, because later requests such as ActivateSession do not carry
            // the certificate and ContextOf looks it up here.
            channelCertificates_[context->channel] = request->ClientCertificate;
        }
        // The context was made before the certificate was stored, so it is set here by hand; the
        // session would otherwise see an empty or an earlier one.
        context->security.ClientCertificate = request->ClientCertificate;
        session->Create(context);
        std::lock_guard lock(mutex_);
        // Filed only once Create has returned, so no request can find a session that is half made
        // or was refused.
        sessions_[response->AuthenticationToken] = session;
        // The endpoint wants sole ownership, but the response is shared with the context, so a
        // copy is returned.
        return std::make_unique<CCreateSessionResponse>(*response);
    }

    std::unique_ptr<IEncodeable> ActivateSession(const IEncodeable& received) {
        auto request =
            std::make_shared<CActivateSessionRequest>(dynamic_cast<const CActivateSessionRequest&>(received));
        std::shared_ptr<CActivateSessionResponse> response =
            UaTestEndpoint::ResponseTo<CActivateSessionResponse>(*request);
        // Find releases the mutex when it returns, which lets ContextOf take it again while the
        // argument is built.
        Find(request->RequestHeader.AuthenticationToken)->Activate(ContextOf(received, request, response));
        return std::make_unique<CActivateSessionResponse>(*response);
    }

    std::unique_ptr<IEncodeable> CloseSession(const IEncodeable& received) {
        auto request = std::make_shared<CCloseSessionRequest>(dynamic_cast<const CCloseSessionRequest&>(received));
        std::shared_ptr<CCloseSessionResponse> response = UaTestEndpoint::ResponseTo<CCloseSessionResponse>(*request);
        // Kept in the table, so a later request on its token meets the
        // closed session itself.
        Find(request->RequestHeader.AuthenticationToken)->Close(ContextOf(received, request, response));
        return std::make_unique<CCloseSessionResponse>(*response);
    }

    pexol::test::ServerFrontEnd& frontEnd_;
    std::shared_ptr<IStack> stack_;
    std::shared_ptr<FakeServer> server_;
    // Sessions are created with a pointer to this weak reference; server_ above is what keeps the
    // server alive.
    std::weak_ptr<IServer> serverRef_;
    std::vector<CEndpointDescription> endpoints_;
    // Guards the counter, the session table and the channel certificates.
    std::mutex mutex_;
    uint32_t count_ = 0;
    std::map<CNodeId, std::shared_ptr<CSession>> sessions_;
    std::map<uint32_t, CByteString> channelCertificates_;
};

class SessionNodeOpcuaTest : public MethodSpace {
protected:
    // Adds a variable with the value 5 below the device, then builds the module, stack, front end
    // and sessions, each of which needs the one before.
    void SetUp() override {
        MethodSpace::SetUp();
        CAddVariable record(Ns0(DeviceId), Ns0(HasComponent), 0, kSetpointId, 0, L"Setpoint", L"", L"Setpoint", L"",
                            L"", 0, 3, -1.0, false);
        record.Attributes().Value.SetInt32(5);
        record.Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
        ns->Register(MakeNode<CVariable>(record));
        Link(DeviceId, HasComponent, kSetpointId);
        space_ = (new SessionNamespace(nodeMgt.get()))->SharedFromThisAs<SessionNamespace>();
        space_->set_NamespaceIndex(0);

        // The configuration has to be in the folder before the module is made on it, and the
        // certificate has to exist before the module is initialized.
        Sdk::test::WriteAppConfig(folder_, Sdk::test::AppSettings{});
        module_ = std::make_unique<Sdk::test::TestModule>(folder_.program());
        ASSERT_EQ(module_->CreateCertificate(), 0u);
        module_->initialize();
        stack_ = std::dynamic_pointer_cast<CStackApplication>(module_->GetStack());
        ASSERT_TRUE(stack_);
        frontEnd_ = std::make_unique<pexol::test::ServerFrontEnd>(stack_);
        frontEnd_->AddNamespace(space_);
        server_ = std::make_shared<FakeServer>();
        // Only user names are accepted here although the endpoints also offer anonymous, so the
        // client can try an anonymous logon and it is the session that refuses it.
        server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"UserName", 1));
        sessions_ = std::make_unique<SessionServer>(*frontEnd_, stack_, server_);
    }
    // Releases the front end first, which ends the connection threads that call into the session
    // server. The stack references go before the module is uninitialized.
    void TearDown() override {
        frontEnd_.reset();
        sessions_.reset();
        stack_.reset();
        // Null when SetUp stopped before the module was made.
        if (module_)
            module_->uninitialize();
        space_.reset();
        MethodSpace::TearDown();
    }

    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the peer script opens it.
    static void WriteFile(const std::filesystem::path& file, const CByteString& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static CByteString ReadFile(const std::filesystem::path& file) {
        const std::string bytes = pexol::test::ReadFileBytes(file);
        return CByteString(bytes.begin(), bytes.end());
    }

    TempRoot root_;
    Sdk::test::ProgramFolder folder_;
    std::unique_ptr<Sdk::test::TestModule> module_;
    std::shared_ptr<CStackApplication> stack_;
    std::shared_ptr<SessionNamespace> space_;
    std::unique_ptr<pexol::test::ServerFrontEnd> frontEnd_;
    std::shared_ptr<FakeServer> server_;
    std::unique_ptr<SessionServer> sessions_;
};

// Runs the script twice. The first run only exports the client's certificate; the second does the
// real work once each side has been given the other's certificate.
TEST_F(SessionNodeOpcuaTest, ClientLogsOnReadsAndIsRefusedWhereItMustBe) {
    UserTable users;
    // Narrows the URL character by character, which is enough as long as it is plain ASCII.
    const std::string url(frontEnd_->url().begin(), frontEnd_->url().end());
    const std::filesystem::path pki = folder_.folder() / "node-pki";
    const std::filesystem::path clientFile = folder_.folder() / "client.der";
    const std::filesystem::path serverFile = folder_.folder() / "server.der";
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript(
                  "server-session.js",
                  "--url " + url + " --pki '" + pki.string() + "' --export '" + clientFile.string() + "'", output),
              0)
        << output;
    const CByteString client = ReadFile(clientFile);
    ASSERT_FALSE(client.empty()) << output;
    // The structure borrows the bytes of the local array without copying them; the cast only
    // satisfies its non-const pointer type.
    stack_->get_PkiProvider()->AddToTrustedStore(
        OpcUa_ByteString{static_cast<OpcUa_Int32>(client.size()), const_cast<OpcUa_Byte*>(client.data())});
    WriteFile(serverFile, stack_->get_PkiProvider()->get_ApplicationCertificate());

    // The password holds a letter outside ASCII, written as its two UTF-8 bytes, so its encoding
    // is tested as well. The node id must match kSetpointId.
    const std::string arguments = "--url " + url + " --pki '" + pki.string() + "' --trust '" + serverFile.string() +
                                  "' --user 'DOM\\u' --password 'pw-\xc3\xbc' --node 'ns=0;i=43001'";
    ASSERT_EQ(pexol::test::RunPeerScript("server-session.js", arguments, output), 0) << output;
    std::map<std::string, std::string> found = pexol::test::ScriptFindings(output);
    // The value 5 is the one set in SetUp. The read after closing expects BadSessionClosed, which
    // depends on CloseSession leaving the session in the table.
    const std::pair<const char*, const char*> expected[] = {
        {"session.user", "Good"},
        {"signature", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 valid"},
        {"read", "Good 5"},
        {"closed", "yes"},
        {"read.closed", "BadSessionClosed"},
        {"session.wrongpassword", "BadIdentityTokenRejected"},
        {"session.anonymous", "BadIdentityTokenRejected"},
        {"done", "yes"},
    };
    // A finding the script did not report comes up as an empty string, so it fails its comparison
    // and the script's output is printed.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(found[key], value) << key << "\n" << output;
}

}  // namespace
}  // namespace Opc::Ua::test
