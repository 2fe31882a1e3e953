#pragma once

#include <cstdint>
#include <memory>

namespace utils {

class IApplication;
using application_ref = std::shared_ptr<IApplication>;

// States that components and the application report through get_state.
enum : int32_t {
    fwk_state_inactive = 16,
    fwk_state_activating = 32,
    fwk_state_active = 64,
    fwk_state_deactivating = 128,
};

// What the application skeleton creates, initialises, asks and releases.
class IFwkComponent {
public:
    virtual ~IFwkComponent() = default;
    virtual void initialize(const application_ref& application) = 0;
    virtual void uninitialize(const application_ref& application) = 0;
    virtual int32_t get_state() = 0;
};

}  // namespace utils
