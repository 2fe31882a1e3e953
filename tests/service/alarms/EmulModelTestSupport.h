// For the emulated model's tests: the service's prints as the debugger
// output shows them, the status of a call, and the standard types' ids.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/winapi/Debug.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/generated/ReferenceNode.h"
#include "uasdk/nodes/INode.h"

namespace QvDAS::test {

enum : uint32_t {
    Organizes = 35,
    HasSubtype = 45,
    BaseObjectTypeId = 58,
    ObjectTypesFolder = 88,
    BaseEventTypeId = 2041,
    LimitAlarmTypeId = 2955,
    AlarmConditionTypeId = 2915,
};

inline Opc::Ua::CNodeId Ns0(uint32_t id) { return Opc::Ua::CNodeId(0, id); }

// Runs body and ends the process: status 1 when an expectation of it
// failed (each told on the error output), else 0.
[[noreturn]] inline void RunAndExit(const std::function<void()>& body) {
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed())
            continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
    }
    std::fflush(stderr);
    std::exit(failed == 0 ? 0 : 1);
}

// The process keeps its one model from the first use to its end, and every
// case that touches it changes what later ones find (namespaces, their
// order, the names of server types). A case that shows the first use or
// counts what the model holds runs its body in a new process of this test
// binary, made by gtest's re-running death-test style: the model there is
// made by the body, whatever ran before or runs after in this process.
// The body's failures show in the failed expectation's output.
inline void InAFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunAndExit(body), testing::ExitedWithCode(0), "");
}

// The prints written while it lives; plain prints reach only this output.
// The output is switched on through the program, not the environment: the
// connection's pool threads print all the while.
class CapturedPrints {
public:
    CapturedPrints() : m_before(winapi::DebugOutputListens()) {
        winapi::ListenToDebugOutput(true);
        testing::internal::CaptureStderr();
    }
    ~CapturedPrints() {
        if (!m_taken)
            testing::internal::GetCapturedStderr();
        winapi::ListenToDebugOutput(m_before);
    }
    CapturedPrints(const CapturedPrints&) = delete;
    CapturedPrints& operator=(const CapturedPrints&) = delete;

    std::string Take() {
        m_taken = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    const bool m_before;
    bool m_taken = false;
};

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// 0 when the call returns.
inline uint32_t StatusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Opc::Ua::CStatusCodeException& e) {
        return e.GetStatusCode();
    }
    return 0;
}

inline long CountOf(const std::vector<Opc::Ua::CNodeId>& targets, const Opc::Ua::CNodeId& target) {
    return std::count(targets.begin(), targets.end(), target);
}

// The targets of the node's references of that type and direction.
inline std::vector<Opc::Ua::CNodeId> Targets(Opc::Ua::INode& node, uint32_t referenceType, bool isInverse) {
    std::vector<Opc::Ua::CNodeId> targets;
    for (const Opc::Ua::CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Ns0(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId());
    return targets;
}

}  // namespace QvDAS::test
