#pragma once

#include "framework/Clock.h"
#include "framework/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace utils {

class INotifier;

// A notification: an id whose meaning the sender fixes, and the sender,
// held weakly. Every derived class overrides copy.
class notification_param {
public:
    notification_param() = default;
    // Keeps the sender (a strong or weak reference) weakly.
    notification_param(int32_t id, std::weak_ptr<INotifier> sender) : m_id(id), m_sender(std::move(sender)) {}
    notification_param(const notification_param&) = default;
    notification_param(notification_param&&) = default;
    notification_param& operator=(const notification_param&) = default;
    notification_param& operator=(notification_param&&) = default;
    virtual ~notification_param();

    // A new heap copy of the same dynamic type with the same values.
    virtual std::shared_ptr<notification_param> copy() const;

    int32_t id() const { return m_id; }
    const std::weak_ptr<INotifier>& sender() const { return m_sender; }

private:
    int32_t m_id = 0;
    std::weak_ptr<INotifier> m_sender;
};

// A notification carrying one integer (a state, a change mask).
class notification_param_int : public notification_param {
public:
    notification_param_int() = default;
    notification_param_int(int32_t id, std::weak_ptr<INotifier> sender, int32_t value)
        : notification_param(id, std::move(sender)), m_value(value) {}
    notification_param_int(const notification_param_int&) = default;
    notification_param_int& operator=(const notification_param_int&) = default;
    // Moving leaves -1 in the source's value.
    notification_param_int(notification_param_int&& other) noexcept;
    notification_param_int& operator=(notification_param_int&& other) noexcept;

    std::shared_ptr<notification_param> copy() const override;

    int32_t value() const { return m_value; }
    void set_value(int32_t value) { m_value = value; }

private:
    int32_t m_value = 0;
};

class IObserver;

class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void add_observer(const std::weak_ptr<IObserver>& observer) = 0;
    virtual void remove_observer(const std::weak_ptr<IObserver>& observer) = 0;
    virtual void remove_all_observers() = 0;
    virtual void disable_notifications() = 0;
    virtual void suppress_notifications() = 0;
    virtual bool notifications_enabled() = 0;
    virtual bool has_observers() = 0;
    virtual bool can_notify() = 0;
    virtual void notify(const notification_param& param) = 0;
    virtual void notify_async(const notification_param& param) = 0;
};

class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void dispatch_notification_event(const notification_param& param) = 0;
    virtual bool subscribe(const std::shared_ptr<INotifier>& notifier) = 0;
    virtual bool unsubscribe(const std::shared_ptr<INotifier>& notifier) = 0;
};

// Delivers one notification later, on a pool thread, through the
// notifier's notify; nothing is delivered when the notifier is gone.
class notify_async_task : public scheduled_task {
public:
    notify_async_task(const std::shared_ptr<INotifier>& notifier, std::shared_ptr<notification_param> param);

    void operator()() override;
    int32_t get_state() const override { return m_pending; }
    int64_t get_due_time() const override { return m_due_time; }

private:
    std::weak_ptr<INotifier> m_notifier;
    std::shared_ptr<notification_param> m_param;
    std::atomic<int32_t> m_pending{task_state_once};
    int64_t m_due_time;
};

// Schedules a copy of param for delivery by notifier through the
// process-wide resource management; does nothing when there is none.
// Throws std::invalid_argument when param's copy is of another type.
void _create_async_task(const std::shared_ptr<INotifier>& notifier, const notification_param& param);

// Makes T observable. T must be a self-owning shared object
// (tshared_object with a recursive mutex): the observer list is guarded by
// T's own mutex, and observers are called with no lock held.
template <class T>
class tnotifier : public INotifier {
public:
    tnotifier() = default;
    tnotifier(const tnotifier&) = delete;
    tnotifier& operator=(const tnotifier&) = delete;
    // No lock here: nobody else can reach a notifier that is being
    // destroyed, and T's mutex may be gone already when T lists its
    // shared-object base after this one.
    ~tnotifier() override { m_observers.clear(); }

    void add_observer(const std::weak_ptr<IObserver>& observer) override {
        std::lock_guard lock(owner_mutex());
        m_observers.push_back(observer);
    }

    // Removes every entry of the same observer object, living or not.
    void remove_observer(const std::weak_ptr<IObserver>& observer) override {
        std::lock_guard lock(owner_mutex());
        std::erase_if(m_observers, [&](const std::weak_ptr<IObserver>& entry) {
            return !entry.owner_before(observer) && !observer.owner_before(entry);
        });
    }

    void remove_all_observers() override {
        std::lock_guard lock(owner_mutex());
        m_observers.clear();
    }

    void disable_notifications() override {
        std::lock_guard lock(owner_mutex());
        m_enabled = false;
    }
    void suppress_notifications() override { disable_notifications(); }

    bool notifications_enabled() override {
        std::lock_guard lock(owner_mutex());
        return m_enabled;
    }
    bool has_observers() override {
        std::lock_guard lock(owner_mutex());
        return !m_observers.empty();
    }
    bool can_notify() override {
        std::lock_guard lock(owner_mutex());
        return m_enabled && !m_observers.empty();
    }

    // Copies the live observers under the lock, then calls them in list
    // order without it, so an observer may call back into the notifier.
    void notify(const notification_param& param) override {
        std::vector<std::shared_ptr<IObserver>> targets;
        {
            std::lock_guard lock(owner_mutex());
            targets.reserve(observer_count());
            for (const auto& entry : m_observers)
                targets.push_back(entry.lock());
        }
        for (const auto& target : targets)
            if (target)
                target->dispatch_notification_event(param);
    }

    void notify_async(const notification_param& param) override {
        std::shared_ptr<INotifier> self = static_cast<T*>(this)->SharedFromThis();
        _create_async_task(self, param);
    }

    // Entries including expired ones; read without the lock.
    virtual size_t observer_count() const { return m_observers.size(); }

private:
    auto& owner_mutex() const { return static_cast<const T*>(this)->object_mutex(); }

    std::vector<std::weak_ptr<IObserver>> m_observers;
    bool m_enabled = true;
};

// Makes T an observer; T implements dispatch_notification_event and is a
// self-owning shared object (its weak self-reference is what notifiers
// keep).
template <class T>
class tobserver : public IObserver {
public:
    bool subscribe(const std::shared_ptr<INotifier>& notifier) override {
        if (!notifier)
            return false;
        notifier->add_observer(self());
        return true;
    }

    bool unsubscribe(const std::shared_ptr<INotifier>& notifier) override {
        if (!notifier)
            return false;
        notifier->remove_observer(self());
        return true;
    }

private:
    std::weak_ptr<IObserver> self() { return static_cast<T*>(this)->WeakFromThis(); }
};

}  // namespace utils
