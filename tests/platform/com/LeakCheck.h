#pragma once
// Fails the test when task-allocator blocks (BSTRs, arrays, [out] memory)
// were left behind by the scope.

#include <gtest/gtest.h>

#include "platform/com/TaskMemory.h"

class TaskMemoryLeakCheck {
public:
    TaskMemoryLeakCheck() : before_(com::TaskMemoryBlocks()) {}
    ~TaskMemoryLeakCheck() { EXPECT_EQ(com::TaskMemoryBlocks(), before_) << "task memory blocks leaked"; }
    TaskMemoryLeakCheck(const TaskMemoryLeakCheck&) = delete;
    TaskMemoryLeakCheck& operator=(const TaskMemoryLeakCheck&) = delete;

private:
    long before_;
};
