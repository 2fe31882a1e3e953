// A namespace 0 in which the event types make their instances, with the
// clock replaced and the trace recorded; a source object whose observer
// records every event reported to it as the event stood when it arrived.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/model/generated/events/BaseEventType.h"
#include "uasdk/model/generated/events/ProgressEventType.h"
#include "uasdk/model/instances/BaseEvent.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/model/instances/ProgressEvent.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseDataVariableType.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/BaseVariableType.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/Object.h"
#include "uasdk/nodes/PropertyType.h"
#include "uasdk/server/MonitoredEventItemParam.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {

// Builds the fixture that event tests run in and the helpers they check results with. The
// fixture's constructor fills a fresh node management and subscribes a recorder to the source
// object, so a test body only has to make an event and have it reported by that source. The
// recorder then copies the event's fields, runs the test's hook and stores the copy, which the
// test fetches with events(). Calls that should fail are checked by their status code together
// with the trace lines they add.
inline constexpr uint32_t BadArgumentsMissing = 0x80760000;
inline constexpr uint32_t BadDataUnavailable = 0x809E0000;
inline constexpr uint32_t GeneratesEvent = 41;
inline constexpr uint32_t ProgressEventTypeId = 11436;

using Opc::Ua::Test::CodeOf;

// Wraps the setter so that a filled variant can be written inside an expression, such as the
// inputs list given to Call.
inline CVariant ByteStringValue(const CByteString& bytes) {
    CVariant variant;
    variant.SetByteString(bytes);
    return variant;
}

inline CVariant TextValue(const CLocalizedText& text) {
    CVariant variant;
    variant.SetLocalizedText(text);
    return variant;
}

// Whether a line traced from index since on contains text.
inline bool TraceHas(pexol::test::ScopedRecordingTrace& trace, size_t since, const std::wstring& text) {
    // The index since is a line count taken earlier: with 3 lines traced before, the search starts
    // at index 3, the first new line. If nothing was added the loop doesn't run and the answer is
    // false.
    const auto lines = trace->lines();
    for (size_t i = since; i < lines.size(); ++i)
        if (lines[i].text.find(text) != std::wstring::npos)
            return true;
    return false;
}

// What an observer of the source saw of one reported event.
struct ReportedEvent {
    // This points to the live event, which may change after the report; the fields below are
    // copies and keep what was read on arrival.
    std::shared_ptr<CBaseEvent> event;
    int32_t value = -1;
    bool hasSender = true;
    CByteString eventId;
    int64_t time = 0, receiveTime = 0;
    CLocalizedText message;
};

// Records the notifications 3004 it receives; whatever else it is told
// fails the test. The hook runs on the reporting thread, in the observer.
class EventRecorder : public utils::tobserver<EventRecorder>, public utils::tshared_object<EventRecorder> {
public:
    // A failed ASSERT leaves only this function, so a notification that fails a check is not
    // stored and the test body carries on.
    void dispatch_notification_event(const utils::notification_param& param) override {
        // The pointer form of the cast yields null for another parameter type, which the next line
        // turns into a test failure instead of an exception.
        const auto* reported = dynamic_cast<const Sdk::Server::CMonitoredEventItemParam*>(&param);
        ASSERT_NE(reported, nullptr);
        ASSERT_EQ(param.id(), 3004);
        auto event = std::dynamic_pointer_cast<CBaseEvent>(reported->event());
        ASSERT_TRUE(event);
        // The copy is taken before the hook runs, so changes the hook makes to the event don't
        // show in the record.
        ReportedEvent seen{event,
                           reported->value(),
                           !param.sender().expired(),
                           event->GetEventIdValue(),
                           DateTimeToTicks(event->GetTimeValue()),
                           DateTimeToTicks(event->GetReceiveTimeValue()),
                           event->GetMessageValue()};
        // Runs before m_lock is taken, so a hook may call events() without deadlock. The report it
        // runs for is not in that list yet.
        if (hook)
            hook(*event);
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(seen));
    }
    std::vector<ReportedEvent> events() {
        // Returns a copy made under the lock, so a test can walk it while another thread still
        // reports.
        std::lock_guard lock(m_lock);
        return m_events;
    }

    // Read without m_lock, so set it before another thread can report. It may stay empty.
    std::function<void(CBaseEvent&)> hook;

private:
    std::mutex m_lock;
    std::vector<ReportedEvent> m_events;
};

class EventsTest : public ::testing::Test {
protected:
    EventsTest() {
        // Done before any node is registered, because the nodes made here carry namespace index 0.
        nodeMgt->set_NamespaceIndex(0);
        // The first entry names std::pair so that the element type of the list can be deduced; the
        // bare braces after it convert to that type. Id 5000 must match the parent id in
        // EventRecord.
        for (const auto& [id, name] : {std::pair{88u, L"ObjectTypes"}, {89u, L"VariableTypes"}, {5000u, L"Parent"}})
            ns->Register(Object(id, name));
        ns->Register(source);
        recorder->subscribe(source);
    }
    // The body runs before the members are destroyed, so ns is still alive for the releases. They
    // go from subtype to base: the progress event type before the base event type, and that before
    // the base object type; likewise the data variable and property types before the base variable
    // type.
    ~EventsTest() override {
        recorder->unsubscribe(source);
        CProgressEventType::ReleaseInstance(ns);
        CBaseEventType::ReleaseInstance(ns);
        CBaseObjectType::ReleaseInstance(ns);
        CBaseDataVariableType::ReleaseInstance(ns);
        CPropertyType::ReleaseInstance(ns);
        CBaseVariableType::ReleaseInstance(ns);
    }

    // Only makes the node; registering it is left to the caller. It uses no fixture state, so the
    // initialiser of source can call it while the fixture is still being built.
    static std::shared_ptr<CObject> Object(uint32_t id, const wchar_t* name) {
        CAddObject record(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
        return (new CObject(record))->SharedFromThisAs<CObject>();
    }
    // An event object below the parent object.
    static std::unique_ptr<CAddObject> EventRecord(uint32_t id, const wchar_t* name) {
        return std::make_unique<CAddObject>(CNodeId(0, 5000), CNodeId(0, 47), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
    }

    // Made through its type, with every field.
    std::shared_ptr<CBaseEvent> Event(uint32_t id = 21000, const wchar_t* name = L"Overheat") {
        // The temporary record lives until CreateInstance has returned. Two calls with the
        // defaults would both ask for id 21000, so give a second event its own id.
        return CBaseEventType::CreateInstance(*EventRecord(id, name), ns, false);
    }
    // The method of object called as a client calls it.
    CCallMethodResult Call(const std::shared_ptr<INode>& object, const std::shared_ptr<CMethod>& method,
                           const std::vector<CVariant>& inputs = {}) {
        // Object and method are named in the request by their node ids, as in a service call, and
        // both pointers must be non-null. The outcome comes back in the result, which the test has
        // to check itself.
        CCallMethodRequest request;
        request.ObjectId = object->get_NodeId();
        request.MethodId = method->get_NodeId();
        request.InputArguments.assign(inputs.begin(), inputs.end());
        CCallMethodResult result;
        method->Call(ns, request, result);
        return result;
    }
    // Every report checks that the event's lock was given back first.
    void ExpectReportsWithoutTheLock(CBaseEvent& event) {
        // Replaces any hook set before. The lambda holds a reference, so the event must outlive
        // the last report, and it is this event's lock that is tested, whichever event is
        // reported.
        recorder->hook = [&event](CBaseEvent&) {
            bool free = false;
            // The try has to come from another thread: the hook runs on the reporting thread, and
            // a recursive mutex would let its own holder in again.
            std::thread other([&] {
                free = event.object_mutex().try_lock();
                if (free)
                    event.object_mutex().unlock();
            });
            // Joining first makes the write to free visible here and ends the use of the captured
            // local.
            other.join();
            EXPECT_TRUE(free) << "reported under the event's lock";
        };
    }
    // The call raises code and traces a line holding text.
    void ExpectRaised(const std::function<void()>& call, uint32_t code, const std::wstring& text) {
        // Counted before the call, so an equal line traced earlier in the test can't satisfy the
        // check.
        const size_t before = trace->lines().size();
        EXPECT_EQ(CodeOf(call), code);
        EXPECT_TRUE(TraceHas(trace, before, text)) << std::string(text.begin(), text.end());
    }
    static CLocalizedText CommentOf(CCondition& condition) {
        return GetVariableValue<CLocalizedText>(condition.get_Comment());
    }

    // The default id differs from that of Event, so one of each can be made in a test without
    // naming ids.
    std::shared_ptr<CProgressEvent> Progress(uint32_t id = 21100, const wchar_t* name = L"Download") {
        return CProgressEventType::CreateInstance(*EventRecord(id, name), ns, false);
    }

    // Members are built in this order and destroyed in reverse: clock and trace are in place
    // before the first node exists and outlast the nodes held below.
    utils::test::ManualClock clock;
    pexol::test::ScopedRecordingTrace trace;
    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    // The same object as nodeMgt, seen through the interface that the types and methods take.
    std::shared_ptr<INodeMgt> ns = nodeMgt;
    std::shared_ptr<CObject> source = Object(5001, L"Boiler");
    std::shared_ptr<EventRecorder> recorder = utils::create_shared_object<EventRecorder>();
};

}  // namespace Opc::Ua::test
