/*
 * Chooses the object that protects a channel's chunks from the configured policy URI. Policy None
 * is answered here by a class that leaves chunks unpadded and unsigned; other URIs are looked up
 * in a registry of factories shared by the whole process. The built-in factories are registered on
 * the first such lookup.
 */
#include "platform/uastack/internal/MessageSecurity.h"

#include <map>
#include <mutex>

#include "platform/uastack/internal/UaTcp.h"

namespace pexol::uastack {
namespace {

// Policy None: no certificates, nonces, padding or signature.
class NoSecurity final : public MessageSecurity {
public:
    const std::string& PolicyUri() const override { return uri_; }
    OpcUa_Int32 Mode() const override { return 1; }
    OpcUa_StatusCode SetMode(OpcUa_Int32 mode) override {
        return mode == 1 ? OpcUa_Good : OpcUa_BadSecurityModeRejected;
    }
    Bytes SenderCertificate() const override { return {}; }
    Bytes ReceiverThumbprint() const override { return {}; }
    OpcUa_StatusCode CheckAsymmetricHeader(const Bytes&, bool, const Bytes&, bool) override { return OpcUa_Good; }
    Bytes CreateNonce() override { return {}; }
    OpcUa_StatusCode ActivateToken(uint32_t, const Bytes&, const Bytes&) override { return OpcUa_Good; }
    void DropToken(uint32_t) override {}
    // A chunk of 8192 with a 24-byte header leaves 8168. A header that fills the chunk gives 0
    // instead of wrapping around.
    uint32_t MaxBodySize(bool, uint32_t chunkSize, uint32_t headerSize) const override {
        return chunkSize > headerSize ? chunkSize - headerSize : 0;
    }
    OpcUa_StatusCode Protect(bool, uint32_t, Bytes& chunk, size_t) override {
        tcp::FinishHeader(chunk);
        return OpcUa_Good;
    }
    // No padding or signature follows the body, so it ends where the chunk does.
    OpcUa_StatusCode Unprotect(bool, uint32_t, Bytes& chunk, size_t, size_t* bodyEnd) override {
        *bodyEnd = chunk.size();
        return OpcUa_Good;
    }

private:
    std::string uri_ = OpcUa_SecurityPolicy_None;
};

// The mutex guards factories; hold it for each access.
struct Registry {
    std::mutex mutex;
    std::map<std::string, MessageSecurityFactory> factories;
};

// Built on first use, so registering from another file's static initialiser works.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

// A later registration for the same URI replaces the earlier one.
void RegisterMessageSecurity(const std::string& policyUri, MessageSecurityFactory factory) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.factories[policyUri] = std::move(factory);
}

OpcUa_StatusCode CreateMessageSecurity(const SecurityConfig& config, std::unique_ptr<MessageSecurity>& security) {
    security.reset();
    if (config.policyUri.empty() || config.policyUri == OpcUa_SecurityPolicy_None) {
        // Mode 0 passes only on a server; a client must ask for mode 1.
        if (config.mode != 1 && !(config.server && config.mode == 0))
            return OpcUa_BadSecurityModeRejected;
        security = std::make_unique<NoSecurity>();
        return OpcUa_Good;
    }
    static std::once_flag builtIn;
    std::call_once(builtIn, &RegisterPolicySecurity);
    MessageSecurityFactory factory;
    {
        auto& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        const auto it = r.factories.find(config.policyUri);
        if (it == r.factories.end())
            return OpcUa_BadSecurityPolicyRejected;
        // Copied so that the factory runs after the lock is released and may itself register
        // others without deadlocking.
        factory = it->second;
    }
    return factory(config, security);
}

}  // namespace pexol::uastack
