/*
 * Owns the stack module and the PKI provider, and creates the crypto providers, endpoints and
 * channels that work on them. The creating methods share one pattern: under the object mutex they
 * drop dead entries, build the object with weak references to this application and the current PKI
 * provider, and list it weakly, so the caller decides how long it lives. The destructor relies on
 * those lists to detach what is left before it closes the provider and stops the stack.
 */
#include "uasdk/stack/StackApplication.h"

#include <algorithm>
#include <mutex>

#include "framework/Application.h"
#include "framework/Trace.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/stack/Channel.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/Endpoint.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/stack/StackModule.h"
#include "uasdk/stack/UaApplication.h"

namespace Opc::Ua {
namespace {

// The lists do not keep objects alive, so entries expire on their own; without this they would
// pile up with each object created and dropped. An entry that passes may still expire later, so
// lock it before use.
template <class T>
void Purge(std::vector<std::weak_ptr<T>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<T>& entry) { return entry.expired(); }),
               list.end());
}

template <class T>
size_t Living(std::vector<std::weak_ptr<T>>& list) {
    Purge(list);
    return list.size();
}

}  // namespace

// An application that is not an IUaApplication casts to null, and the module then starts with the
// default configuration. If the start throws, this destructor does not run; the module's own
// destructor cleans up.
CStackApplication::CStackApplication(const std::shared_ptr<utils::IApplication>& application)
    : m_stackModule(utils::create_shared_object<CStackModule>()) {
    m_stackModule->Initialize(std::dynamic_pointer_cast<Sdk::IUaApplication>(application));
}

CStackApplication::~CStackApplication() {
    // Locking the weak entry keeps the object alive while it is being detached; one that is
    // already gone is skipped.
    for (const auto& entry : m_cryptoProviders) {
        if (auto provider = entry.lock())
            provider->Detach(this);
    }
    m_cryptoProviders.clear();
    for (const auto& entry : m_endpoints) {
        if (auto endpoint = entry.lock())
            endpoint->Detach(this);
    }
    m_endpoints.clear();
    for (const auto& entry : m_channels) {
        if (auto channel = entry.lock())
            channel->Detach(this);
    }
    m_channels.clear();
    // Closed after the users of the provider are detached and before the stack under it stops.
    if (m_pkiProvider) {
        m_pkiProvider->Close();
        m_pkiProvider.reset();
    }
    // An exception leaving a destructor would end the process, so a failed shutdown is traced and
    // the module is released all the same.
    try {
        m_stackModule->Uninitialize();
    } catch (...) {
        utils::TraceError(L"CStackApplication: the stack did not shut down cleanly.");
    }
    m_stackModule.reset();
}

void CStackApplication::RegisterEncodeableTypes(const std::wstring& namespaceUri,
                                                const EncodeableTypeDescriptor* const* typeTable,
                                                const void* enumTable) {
    m_stackModule->RegisterEncodeableTypes(namespaceUri, typeTable, enumTable);
}

// Call this before creating channels, endpoints or crypto providers: each is given the provider
// that is current at that moment, and an empty weak pointer if there is none yet.
void CStackApplication::SetSecuredApplication(const CSecuredApplication& settings) {
    m_securedApplication = settings;
    std::shared_ptr<CPkiProvider> provider = utils::create_shared_object<CPkiProvider>(m_securedApplication);
    {
        std::lock_guard<std::recursive_mutex> lock(object_mutex());
        m_pkiProvider = provider;
    }
    // Runs outside the lock, after the provider is stored; if it throws, the new provider stays in
    // place.
    provider->EnsureOpen();
}

std::shared_ptr<IPkiProvider> CStackApplication::get_PkiProvider() {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_pkiProvider;
}

std::shared_ptr<ICryptoProvider> CStackApplication::CreateCryptoProvider(const std::wstring& securityPolicyUri) {
    utils::TraceScope scope(L"CStackApplication::CreateCryptoProvider", utils::TraceTagSdk);
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    Purge(m_cryptoProviders);
    auto provider = utils::create_shared_object<CCryptoProvider>(
        WeakFromThis(), std::weak_ptr<CPkiProvider>(m_pkiProvider), securityPolicyUri);
    m_cryptoProviders.push_back(provider);
    return provider;
}

std::shared_ptr<IEndpoint> CStackApplication::CreateEndpoint(const std::shared_ptr<IEndpointCallback>& callback,
                                                             uint64_t serviceMask, int32_t serializerType) {
    utils::TraceScope scope(L"CStackApplication::CreateEndpoint", utils::TraceTagSdk);
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    Purge(m_endpoints);
    auto endpoint = utils::create_shared_object<CEndpoint>(WeakFromThis(), callback, serviceMask,
                                                           std::weak_ptr<CPkiProvider>(m_pkiProvider), serializerType);
    m_endpoints.push_back(endpoint);
    return endpoint;
}

std::shared_ptr<IChannel> CStackApplication::CreateChannel(int32_t serializerType) {
    utils::TraceScope scope(L"CStackApplication::CreateChannel", utils::TraceTagSdk);
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    Purge(m_channels);
    auto channel = utils::create_shared_object<CChannel>(WeakFromThis(), std::weak_ptr<CPkiProvider>(m_pkiProvider),
                                                         serializerType);
    m_channels.push_back(channel);
    return channel;
}

void CStackApplication::ReInitialize(const std::shared_ptr<CStackConfiguration>& configuration) {
    m_stackModule->ReInitialize(configuration);
}

bool CStackApplication::IsSecurityPolicySupported(const std::wstring& uri) { return IsKnownSecurityPolicy(uri); }

bool CStackApplication::IsTransportProfileSupported(const std::wstring& uri) {
    // Only the argument is lowered, so the constant must already be in lower case. The rest must
    // match exactly, including a trailing slash.
    return LowerCase(uri) == TransportProfileUaTcpLower;
}

void CStackApplication::InitializeServices(uint64_t serviceMask, std::vector<OpcUa_ServiceType*>& services) const {
    m_stackModule->InitializeServices(serviceMask, services);
}

// The three counts are snapshots: an object can lose its last owner right after the lock is
// released.
size_t CStackApplication::GetChannelCount() {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return Living(m_channels);
}

size_t CStackApplication::GetCryptoProviderCount() {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return Living(m_cryptoProviders);
}

size_t CStackApplication::GetEndpointCount() {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return Living(m_endpoints);
}

std::shared_ptr<CStackApplication> CreateStackApplication(const std::shared_ptr<utils::IApplication>& application) {
    return utils::create_shared_object<CStackApplication>(application);
}

}  // namespace Opc::Ua
