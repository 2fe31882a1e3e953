#pragma once

#include "uasdk/stack/UaConfigMgtImpl.h"

#include <memory>

namespace Opc::Ua::Sdk::Client {

class CClientConfiguration;

// The client form of the configuration management: the application
// settings come from the section "ClientConfiguration" into a client
// configuration record, which also gives the client's operation limits.
class CUaClientConfigMgtImpl : public CUaConfigMgtImpl {
public:
    void ReadApplicationConfiguration() override;

    // Empty when the application configuration is not a client one.
    std::shared_ptr<CClientConfiguration> get_ClientConfiguration();
    virtual std::shared_ptr<OperationLimits> get_OperationLimits();
    virtual void ReadClientApplicationConfiguration(CClientConfiguration& settings);

protected:
    CUaClientConfigMgtImpl() = default;
};

}  // namespace Opc::Ua::Sdk::Client
