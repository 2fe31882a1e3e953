// The argument types of the evaluation and validation operations that the
// content-filter classes (elements, operands, ContentFilter, EventFilter)
// declare beyond encoding. Their bodies live in the filter library (uasdk/filter);
// they are plain member functions, so nothing of these classes' vtables,
// which the encoding library holds, depends on that library.
#pragma once

#include <memory>

namespace Opc::Ua {

class CContentFilterElement;
class CContentFilterElementResult;
class CContentFilterResult;
class CEventFieldList;
class CEventFilterResult;
class CFilterOperand;
class CNodeId;
class CVariant;
class IEvent;
class INodeMgt;
template <class T>
class CEncodeableArray;

// The elements of one where clause; element 0 is its root.
using FilterElements = CEncodeableArray<CContentFilterElement>;
// Handed on unchanged to every operation; no operator reads it.
using FilterContext = std::shared_ptr<INodeMgt>;
// The event under test, read through its own operations only.
using FilterEvent = std::shared_ptr<IEvent>;

}  // namespace Opc::Ua
