// The application description is derived from the secured application:
// ApplicationName (text, no locale), ApplicationType, ApplicationUri,
// DiscoveryUrls := BaseAddresses, ProductUri := ProductName; the gateway
// and discovery-profile URIs stay empty. Each read makes a new record.
//
// The record is the generated structure CApplicationDescription, which the
// encoding layer does not offer yet: until it does, no description is
// made and get_ApplicationDescription answers an empty reference.
#include "uasdk/stack/UaConfigMgtImpl.h"

#include "framework/Trace.h"

namespace Opc::Ua::Sdk {

void CUaConfigMgtImpl::ReadApplicationDescription() {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadApplicationDescription", utils::TraceTagLibrary);
}

}  // namespace Opc::Ua::Sdk
