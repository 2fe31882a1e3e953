#pragma once

#include <cstdint>
#include <memory>

namespace utils {

class IApplication;
using application_ref = std::shared_ptr<IApplication>;

// States that components and the application report through get_state.
// The application announces fwk_state_closing (never holding it) when it
// starts to uninitialise.
enum : int32_t {
    fwk_state_uninitialized = 0,
    fwk_state_initializing = 1,
    fwk_state_inactive = 16,
    fwk_state_activating = 32,
    fwk_state_active = 64,
    fwk_state_deactivating = 128,
    fwk_state_closing = 512,
};

// Notification ids of the components (notification_param_int values).
enum : int32_t {
    fwk_notification_application_state = 1,  // the application's state
    fwk_notification_config_reread = 101,    // ConfigChangeFlags below
    fwk_notification_vendor_state = 300,     // 64 active, 16 inactive
};

// Flags of notification 101: which settings the re-read file replaced.
enum : int32_t {
    config_changed_trace = 1,
    config_changed_stack_trace = 4,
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
