// Value observers of variables: one notification per change, delivered
// without the node's lock, observers leaving from inside their callback,
// notifications switched off for good, the last word of a variable that is
// destroyed, and deliveries that come after the notifying call returned.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/nodes/VariableTestSupport.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

using utils::test::kPatience;

// Holds scheduled tasks until release hands them to the real scheduler, so
// a test decides what happens before an asynchronous delivery runs.
class HeldResourceMgt : public utils::test::ResourceMgtDouble {
public:
    HeldResourceMgt() : ResourceMgtDouble(1, 4, 1) {}
    // The task is only stored, so an asynchronous notification returns before anything is
    // delivered. The shared pointer keeps the task alive for release and all_run.
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override { held.push_back(work); }
    // Calls the base version by its qualified name. The override would push back into held while
    // the loop is walking it, and nothing would run. The tasks stay in held afterwards so that
    // all_run can query them, which also means a second call would schedule them again.
    void release() {
        for (const auto& work : held)
            ResourceMgtDouble::schedule_task(work);
    }
    // Polls the state of the held tasks until they report done. An empty held counts as all run,
    // so a test that depends on a delivery has to check held.size() itself.
    bool all_run() {
        return Eventually([&] {
            for (const auto& work : held)
                if (work->get_state() != utils::task_state_done)
                    return false;
            return true;
        });
    }
    std::vector<std::shared_ptr<utils::scheduled_task>> held;
};

std::shared_ptr<CVariable> Level() { return MakeVariable<CVariable>(*LevelRecord()); }

CVariant Int32(int32_t value) {
    CVariant variant;
    variant.SetInt32(value);
    return variant;
}

// A variable that keeps its value as a String array.
class TextsVariable : public CVariable {
public:
    using CVariable::CVariable;
    // The guard is handed on together with the change because observers have to be called with the
    // node's lock free. The array row of the first test checks exactly that for this path.
    void Publish(const BuiltInArray<std::wstring>& texts) {
        NodeMutexGuard guard(this);
        NotifyArrayValueChanged(guard, 13, texts);
    }
};

// Each row changes the value by a different path and must produce one entry. The lock check works
// from inside the callback: a second thread reads an attribute of the same node while the
// notifying thread waits for it.
TEST(VariableNotification, OneNotificationPerChangeWithTheNodeUnlocked) {
    struct Row {
        const char* name;
        std::function<void(TextsVariable&)> change;
        std::function<bool(const CVariant&)> value;
        uint32_t status;
    };
    const Row rows[] = {
        {"SetValue", [](TextsVariable& v) { v.SetValue(Int32(5), OpcUa_Good); },
         [](const CVariant& v) { return v.GetInt32() == 5; }, OpcUa_Good},
        {"a write of the Value",
         [](TextsVariable& v) {
             CDataValue written;
             written.Value = Int32(6);
             // Differs from OpcUa_Good, so the status check below shows that the written status
             // reaches the observer and not a default.
             written.StatusCode = 0x40000000;
             // ASSERT_EQ returns from this lambda only, so after a refused write the row still
             // goes on to the count check, which stops the test.
             ASSERT_EQ(v.WriteAttribute(13, written), OpcUa_Good);
         },
         [](const CVariant& v) { return v.GetInt32() == 6; }, 0x40000000},
        {"an array value",
         [](TextsVariable& v) {
             v.Publish({L"low", L"high"});
         },
         [](const CVariant& v) {
             return v.GetStringArray() == BuiltInArray<std::wstring>{L"low", L"high"};
         },
         OpcUa_Good},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Variable and recorder are new for each row, so the expected count of one covers that
        // row's change alone.
        const auto variable = MakeVariable<TextsVariable>(*LevelRecord());
        const auto recorder = utils::create_shared_object<Recorder>();
        bool reachedFromAnotherThread = false;
        std::thread other;
        recorder->during = [&](const utils::notification_param&) {
            // Blocks while the notifying thread still holds the node's lock;
            // joined only once the change has returned.
            auto reached = std::make_shared<std::promise<void>>();
            // The promise is captured by value as a shared pointer. After a timeout the callback
            // returns while this thread may still be blocked, and the thread then sets a promise
            // that must still exist.
            other = std::thread([&variable, reached] {
                variable->get_AccessLevel();
                reached->set_value();
            });
            // Waiting here keeps the notifying call inside the callback. If the node were locked,
            // the read would block, the wait would end after kPatience and the flag would become
            // false, so the test fails and does not hang.
            reachedFromAnotherThread = reached->get_future().wait_for(kPatience) == std::future_status::ready;
        };
        ASSERT_TRUE(recorder->subscribe(variable));
        row.change(*variable);
        // Not joinable when no callback came. The join stands before the assertions because a
        // failed ASSERT leaves the test, and destroying a joinable std::thread terminates the
        // program.
        if (other.joinable())
            other.join();
        const auto received = recorder->received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].id, 13);
        EXPECT_TRUE(row.value(received[0].change.Value));
        EXPECT_EQ(received[0].change.StatusCode.GetCode(), row.status);
        // No row sets a timestamp, so ticks other than zero show that the times were filled in on
        // the way to the observer.
        EXPECT_NE(DateTimeToTicks(received[0].change.SourceTimestamp), 0);
        EXPECT_NE(DateTimeToTicks(received[0].change.ServerTimestamp), 0);
        EXPECT_EQ(received[0].sender, std::shared_ptr<utils::INotifier>(variable));
        EXPECT_TRUE(reachedFromAnotherThread);
    }
}

// The observer that leaves is subscribed before the one that stays. If its removal disturbed the
// delivery in progress, the second observer would miss the first change.
TEST(VariableNotification, ObserverThatDetachesItselfInsideItsCallback) {
    const auto variable = Level();
    const auto leaving = utils::create_shared_object<Recorder>();
    const auto staying = utils::create_shared_object<Recorder>();
    // Runs while the variable is still delivering, so unsubscribe has to work from inside a
    // notification. The sender is taken from the parameter and locked for the duration of the
    // call.
    leaving->during = [&](const utils::notification_param& param) { leaving->unsubscribe(param.sender().lock()); };
    ASSERT_TRUE(leaving->subscribe(variable));
    ASSERT_TRUE(staying->subscribe(variable));
    variable->SetValue(Int32(1), OpcUa_Good);
    variable->SetValue(Int32(2), OpcUa_Good);
    // Value 1 reaches both observers, value 2 only the one that stayed, which gives one entry here
    // and two below.
    EXPECT_EQ(leaving->received().size(), 1u);
    ASSERT_EQ(staying->received().size(), 2u);
    EXPECT_EQ(staying->received()[1].change.Value.GetInt32(), 2);
    EXPECT_EQ(variable->observer_count(), 1u);
}

// Both ways of switching off must have the same effect: no change is reported afterwards, and
// neither is the destruction of the variable.
TEST(VariableNotification, SwitchedOffNotificationsStayOffForGood) {
    const std::function<void(CVariable&)> switches[] = {[](CVariable& v) { v.disable_notifications(); },
                                                        [](CVariable& v) { v.suppress_notifications(); }};
    for (const auto& switchOff : switches) {
        auto variable = Level();
        const auto recorder = utils::create_shared_object<Recorder>();
        ASSERT_TRUE(recorder->subscribe(variable));
        switchOff(*variable);
        EXPECT_FALSE(variable->notifications_enabled());
        variable->SetValue(Int32(1), OpcUa_Good);
        variable->SetValue(Int32(2), OpcUa_Good);
        // The variable is released before the check, so the empty list covers the two values set
        // above as well as the notification that destruction would otherwise send.
        variable.reset();  // no last word either
        EXPECT_TRUE(recorder->received().empty());
    }
}

TEST(VariableNotification, DestroyedVariableTellsItsObserversOnce) {
    struct Row {
        const char* name;
        bool attached;
    };
    const Row rows[] = {{"with an observer", true}, {"observer detached before", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto variable = Level();
        // Set before anyone subscribes, so it leaves no entry. It also gives the variable a value,
        // which makes the empty Value in the last word meaningful.
        variable->SetValue(Int32(5), OpcUa_Good);
        const auto recorder = utils::create_shared_object<Recorder>();
        ASSERT_TRUE(recorder->subscribe(variable));
        if (!row.attached) {
            ASSERT_TRUE(recorder->unsubscribe(variable));
        }
        // The last word is sent during this call, so the result can be read right after it without
        // waiting.
        variable.reset();
        const auto received = recorder->received();
        ASSERT_EQ(received.size(), row.attached ? 1u : 0u);
        if (!row.attached)
            continue;
        EXPECT_EQ(received[0].id, 13);
        EXPECT_TRUE(received[0].change.Value.IsEmpty());
        EXPECT_EQ(received[0].change.StatusCode.GetCode(), OpcUa_BadNodeIdUnknown);
        // The sender is passed as a weak pointer, and that can no longer be locked once the last
        // owner is gone. Observers must expect null here.
        EXPECT_EQ(received[0].sender, nullptr);
    }
}

// Notifies later with a DataValue that lives only in this frame.
void NotifyLater(CVariable& variable, const std::wstring& text) {
    // Freed when this function returns, which is before the held task runs. The raw pointer passed
    // below is therefore good only during the call, and the delivery needs a copy made within it.
    auto frameValue = std::make_unique<CVariant>();
    CDataValue change;
    change.Value.SetString(text);
    change.StatusCode = 0x40000000;
    // The recorder reads the parameter with GetDataValue, so value and status travel wrapped as
    // one DataValue inside the variant.
    frameValue->SetDataValue(change);
    // The weak sender does not keep the variable alive, so a test can destroy it between this call
    // and the delivery.
    variable.notify_async(notification_param_variant(13, variable.WeakFromThis<utils::INotifier>(), frameValue.get()));
}

TEST(VariableNotification, AsyncDeliveryCarriesItsOwnCopyOfTheValue) {
    const auto resources = std::make_shared<HeldResourceMgt>();
    // Has to be installed before the notification, otherwise the task would not land in held.
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    const auto variable = Level();
    const auto recorder = utils::create_shared_object<Recorder>();
    ASSERT_TRUE(recorder->subscribe(variable));
    NotifyLater(*variable, L"level high");
    // Shows that the delivery really is pending. By now NotifyLater has returned and its value is
    // gone.
    ASSERT_EQ(resources->held.size(), 1u);
    resources->release();
    // release only schedules the task, so the test waits for it to finish before it reads what was
    // received.
    ASSERT_TRUE(resources->all_run());
    const auto received = recorder->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].change.Value.GetString(), L"level high");
    EXPECT_EQ(received[0].change.StatusCode.GetCode(), 0x40000000u);
}

TEST(VariableNotification, AsyncDeliveryAfterTheVariableIsGoneDeliversNothing) {
    const auto resources = std::make_shared<HeldResourceMgt>();
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    auto variable = Level();
    const auto recorder = utils::create_shared_object<Recorder>();
    ASSERT_TRUE(recorder->subscribe(variable));
    NotifyLater(*variable, L"level high");
    // The order matters: the task already exists, the variable goes away, and only then may the
    // task run. The task must cope with a sender it can no longer lock.
    variable.reset();
    resources->release();
    ASSERT_TRUE(resources->all_run());
    // Only the variable's last word, sent while it was destroyed.
    const auto received = recorder->received();
    // Two entries would mean that the late task still delivered. The status below tells that the
    // single one is the destruction notice and not the 0x40000000 change.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].change.StatusCode.GetCode(), OpcUa_BadNodeIdUnknown);
}

}  // namespace
}  // namespace Opc::Ua::test
