// The stack module: counted start and stop, the stack settings it hands
// over, the known types, registrations, the service table and the trace
// hook. Each test runs in its own process, so process-wide state starts
// fresh.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BindingTestSupport.h"
#include "framework/SharedObject.h"
#include "platform/uastack/opcua.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/stack/ServiceTable.h"
#include "uasdk/stack/StackConfiguration.h"
#include "uasdk/stack/StackModule.h"

namespace pexol::test::binding {
namespace {

using namespace Opc::Ua;

std::shared_ptr<CStackModule> NewModule() { return utils::create_shared_object<CStackModule>(); }

// Two starts need two stops: the first Uninitialize() only lowers the count, and the second shuts
// the stack down and takes its type table away. The second round shows that nothing left over from
// the first prevents a new start.
TEST(StackModuleTest, CountedStartsAndStopsRestartTheStackInOneProcess) {
    auto module = NewModule();
    for (int round = 0; round < 2; ++round) {
        // A null configuration pointer is accepted and starts the stack without settings from the
        // caller.
        module->Initialize(std::shared_ptr<CStackConfiguration>());
        module->Initialize(std::shared_ptr<CStackConfiguration>());
        EXPECT_EQ(module->GetInitializeCount(), 2);
        module->Uninitialize();
        EXPECT_TRUE(module->IsRunning()) << "round " << round;
        module->Uninitialize();
        EXPECT_FALSE(module->IsRunning()) << "round " << round;
        EXPECT_EQ(OpcUa_ProxyStub_GetTypeTable(), nullptr);
    }
}

TEST(StackModuleTest, KnownTypesAreSdkCopiesWhileRunningAndTheStacksOwnAfter) {
    // The pointers are saved before the first start, because Initialize() replaces the entries of
    // this null-terminated array in place.
    std::vector<OpcUa_EncodeableType*> originals;
    for (auto entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry)
        originals.push_back(*entry);
    ASSERT_FALSE(originals.empty());
    auto module = NewModule();
    // The second round would fail if stopping had not put the original pointers back, or if the
    // module could replace them only once.
    for (int round = 0; round < 2; ++round) {
        module->Initialize(std::shared_ptr<CStackConfiguration>());
        for (size_t i = 0; i < originals.size(); ++i) {
            // The array is declared with the stack's own type. The cast gives access to the SDK's
            // additional fields, which are null in these copies, while the type id and the decoder
            // are carried over.
            const auto* copy = reinterpret_cast<const EncodeableTypeDescriptor*>(OpcUa_KnownEncodeableTypes[i]);
            EXPECT_NE(OpcUa_KnownEncodeableTypes[i], originals[i]);
            EXPECT_EQ(copy->TypeId, originals[i]->TypeId);
            EXPECT_EQ(copy->Decode, originals[i]->Decode);
            EXPECT_EQ(copy->BaseType, nullptr);
            EXPECT_EQ(copy->Create, nullptr);
            EXPECT_EQ(copy->Clone, nullptr);
        }
        module->Uninitialize();
        for (size_t i = 0; i < originals.size(); ++i)
            EXPECT_EQ(OpcUa_KnownEncodeableTypes[i], originals[i]);
    }
}

TEST(StackModuleTest, SettingsReachTheStackAsTheTableSays) {
    struct Case {
        bool enable;
        int32_t level;
        bool expectedEnabled;
        uint32_t expectedLevel;
    };
    // Tracing counts as enabled only with the switch on and a level other than 0. Switch on with
    // level 0 gives disabled, and switch off with level 56 gives disabled and level 0, so the two
    // values handed over agree.
    for (const Case& c : {Case{true, 8, true, 8}, Case{true, 0, false, 0}, Case{false, 56, false, 0}}) {
        auto settings = std::make_shared<CStackConfiguration>();
        settings->TraceEnable = c.enable;
        settings->TraceLevel = c.level;
        settings->Serializer_MaxRecursionDepth = 42;
        // The signed -1 turns into the largest unsigned 32-bit value, 0xFFFFFFFF, in the stack's
        // record.
        settings->SecureListener_ThreadPool_Timeout = -1;
        settings->TcpConnection_ConnectTimeout = 4000;
        settings->TcpConnection_MaxConsecutiveTimeouts = 5;
        auto module = NewModule();
        module->Initialize(settings);
        // This is the module's record of what it handed over; `inStack` below is what the stack
        // itself reports. Comparing both catches a setting that is converted but does not arrive.
        const OpcUa_ProxyStubConfiguration record = module->GetProxyStubConfiguration();
        EXPECT_EQ(record.bProxyStub_Trace_Enabled != 0, c.expectedEnabled) << c.level;
        EXPECT_EQ(record.uProxyStub_Trace_Level, c.expectedLevel) << c.level;
        EXPECT_EQ(record.iSerializer_MaxRecursionDepth, 42);
        EXPECT_EQ(record.uSecureListener_ThreadPool_Timeout, 0xFFFFFFFFu);
        OpcUa_ProxyStubConfiguration inStack{};
        ASSERT_EQ(OpcUa_ProxyStub_GetConfiguration(&inStack), OpcUa_Good);
        EXPECT_EQ(inStack.iSerializer_MaxRecursionDepth, 42);
        EXPECT_EQ(inStack.uTcpConnection_ConnectTimeout, 4000u);
        EXPECT_EQ(inStack.uTcpConnection_MaxConsecutiveTimeouts, 5u);
        // Each case stops the stack again, so the next module starts it with its own settings.
        module->Uninitialize();
    }
}

TEST(StackModuleTest, ASecondInitializeWithSettingsReinitialisesTheStack) {
    auto module = NewModule();
    module->Initialize(std::shared_ptr<CStackConfiguration>());
    auto settings = std::make_shared<CStackConfiguration>();
    settings->Serializer_MaxArrayLength = 1234;
    // The stack is already running without settings here, so finding 1234 in it proves that a
    // later Initialize() is more than a raised count.
    module->Initialize(settings);
    OpcUa_ProxyStubConfiguration inStack{};
    ASSERT_EQ(OpcUa_ProxyStub_GetConfiguration(&inStack), OpcUa_Good);
    EXPECT_EQ(inStack.iSerializer_MaxArrayLength, 1234);
    // Two stops for the two starts, so the stack is really down for the call that follows.
    module->Uninitialize();
    module->Uninitialize();
    // A stopped stack answers BadInvalidState, which a re-initialisation accepts.
    EXPECT_NO_THROW(module->ReInitialize(settings));
}

TEST(StackModuleTest, RegistrationsAreCountedByUriAndOnlyTheFirstFillsResponseTypes) {
    const ServiceTableEntry* table = GetServiceTable();
    // The response types start out null and are filled in by a registration. This precondition
    // holds only as long as nothing has registered types earlier in the same process.
    for (int i = 0; i < ServiceTableSize; ++i)
        EXPECT_EQ(table[i].record->ResponseType, nullptr);
    auto module = NewModule();
    module->Initialize(std::shared_ptr<CStackConfiguration>());
    module->RegisterEncodeableTypes(OpcUaNamespaceUri, SdkTypeTable(), EnumTypeTable);
    // The same URI a second time does not raise the count: three calls give 2 registrations.
    module->RegisterEncodeableTypes(OpcUaNamespaceUri, SdkTypeTable(), EnumTypeTable);
    // Null tables are allowed. The URI is still counted and gets a namespace index of its own,
    // checked below.
    module->RegisterEncodeableTypes(L"urn:pexol:nothing", nullptr, nullptr);
    EXPECT_EQ(module->GetRegistrationCount(), 2u);
    for (int i = 0; i < ServiceTableSize; ++i) {
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(table[i].record->ResponseType, nullptr) << table[i].serviceNumber;
        EXPECT_EQ(table[i].record->ResponseType->TypeId, table[i].responseTypeId);
    }
    OpcUa_UInt16 index = 0;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_GetNamespaceIndex(OpcUa_ProxyStub_GetTypeTable(), "urn:pexol:nothing", &index),
              OpcUa_Good);
    EXPECT_EQ(index, 1);
    // Decoded responses are SDK objects: the stack finds the SDK's records.
    OpcUa_EncodeableType* found = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(OpcUa_ProxyStub_GetTypeTable(), 397, nullptr, &found), OpcUa_Good);
    // A non-null Create tells the registered SDK record from the copies of the known types, where
    // Create is null.
    EXPECT_NE(reinterpret_cast<EncodeableTypeDescriptor*>(found)->Create, nullptr);
    module->Uninitialize();
}

TEST(StackModuleTest, ServiceMasksSelectRecordsInServiceOrder) {
    auto module = NewModule();
    std::vector<OpcUa_ServiceType*> all;
    // No Initialize() is needed first: the records are selected from the service table by the bits
    // of the mask.
    module->InitializeServices(~uint64_t{0}, all);
    // 35 records and the closing null pointer, so index 34 is the last real one.
    ASSERT_EQ(all.size(), 36u);
    EXPECT_EQ(all.back(), nullptr);
    EXPECT_EQ(all[0]->RequestTypeId, 420u);
    EXPECT_EQ(all[34]->RequestTypeId, 845u);
    std::vector<OpcUa_ServiceType*> read;
    // One bit selects one record, and the terminator makes the size 2.
    module->InitializeServices(uint64_t{1} << 20, read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->RequestTypeId, 629u);
    EXPECT_EQ(read[1], nullptr);
    std::vector<OpcUa_ServiceType*> none;
    // Bits without a record behind them are ignored, not reported. The result is then a list with
    // just the terminator, not an empty vector.
    module->InitializeServices((uint64_t{1} << 3) | (uint64_t{1} << 4) | (uint64_t{1} << 40), none);
    EXPECT_EQ(none, std::vector<OpcUa_ServiceType*>{nullptr});
}

TEST(StackModuleTest, TheExtraStatusCodesExistOnceTheStackRuns) {
    auto module = NewModule();
    module->Initialize(std::shared_ptr<CStackConfiguration>());
    // The lookups are made between start and stop, since the extra codes are there only once the
    // stack has been initialised. One is checked by name and another by text.
    EXPECT_STREQ(GetStatusCodeName(0x81080000u), L"BadSecurityConfig");
    EXPECT_STREQ(GetStatusCodeText(0x810C0000u), L"File exists.");
    module->Uninitialize();
}

TEST(StackModuleTest, TraceHookWritesStackLinesWithTheirTagAndNeverThrows) {
    TempFolder folder;
    {
        // The inner block limits the life of this trace, so that the last call of the test finds
        // no trace service.
        TraceToFile trace(folder.path());
        // The percent sign arrives in the file as an underscore, "100_", so text from the stack
        // cannot act as a format string further on.
        StackTraceHook("rate 100% reached\n");
        // Bytes that are not valid UTF-8 together with format directives: the test asks only that
        // the hook survives them, not how the line looks.
        EXPECT_NO_THROW(StackTraceHook("bad \xff\xfe utf-8 %s %n\n"));
        EXPECT_NO_THROW(StackTraceHook(nullptr));
        // The stack's own lines arrive through the hook the module installs.
        auto settings = std::make_shared<CStackConfiguration>();
        settings->TraceLevel = 0x3F;
        auto module = NewModule();
        module->Initialize(settings);
        // Here the stack fills in the 42 itself; the hook receives the finished line.
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "stack says %d", 42);
        module->Uninitialize();
        // Read after the module has stopped but while the trace still exists.
        const std::wstring text = trace.text();
        EXPECT_NE(text.find(L"AnsiC Stack  - rate 100_ reached"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"AnsiC Stack  - stack says 42"), std::wstring::npos) << text;
        // The module's own trace lines go to the same file as those of the stack.
        EXPECT_NE(text.find(L"> CStackModule::Initialize"), std::wstring::npos);
    }
    // Without a trace service the line is dropped.
    EXPECT_NO_THROW(StackTraceHook("nobody listens\n"));
}

}  // namespace
}  // namespace pexol::test::binding
