// The application description is derived from the secured application:
// ApplicationName (text, no locale), ApplicationType, ApplicationUri,
// DiscoveryUrls := BaseAddresses, ProductUri := ProductName; the gateway
// and discovery-profile URIs stay empty. Each read makes a new record.
#include "uasdk/stack/UaConfigMgtImpl.h"

#include <mutex>

#include "framework/Trace.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/stack/SecuredApplication.h"

namespace Opc::Ua::Sdk {

void CUaConfigMgtImpl::ReadApplicationDescription() {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadApplicationDescription", utils::TraceTagLibrary);
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    auto description = std::make_shared<CApplicationDescription>();
    if (m_securedApplication) {
        const CSecuredApplication& secured = *m_securedApplication;
        description->ApplicationName = CLocalizedText(L"", secured.ApplicationName);
        description->ApplicationType = secured.ApplicationType;
        description->ApplicationUri = secured.ApplicationUri;
        description->DiscoveryUrls.assign(secured.BaseAddresses.begin(), secured.BaseAddresses.end());
        description->ProductUri = secured.ProductName;
    }
    m_applicationDescription = description;
}

}  // namespace Opc::Ua::Sdk
