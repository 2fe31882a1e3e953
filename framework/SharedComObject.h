#pragma once
// The self-owning part of COM objects (the service's channel provider and
// connection objects): the scheme of tshared_object, with COM's reference
// count as the owner.

#include <mutex>
#include <type_traits>

#include "framework/SharedObject.h"
#include "platform/atl/ComObject.h"

namespace utils {

// Base of an ATL object class T that implements the COM interface I and
// hands out shared and weak references to itself. It takes the place of
// CComObjectRootEx in T's bases: the object's own mutex is also its lock
// for ATL (Lock/Unlock, taken by its connection points). Shared pointers
// taken from the object never delete it, since its COM reference count owns
// it; its weak references expire as COM's last release begins to destroy
// it, before FinalRelease (unless a shared pointer outlived its COM count,
// which the contract forbids).
template <class T, class I, class RefCount = _Ref_count_fake<T>, class Mutex = std::recursive_mutex>
class tshared_com_object : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>,
                           public tshared_object<T, RefCount, Mutex> {
public:
    using interface_type = I;

    void Lock() { this->object_mutex().lock(); }
    void Unlock() { this->object_mutex().unlock(); }

    // A strong reference to the object's interface I.
    std::shared_ptr<I> SharedInterface() {
        static_assert(std::is_base_of_v<I, T>, "T must implement I");
        return std::static_pointer_cast<I>(this->SharedFromThis());
    }

protected:
    tshared_com_object() = default;
    ~tshared_com_object() = default;
};

}  // namespace utils
