#include "framework/Application.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "framework/ConfigMgt.h"
#include "framework/TextConvert.h"

namespace utils {
namespace {

struct ApplicationReference {
    std::mutex lock;
    std::weak_ptr<IApplication> application;
};

ApplicationReference& reference() {
    static ApplicationReference ref;
    return ref;
}

}  // namespace

void set_application(const std::shared_ptr<IApplication>& application) {
    std::lock_guard lock(reference().lock);
    reference().application = application;
}

std::shared_ptr<IApplication> application() {
    std::lock_guard lock(reference().lock);
    return reference().application.lock();
}

std::shared_ptr<IConfigMgt> GetConfigMgt() {
    std::shared_ptr<IApplication> app = application();
    std::shared_ptr<IConfigMgt> config = app ? app->GetConfigMgt() : nullptr;
    if (!config)
        throw std::runtime_error("Configuration management is not available.");
    return config;
}

std::wstring executable_path() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(length));
    try {
        return Utf8ToWideStrict(buffer);
    } catch (const std::range_error&) {
        return {};
    }
}

}  // namespace utils
