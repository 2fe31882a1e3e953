// IUaClientApplication: the SDK application of a client program.
#pragma once

#include <memory>

#include "uasdk/stack/UaApplication.h"

namespace Opc::Ua::Sdk::Client {

class IUaClientConfigMgt;

class IUaClientApplication : public IUaApplication {
public:
    // The configuration management as the client's interface; empty while
    // there is none.
    virtual std::shared_ptr<IUaClientConfigMgt> GetClientConfigMgt() = 0;
};

// The process's client application (the module, while it is initialised).
// Throws std::runtime_error "Client application is not available." when
// there is none.
std::shared_ptr<IUaClientApplication> GetClientApplication();

}  // namespace Opc::Ua::Sdk::Client
