// Creation records and node making for the variable-node tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/uasdk/base/ValueTestSupport.h"
#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"

namespace Opc::Ua::test {

// A variable record under ns=2;i=1000 with NodeId ns=2;i=1234 and browse
// name "Level".
inline std::unique_ptr<CAddVariable> LevelRecord(uint32_t writeMask = 0, uint8_t accessLevel = 3,
                                                 double minimumSamplingInterval = -1.0) {
    return std::make_unique<CAddVariable>(CNodeId(2, 1000), CNodeId(0, 47), 2, 1234, 2, L"Level", L"", L"", L"", L"",
                                          writeMask, accessLevel, minimumSamplingInterval, false);
}

// T cannot be deduced from the record, so callers name the node class they want.
template <class T>
std::shared_ptr<T> MakeVariable(const CAddNodesItem& record) {
    return MakeNode<T>(record);
}

using Opc::Ua::Test::CodeOf;

struct Received {
    int32_t id = 0;
    CDataValue change;
    // Null when the notifier is already being destroyed. Otherwise this is a strong reference: a
    // stored entry keeps the variable alive, so a test that wants to destroy its variable must not
    // have recorded an ordinary change before.
    std::shared_ptr<utils::INotifier> sender;
};

// Keeps what it receives; `during` runs inside the callback.
class Recorder : public utils::tobserver<Recorder>, public utils::tshared_object<Recorder> {
public:
    void dispatch_notification_event(const utils::notification_param& param) override {
        // The cast to a reference throws std::bad_cast if a parameter of another kind arrives.
        const auto& change = dynamic_cast<const notification_param_variant&>(param);
        Received received;
        received.id = change.id();
        received.change = change.value()->GetDataValue();
        received.sender = change.sender().lock();
        {
            // The lock ends with this block, before the hook runs, so the hook may call received()
            // or wait for another thread without blocking the recorder.
            std::lock_guard lock(m_lock);
            m_received.push_back(received);
        }
        if (during)
            during(param);
    }

    std::vector<Received> received() {
        // Returns a copy, so a test can examine it while further notifications arrive.
        std::lock_guard lock(m_lock);
        return m_received;
    }

    // Not covered by m_lock, so set it before subscribing.
    std::function<void(const utils::notification_param&)> during;

private:
    std::mutex m_lock;
    std::vector<Received> m_received;
};

}  // namespace Opc::Ua::test
