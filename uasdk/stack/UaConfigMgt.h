#pragma once

#include "framework/ConfigMgt.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Opc::Ua {
class CApplicationDescription;
class CCertificateIdentifier;
class CSecuredApplication;
class CStackConfiguration;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk {

struct EnumNameTable;
class CApplicationConfiguration;
class OperationLimits;

// The SDK's configuration management: the XPath reader's answers with
// placeholders substituted in texts, enumerations read by name, and the
// records read from the file. Records are empty before the first read.
class IUaConfigMgt : public utils::IConfigMgt {
public:
    // The OR of the values of the key's tokens that name an entry of the
    // table; true when at least one did. Missing key: false, value as it was.
    virtual bool get_enum(const std::wstring& key, const EnumNameTable& table, int32_t& value) = 0;
    // One value per selected node that names at least one entry; true only
    // when the key was found and every node did.
    virtual bool get_enum_list(const std::wstring& key, const EnumNameTable& table, std::vector<int32_t>& values) = 0;
    virtual std::shared_ptr<CSecuredApplication> get_SecuredApplication() = 0;
    virtual std::shared_ptr<CApplicationDescription> get_ApplicationDescription() = 0;
    virtual std::shared_ptr<CApplicationConfiguration> get_ApplicationConfiguration() = 0;
    virtual std::shared_ptr<CStackConfiguration> get_StackConfiguration() = 0;
};

namespace Client {

class CClientConfiguration;

// The client form: the settings come from the section
// "ClientConfiguration".
class IUaClientConfigMgt : public IUaConfigMgt {
public:
    // Empty when the application configuration is not a client one.
    virtual std::shared_ptr<CClientConfiguration> get_ClientConfiguration() = 0;
    // A new record with the client configuration's twelve per-call limits.
    virtual std::shared_ptr<OperationLimits> get_OperationLimits() = 0;
};

}  // namespace Client
}  // namespace Opc::Ua::Sdk
