// Holders that show an SDK value to the stack for one call (in-holders) and
// take a value the stack filled over into an SDK value (out-holders).
//
// An in-holder fills its stack structure from the SDK value at construction;
// its destructor detaches what was lent and clears the structure. An
// out-holder starts from the empty structure; its destructor, which also
// runs when the stack call failed, takes whatever the stack left over into
// the target and clears the structure. Taking over never throws out of the
// destructor: a failure there is traced and the target keeps what it got.
#pragma once

#include <string>

#include "platform/uastack/opcua_stacktypes.h"
#include "platform/uastack/opcua_types.h"
#include "uasdk/encoding/TypeMapper.h"

namespace Opc::Ua {

class CByteString;
class CXmlElement;

namespace detail {

// Initialize and Clear of each stack structure.
template <class Stack>
struct StackLifecycle;

#define PEXOL_STACK_LIFECYCLE(Type)                                               \
    template <>                                                                   \
    struct StackLifecycle<OpcUa_##Type> {                                         \
        static void Initialize(OpcUa_##Type* v) { OpcUa_##Type##_Initialize(v); } \
        static void Clear(OpcUa_##Type* v) { OpcUa_##Type##_Clear(v); }           \
    }
PEXOL_STACK_LIFECYCLE(String);
PEXOL_STACK_LIFECYCLE(ByteString);
PEXOL_STACK_LIFECYCLE(NodeId);
PEXOL_STACK_LIFECYCLE(ExpandedNodeId);
PEXOL_STACK_LIFECYCLE(QualifiedName);
PEXOL_STACK_LIFECYCLE(LocalizedText);
PEXOL_STACK_LIFECYCLE(DiagnosticInfo);
PEXOL_STACK_LIFECYCLE(ExtensionObject);
#undef PEXOL_STACK_LIFECYCLE

// Writes the trace line of a take-over that failed.
void TraceTakeOverFailure(const char* what) noexcept;

}  // namespace detail

template <class Sdk, class Stack>
class CStackInHolder {
public:
    explicit CStackInHolder(const Sdk& value) {
        detail::StackLifecycle<Stack>::Initialize(&m_value);
        try {
            m_mapper.ToStack(value, m_value);
        } catch (...) {
            Discard();
            throw;
        }
    }
    ~CStackInHolder() { Discard(); }
    CStackInHolder(const CStackInHolder&) = delete;
    CStackInHolder& operator=(const CStackInHolder&) = delete;

    const Stack& Get() const { return m_value; }

private:
    void Discard() noexcept {
        m_mapper.Release(m_value);
        detail::StackLifecycle<Stack>::Clear(&m_value);
    }

    CTypeMapper m_mapper;
    Stack m_value;
};

template <class Stack, class Sdk>
class CStackOutHolder {
public:
    explicit CStackOutHolder(Sdk& target) : m_target(target) { detail::StackLifecycle<Stack>::Initialize(&m_value); }
    ~CStackOutHolder() {
        try {
            m_mapper.FromStack(m_value, m_target);
        } catch (...) {
            detail::TraceTakeOverFailure(__func__);
        }
        detail::StackLifecycle<Stack>::Clear(&m_value);
    }
    CStackOutHolder(const CStackOutHolder&) = delete;
    CStackOutHolder& operator=(const CStackOutHolder&) = delete;

    Stack& Get() { return m_value; }

private:
    CTypeMapper m_mapper;
    Stack m_value;
    Sdk& m_target;
};

using CStackString = CStackInHolder<std::wstring, OpcUa_String>;
using CStackByteString = CStackInHolder<CByteString, OpcUa_ByteString>;
using CStackNodeId = CStackInHolder<CNodeId, OpcUa_NodeId>;
using CStackExpandedNodeId = CStackInHolder<CExpandedNodeId, OpcUa_ExpandedNodeId>;
using CStackQualifiedName = CStackInHolder<CQualifiedName, OpcUa_QualifiedName>;
using CStackLocalizedText = CStackInHolder<CLocalizedText, OpcUa_LocalizedText>;
using CStackDiagnosticInfo = CStackInHolder<CDiagnosticInfo, OpcUa_DiagnosticInfo>;
using CStackExtensionObject = CStackInHolder<CExtensionObject, OpcUa_ExtensionObject>;

using CStackStringOut = CStackOutHolder<OpcUa_String, std::wstring>;
using CStackByteStringOut = CStackOutHolder<OpcUa_ByteString, CByteString>;
using CStackXmlElementOut = CStackOutHolder<OpcUa_ByteString, CXmlElement>;
using CStackNodeIdOut = CStackOutHolder<OpcUa_NodeId, CNodeId>;
using CStackExpandedNodeIdOut = CStackOutHolder<OpcUa_ExpandedNodeId, CExpandedNodeId>;
using CStackQualifiedNameOut = CStackOutHolder<OpcUa_QualifiedName, CQualifiedName>;
using CStackLocalizedTextOut = CStackOutHolder<OpcUa_LocalizedText, CLocalizedText>;
using CStackDiagnosticInfoOut = CStackOutHolder<OpcUa_DiagnosticInfo, CDiagnosticInfo>;
using CStackExtensionObjectOut = CStackOutHolder<OpcUa_ExtensionObject, CExtensionObject>;

}  // namespace Opc::Ua
