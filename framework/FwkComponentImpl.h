#pragma once

#include "framework/FwkComponent.h"
#include "framework/Notifier.h"
#include "framework/SharedObject.h"

#include <mutex>

namespace utils {

// Base of a framework component: a self-owning shared object with a
// recursive mutex that is a notifier and an observer at once and
// implements the component interface I. T implements
// dispatch_notification_event and I's operations; its factory creates it
// with create_shared_object and returns it typed as I.
template <class T, class I>
class tfwk_component : public tnotifier<T>,
                       public tobserver<T>,
                       public I,
                       public tshared_object<T, _Ref_count<T>, std::recursive_mutex> {
protected:
    tfwk_component() = default;
};

}  // namespace utils
