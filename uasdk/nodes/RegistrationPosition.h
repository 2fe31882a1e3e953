// Scope guards for the registration positions and path elements of a node
// management, and the question whether a position is open. A type brackets
// the creation of its members with a position, an instance declaration the
// creation of its children with a path element; the guards close both when
// the creation ends, also by an exception, so a failed member never leaves
// the next registration under a stale path. Header-only: they work on any
// INodeMgt.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "framework/Trace.h"
#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {

// Answered by node managements that keep registration positions.
class IPositionQuery {
public:
    // True while a registration position is open.
    virtual bool IsPositionOpen() = 0;

protected:
    ~IPositionQuery() = default;
};

// False for a node management that keeps no positions.
inline bool IsPositionOpen(INodeMgt& nodeMgt) {
    auto* query = dynamic_cast<IPositionQuery*>(&nodeMgt);
    return query != nullptr && query->IsPositionOpen();
}

namespace RegistrationDetail {

// A guard's closing step failed: the position stack was changed behind the
// guard's back. Destructors must not throw, so the failure is traced.
inline void TraceCloseFailure(const wchar_t* what) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        utils::TraceError(L"%s failed: %hs", what, e.what());
    } catch (...) {
        utils::TraceError(L"%s failed", what);
    }
}

}  // namespace RegistrationDetail

// PushPosition on construction, PopPosition on leaving the scope.
class CPositionScope {
public:
    CPositionScope(INodeMgt& nodeMgt, const std::shared_ptr<INode>& typeNode, const SymbolicNameMap* symbolicNames)
        : m_nodeMgt(nodeMgt) {
        m_nodeMgt.PushPosition(typeNode, symbolicNames);
    }
    ~CPositionScope() {
        try {
            m_nodeMgt.PopPosition();
        } catch (...) {
            RegistrationDetail::TraceCloseFailure(L"CPositionScope, PopPosition");
        }
    }
    CPositionScope(const CPositionScope&) = delete;
    CPositionScope& operator=(const CPositionScope&) = delete;

private:
    INodeMgt& m_nodeMgt;
};

// AddPathElement on construction, RemovePathElement of the same node on
// leaving the scope.
class CPathElementScope {
public:
    CPathElementScope(INodeMgt& nodeMgt, std::shared_ptr<INode> node) : m_nodeMgt(nodeMgt), m_node(std::move(node)) {
        m_nodeMgt.AddPathElement(m_node);
    }
    ~CPathElementScope() {
        try {
            m_nodeMgt.RemovePathElement(m_node);
        } catch (...) {
            RegistrationDetail::TraceCloseFailure(L"CPathElementScope, RemovePathElement");
        }
    }
    CPathElementScope(const CPathElementScope&) = delete;
    CPathElementScope& operator=(const CPathElementScope&) = delete;

private:
    INodeMgt& m_nodeMgt;
    std::shared_ptr<INode> m_node;
};

}  // namespace Opc::Ua
