/*
 * Implements the notification values and their delayed delivery. _create_async_task copies a
 * notification, wraps the copy in a task and hands it to the resource management; when run, the
 * task passes it to the notifier, if that still lives.
 */
#include "framework/Notifier.h"

#include "framework/ResourceMgt.h"

#include <stdexcept>
#include <typeinfo>

namespace utils {

notification_param::~notification_param() {
    m_id = 0;
    m_sender.reset();
}

std::shared_ptr<notification_param> notification_param::copy() const {
    return std::make_shared<notification_param>(*this);
}

// Moving the base takes only the id and sender, so other.m_value is still intact when read.
notification_param_int::notification_param_int(notification_param_int&& other) noexcept
    : notification_param(std::move(other)), m_value(other.m_value) {
    other.m_value = -1;
}

notification_param_int& notification_param_int::operator=(notification_param_int&& other) noexcept {
    notification_param::operator=(std::move(other));
    m_value = other.m_value;
    other.m_value = -1;
    return *this;
}

std::shared_ptr<notification_param> notification_param_int::copy() const {
    return std::make_shared<notification_param_int>(*this);
}

// Due from the moment of creation, so it asks for no delay.
notify_async_task::notify_async_task(const std::shared_ptr<INotifier>& notifier,
                                     std::shared_ptr<notification_param> param)
    : m_notifier(notifier), m_param(std::move(param)), m_due_time(now()) {}

void notify_async_task::operator()() {
    // The task delivers at most once; a later run finds it done.
    if (m_pending == task_state_done)
        return;
    try {
        if (std::shared_ptr<INotifier> notifier = m_notifier.lock())
            notifier->notify(*m_param);
    } catch (...) {
        // Nobody waits for an asynchronous delivery; an observer's failure
        // ends this one.
    }
    m_pending = task_state_done;
}

void _create_async_task(const std::shared_ptr<INotifier>& notifier, const notification_param& param) {
    std::shared_ptr<IResourceMgt> resources = resource_mgt();
    if (!resources)
        return;
    // The task may run after the caller's param is gone, so it needs its own copy.
    std::shared_ptr<notification_param> copy = param.copy();
    const notification_param* made = copy.get();
    // Compares dynamic types: a derived class that inherits copy would lose its own fields, and is
    // refused here.
    if (!made || typeid(*made) != typeid(param))
        throw std::invalid_argument("_create_async_task - notification_param.copy returns invalid type");
    resources->schedule_task(std::make_shared<notify_async_task>(notifier, std::move(copy)));
}

}  // namespace utils
