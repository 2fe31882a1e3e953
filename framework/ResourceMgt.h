#pragma once

#include "framework/FwkComponent.h"

#include <memory>

namespace utils {

class task;
class scheduled_task;

// The resource management component: the thread pool and the scheduler
// of the process.
class IResourceMgt : public IFwkComponent {
public:
    // Runs the task now on the pool; std::system_error when it cannot.
    virtual void execute_task(const std::shared_ptr<task>& work) = 0;
    // Hands the task to the scheduler; does nothing without one.
    virtual void schedule_task(const std::shared_ptr<scheduled_task>& work) = 0;
};

// The process-wide resource management, held weakly. set_resource_mgt
// takes the new component only while no living one is set, and says
// whether it did.
bool set_resource_mgt(const std::shared_ptr<IResourceMgt>& resource_mgt);
std::shared_ptr<IResourceMgt> resource_mgt();

}  // namespace utils
