// Marks a content-filter element as under evaluation on this thread for as
// long as the scope lives. Element operands may refer to their own element
// or form a cycle, and a where clause may chain elements deeper than a
// thread's stack allows: both fail with BadFilterOperandInvalid (a
// status-code exception, so the where-clause guard turns it into a failed
// test) instead of recursing without end. Inside the filter library only.
#pragma once

#include <cstdint>

namespace Opc::Ua {

class CContentFilterElement;

class ElementEvaluationScope {
public:
    // Elements nested deeper than this on one thread are refused. Far
    // beyond what a where clause written by hand or built from host filters
    // needs.
    static constexpr uint32_t MaxDepth = 256;

    // BadFilterOperandInvalid when the element is already under evaluation
    // on this thread, or MaxDepth elements are.
    explicit ElementEvaluationScope(const CContentFilterElement* element);
    ~ElementEvaluationScope();
    ElementEvaluationScope(const ElementEvaluationScope&) = delete;
    ElementEvaluationScope& operator=(const ElementEvaluationScope&) = delete;
};

}  // namespace Opc::Ua
