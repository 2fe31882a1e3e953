// CValueUpdateScope<V>: a small transaction on a typed variable. It holds
// the variable (alive and locked) while the writer changes the value
// member, the value status and, when it has them, the timestamps; closing
// it stamps the node clock's present for the timestamps not given and tells
// the observers once. A scope that changed nothing is a plain lock.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/nodes/BaseVariable.h"

namespace Opc::Ua {

template <class V>
class CValueUpdateScope {
public:
    // What the writer changed.
    static constexpr uint32_t ValueWritten = 1;
    static constexpr uint32_t StatusWritten = 2;
    static constexpr uint32_t SourceTimestampGiven = 4;
    static constexpr uint32_t ServerTimestampGiven = 8;

    explicit CValueUpdateScope(std::shared_ptr<V> variable) : m_holder(std::move(variable)), m_guard(m_holder.get()) {}
    // Commits, also when the writer's block is left by an exception; lets
    // nothing out.
    ~CValueUpdateScope() { Commit(); }
    CValueUpdateScope(const CValueUpdateScope&) = delete;
    CValueUpdateScope& operator=(const CValueUpdateScope&) = delete;

    // The value member, for writing.
    auto& Value() {
        m_flags |= ValueWritten;
        return m_holder->m_value;
    }
    // The value member, for reading only.
    const auto& CurrentValue() const { return m_holder->m_value; }
    void SetStatusCode(uint32_t statusCode) {
        static_cast<CBaseVariable&>(*m_holder).set_StatusCode(statusCode);
        m_flags |= StatusWritten;
    }
    void SetSourceTimestamp(DateTime timestamp) {
        m_holder->set_SourceTimestamp(13, timestamp, 0);
        m_flags |= SourceTimestampGiven;
    }
    void SetServerTimestamp(DateTime timestamp) {
        m_holder->set_ServerTimestamp(13, timestamp, 0);
        m_flags |= ServerTimestampGiven;
    }
    uint32_t Flags() const { return m_flags; }
    V& Variable() const { return *m_holder; }

private:
    void Commit() noexcept {
        if (m_flags == 0)
            return;
        try {
            // The node clock, so that the stamps agree with the times the
            // model writes into its variables (a replaced clock governs both).
            const DateTime now = NodeCore::Now();
            if ((m_flags & SourceTimestampGiven) == 0)
                m_holder->set_SourceTimestamp(13, now, 0);
            if ((m_flags & ServerTimestampGiven) == 0)
                m_holder->set_ServerTimestamp(13, now, 0);
            if (m_holder->can_notify())
                m_holder->NotifyValueCommitted(m_guard);
        } catch (const std::exception& e) {
            utils::TraceError(L"CValueUpdateScope: the value change was not announced: %hs", e.what());
        } catch (...) {
            utils::TraceError(L"CValueUpdateScope: the value change was not announced");
        }
    }

    // Declared first: the lock is released before the variable can go.
    std::shared_ptr<V> m_holder;
    NodeMutexGuard m_guard;
    uint32_t m_flags = 0;
};

// Sets the value and status Good in one scope; the observers hear of it
// once. An empty pointer is traced and ignored.
template <class T, class V>
void SetVariableValue(const std::shared_ptr<V>& variable, const T& value) {
    if (!variable) {
        utils::TraceInfo(L"_setValue: empty variable ptr.");
        return;
    }
    auto scope = variable->BeginValueUpdate();
    scope.Value() = value;
    scope.SetStatusCode(OpcUa_Good);
}

// The variable's value. An empty pointer is traced and answered with
// BadArgumentsMissing.
CVariant GetVariableValue(const std::shared_ptr<IVariable>& variable);
// The value as T; CInvalidTypeException when it is not a scalar of T's type.
template <class T>
T GetVariableValue(const std::shared_ptr<IVariable>& variable);
template <>
CLocalizedText GetVariableValue<CLocalizedText>(const std::shared_ptr<IVariable>& variable);

}  // namespace Opc::Ua
