#include "uasdk/filter/ElementEvaluationScope.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// The elements under evaluation on this thread, outermost first. Marks live
// here rather than in the elements: the caller keeps a filter unchanged
// while it is evaluated, and several threads may evaluate one filter.
struct ElementPath {
    const CContentFilterElement* elements[ElementEvaluationScope::MaxDepth];
    uint32_t depth = 0;
};

thread_local ElementPath t_path;

}  // namespace

ElementEvaluationScope::ElementEvaluationScope(const CContentFilterElement* element) {
    ElementPath& path = t_path;
    for (uint32_t i = 0; i < path.depth; ++i) {
        if (path.elements[i] == element)
            ThrowStatusCode(StatusCodes::BadFilterOperandInvalid, "filter element refers to itself");
    }
    if (path.depth == MaxDepth)
        ThrowStatusCode(StatusCodes::BadFilterOperandInvalid, "filter elements nested too deep");
    path.elements[path.depth++] = element;
}

ElementEvaluationScope::~ElementEvaluationScope() { --t_path.depth; }

}  // namespace Opc::Ua
