// Value update scopes on typed variables: one notification per scope that
// changed something, none for a scope that only read, the present stamped
// when the writer gave no time; the value helpers with and without a
// variable; structure variables assembled from their children.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/nodes/VariableTestSupport.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/BuildInfo.h"
#include "uasdk/encoding/generated/ServiceCounterDataType.h"
#include "uasdk/encoding/generated/StatusResult.h"
#include "uasdk/nodes/StructVariable.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

// Dereferences the LevelRecord result and passes it on, so the variables in these tests differ in
// their type V and not in the record they are built from.
template <class V>
std::shared_ptr<V> Make() {
    return MakeVariable<V>(*LevelRecord());
}

// A variable that keeps the timestamps it is given, which the framework's
// own classes do not: what the commit stamps becomes visible.
class StampedVariable : public CSimpleVariable<double> {
public:
    using CSimpleVariable::CSimpleVariable;
    // The four overrides ignore the attribute and index arguments, so there is one pair of
    // timestamps per variable, whichever attribute is named. The fields are public and the tests
    // read them directly.
    DateTime get_SourceTimestamp(uint32_t) override { return source; }
    void set_SourceTimestamp(uint32_t, DateTime timestamp, uint16_t) override { source = timestamp; }
    DateTime get_ServerTimestamp(uint32_t) const override { return server; }
    void set_ServerTimestamp(uint32_t, DateTime timestamp, uint16_t) override { server = timestamp; }

    // Zero ticks until a setter runs, so a timestamp that the commit leaves out stays at 0 instead
    // of being indeterminate.
    DateTime source = DateTimeFromTicks(0);
    DateTime server = DateTimeFromTicks(0);
};

TEST(ValueUpdateScope, SetVariableValueNotifiesOnceStampedWithTheNodeClock) {
    // Declared first and therefore destroyed last, so the manual clock outlives the variable and
    // the recorder. Nothing advances it in this test, which is why the stamps can be compared for
    // exact equality with Start.
    utils::test::ManualClock clock;
    const auto variable = Make<StampedVariable>();
    const auto recorder = utils::create_shared_object<Recorder>();
    ASSERT_TRUE(recorder->subscribe(variable));
    SetVariableValue<double>(variable, 2.5);

    const auto received = recorder->received();
    // An assertion instead of an expectation, because the lines below index the first entry.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, 13);
    EXPECT_EQ(received[0].change.Value.GetDouble(), 2.5);
    EXPECT_EQ(received[0].change.StatusCode.GetCode(), OpcUa_Good);
    // The same tick has to appear in four places: both fields of the variable and both fields of
    // the change that the observer received.
    for (const DateTime stamp :
         {variable->source, variable->server, received[0].change.SourceTimestamp, received[0].change.ServerTimestamp})
        EXPECT_EQ(DateTimeToTicks(stamp), utils::test::ManualClock::Start);
    EXPECT_EQ(variable->GetValue().GetDouble(), 2.5);
    recorder->unsubscribe(variable);
}

// A timestamp the writer gives is kept; the one it leaves out is the node
// clock's present at the commit, not at the opening.
TEST(ValueUpdateScope, TimestampsNotGivenAreTheNodeClocksAtTheCommit) {
    using utils::test::ManualClock;
    const int64_t given = 77;
    // All four combinations, since the two timestamps are filled in independently. In the row
    // {true, false} the source must stay at 77 ticks while the server gets the clock's time.
    const struct { bool source, server; } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "source given " << row.source << ", server given " << row.server);
        // A new clock for each row, because each row advances time by 5 ms and then expects
        // exactly at_ms(5).
        ManualClock clock;
        const auto variable = Make<StampedVariable>();
        {
            // The scope commits when the surrounding block ends, so the timestamps can only be
            // checked after the closing brace.
            auto scope = variable->BeginValueUpdate();
            scope.Value() = 1.0;
            if (row.source)
                scope.SetSourceTimestamp(DateTimeFromTicks(given));
            if (row.server)
                scope.SetServerTimestamp(DateTimeFromTicks(given));
            // Moves time while the scope is still open. This separates the two possible moments: a
            // stamp taken at the opening would be 5 ms too early for the checks below.
            ManualClock::advance_ms(5);
        }
        EXPECT_EQ(DateTimeToTicks(variable->source), row.source ? given : ManualClock::at_ms(5));
        EXPECT_EQ(DateTimeToTicks(variable->server), row.server ? given : ManualClock::at_ms(5));
    }
}

TEST(ValueUpdateScope, OneNotificationForEveryScopeThatChangedSomething) {
    using Scope = CValueUpdateScope<CSimpleVariable<int32_t>>;
    // One way of using an open scope and its expected outcome. The variable holds 1 beforehand, so
    // a value of 1 means that nothing was committed and 9 that the write took effect.
    struct Row {
        const char* name;
        std::function<void(Scope&)> write;
        bool throws;
        size_t notifications;
        int32_t value;
    };
    // The rows with several setters still expect one notification, because changes are gathered
    // until the scope closes. Only writes count: reading through CurrentValue, or doing nothing,
    // leaves the count at 0.
    const Row rows[] = {
        {"nothing written", [](Scope&) {}, false, 0, 1},
        {"read only", [](Scope& s) { EXPECT_EQ(s.CurrentValue(), 1); }, false, 0, 1},
        {"value and status",
         [](Scope& s) {
             s.Value() = 9;
             s.SetStatusCode(OpcUa_Good);
         },
         false, 1, 9},
        {"value, status and both timestamps",
         [](Scope& s) {
             s.Value() = 9;
             s.SetStatusCode(OpcUa_Good);
             s.SetSourceTimestamp(DateTimeFromTicks(5));
             s.SetServerTimestamp(DateTimeFromTicks(5));
         },
         false, 1, 9},
        {"left by an exception after writing",
         [](Scope& s) {
             // The write comes before the throw, so the scope still commits while the stack
             // unwinds: the variable ends at 9 and one notification goes out. An exception does
             // not roll the value back.
             s.Value() = 9;
             throw std::runtime_error("writer failed");
         },
         true, 1, 9},
        {"left by an exception before writing", [](Scope&) { throw std::runtime_error("writer failed"); }, true, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto variable = Make<CSimpleVariable<int32_t>>();
        // The starting value is written before the recorder subscribes, so its own notification is
        // not counted in the row's total.
        SetVariableValue<int32_t>(variable, 1);
        const auto recorder = utils::create_shared_object<Recorder>();
        ASSERT_TRUE(recorder->subscribe(variable));
        bool thrown = false;
        try {
            // The scope lives inside the try block, so it is destroyed, and has committed, before
            // the handler runs. The checks that follow see the final state on both paths.
            auto scope = variable->BeginValueUpdate();
            row.write(scope);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, row.throws);
        EXPECT_EQ(variable->GetValue().GetInt32(), row.value);
        const auto received = recorder->received();
        ASSERT_EQ(received.size(), row.notifications);
        // The rows that expect no notification have no entry to look at.
        if (row.notifications == 1) {
            EXPECT_EQ(received[0].change.Value.GetInt32(), row.value);
        }
        recorder->unsubscribe(variable);
    }
}

TEST(ValueUpdateScope, ScopeHoldsTheVariablesLockUntilItCloses) {
    const auto variable = Make<CSimpleVariable<double>>();
    {
        // The lock is probed from a second thread because the owning thread could prove nothing:
        // try_lock there is undefined for a plain mutex and succeeds for a recursive one.
        auto scope = variable->BeginValueUpdate();
        scope.Value() = 1.0;
        // Another thread cannot take the lock meanwhile.
        std::thread other([&] { EXPECT_FALSE(variable->object_mutex().try_lock()); });
        // Joined before the block ends, so the attempt is certain to happen while the scope is
        // open. A later join would let the thread run after the release.
        other.join();
    }
    // The same probe after the scope has closed must succeed. The thread that took the lock also
    // releases it, as a mutex requires.
    std::thread other([&] {
        EXPECT_TRUE(variable->object_mutex().try_lock());
        variable->object_mutex().unlock();
    });
    other.join();
}

TEST(ValueUpdateScope, SetVariableValueOfEachKind) {
    const auto int32 = Make<CSimpleVariable<int32_t>>();
    SetVariableValue<int32_t>(int32, -3);
    EXPECT_EQ(int32->GetValue().GetInt32(), -3);
    const auto uint32 = Make<CSimpleVariable<uint32_t>>();
    // 3000000000 is above the int32_t maximum of 2147483647, so a detour through a signed value
    // would show.
    SetVariableValue<uint32_t>(uint32, 3000000000u);
    EXPECT_EQ(uint32->GetValue().GetUInt32(), 3000000000u);
    const auto time = Make<CSimpleVariable<DateTime>>();
    SetVariableValue<DateTime>(time, DateTimeFromTicks(42));
    EXPECT_EQ(DateTimeToTicks(time->GetValue().GetDateTime()), 42);
    // A variable without a fixed value type takes a whole CVariant, and the string inside comes
    // back as a string.
    const auto any = Make<CVariable>();
    CVariant text;
    text.SetString(L"any");
    SetVariableValue<CVariant>(any, text);
    EXPECT_EQ(any->GetValue().GetString(), L"any");
    const auto names = Make<CArrayVariable<std::wstring>>();
    const auto recorder = utils::create_shared_object<Recorder>();
    ASSERT_TRUE(recorder->subscribe(names));
    // Replacing an array is a single change: two elements, one notification that carries both.
    SetVariableValue<BuiltInArray<std::wstring>>(names, {L"p", L"q"});
    ASSERT_EQ(recorder->received().size(), 1u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(recorder->received()[0].change.Value.GetStringArray(), (BuiltInArray<std::wstring>{L"p", L"q"}));
    recorder->unsubscribe(names);
}

class TracedHelpers : public testing::Test {
protected:
    // Members are initialised before the constructor body runs, so the trace object exists when it
    // is registered. The destructor body in turn deregisters it before the member is destroyed.
    TracedHelpers() { utils::set_trace_service(trace); }
    ~TracedHelpers() override { utils::set_trace_service(nullptr); }
    std::shared_ptr<utils::test::RecordingTraceSrv> trace = std::make_shared<utils::test::RecordingTraceSrv>(5);
};

TEST_F(TracedHelpers, EmptyVariablePointers) {
    // The write helper accepts an empty pointer: it traces one line and returns. The pointer is
    // spelled out with its type to match the typed parameter.
    SetVariableValue<double>(std::shared_ptr<CSimpleVariable<double>>(), 1.0);
    EXPECT_EQ(trace->count(L"INFO: _setValue: empty variable ptr.\n"), 1u);

    // Reading has no value to return, so unlike the write it throws, and CodeOf yields the status
    // code. The untyped and the typed read must give the same code.
    EXPECT_EQ(CodeOf([] { GetVariableValue(nullptr); }), 0x80760000u);
    EXPECT_EQ(trace->count(L"INFO: _getValue: empty variable ptr.\n"), 1u);
    EXPECT_EQ(CodeOf([] { GetVariableValue<CLocalizedText>(nullptr); }), 0x80760000u);
}

TEST_F(TracedHelpers, ObserverFailingDuringTheCommitDoesNotReachTheWriter) {
    const auto variable = Make<CSimpleVariable<double>>();
    const auto recorder = utils::create_shared_object<Recorder>();
    // The hook throws while the notification is being delivered, which is in the middle of the
    // writer's commit.
    recorder->during = [](const utils::notification_param&) { throw std::runtime_error("observer broke"); };
    ASSERT_TRUE(recorder->subscribe(variable));
    // The commit runs as the scope is destroyed, and an exception that escapes a destructor ends
    // the program by default. The failure therefore has to be caught there and traced, with the
    // exception's own text at the end of the line.
    EXPECT_NO_THROW(SetVariableValue<double>(variable, 4.0));
    // The value stays written although announcing it failed.
    EXPECT_EQ(variable->GetValue().GetDouble(), 4.0);
    EXPECT_EQ(recorder->received().size(), 1u);
    EXPECT_EQ(trace->count(L"ERROR: CValueUpdateScope: the value change was not announced: observer broke\n"), 1u);
    recorder->unsubscribe(variable);
}

TEST(ValueHelpers, GetVariableValueAsLocalizedText) {
    const auto text = Make<CSimpleVariable<CLocalizedText>>();
    SetVariableValue<CLocalizedText>(text, CLocalizedText(L"en", L"Running"));
    // The typed read returns the text itself, the untyped one below a variant that contains it.
    // Both must agree.
    EXPECT_EQ(GetVariableValue<CLocalizedText>(text), CLocalizedText(L"en", L"Running"));
    EXPECT_EQ(GetVariableValue(text).GetLocalizedText(), CLocalizedText(L"en", L"Running"));
    // A double is not converted to a text: asking for the wrong type throws.
    EXPECT_EQ(CodeOf([] { GetVariableValue<CLocalizedText>(Make<CSimpleVariable<double>>()); }), OpcUa_BadTypeMismatch);
}

// A structure variable that hands out what GetMemberValue reads.
class Assembler : public CStructVariable {
public:
    using CStructVariable::CStructVariable;
    // T appears only in the return type, so callers name it, while Child is deduced from the
    // pointer. The member starts value-initialised, and a failing GetMemberValue leaves by
    // exception, so no half-read member is returned.
    template <class T, class Child>
    T Read(const std::shared_ptr<Child>& child) {
        T member{};
        GetMemberValue(child, member);
        return member;
    }
};

// V is named by the caller and T is deduced from the value, so the argument's exact type matters:
// uint8_t{7} gives uint8_t, where a bare 7 would give int.
template <class V, class T>
std::shared_ptr<V> Holding(const T& value) {
    const auto child = Make<V>();
    SetVariableValue<T>(child, value);
    return child;
}

// The variant holds an ExtensionObject around the body, whatever S is. A reader learns the
// structure's type only from the body.
template <class S>
CVariant Structure(const S& body) {
    CVariant value;
    value.SetExtensionObject(TypedValue::Wrap(body));
    return value;
}

TEST(StructVariableMembers, EveryMemberKindFromItsChild) {
    const auto parent = Make<Assembler>();
    EXPECT_EQ(parent->Read<bool>(Holding<CSimpleVariable<bool>>(true)), true);
    EXPECT_EQ(parent->Read<uint8_t>(Holding<CSimpleVariable<uint8_t>>(uint8_t{7})), 7);
    // An enumeration variable is written and read as its int32_t number.
    EXPECT_EQ(parent->Read<int32_t>(Holding<CEnumVariable>(int32_t{4})), 4);
    EXPECT_EQ(parent->Read<uint32_t>(Holding<CSimpleVariable<uint32_t>>(uint32_t{9})), 9u);
    EXPECT_EQ(parent->Read<double>(Holding<CSimpleVariable<double>>(0.5)), 0.5);
    EXPECT_EQ(parent->Read<std::wstring>(Holding<CSimpleVariable<std::wstring>>(std::wstring(L"s"))), L"s");
    EXPECT_EQ(DateTimeToTicks(parent->Read<DateTime>(Holding<CSimpleVariable<DateTime>>(DateTimeFromTicks(8)))), 8);
    EXPECT_EQ(parent->Read<CByteString>(Holding<CSimpleVariable<CByteString>>(CByteString{1, 2})), (CByteString{1, 2}));
    EXPECT_EQ(parent->Read<CNodeId>(Holding<CSimpleVariable<CNodeId>>(CNodeId(1, 2))), CNodeId(1, 2));
    EXPECT_EQ(parent->Read<CLocalizedText>(Holding<CSimpleVariable<CLocalizedText>>(CLocalizedText(L"en", L"t"))),
              CLocalizedText(L"en", L"t"));
    EXPECT_EQ((parent->Read<BuiltInArray<std::wstring>>(
                  Holding<CArrayVariable<std::wstring>>(BuiltInArray<std::wstring>{L"en", L"de"}))),
              (BuiltInArray<std::wstring>{L"en", L"de"}));

    // Structures come from any variable that hands out their body.
    CApplicationDescription application;
    application.ApplicationUri = L"urn:pexol";
    const auto applicationChild = Make<CEncodeableVariable<CApplicationDescription>>();
    applicationChild->SetValue(Structure(application), OpcUa_Good);
    EXPECT_EQ(parent->Read<CApplicationDescription>(applicationChild).ApplicationUri, L"urn:pexol");
    CServiceCounterDataType counter;
    // The two counters differ, so reading the wrong field would return 5 instead of 1.
    counter.TotalCount = 5;
    counter.ErrorCount = 1;
    const auto counterChild = Make<CVariable>();
    counterChild->SetValue(Structure(counter), OpcUa_Good);
    EXPECT_EQ(parent->Read<CServiceCounterDataType>(counterChild).ErrorCount, 1u);
    CStatusResult result;
    result.StatusCode = OpcUa_BadTimeout;
    const auto resultChild = Make<CEncodeableVariable<CStatusResult>>();
    resultChild->SetValue(Structure(result), OpcUa_Good);
    EXPECT_EQ(parent->Read<CStatusResult>(resultChild).StatusCode, CStatusCode(OpcUa_BadTimeout));

    const auto arguments = Make<CEncodeableArrayVariable<CArgument>>();
    // An array variable that was never written reads as an empty array and does not throw.
    EXPECT_TRUE(parent->Read<CEncodeableArray<CArgument>>(arguments).empty());
    // An array of structures is stored as an array of ExtensionObjects, one around each element.
    // Reading it back has to unwrap every element and keep the order.
    BuiltInArray<CExtensionObject> two;
    for (const wchar_t* name : {L"first", L"second"}) {
        CArgument argument;
        argument.Name = name;
        two.push_back(TypedValue::Wrap(argument));
    }
    CVariant list;
    list.SetContainer(two);
    arguments->SetValue(list, OpcUa_Good);
    const auto read = parent->Read<CEncodeableArray<CArgument>>(arguments);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Name, L"first");
    EXPECT_EQ(read[1].Name, L"second");
}

TEST(StructVariableMembers, ChildOfAnotherKindIsInvalidType) {
    const auto parent = Make<Assembler>();
    const auto number = Holding<CSimpleVariable<double>>(1.5);
    // No numeric conversion takes place: 1.5 is refused and not cut to 1.
    EXPECT_EQ(CodeOf([&] { parent->Read<int32_t>(number); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(CodeOf([&] { parent->Read<CApplicationDescription>(number); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(CodeOf([&] { parent->Read<CEncodeableArray<CArgument>>(number); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(
        CodeOf([&] {
            // A single string is not accepted as an array of one element.
            parent->Read<BuiltInArray<std::wstring>>(Holding<CSimpleVariable<std::wstring>>(std::wstring(L"one")));
        }),
        OpcUa_BadTypeMismatch);
    // A structure of another type, and an ExtensionObject without a body.
    const auto range = Make<CVariable>();
    range.get()->SetValue(Structure(CServiceCounterDataType()), OpcUa_Good);
    EXPECT_EQ(CodeOf([&] { parent->Read<CStatusResult>(range); }), OpcUa_BadTypeMismatch);
    CVariant empty;
    empty.SetExtensionObject(CExtensionObject());
    // Replaces the earlier structure in the same variable, so the second refusal comes from the
    // missing body.
    range->SetValue(empty, OpcUa_Good);
    EXPECT_EQ(CodeOf([&] { parent->Read<CStatusResult>(range); }), OpcUa_BadTypeMismatch);
    // Both locks are free again.
    std::thread other([&] {
        // The failed reads above left by exception, so this shows that the locks were released on
        // that path too. Another thread has to try, for the same reason as in the scope's lock
        // test.
        EXPECT_TRUE(parent->object_mutex().try_lock());
        parent->object_mutex().unlock();
        EXPECT_TRUE(number->object_mutex().try_lock());
        number->object_mutex().unlock();
    });
    other.join();
}

// A build information variable assembled from its six children.
class BuildInfoVariable : public CStructVariable {
public:
    using CStructVariable::CStructVariable;
    // Builds the structure anew from the children on every call and stores nothing in the parent,
    // so a write to a child is visible in the next read without the parent being told. A child of
    // the wrong type would make the whole read throw.
    CVariant GetValue() override {
        CBuildInfo info;
        GetMemberValue(productUri, info.ProductUri);
        GetMemberValue(manufacturerName, info.ManufacturerName);
        GetMemberValue(productName, info.ProductName);
        GetMemberValue(softwareVersion, info.SoftwareVersion);
        GetMemberValue(buildNumber, info.BuildNumber);
        GetMemberValue(buildDate, info.BuildDate);
        CVariant value;
        value.SetExtensionObject(TypedValue::Wrap(info));
        return value;
    }
    // The children are created by member initialisers, so they already hold their values when
    // construction ends and the first GetValue can succeed.
    std::shared_ptr<CSimpleVariable<std::wstring>> productUri =
        Holding<CSimpleVariable<std::wstring>>(std::wstring(L"u"));
    std::shared_ptr<CSimpleVariable<std::wstring>> manufacturerName =
        Holding<CSimpleVariable<std::wstring>>(std::wstring(L"m"));
    std::shared_ptr<CSimpleVariable<std::wstring>> productName =
        Holding<CSimpleVariable<std::wstring>>(std::wstring(L"p"));
    std::shared_ptr<CSimpleVariable<std::wstring>> softwareVersion =
        Holding<CSimpleVariable<std::wstring>>(std::wstring(L"1.0"));
    std::shared_ptr<CSimpleVariable<std::wstring>> buildNumber =
        Holding<CSimpleVariable<std::wstring>>(std::wstring(L"7"));
    std::shared_ptr<CSimpleVariable<DateTime>> buildDate = Holding<CSimpleVariable<DateTime>>(DateTimeFromTicks(3));
};

TEST(StructVariableMembers, BuildInfoFollowsItsChildren) {
    const auto variable = Make<BuildInfoVariable>();
    // Each call assembles a fresh value and returns a copy of the body, so nothing refers to the
    // temporary variant afterwards. The cast relies on GetValue wrapping a CBuildInfo.
    auto info = [&] {
        return *std::dynamic_pointer_cast<CBuildInfo>(variable->GetValue().GetExtensionObject().GetEncodeable());
    };
    EXPECT_EQ(info().ProductName, L"p");
    EXPECT_EQ(info().SoftwareVersion, L"1.0");
    EXPECT_EQ(DateTimeToTicks(info().BuildDate), 3);
    // Only the child is written. The parent must then show 1.1, while the sibling checked last
    // keeps its initial value.
    SetVariableValue<std::wstring>(variable->softwareVersion, L"1.1");
    EXPECT_EQ(info().SoftwareVersion, L"1.1");
    EXPECT_EQ(info().ManufacturerName, L"m");
}

}  // namespace
}  // namespace Opc::Ua::test
