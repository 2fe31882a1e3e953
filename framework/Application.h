#pragma once

#include "framework/FwkComponent.h"

#include <memory>
#include <string>

namespace utils {

class IConfigMgt;
class IResourceMgt;
class ITraceSrv;

// The vendor system component; the component interface is all it has.
class IVendorSystem : public IFwkComponent {};

// The application skeleton as its components see it: the components it
// created (empty references where there is none) and its name, the full
// path of its executable.
class IApplication : public IFwkComponent {
public:
    virtual std::shared_ptr<IConfigMgt> GetConfigMgt() = 0;
    virtual std::shared_ptr<ITraceSrv> GetTraceSrv() = 0;
    virtual std::shared_ptr<IVendorSystem> GetVendorSystem() = 0;
    virtual std::shared_ptr<IResourceMgt> GetResourceMgt() = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void GetApplicationName(std::wstring& name) = 0;
};

}  // namespace utils
