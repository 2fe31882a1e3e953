/*
 * Holds the process's component through one weak reference guarded by a mutex, so whoever sets the
 * component must also keep it alive.
 */
#include "framework/ResourceMgt.h"

#include <mutex>
#include <stdexcept>

namespace utils {
namespace {

std::mutex& reference_lock() {
    static std::mutex lock;
    return lock;
}

std::weak_ptr<IResourceMgt>& reference() {
    static std::weak_ptr<IResourceMgt> ref;
    return ref;
}

}  // namespace

bool set_resource_mgt(const std::shared_ptr<IResourceMgt>& resource_mgt) {
    std::lock_guard lock(reference_lock());
    // Test and store share one lock, so two racing setters cannot both succeed.
    if (!reference().expired())
        return false;
    reference() = resource_mgt;
    return true;
}

std::shared_ptr<IResourceMgt> resource_mgt() {
    std::lock_guard lock(reference_lock());
    return reference().lock();
}

std::shared_ptr<IResourceMgt> GetResourceMgt() {
    std::shared_ptr<IResourceMgt> current = resource_mgt();
    // The strong reference is already held here, so the component cannot expire before the return.
    if (!current)
        throw std::runtime_error("Resource management is not available.");
    return current;
}

}  // namespace utils
