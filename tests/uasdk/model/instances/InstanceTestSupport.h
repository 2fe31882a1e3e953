// A namespace 0 in which the state, transition and two-state variable types
// make their instances, with the clock replaced, the trace recorded, and
// what the tests of these variables ask of them: children made on demand,
// AccessLevels set, observers that record in one shared order, and the
// check that no lock is left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/base/ValueTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/StateVariable.h"
#include "uasdk/model/instances/TransitionVariable.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/model/generated/types/StateVariableType.h"
#include "uasdk/model/generated/types/TransitionVariableType.h"
#include "uasdk/model/generated/types/TwoStateVariableType.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseDataVariableType.h"
#include "uasdk/nodes/BaseVariableType.h"
#include "uasdk/nodes/Object.h"
#include "uasdk/nodes/PropertyType.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {

inline CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

using Opc::Ua::Test::CodeOf;

inline CLocalizedText Text(const wchar_t* text) { return CLocalizedText(L"en", text); }

inline CVariant BooleanValue(bool value) {
    CVariant variant;
    variant.SetBoolean(value);
    return variant;
}

inline CVariant Int32(int32_t value) {
    CVariant variant;
    variant.SetInt32(value);
    return variant;
}

inline CLocalizedText TextOf(const std::shared_ptr<CBaseVariable>& variable) {
    return variable->GetValue().GetLocalizedText();
}

inline int64_t TicksOf(const std::shared_ptr<CBaseVariable>& variable) {
    return DateTimeToTicks(variable->GetValue().GetDateTime());
}

// A child's AccessLevel before a set-up and what the set-up leaves.
struct AccessLevelRow {
    const char* name;
    std::shared_ptr<CBaseVariable> child;
    uint8_t before, after;
};

// Gives each child its AccessLevel before (through its write mask).
inline void SetAccessLevels(const std::vector<AccessLevelRow>& rows) {
    for (const AccessLevelRow& row : rows) {
        ASSERT_TRUE(row.child) << row.name;
        row.child->set_WriteMask(row.child->get_WriteMask() | NodeAttributesMask_AccessLevel);
        row.child->set_AccessLevel(row.before);
    }
}

inline void ExpectAccessLevels(const std::vector<AccessLevelRow>& rows) {
    for (const AccessLevelRow& row : rows)
        EXPECT_EQ(row.child->get_AccessLevel(), row.after) << row.name;
}

// One observer for several nodes: which node told of a change, in order.
class OrderRecorder : public utils::tobserver<OrderRecorder>, public utils::tshared_object<OrderRecorder> {
public:
    struct Change {
        std::shared_ptr<utils::INotifier> sender;
        int32_t id = 0;
        CDataValue value;
    };

    void dispatch_notification_event(const utils::notification_param& param) override {
        const auto& change = dynamic_cast<const notification_param_variant&>(param);
        std::lock_guard lock(m_lock);
        m_changes.push_back({change.sender().lock(), change.id(), change.value()->GetDataValue()});
    }
    std::vector<Change> changes() {
        std::lock_guard lock(m_lock);
        return m_changes;
    }
    // The senders in order, as the nodes given name them (nullptr for a
    // sender not among them).
    std::vector<const CBaseVariable*> senders() {
        std::vector<const CBaseVariable*> order;
        for (const Change& change : changes())
            order.push_back(dynamic_cast<const CBaseVariable*>(change.sender.get()));
        return order;
    }

private:
    std::mutex m_lock;
    std::vector<Change> m_changes;
};

// An OrderRecorder that listens to the nodes given while it lives.
class Listening {
public:
    explicit Listening(std::vector<std::shared_ptr<CBaseVariable>> nodes) : m_nodes(std::move(nodes)) {
        for (const auto& node : m_nodes)
            EXPECT_TRUE(m_recorder->subscribe(node));
    }
    ~Listening() {
        for (const auto& node : m_nodes)
            m_recorder->unsubscribe(node);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

    OrderRecorder* operator->() const { return m_recorder.get(); }

private:
    std::shared_ptr<OrderRecorder> m_recorder = utils::create_shared_object<OrderRecorder>();
    std::vector<std::shared_ptr<CBaseVariable>> m_nodes;
};

// The node's lock can be taken by another thread at once.
inline bool FreeForOtherThreads(CBaseVariable& variable) {
    bool taken = false;
    std::thread other([&] {
        taken = variable.object_mutex().try_lock();
        if (taken)
            variable.object_mutex().unlock();
    });
    other.join();
    return taken;
}

// The optional children of a two-state variable to make.
struct TwoStateChildren {
    bool name = false, number = false, effectiveDisplayName = false, transitionTime = false,
         effectiveTransitionTime = false, trueState = false, falseState = false;
};
inline constexpr TwoStateChildren AllChildren{true, true, true, true, true, true, true};

// Index 0 with the folders the types hang their nodes below and the object
// 5000 as the instances' parent.
inline void MakeNamespace0(Sdk::Server::CNumericNodeMgt& nodes) {
    nodes.set_NamespaceIndex(0);
    for (const auto& [id, name] : {std::pair{88u, L"ObjectTypes"}, {89u, L"VariableTypes"}, {5000u, L"Parent"}}) {
        CAddObject record(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
        nodes.Register((new CObject(record))->SharedFromThisAs<CObject>());
    }
}

// A namespace 0 of the numeric node management made so, the clock replaced
// and the trace recorded.
class InstanceNamespaceTest : public ::testing::Test {
protected:
    InstanceNamespaceTest() { MakeNamespace0(*nodeMgt); }

    utils::test::ManualClock clock;
    pexol::test::ScopedRecordingTrace trace;
    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    std::shared_ptr<INodeMgt> ns = nodeMgt;
};

class StateVariablesTest : public InstanceNamespaceTest {
protected:
    ~StateVariablesTest() override {
        CTwoStateVariableType::ReleaseInstance(ns);
        CStateVariableType::ReleaseInstance(ns);
        CTransitionVariableType::ReleaseInstance(ns);
        CBaseDataVariableType::ReleaseInstance(ns);
        CPropertyType::ReleaseInstance(ns);
        CBaseVariableType::ReleaseInstance(ns);
    }

    // A LocalizedText variable record under the parent object, with the
    // AccessLevel given.
    static std::unique_ptr<CAddVariable> Record(const wchar_t* name, uint8_t accessLevel) {
        auto record = std::make_unique<CAddVariable>(Ns0(5000), Ns0(47), 0, 0, 0, name, L"", L"", L"", L"", 0,
                                                     accessLevel, -1.0, false);
        record->Attributes().DataType = Ns0(21);
        record->Attributes().SpecifiedAttributes |= NodeAttributesMask_DataType;
        return record;
    }

    // A two-state variable as a condition gets it (Id only), with the
    // optional children asked for made as well.
    std::shared_ptr<CTwoStateVariable> TwoState(const TwoStateChildren& children, uint8_t accessLevel = 3) {
        auto variable = CTwoStateVariableType::CreateInstance(*Record(L"EnabledState", accessLevel), ns, false);
        auto type = CTwoStateVariableType::Instance(ns);
        if (children.name)
            type->AddName(ns, variable, nullptr, true);
        if (children.number)
            type->AddNumber(ns, variable, nullptr, true);
        if (children.effectiveDisplayName)
            type->AddEffectiveDisplayName(ns, variable, nullptr, true);
        if (children.transitionTime)
            type->AddTransitionTime(ns, variable, nullptr, true);
        if (children.effectiveTransitionTime)
            type->AddEffectiveTransitionTime(ns, variable, nullptr, true);
        if (children.trueState)
            type->AddTrueState(ns, variable, nullptr, true);
        if (children.falseState)
            type->AddFalseState(ns, variable, nullptr, true);
        return variable;
    }

    // A state variable with all its optional children.
    std::shared_ptr<CStateVariable> State(uint8_t accessLevel = 3) {
        auto variable = CStateVariableType::CreateInstance(*Record(L"CurrentState", accessLevel), ns, false);
        auto type = CStateVariableType::Instance(ns);
        type->AddName(ns, variable, nullptr, true);
        type->AddNumber(ns, variable, nullptr, true);
        type->AddEffectiveDisplayName(ns, variable, nullptr, true);
        return variable;
    }

    // A transition variable with all its optional children.
    std::shared_ptr<CTransitionVariable> Transition(uint8_t accessLevel = 3) {
        auto variable = CTransitionVariableType::CreateInstance(*Record(L"LastTransition", accessLevel), ns, false);
        auto type = CTransitionVariableType::Instance(ns);
        type->AddName(ns, variable, nullptr, true);
        type->AddNumber(ns, variable, nullptr, true);
        type->AddTransitionTime(ns, variable, nullptr, true);
        type->AddEffectiveTransitionTime(ns, variable, nullptr, true);
        return variable;
    }
};

}  // namespace Opc::Ua::test
