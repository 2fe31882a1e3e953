// Method nodes: the argument check of a call, where a call is dispatched,
// the Executable flag and its announcements, and read-only arguments.
#include <gtest/gtest.h>

#include "tests/uasdk/nodes/MethodTestSupport.h"
#include "tests/uasdk/nodes/VariableTestSupport.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"

namespace Opc::Ua::test {
namespace {

// Calls methods of a small address space and checks what reaches the implementation and what comes
// back to the caller. A request names an object and a method; the method node checks its
// Executable flag, the arguments and the target object, then dispatches to the device type, which
// records each call and can run a body supplied by the test. The recorded calls show whether a
// refusal happened before dispatch. The remaining tests work on the node itself: change
// announcements, attribute access and the access level of its argument properties.
CVariant Int32(int32_t value) {
    CVariant variant;
    variant.SetInt32(value);
    return variant;
}
CVariant UInt32(uint32_t value) {
    CVariant variant;
    variant.SetUInt32(value);
    return variant;
}
CVariant Double(double value) {
    CVariant variant;
    variant.SetDouble(value);
    return variant;
}
CVariant String(const wchar_t* value) {
    CVariant variant;
    variant.SetString(value);
    return variant;
}
CVariant Int32Array() {
    CVariant variant;
    variant.SetContainer(BuiltInArray<int32_t>{1, 2});
    return variant;
}

// Reduces the results to plain numbers so that a whole list can be compared with the expected
// vector in one step, including its length.
std::vector<uint32_t> Codes(const BuiltInArray<CStatusCode>& results) {
    std::vector<uint32_t> codes;
    for (const CStatusCode& code : results)
        codes.push_back(code.GetCode());
    return codes;
}

// Adds a one-line call to the address space of the fixture. The method called is whatever the
// member method points to at that moment, so a test can replace it and keep using Call.
class MethodCall : public MethodSpace {
protected:
    CCallMethodResult Call(uint32_t objectId, const BuiltInArray<CVariant>& inputs = {}) {
        CCallMethodRequest request;
        request.ObjectId = Ns0(objectId);
        request.MethodId = method->get_NodeId();
        request.InputArguments = inputs;
        CCallMethodResult result;
        // Refusals are reported through result, not by exception, so tests can read the status of
        // any call directly.
        method->Call(ns, request, result);
        return result;
    }
};

// The count is checked first: too few arguments give 0x80760000, too many 0x80AB0000, both without
// results per argument. Then each type is compared. One mismatch makes the whole call 0x80AB0000
// and yields one entry per input, with 0 for those that fit. When all fit, the list stays empty.
TEST_F(MethodCall, InputArgumentsAreCheckedAgainstTheDefinitionsBeforeDispatch) {
    constexpr uint32_t Good = 0;
    const struct {
        const char* name;
        // Separates a method that lacks the property from one that has it. Without the property no
        // argument is accepted.
        bool hasProperty;
        std::vector<CArgument> definitions;
        BuiltInArray<CVariant> inputs;
        // Expected status of the whole call; argumentResults holds the entries for the single
        // inputs. {Int32(1), UInt32(2)} against an Int32 and an enumeration gives {0, 0x80740000},
        // because only the second one fails.
        uint32_t status;
        std::vector<uint32_t> argumentResults;
    } cases[] = {
        {"no arguments, no property", false, {}, {}, Good, {}},
        {"one argument, no property", false, {}, {Int32(1)}, 0x80AB0000, {}},
        {"two definitions, one argument", true, {Definition(6), Definition(6)}, {Int32(1)}, 0x80760000, {}},
        {"three arguments for two",
         true,
         {Definition(6), Definition(6)},
         {Int32(1), Int32(2), Int32(3)},
         0x80AB0000,
         {}},
        {"Int32 for UInt32", true, {Definition(7)}, {Int32(1)}, Good, {}},
        {"UInt32 for IntegerId", true, {Definition(288)}, {UInt32(1)}, Good, {}},
        {"Double for Duration", true, {Definition(290)}, {Double(2.5)}, Good, {}},
        {"Int32 for an enumeration", true, {Definition(EnumTypeId)}, {Int32(2)}, Good, {}},
        {"UInt32 for an enumeration",
         true,
         {Definition(6), Definition(EnumTypeId)},
         {Int32(1), UInt32(2)},
         0x80AB0000,
         {Good, 0x80740000}},
        {"Int32 for a type nobody knows", true, {Definition(7999)}, {Int32(2)}, 0x80AB0000, {0x80740000}},
        {"String for Int32 after a fitting one",
         true,
         {Definition(6), Definition(6)},
         {Int32(1), String(L"x")},
         0x80AB0000,
         {Good, 0x80740000}},
        {"scalar for an array", true, {Definition(6, 1)}, {Int32(1)}, 0x80AB0000, {0x80740000}},
        {"array for an array", true, {Definition(6, 1)}, {Int32Array()}, Good, {}},
        {"every mismatch is marked",
         true,
         {Definition(6), Definition(11)},
         {String(L"a"), Int32(3)},
         0x80AB0000,
         {0x80740000, 0x80740000}},
    };
    uint32_t id = 6200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's method, which Call then uses. The id is raised before use, so the
        // rows get their own nodes from 6201 on, and no row inherits the argument property of
        // another.
        method = MakeMethod(++id, L"Start", DeviceId, true);
        if (c.hasProperty)
            method->InputArguments = AddArguments(*method, L"InputArguments", c.definitions);
        const BuiltInArray<CVariant>& inputs = c.inputs;
        // All rows share one device type, so calls recorded by the previous row have to go first.
        deviceType->dispatched.clear();
        const CCallMethodResult result = Call(DeviceId, inputs);
        EXPECT_EQ(result.StatusCode, c.status);
        EXPECT_EQ(Codes(result.InputArgumentResults), c.argumentResults);
        // Stops the test on a wrong count, because the lines below index the first entry. A
        // refused call must leave no entry at all.
        ASSERT_EQ(deviceType->dispatched.size(), c.status == Good ? 1u : 0u);
        if (c.status == Good) {
            EXPECT_EQ(deviceType->dispatched[0].object, Ns0(DeviceId));
            EXPECT_EQ(deviceType->dispatched[0].method, L"Start");
            EXPECT_EQ(deviceType->dispatched[0].inputs, inputs.size());
        }
    }
}

// The flag is checked before dispatch: the caller gets 0x80AF0000 and the implementation never
// sees the call.
TEST_F(MethodCall, ANonExecutableMethodIsNotDispatched) {
    method->set_Executable(false);
    EXPECT_EQ(Call(DeviceId).StatusCode, 0x80AF0000u);
    EXPECT_TRUE(deviceType->dispatched.empty());
}

TEST_F(MethodCall, WhereTheCallGoes) {
    // A MethodSet object of BaseObjectType hands the call to its owner.
    ns->Register(Object(0, 6010, L"MethodSet"));
    ns->FindNode(Ns0(6010))->AddReference(Ns0(HasTypeDefinition), false, Ns0(58));
    // This reference makes the device the owner of the set. Node 6015 below has the same type and
    // browse name but no such reference, and its call ends in 0x80010000.
    Link(DeviceId, HasComponent, 6010);
    // The same name under another type is an ordinary object.
    ns->Register(Object(0, 6011, L"MethodSet"));
    // With the device type as its definition the object can take the call itself, so the name
    // alone does not redirect anything.
    ns->FindNode(Ns0(6011))->AddReference(Ns0(HasTypeDefinition), false, Ns0(DeviceTypeId));
    // Objects the call cannot be made on.
    ns->Register(Object(0, 6012, L"Untyped"));
    ns->Register(Object(0, 6013, L"TypeGone"));
    ns->FindNode(Ns0(6013))->AddReference(Ns0(HasTypeDefinition), false, Ns0(7999));
    ns->Register(Variable(0, 6014, L"Level"));
    ns->Register(Object(0, 6015, L"OwnerlessSet"));
    ns->FindNode(Ns0(6015))->AddReference(Ns0(HasTypeDefinition), false, Ns0(58));
    // The browse name is what makes this node count as a MethodSet; it was registered under
    // another name.
    ns->FindNode(Ns0(6015))->set_BrowseName(CQualifiedName(0, L"MethodSet"));

    const struct {
        const char* name;
        uint32_t objectId;
        uint32_t status;
        bool dispatched;
        // The object id the implementation should see, which can differ from the one in the
        // request: 6010 arrives as DeviceId, and a call on the type itself arrives with a null id.
        CNodeId object;
    } cases[] = {
        {"an object of the type", DeviceId, 0, true, Ns0(DeviceId)},
        {"a MethodSet goes to its owner", 6010, 0, true, Ns0(DeviceId)},
        {"MethodSet under another type", 6011, 0, true, Ns0(6011)},
        {"the type itself", DeviceTypeId, 0, true, CNodeId()},
        {"no type definition", 6012, 0x80750000, false, {}},
        {"type definition not registered", 6013, 0x80750000, false, {}},
        {"a variable", 6014, 0x80750000, false, {}},
        {"an unknown node", 6999, 0x80340000, false, {}},
        {"a MethodSet without owner", 6015, 0x80010000, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deviceType->dispatched.clear();
        EXPECT_EQ(Call(c.objectId).StatusCode, c.status);
        ASSERT_EQ(deviceType->dispatched.size(), c.dispatched ? 1u : 0u);
        if (c.dispatched) {
            EXPECT_EQ(deviceType->dispatched[0].object, c.object);
        }
    }
}

TEST_F(MethodCall, OutputArgumentsAreSizedFromTheirDefinitionsBeforeTheImplementationRuns) {
    method->OutputArguments = AddArguments(*method, L"OutputArguments", {Definition(6), Definition(12)});
    // Runs as the implementation. It sets only the first of two outputs, yet the result must still
    // hold two, since the size comes from the definitions and not from what was filled in.
    deviceType->body = [](BuiltInArray<CVariant>& outputs) {
        EXPECT_TRUE(outputs[0].IsEmpty() && outputs[1].IsEmpty());
        outputs[0].SetInt32(7);
    };
    const CCallMethodResult result = Call(DeviceId);
    EXPECT_EQ(result.StatusCode, 0u);
    ASSERT_EQ(deviceType->dispatched.size(), 1u);
    EXPECT_EQ(deviceType->dispatched[0].outputsSeen, 2u);
    ASSERT_EQ(result.OutputArguments.size(), 2u);
    EXPECT_EQ(result.OutputArguments[0].GetInt32(), 7);
    // Without the property the outputs stay empty.
    method->OutputArguments.reset();
    // Has to go before the next call: the body indexes outputs[0] and [1], and without the
    // property the array is empty.
    deviceType->body = nullptr;
    EXPECT_TRUE(Call(DeviceId).OutputArguments.empty());
}

// Exceptions from the implementation become the status of the result. A refused argument also
// marks its position, counted from 0: index 1 of two inputs gives {0, 0x80AB0000}. Index 2 lies
// beyond them, so the status is kept but no entry is written.
TEST_F(MethodCall, FailuresOfTheImplementationReachTheResult) {
    method->InputArguments = AddArguments(*method, L"InputArguments", {Definition(6), Definition(6)});
    const struct {
        const char* name;
        std::function<void()> fail;
        uint32_t status;
        std::vector<uint32_t> argumentResults;
    } cases[] = {
        {"argument 1 refused", [] { throw CInvalidArgumentException(1); }, 0x80AB0000, {0, 0x80AB0000}},
        {"an index beyond the arguments", [] { throw CInvalidArgumentException(2); }, 0x80AB0000, {}},
        {"a status code", [] { ThrowStatusCode(0x80400000u); }, 0x80400000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refers to c by reference, so this body may only run while the table above exists. Each
        // row replaces it before calling.
        deviceType->body = [&](BuiltInArray<CVariant>&) { c.fail(); };
        CCallMethodResult result;
        EXPECT_NO_THROW(result = Call(DeviceId, {Int32(1), Int32(2)}));
        EXPECT_EQ(result.StatusCode, c.status);
        EXPECT_EQ(Codes(result.InputArgumentResults), c.argumentResults);
    }
}

// One real change produces two announcements, ids 21 and 22, because UserExecutable follows
// Executable. Subscribing and setting the value already held announce nothing.
TEST_F(MethodSpace, ExecutableChangesAreAnnouncedOnceAsBothAttributes) {
    auto recorder = utils::create_shared_object<Recorder>();
    // Sets a known starting value before anyone listens, so the next identical set is certainly no
    // change.
    method->set_Executable(false);
    ASSERT_TRUE(recorder->subscribe(method));
    method->set_Executable(false);
    EXPECT_TRUE(recorder->received().empty());
    method->set_Executable(true);
    method->set_Executable(true);
    const std::vector<Received> received = recorder->received();
    ASSERT_EQ(received.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(received[i].id, static_cast<int32_t>(21 + i));
        EXPECT_TRUE(received[i].change.Value.GetBoolean());
        EXPECT_EQ(received[i].change.StatusCode, 0u);
        // Only the server timestamp is filled; like other attributes outside the Value, the flag
        // has no source timestamp.
        EXPECT_NE(DateTimeToTicks(received[i].change.ServerTimestamp), 0);
        EXPECT_EQ(DateTimeToTicks(received[i].change.SourceTimestamp), 0);
    }
    EXPECT_TRUE(method->get_UserExecutable());
    recorder->unsubscribe(method);
}

TEST_F(MethodSpace, ExecutableAsAnAttribute) {
    // Starts as not executable, with the write-mask bit 0x100 that lets attribute 21 be written.
    // Attribute 22 is still refused, since it only mirrors 21.
    auto writable = MakeMethod(6300, L"Stop", DeviceId, false, 0x100);
    CDataValue value;
    value.Value.SetBoolean(true);
    EXPECT_EQ(writable->WriteAttribute(21, value), 0u);
    EXPECT_TRUE(writable->get_Executable());
    EXPECT_EQ(writable->WriteAttribute(22, value), 0x80350000u);
    EXPECT_EQ(method->WriteAttribute(21, value), 0x803B0000u);  // write-mask bit clear
    CDataValue wrongType;
    wrongType.Value.SetInt32(1);
    // A wrong type is thrown here, while the variable attributes return their type mismatch from
    // WriteAttribute. Callers have to expect both forms.
    EXPECT_EQ(CodeOf([&] { writable->WriteAttribute(21, wrongType); }), 0x80740000u);
    EXPECT_EQ(CodeOf([&] { writable->set_UserExecutable(true); }), 0x80400000u);

    // The write to 21 alone made both flags true. The timestamps argument 1 asks for the server
    // time.
    for (uint32_t attributeId : {21u, 22u}) {
        CDataValue read;
        writable->ReadAttribute(attributeId, 1, read);
        EXPECT_TRUE(read.Value.GetBoolean());
        EXPECT_NE(DateTimeToTicks(read.ServerTimestamp), 0);
        EXPECT_TRUE(writable->IsAttributeValid(attributeId));
    }
    EXPECT_FALSE(writable->IsAttributeValid(13));
    EXPECT_EQ(writable->get_NodeClass(), 4);
}

// Current write is taken from both properties and current read stays, so the level ends at 1. The
// call goes through the two members of the method, so they have to be assigned first; unset ones
// are skipped.
TEST_F(MethodSpace, MakeArgumentsReadOnlyClearsCurrentWriteOnBothProperties) {
    method->InputArguments = AddArguments(*method, L"InputArguments", {Definition(6)});
    method->OutputArguments = AddArguments(*method, L"OutputArguments", {Definition(6)});
    method->MakeArgumentsReadOnly();
    EXPECT_EQ(method->InputArguments->get_AccessLevel(), 1);
    EXPECT_EQ(method->OutputArguments->get_AccessLevel(), 1);
    // A method without arguments has nothing to change.
    MakeMethod(6301, L"Reset", DeviceId, true)->MakeArgumentsReadOnly();
}

}  // namespace
}  // namespace Opc::Ua::test
