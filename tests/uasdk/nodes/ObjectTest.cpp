// Object nodes made from creation records, their EventNotifier, and their
// notifier part: guarded by the node's lock, silent when the object goes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "tests/framework/FrameworkTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/Object.h"

namespace Opc::Ua::test {
namespace {

using utils::test::kPatience;

// Goes into the records only. No such node exists in these tests, and the objects made from the
// records must not need one.
const CNodeId kParent(2, 1000);
const CNodeId kHasComponent(0, 47);

// Both the requested NodeId and the browse name are in namespace 2, and the browse name is fixed,
// so rows differ only in texts, mask, notifier and id. A requestedId of 0 stands for no requested
// id.
std::unique_ptr<CAddObject> Tank(const wchar_t* displayLocale, const wchar_t* displayText,
                                 const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask,
                                 uint8_t eventNotifier, uint32_t requestedId = 1234) {
    return std::make_unique<CAddObject>(kParent, kHasComponent, 2, requestedId, 2, L"Tank", displayLocale, displayText,
                                        descriptionLocale, descriptionText, writeMask, eventNotifier);
}

// Takes the base record type, so records from CAddObject, from CAddNode and ones filled by hand go
// through the same CObject constructor.
std::shared_ptr<CObject> MakeObject(const CAddNodesItem& record) {
    return utils::create_shared_object<CObject>(record);
}

TEST(Object, FromRecordsWithAndWithoutAttributes) {
    struct Row {
        const char* name;
        // A factory rather than a finished record: a row can edit the attributes after the builder
        // has set them, and records of different classes fit one table.
        std::function<std::unique_ptr<CAddNodesItem>()> record;
        CNodeId nodeId;
        CLocalizedText displayName;
        CLocalizedText description;
        uint32_t writeMask;
        uint8_t eventNotifier;
    };
    // The expected fallback has an empty locale even where the record gives "en" with an empty
    // text.
    const CLocalizedText fromBrowseName(L"", L"Tank");
    // The specified bits decide, not the stored values. With EventNotifier 5 in the record but its
    // bit cleared, the object answers 0 while WriteMask 0x60 still arrives, and the other way
    // round for the WriteMask bit. The last row has no attributes at all and expects an empty
    // display name, whereas attributes with an empty text show the browse name.
    const Row rows[] = {
        {"every name given", [] { return Tank(L"en", L"Tank 1", L"en", L"Main tank", 0x60, 5); }, CNodeId(2, 1234),
         CLocalizedText(L"en", L"Tank 1"), CLocalizedText(L"en", L"Main tank"), 0x60, 5},
        {"empty texts show the browse name", [] { return Tank(L"en", L"", L"en", L"", 0, 1); }, CNodeId(2, 1234),
         fromBrowseName, CLocalizedText(), 0, 1},
        {"EventNotifier bit cleared",
         [] {
             auto record = Tank(L"", L"", L"", L"", 0x60, 5);
             // Clears this one bit and leaves the 5 in the record, so an object that skipped the
             // test of the bit would answer 5.
             record->Attributes().SpecifiedAttributes &= ~0x80u;
             return record;
         },
         CNodeId(2, 1234), fromBrowseName, CLocalizedText(), 0x60, 0},
        {"WriteMask bit cleared",
         [] {
             auto record = Tank(L"", L"", L"", L"", 0x60, 5);
             record->Attributes().SpecifiedAttributes &= ~0x100000u;
             return record;
         },
         CNodeId(2, 1234), fromBrowseName, CLocalizedText(), 0, 5},
        {"requested id 0", [] { return Tank(L"", L"", L"", L"", 0, 0, 0); }, CNodeId(), fromBrowseName,
         CLocalizedText(), 0, 0},
        {"attributes of another class with the EventNotifier bit",
         [] {
             auto record = std::make_unique<CAddNodesItem>();
             record->RequestedNewNodeId = CExpandedNodeId(CNodeId(2, 1234));
             record->BrowseName = CQualifiedName(2, L"Tank");
             CVariableAttributes attributes;
             // 0x40 marks the display name, which object and variable attributes share, so it is
             // taken over. 0x80 marks EventNotifier, a field variable attributes lack, so the
             // object must keep 0.
             attributes.SpecifiedAttributes = 0x80 | 0x40;
             attributes.DisplayName = CLocalizedText(L"en", L"Tank 1");
             record->NodeAttributes.AttachEncodeable(attributes);
             return record;
         },
         CNodeId(2, 1234), CLocalizedText(L"en", L"Tank 1"), CLocalizedText(), 0, 0},
        {"plain builder without attributes",
         [] { return std::make_unique<CAddNode>(kParent, kHasComponent, 2, 1234, 2, L"Tank", 1); }, CNodeId(2, 1234),
         CLocalizedText(), CLocalizedText(), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto record = row.record();
        const auto object = MakeObject(*record);
        EXPECT_EQ(object->get_NodeId(), row.nodeId);
        EXPECT_EQ(object->get_NodeClass(), 1);
        EXPECT_EQ(object->get_BrowseName(), CQualifiedName(2, L"Tank"));
        EXPECT_EQ(object->get_DisplayName(), row.displayName);
        EXPECT_EQ(object->get_Description(), row.description);
        EXPECT_EQ(object->get_WriteMask(), row.writeMask);
        EXPECT_EQ(object->get_EventNotifier(), row.eventNotifier);
        // Linked to nothing: the parent named by the record is left alone.
        EXPECT_TRUE(object->GetReferences().empty());
        // A new object starts with an empty observer list; the lock test below relies on this for
        // its row that adds the first one.
        EXPECT_FALSE(object->has_observers());
    }
}

TEST(Object, RecordWhoseAttributesCannotBeReadIsRefused) {
    CAddNodesItem record;
    record.BrowseName = CQualifiedName(2, L"Tank");
    // Three bytes that do not form an attributes structure. Creation has to throw instead of
    // falling back to defaults as it does for a record without attributes.
    record.NodeAttributes.SetBinaryBody(std::make_shared<CByteString>(CByteString{1, 2, 3}));
    EXPECT_THROW(MakeObject(record), CInvalidTypeException);
}

// Counts the notifications it gets. The counter is atomic so that it can be read whichever thread
// delivers them.
class Sink : public utils::tobserver<Sink>, public utils::tshared_object<Sink> {
public:
    void dispatch_notification_event(const utils::notification_param&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(Object, ObserverListAndEventNotifierWaitForTheNodeLock) {
    struct Row {
        const char* name;
        bool observerListed;  // before the operation
        // Runs on a second thread while the test holds the lock; done is asked afterwards on the
        // test's own thread.
        std::function<void(CObject&, const std::shared_ptr<Sink>&)> operation;
        std::function<bool(CObject&)> done;
    };
    const Row rows[] = {
        {"add an observer", false, [](CObject& object, const auto& sink) { object.add_observer(sink); },
         [](CObject& object) { return object.has_observers(); }},
        {"remove an observer", true, [](CObject& object, const auto& sink) { object.remove_observer(sink); },
         [](CObject& object) { return !object.has_observers(); }},
        {"set EventNotifier", false, [](CObject& object, const auto&) { object.set_EventNotifier(7); },
         [](CObject& object) { return object.get_EventNotifier() == 7; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto object = MakeObject(*Tank(L"", L"", L"", L"", 0, 0));
        const auto sink = utils::create_shared_object<Sink>();
        // Listed before the guard is taken, so that removal has something to remove and done
        // cannot be true from the start.
        if (row.observerListed)
            object->add_observer(sink);
        NodeMutexGuard guard(object.get());
        // The async policy is essential: a deferred task would make wait_for report deferred, not
        // timeout, and would run on the thread that already holds the lock.
        auto pending = std::async(std::launch::async, [&] { row.operation(*object, sink); });
        // Never finishes while the lock is held here; a broken guard shows
        // as a finish within the window.
        EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        // Must come before any statement that can leave the scope. The future is destroyed before
        // the guard and its destructor waits for the task, so leaving with the lock held would
        // hang. That is why the check above is an EXPECT and not an ASSERT.
        guard.unlock();
        ASSERT_EQ(pending.wait_for(kPatience), std::future_status::ready);
        // Rethrows whatever the operation threw, so a failure there is not mistaken for a missing
        // effect.
        pending.get();
        EXPECT_TRUE(row.done(*object));
    }
}

TEST(Object, DestroyingAnObjectNotifiesNoneOfItsObservers) {
    auto first = utils::create_shared_object<Sink>();
    auto second = utils::create_shared_object<Sink>();
    auto object = MakeObject(*Tank(L"", L"", L"", L"", 0, 1));
    ASSERT_TRUE(first->subscribe(object));
    ASSERT_TRUE(second->subscribe(object));
    // Proves that both sinks are listed. Without this delivery, the unchanged counts at the end
    // would also hold for sinks that never subscribed.
    object->notify(utils::notification_param(1, object));
    ASSERT_EQ(first->calls.load(), 1);
    ASSERT_EQ(second->calls.load(), 1);

    std::weak_ptr<CObject> gone = object;
    object.reset();
    // Shows that the destructor has run and that neither the sinks nor the notification kept the
    // object alive; only then do the counts below say anything about destruction.
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(first->calls.load(), 1);
    EXPECT_EQ(second->calls.load(), 1);
}

}  // namespace
}  // namespace Opc::Ua::test
