// The service's configuration management: the SDK's client configuration
// with two placeholders of its own, mapped before the file is read
// (CommonDocuments, the all-users documents folder; PexolProjectFolder, the
// open host project's folder), and the host's text transmuter, which
// answers namespace URIs for host namespace indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/ComTypes.h"
#include "uasdk/stack/tUaConfigMgt.h"

namespace utils {
class CTransmuterAso;
}

namespace QvDAS {

class QvDASConfigMgt : public Opc::Ua::Sdk::Client::tUaClientConfigMgt<Opc::Ua::Sdk::Client::IUaClientConfigMgt,
                                                                       Opc::Ua::Sdk::Client::CUaClientConfigMgtImpl> {
public:
    QvDASConfigMgt() = default;
    ~QvDASConfigMgt() override;

    void initialize(const utils::application_ref& application) override;
    void uninitialize(const utils::application_ref& application) override;

    // The host's URI of a namespace index; empty on any failure.
    std::wstring GetNameSpaceUri(uint16_t namespaceIndex, uint32_t selector);
    // The same, telling an index the host's table lacks (S_OK, `uri` empty)
    // from a table that could not be read (a failure). A korvex that started
    // before the host installed its data manager has no transmuter yet: it
    // is made here, when a host first needs it.
    HRESULT LookUpNameSpaceUri(uint16_t namespaceIndex, uint32_t selector, std::wstring& uri);

    HRESULT MapShellFolder(const std::wstring& valueName, const std::wstring& placeholder);
    HRESULT MapPexolProjectFolder();
    HRESULT CreateTextTransmuter();

private:
    // Hands the transmuter out with a reference of the caller's, so a
    // concurrent uninitialize cannot free it under a call.
    utils::CTransmuterAso* AcquireTransmuter();
    void ReleaseTransmuter();

    std::mutex m_transmuterLock;
    utils::CTransmuterAso* m_pTransmuterAso = nullptr;
    // Set by uninitialize: a stopping korvex makes no transmuter again.
    bool m_transmuterClosed = false;
};

// The application's configuration management as the service's own.
// Throws std::runtime_error "DAS configuration is not available." when it
// is another kind (and "Configuration management is not available." when
// there is none).
std::shared_ptr<QvDASConfigMgt> GetDASConfigMgt();

}  // namespace QvDAS
