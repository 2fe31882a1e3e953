#pragma once

#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

namespace utils {

// Reference-count blocks of self-owning objects. The block is a standard
// shared-pointer control block that the object creates itself on first
// demand; the policy says what its last strong release does.
template <class T>
struct _Ref_count {
    static constexpr bool pinned = false;
    static void release(T* object) { delete object; }
};

// Releases delete nothing: for objects that live for the whole process.
// The object pins its own block, so its strong count never reaches zero
// and references can be taken from it at any time.
template <class T>
struct _Ref_count_fake {
    static constexpr bool pinned = true;
    static void release(T*) {}
};

namespace detail {
// Keeps the strong count that an object whose first accessor call was
// WeakFromThis holds without an owner. Such objects are never deleted
// through their references; the count stays reachable until process end.
void keep_unowned(std::shared_ptr<const void> reference);
}  // namespace detail

// A scoped lock over one object's mutex that may be released early and
// taken again; like std::unique_lock, unlocking a lock that is not held
// throws std::system_error (operation not permitted).
template <class Mutex>
class ObjectLock {
public:
    explicit ObjectLock(Mutex& mutex) : m_mutex(mutex) {
        m_mutex.lock();
        m_owns = true;
    }
    ~ObjectLock() {
        if (m_owns)
            m_mutex.unlock();
    }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

    void lock() {
        if (m_owns)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        m_mutex.lock();
        m_owns = true;
    }
    void unlock() {
        if (!m_owns)
            throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
        m_mutex.unlock();
        m_owns = false;
    }
    bool owns_lock() const { return m_owns; }

private:
    Mutex& m_mutex;
    bool m_owns = false;
};

// Base of objects shared between threads that hand out strong and weak
// references to themselves. T is the class whose part this is; its own
// mutex guards the whole object. Every reference taken through the
// accessors, from inside or outside, whatever class or part it points to,
// shares one block, so the object is deleted once (as a T, through its
// destructor), when the last strong reference goes.
//
// The block is made by the first accessor call, under the object's mutex,
// so threads that take their first references at the same time get the
// same block. The accessors may be called while the caller holds the mutex
// already (it is recursive for every object that does so).
//
// Create such objects with create_shared_object (or allocate and call
// SharedFromThis before handing the object anywhere); never with
// std::make_shared, which would give the object a second block.
template <class T, class RefCount = _Ref_count<T>, class Mutex = std::recursive_mutex>
class tshared_object {
public:
    using mutex_type = Mutex;

    std::shared_ptr<T> SharedFromThis() { return share(self()); }

    // A fixed part of the object: one of T's bases or interfaces, reached
    // without a run-time cast.
    template <class Part>
    std::shared_ptr<Part> SharedFromThis() {
        static_assert(std::is_convertible_v<T*, Part*>, "not a part of the object");
        return share(static_cast<Part*>(self()));
    }

    // The object cast at run time to X; empty when it is not an X. The cast
    // comes first: a failed one leaves an object that has no block yet
    // without one (making one would hand its only reference to a pointer
    // that is dropped at once, deleting the object under its holder).
    template <class X>
    std::shared_ptr<X> SharedFromThisAs() {
        X* target = dynamic_cast<X*>(self());
        if (target == nullptr)
            return {};
        return share(target);
    }

    std::weak_ptr<T> WeakFromThis() {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<T> strong;
        if (acquire_block(&strong))
            keep_first_reference(std::move(strong));
        return m_block;
    }

    // A weak reference to a fixed part of the object (or to T itself).
    template <class Part>
    std::weak_ptr<Part> WeakFromThis() {
        static_assert(std::is_convertible_v<T*, Part*>, "not a part of the object");
        std::lock_guard lock(m_mutex);
        std::shared_ptr<T> strong;
        if (acquire_block(&strong))
            keep_first_reference(strong);
        else
            strong = m_block.lock();
        // An object whose last strong reference is gone is being destroyed:
        // nothing can refer to it any more.
        if (!strong)
            return {};
        return std::shared_ptr<Part>(strong, static_cast<Part*>(strong.get()));
    }

    Mutex& object_mutex() const { return m_mutex; }

    // Called by an owner of a pinned block (COM, at the last release) as it
    // begins to destroy the object: weak references expire now, and strong
    // ones can no longer be taken, while the destructors still run.
    void ExpireSelfReferences() {
        if constexpr (RefCount::pinned) {
            std::lock_guard lock(m_mutex);
            m_pin.reset();
        }
    }

protected:
    tshared_object() = default;
    ~tshared_object() { m_block.reset(); }
    tshared_object(const tshared_object&) = delete;
    tshared_object& operator=(const tshared_object&) = delete;

private:
    T* self() { return static_cast<T*>(this); }

    // A strong reference to `part` (a part of this object) through the
    // object's block, made on first demand. Empty once the object's last
    // strong reference has gone.
    template <class Part>
    std::shared_ptr<Part> share(Part* part) {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<T> strong;
        if (!acquire_block(&strong))
            strong = m_block.lock();
        if (!strong)
            return {};
        return std::shared_ptr<Part>(std::move(strong), part);
    }

    // The first strong reference of a block made for a weak reference. An
    // object with an owner of its own (a pinned block, whose pin goes with
    // the object: COM's count for COM objects) needs no keeper; a kept
    // reference would outlive it, and its weak references would never
    // expire.
    static void keep_first_reference(std::shared_ptr<T> strong) {
        if constexpr (!RefCount::pinned)
            detail::keep_unowned(std::move(strong));
    }

    // The block accessor: creates the block on first demand, under the
    // lock. Returns whether it was created; the new block's initial strong
    // reference is handed to the caller.
    bool acquire_block(std::shared_ptr<T>* first) {
        if (m_has_block)
            return false;
        *first = std::shared_ptr<T>(self(), [](T* object) { RefCount::release(object); });
        m_block = *first;
        if constexpr (RefCount::pinned)
            m_pin = *first;
        m_has_block = true;
        return true;
    }

    mutable Mutex m_mutex;
    std::weak_ptr<T> m_block;
    std::shared_ptr<T> m_pin;  // only with a pinned block
    bool m_has_block = false;
};

// Allocates a T and takes its first strong reference from its own block.
template <class T, class... Args>
std::shared_ptr<T> create_shared_object(Args&&... args) {
    // Should the block not come into being, its policy has released the
    // object already.
    T* object = new T(std::forward<Args>(args)...);
    return object->SharedFromThis();
}

}  // namespace utils
