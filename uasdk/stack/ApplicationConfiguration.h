#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Opc::Ua::Sdk {

// Settings of the application's self-made certificate. Domain keeps its
// placeholder until the configuration reader substitutes it.
struct CertificateDescriptor {
    std::wstring OrganizationUnit;
    std::wstring Organization;
    std::wstring Locality;
    std::wstring State;
    std::wstring Country;
    std::wstring Domain = L"[HostName]";
    int32_t KeyLength = 1024;
    std::wstring SignatureAlgorithm;
    int32_t LifetimeInMonths = 60;
    int32_t FileFormat = 0;
    std::wstring FileName;
};

// The application settings: certificate descriptor, locales and the sizes
// of the process's thread pool (0 when the file gives none).
class CApplicationConfiguration {
public:
    virtual ~CApplicationConfiguration() = default;

    CertificateDescriptor Certificate;
    std::vector<std::wstring> AvailableLocaleIds;
    int32_t ThreadPoolMinSize = 0;
    int32_t ThreadPoolMaxSize = 0;
    // Whether the file named MinSize or MaxSize at all, so that resource
    // management can tell "no settings" from "a maximum of 0".
    bool ThreadPoolSettingsFound = false;
};

// The per-call limits of the OPC UA standard; -1: none.
class OperationLimits {
public:
    virtual ~OperationLimits() = default;

    int32_t MaxNodesPerRead = -1;
    int32_t MaxNodesPerHistoryReadData = -1;
    int32_t MaxNodesPerHistoryReadEvents = -1;
    int32_t MaxNodesPerWrite = -1;
    int32_t MaxNodesPerHistoryUpdateData = -1;
    int32_t MaxNodesPerHistoryUpdateEvents = -1;
    int32_t MaxNodesPerMethodCall = -1;
    int32_t MaxNodesPerBrowse = -1;
    int32_t MaxNodesPerRegisterNodes = -1;
    int32_t MaxNodesPerTranslateBrowsePathsToNodeIds = -1;
    int32_t MaxNodesPerNodeManagement = -1;
    int32_t MaxMonitoredItemsPerCall = -1;
};

}  // namespace Opc::Ua::Sdk
