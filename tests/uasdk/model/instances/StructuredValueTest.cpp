// The structured values of the server status, the build information and
// the diagnostics variables: a fresh structure per read from the children,
// typed by the structure's binary encoding; the three diagnostics arrays
// answering one default structure; the refusals (a missing child, a child
// of another kind, a written structure) leaving no lock behind; readers
// racing a writer; and the Server object's status on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/uasdk/encoding/GeneratedCodec.h"
#include "tests/uasdk/model/instances/InstanceTestSupport.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/BuildInfo.h"
#include "uasdk/encoding/generated/ProgramDiagnosticDataType.h"
#include "uasdk/encoding/generated/SamplingIntervalDiagnosticsDataType.h"
#include "uasdk/encoding/generated/ServerDiagnosticsSummaryDataType.h"
#include "uasdk/encoding/generated/ServerStatusDataType.h"
#include "uasdk/encoding/generated/ServiceCounterDataType.h"
#include "uasdk/encoding/generated/SessionDiagnosticsDataType.h"
#include "uasdk/encoding/generated/SessionSecurityDiagnosticsDataType.h"
#include "uasdk/encoding/generated/SubscriptionDiagnosticsDataType.h"
#include "uasdk/model/generated/types/BuildInfoVarType.h"
#include "uasdk/model/generated/types/ProgramDiagnosticType.h"
#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsArrayType.h"
#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsType.h"
#include "uasdk/model/generated/types/ServerDiagnosticsSummaryType.h"
#include "uasdk/model/generated/types/ServerStatusType.h"
#include "uasdk/model/generated/types/SessionDiagnosticsVariableType.h"
#include "uasdk/model/generated/types/SessionSecurityDiagnosticsArrayType.h"
#include "uasdk/model/generated/types/SessionSecurityDiagnosticsType.h"
#include "uasdk/model/generated/types/SubscriptionDiagnosticsArrayType.h"
#include "uasdk/model/generated/types/SubscriptionDiagnosticsType.h"
#include "uasdk/model/instances/BuildInfoVar.h"
#include "uasdk/model/instances/ProgramDiagnostic.h"
#include "uasdk/model/instances/SamplingIntervalDiagnostics.h"
#include "uasdk/model/instances/SamplingIntervalDiagnosticsArray.h"
#include "uasdk/model/instances/ServerDiagnosticsSummary.h"
#include "uasdk/model/instances/ServerStatus.h"
#include "uasdk/model/instances/SessionDiagnosticsVariable.h"
#include "uasdk/model/instances/SessionSecurityDiagnostics.h"
#include "uasdk/model/instances/SessionSecurityDiagnosticsArray.h"
#include "uasdk/model/instances/SubscriptionDiagnostics.h"
#include "uasdk/model/instances/SubscriptionDiagnosticsArray.h"

namespace Opc::Ua::test {
namespace {

// The status a read has to report once one of its children is gone. The table of failing reads
// expects it for the three removed-child rows, while a child of the wrong kind gives
// OpcUa_BadTypeMismatch.
constexpr uint32_t BadDataUnavailable = 0x809E0000;

// The value as a child of its kind takes it.
template <class T>
void Set(const std::shared_ptr<CBaseVariable>& child, const T& value) {
    // A fatal assertion leaves just this helper, so the calling test runs on after a missing child
    // with the failure recorded. Callers name T explicitly, since it picks the TypedValue::Put
    // overload: a bare 30 would deduce int where the child needs uint32_t.
    ASSERT_TRUE(child);
    CVariant variant;
    TypedValue::Put(variant, value);
    child->SetValue(variant, OpcUa_Good);
}

// Wraps a structure as a scalar ExtensionObject value. The tests use it for the write that
// BuildInfo must refuse and for the writes that structure children such as ClientDescription and
// ReadCount accept.
template <class T>
CVariant Structure(const T& body) {
    CVariant value;
    value.SetExtensionObject(TypedValue::Wrap(body));
    return value;
}

// The decoded body of a scalar ExtensionObject value, or an empty T with a
// failure when the value is anything else.
template <class T>
T BodyOf(const CVariant& value) {
    // The checks are non-fatal because gtest's ASSERT macros need a void function. The explicit
    // return below them therefore has to repeat both conditions, or GetExtensionObject would be
    // called on a value of another kind.
    EXPECT_EQ(value.GetBuiltInType(), BuiltInType_ExtensionObject);
    EXPECT_EQ(value.GetArrayType(), ArrayKind_Scalar);
    if (value.GetBuiltInType() != BuiltInType_ExtensionObject || value.GetArrayType() != ArrayKind_Scalar)
        return T();
    const CExtensionObject& object = value.GetExtensionObject();
    EXPECT_EQ(object.GetEncoding(), CExtensionObject::EncodingEncodeable);
    // The cast gives null both for an absent body and for a body of another class. Either way the
    // failure is recorded and an empty T comes back, so the caller's field checks fail without a
    // crash.
    const auto body = std::dynamic_pointer_cast<T>(object.GetEncodeable());
    EXPECT_TRUE(body) << "the body is not a " << T::TypeRecord.TypeName;
    // Returns a copy, so the result stays usable after the CVariant it came from is gone, as with
    // the temporaries passed straight from GetValue.
    return body ? *body : T();
}

// Does not check the kind of the value, so it is meant for values that hold an ExtensionObject.
// The number is the id of the body's encoding, not of the data type or of the variable type.
uint32_t EncodingIdOf(const CVariant& value) { return value.GetExtensionObject().GetTypeId().GetNodeId().GetNumeric(); }

// Builds one entry for the argument lists of a program diagnostic. The data type id is placed in
// namespace 0, which is why a test can compare the field it reads back with Ns0(12).
CArgument Argument(const wchar_t* name, uint32_t dataType) {
    CArgument argument;
    argument.Name = name;
    argument.DataType = CNodeId(0, dataType);
    argument.ValueRank = -1;
    return argument;
}

// Supplies one way to create a variable of a given type and gives the type instances back per
// test. A test that uses a further variable type through Make needs a matching ReleaseInstance in
// the destructor.
class StructuredValueTest : public InstanceNamespaceTest {
protected:
    ~StructuredValueTest() override {
        // This body runs before the base fixture's members are destroyed, so ns can still be
        // passed to the releases. The list covers the types of all the tests, although a single
        // test creates only some of them.
        CServerStatusType::ReleaseInstance(ns);
        CBuildInfoVarType::ReleaseInstance(ns);
        CServerDiagnosticsSummaryType::ReleaseInstance(ns);
        CSamplingIntervalDiagnosticsType::ReleaseInstance(ns);
        CSubscriptionDiagnosticsType::ReleaseInstance(ns);
        CSessionDiagnosticsVariableType::ReleaseInstance(ns);
        CSessionSecurityDiagnosticsType::ReleaseInstance(ns);
        CProgramDiagnosticType::ReleaseInstance(ns);
        CSamplingIntervalDiagnosticsArrayType::ReleaseInstance(ns);
        CSubscriptionDiagnosticsArrayType::ReleaseInstance(ns);
        CSessionSecurityDiagnosticsArrayType::ReleaseInstance(ns);
        CBaseDataVariableType::ReleaseInstance(ns);
        CPropertyType::ReleaseInstance(ns);
        CBaseVariableType::ReleaseInstance(ns);
    }

    // An instance of the type under the parent object, with all its children.
    template <class Type>
    auto Make(const wchar_t* name) {
        // Every instance gets the same parent and reference ids, and just the name differs. The
        // tests reach the variable through the returned pointer and not through a lookup by id.
        CAddVariable record(Ns0(5000), Ns0(47), 0, 0, 0, name, L"", L"", L"", L"", 0, 1, -1.0, false);
        auto instance = Type::CreateInstance(record, ns, false);
        // Non-fatal, because the function returns a value: a failed creation is reported here and
        // then returned as null. The name is narrowed character by character for the message,
        // which suits the ASCII names used here.
        EXPECT_TRUE(instance) << "no instance " << std::string(name, name + wcslen(name));
        return instance;
    }
};

TEST_F(StructuredValueTest, AServerStatusCarriesItsChildrenAndTheBuildInfoOfItsBuildInfoChild) {
    // Starts from a fresh instance, and the children that are not set keep their defaults. Both
    // the set and the unset ones are checked, so a field filled from the wrong child would show.
    const auto status = Make<CServerStatusType>(L"ServerStatus");
    const auto info = status->get_BuildInfo();
    ASSERT_TRUE(info);
    Set<int32_t>(status->get_State(), 0);
    Set<std::wstring>(info->get_ProductUri(), L"urn:pexol:korvex");
    Set<std::wstring>(info->get_ManufacturerName(), L"Pexol");
    Set<std::wstring>(info->get_ProductName(), L"korvex");
    Set<std::wstring>(info->get_SoftwareVersion(), L"4.2");
    Set<std::wstring>(info->get_BuildNumber(), L"117");
    Set<DateTime>(info->get_BuildDate(), DateTimeFromTicks(5'000'000));

    const CVariant value = status->GetValue();
    EXPECT_EQ(EncodingIdOf(value), 864u);
    const CServerStatusDataType read = BodyOf<CServerStatusDataType>(value);
    EXPECT_EQ(read.State, 0);
    // StartTime, CurrentTime, SecondsTillShutdown and ShutdownReason were not written, so the
    // structure has to carry their defaults instead of failing the read.
    EXPECT_EQ(DateTimeToTicks(read.StartTime), 0);
    EXPECT_EQ(DateTimeToTicks(read.CurrentTime), 0);
    EXPECT_EQ(read.SecondsTillShutdown, 0u);
    EXPECT_EQ(read.ShutdownReason.GetText(), L"");
    EXPECT_EQ(read.BuildInfo.ProductUri, L"urn:pexol:korvex");
    EXPECT_EQ(read.BuildInfo.ManufacturerName, L"Pexol");
    EXPECT_EQ(read.BuildInfo.ProductName, L"korvex");
    EXPECT_EQ(read.BuildInfo.SoftwareVersion, L"4.2");
    EXPECT_EQ(read.BuildInfo.BuildNumber, L"117");
    EXPECT_EQ(DateTimeToTicks(read.BuildInfo.BuildDate), 5'000'000);

    // Changes one nested child and two direct ones after the first read. The next read has to pick
    // up all three, while SoftwareVersion, left alone, still reads 4.2. A structure cached by the
    // first GetValue would fail here.
    Set<std::wstring>(info->get_ProductName(), L"korvex service");
    Set<uint32_t>(status->get_SecondsTillShutdown(), 30);
    Set<CLocalizedText>(status->get_ShutdownReason(), Text(L"Update"));
    const CServerStatusDataType next = BodyOf<CServerStatusDataType>(status->GetValue());
    EXPECT_EQ(next.BuildInfo.ProductName, L"korvex service");
    EXPECT_EQ(next.SecondsTillShutdown, 30u);
    EXPECT_EQ(next.ShutdownReason.GetText(), L"Update");
    EXPECT_EQ(next.BuildInfo.SoftwareVersion, L"4.2");
}

// Each class answers a scalar ExtensionObject with its own structure as
// the decoded body, typed by that structure's binary encoding, and refuses
// a written structure without touching its children.
TEST_F(StructuredValueTest, EachClassIsTypedByItsStructuresEncodingAndRefusesAWrittenValue) {
    // Each row holds a factory and not an instance, so the variable is created inside the loop
    // under that row's trace. The factories convert the concrete pointers to CBaseVariable, which
    // lets one loop drive all eight classes.
    const struct {
        const char* name;
        std::function<std::shared_ptr<CBaseVariable>()> make;
        uint32_t encodingId;
        const EncodeableTypeDescriptor* record;
    } rows[] = {
        {"BuildInfo", [&] { return Make<CBuildInfoVarType>(L"BuildInfo"); }, 340, &CBuildInfo::TypeRecord},
        {"ServerStatus", [&] { return Make<CServerStatusType>(L"ServerStatus"); }, 864,
         &CServerStatusDataType::TypeRecord},
        {"ServerDiagnosticsSummary", [&] { return Make<CServerDiagnosticsSummaryType>(L"ServerDiagnosticsSummary"); },
         861, &CServerDiagnosticsSummaryDataType::TypeRecord},
        {"SamplingIntervalDiagnostics",
         [&] { return Make<CSamplingIntervalDiagnosticsType>(L"SamplingIntervalDiagnostics"); }, 858,
         &CSamplingIntervalDiagnosticsDataType::TypeRecord},
        {"SubscriptionDiagnostics", [&] { return Make<CSubscriptionDiagnosticsType>(L"SubscriptionDiagnostics"); }, 876,
         &CSubscriptionDiagnosticsDataType::TypeRecord},
        {"SessionDiagnostics", [&] { return Make<CSessionDiagnosticsVariableType>(L"SessionDiagnostics"); }, 867,
         &CSessionDiagnosticsDataType::TypeRecord},
        {"SessionSecurityDiagnostics",
         [&] { return Make<CSessionSecurityDiagnosticsType>(L"SessionSecurityDiagnostics"); }, 870,
         &CSessionSecurityDiagnosticsDataType::TypeRecord},
        {"ProgramDiagnostic", [&] { return Make<CProgramDiagnosticType>(L"ProgramDiagnostic"); }, 896,
         &CProgramDiagnosticDataType::TypeRecord},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto variable = row.make();
        ASSERT_TRUE(variable);
        const CVariant value = variable->GetValue();
        // Fatal, since the lines below open the value as an ExtensionObject. A failure here ends
        // the whole test, so the rows after the failing one are not run.
        ASSERT_EQ(value.GetBuiltInType(), BuiltInType_ExtensionObject);
        ASSERT_EQ(value.GetArrayType(), ArrayKind_Scalar);
        EXPECT_EQ(EncodingIdOf(value), row.encodingId);
        const auto body = value.GetExtensionObject().GetEncodeable();
        ASSERT_TRUE(body);
        // Compares descriptor addresses, which pins the body to exactly this structure class. It
        // complements the encoding id above: a correct id on a body of another class would still
        // fail.
        EXPECT_EQ(body->GetEncodeableType(), row.record);

        // Writes back the value the variable has just answered. It has the right kind and
        // structure, so the refusal can't be put down to a type mismatch.
        EXPECT_EQ(CodeOf([&] { variable->SetValue(value, OpcUa_Good); }), OpcUa_BadNotImplemented);
        // Checked after the refused write, so it covers both the read and the SetValue path. A
        // lock kept by either one would block the next thread that uses the variable.
        EXPECT_TRUE(FreeForOtherThreads(*variable));
    }
}

// Checks the refusal from the children's side. Two children hold known values and BuildDate stays
// at its default, and the structure offered differs in all three, so a partial write would show in
// at least one of them.
TEST_F(StructuredValueTest, SetValueOnBuildInfoIsNotImplementedAndLeavesTheChildrenAlone) {
    const auto info = Make<CBuildInfoVarType>(L"BuildInfo");
    Set<std::wstring>(info->get_ProductName(), L"korvex");
    Set<std::wstring>(info->get_BuildNumber(), L"117");
    CBuildInfo other;
    other.ProductName = L"other";
    other.BuildNumber = L"1";
    // Differs from the default of 0 ticks, so a BuildDate that slipped through the refused write
    // would read 9 below.
    other.BuildDate = DateTimeFromTicks(9);

    EXPECT_EQ(CodeOf([&] { info->SetValue(Structure(other), OpcUa_Good); }), OpcUa_BadNotImplemented);

    EXPECT_EQ(info->get_ProductName()->GetValue().GetString(), L"korvex");
    EXPECT_EQ(info->get_BuildNumber()->GetValue().GetString(), L"117");
    EXPECT_EQ(DateTimeToTicks(info->get_BuildDate()->GetValue().GetDateTime()), 0);
    // Reads the whole structure as well as the single children, which shows that the refused body
    // was not kept aside as the answer for later reads.
    EXPECT_EQ(BodyOf<CBuildInfo>(info->GetValue()).ProductName, L"korvex");
}

// The three counts live in children the variable type names apart from
// the structure's fields; the value follows them.
TEST_F(StructuredValueTest, SamplingIntervalDiagnosticsCountsComeFromTheTypesCountChildren) {
    const auto diagnostics = Make<CSamplingIntervalDiagnosticsType>(L"SamplingIntervalDiagnostics");
    // The four values differ from each other, so two swapped children would be noticed.
    // SampledMonitoredItemsCount 3 must arrive in MonitoredItemCount,
    // MaxSampledMonitoredItemsCount 7 in MaxMonitoredItemCount and
    // DisabledMonitoredItemsSamplingCount 1 in DisabledMonitoredItemCount.
    Set<double>(diagnostics->get_SamplingInterval(), 500.0);
    Set<uint32_t>(diagnostics->get_SampledMonitoredItemsCount(), 3);
    Set<uint32_t>(diagnostics->get_MaxSampledMonitoredItemsCount(), 7);
    Set<uint32_t>(diagnostics->get_DisabledMonitoredItemsSamplingCount(), 1);

    const auto read = BodyOf<CSamplingIntervalDiagnosticsDataType>(diagnostics->GetValue());

    EXPECT_EQ(read.SamplingInterval, 500.0);
    EXPECT_EQ(read.MonitoredItemCount, 3u);
    EXPECT_EQ(read.MaxMonitoredItemCount, 7u);
    EXPECT_EQ(read.DisabledMonitoredItemCount, 1u);
}

// Covers the children whose values are not plain scalars: a string array, a byte string and nested
// structures. Each has to be unpacked into its own field of the outer structure.
TEST_F(StructuredValueTest, StringArraysAndStructureChildrenArriveWhole) {
    const auto security = Make<CSessionSecurityDiagnosticsType>(L"SessionSecurityDiagnostics");
    CVariant history;
    // The repeated name is deliberate test data: the history has to come back with the same three
    // entries in the same order, with no duplicate dropped.
    history.SetContainer(BuiltInArray<std::wstring>{L"operator", L"engineer", L"operator"});
    security->get_ClientUserIdHistory()->SetValue(history, OpcUa_Good);
    Set<int32_t>(security->get_SecurityMode(), 3);
    Set<CByteString>(security->get_ClientCertificate(), CByteString{1, 2, 3});

    const auto read = BodyOf<CSessionSecurityDiagnosticsDataType>(security->GetValue());
    EXPECT_EQ(read.ClientUserIdHistory, (BuiltInArray<std::wstring>{L"operator", L"engineer", L"operator"}));
    EXPECT_EQ(read.SecurityMode, 3);
    EXPECT_EQ(read.ClientCertificate, (CByteString{1, 2, 3}));

    const auto session = Make<CSessionDiagnosticsVariableType>(L"SessionDiagnostics");
    CApplicationDescription client;
    client.ApplicationUri = L"urn:pexol:host";
    // The child takes its structure as an ExtensionObject, while the field read below is the plain
    // structure. The read of the session therefore has to unwrap the child's body.
    session->get_ClientDescription()->SetValue(Structure(client), OpcUa_Good);
    CServiceCounterDataType reads;
    reads.TotalCount = 12;
    reads.ErrorCount = 2;
    session->get_ReadCount()->SetValue(Structure(reads), OpcUa_Good);
    const auto sessionRead = BodyOf<CSessionDiagnosticsDataType>(session->GetValue());
    EXPECT_EQ(sessionRead.ClientDescription.ApplicationUri, L"urn:pexol:host");
    EXPECT_EQ(sessionRead.ReadCount.TotalCount, 12u);
    EXPECT_EQ(sessionRead.ReadCount.ErrorCount, 2u);
    // WriteCount has the same structure type as ReadCount and was not written. A zero here shows
    // that the counters 12 and 2 went to their own field and did not spill into a neighbour.
    EXPECT_EQ(sessionRead.WriteCount.TotalCount, 0u);
}

// The inputs have two entries and the output one, with different names, so exchanged lists would
// fail on the size check before any entry is looked at.
TEST_F(StructuredValueTest, ProgramDiagnosticReadsBothArgumentLists) {
    const auto program = Make<CProgramDiagnosticType>(L"ProgramDiagnostic");
    CVariant inputs;
    // An argument list is stored as an array of ExtensionObjects, one for each argument. The read
    // has to unwrap each entry into a CArgument and keep their order.
    inputs.SetContainer(BuiltInArray<CExtensionObject>{TypedValue::Wrap(Argument(L"Recipe", 12)),
                                                       TypedValue::Wrap(Argument(L"Batch", 7))});
    program->get_LastMethodInputArguments()->SetValue(inputs, OpcUa_Good);
    CVariant outputs;
    outputs.SetContainer(BuiltInArray<CExtensionObject>{TypedValue::Wrap(Argument(L"Started", 1))});
    program->get_LastMethodOutputArguments()->SetValue(outputs, OpcUa_Good);
    Set<std::wstring>(program->get_LastMethodCall(), L"Start");

    const auto read = BodyOf<CProgramDiagnosticDataType>(program->GetValue());

    // Fatal, because the lines below index the list. With fewer than two entries they would read
    // past its end.
    ASSERT_EQ(read.LastMethodInputArguments.size(), 2u);
    EXPECT_EQ(read.LastMethodInputArguments[0].Name, L"Recipe");
    EXPECT_EQ(read.LastMethodInputArguments[0].DataType, Ns0(12));
    EXPECT_EQ(read.LastMethodInputArguments[1].Name, L"Batch");
    ASSERT_EQ(read.LastMethodOutputArguments.size(), 1u);
    EXPECT_EQ(read.LastMethodOutputArguments[0].Name, L"Started");
    EXPECT_EQ(read.LastMethodCall, L"Start");
}

// Guards the independence of the values handed out: a caller may hold one while the children
// change and others read the same variable.
TEST_F(StructuredValueTest, AReturnedStructureKeepsWhatItHeldAfterLaterWritesAndReads) {
    const auto summary = Make<CServerDiagnosticsSummaryType>(L"ServerDiagnosticsSummary");
    Set<uint32_t>(summary->get_CurrentSessionCount(), 2);
    const CVariant first = summary->GetValue();

    Set<uint32_t>(summary->get_CurrentSessionCount(), 5);
    const CVariant second = summary->GetValue();
    Set<uint32_t>(summary->get_CurrentSessionCount(), 9);
    // The result is dropped on purpose, because the read itself matters. If GetValue refilled one
    // shared structure, first and second would both show 9 below instead of 2 and 5.
    summary->GetValue();

    EXPECT_EQ(BodyOf<CServerDiagnosticsSummaryDataType>(first).CurrentSessionCount, 2u);
    EXPECT_EQ(BodyOf<CServerDiagnosticsSummaryDataType>(second).CurrentSessionCount, 5u);
    // Compares the body pointers, so it also catches a shared body that happened to hold matching
    // numbers.
    EXPECT_NE(first.GetExtensionObject().GetEncodeable(), second.GetExtensionObject().GetEncodeable());
}

// The arrays differ from the scalar classes above: a write is accepted, yet the value read is one
// default structure and neither an array nor the stored list.
TEST_F(StructuredValueTest, TheDiagnosticsArraysAnswerOneDefaultStructureWhateverWasStored) {
    const auto subscriptions = Make<CSubscriptionDiagnosticsArrayType>(L"SubscriptionDiagnosticsArray");
    CSubscriptionDiagnosticsDataType stored;
    // Both numbers differ from the defaults, so an answer built from the stored entries would read
    // 41 and 250.0 where the test expects zeros.
    stored.SubscriptionId = 41;
    stored.PublishingInterval = 250.0;
    CVariant list;
    list.SetContainer(BuiltInArray<CExtensionObject>{TypedValue::Wrap(stored), TypedValue::Wrap(stored)});

    // The variables are created while the table is built, unlike the factories of the scalar
    // classes. The loop reads them before anything has been written.
    const struct {
        const char* name;
        std::shared_ptr<CBaseVariable> variable;
        uint32_t encodingId;
    } rows[] = {
        {"SubscriptionDiagnosticsArray", subscriptions, 876},
        {"SamplingIntervalDiagnosticsArray",
         Make<CSamplingIntervalDiagnosticsArrayType>(L"SamplingIntervalDiagnosticsArray"), 858},
        {"SessionSecurityDiagnosticsArray",
         Make<CSessionSecurityDiagnosticsArrayType>(L"SessionSecurityDiagnosticsArray"), 870},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.variable);
        const CVariant value = row.variable->GetValue();
        // The scalar kind is the point here, despite the array in the type names. EncodingIdOf
        // opens the value as a single ExtensionObject, so this has to hold first.
        ASSERT_EQ(value.GetArrayType(), ArrayKind_Scalar);
        EXPECT_EQ(EncodingIdOf(value), row.encodingId);
    }

    // Written after the loop, so the same variable is read once before and once after a list was
    // stored. BodyOf again demands a scalar.
    subscriptions->SetValue(list, OpcUa_Good);
    const auto read = BodyOf<CSubscriptionDiagnosticsDataType>(subscriptions->GetValue());
    EXPECT_EQ(read.SubscriptionId, 0u);
    EXPECT_EQ(read.PublishingInterval, 0.0);
}

// A child that is gone, one of another kind, and a structure child holding
// another structure: the read fails as a whole and leaves the variable and
// the child free.
TEST_F(StructuredValueTest, AMissingOrForeignChildFailsTheReadAndReleasesEveryLock) {
    using Setup = std::function<std::shared_ptr<CBaseVariable>(std::shared_ptr<CBaseVariable> & touched)>;
    // Each setup creates a variable, damages one child slot directly through its member and
    // returns the variable. Through touched it also hands out a child that is still there, so that
    // the loop can check that child's lock as well as the variable's.
    const struct {
        const char* name;
        Setup setup;
        uint32_t code;
        const wchar_t* text;  // of the trace line, when the status has one
    } rows[] = {
        {"removed child",
         [&](std::shared_ptr<CBaseVariable>& touched) {
             auto info = Make<CBuildInfoVarType>(L"BuildInfo");
             // ProductUri stays in place while its sibling ProductName is removed. If the read
             // locks it before finding the gap, the failure has to let it go again.
             touched = info->get_ProductUri();
             info->m_ProductName.reset();
             return std::shared_ptr<CBaseVariable>(info);
         },
         BadDataUnavailable, L"CBuildInfoVar missing ProductName"},
        {"removed child below the BuildInfo of a server status",
         [&](std::shared_ptr<CBaseVariable>& touched) {
             auto status = Make<CServerStatusType>(L"ServerStatus");
             touched = status->get_BuildInfo();
             // The gap is one level down. The expected text names CBuildInfoVar and not the server
             // status, so the error must come through from the nested read, and touched is the
             // BuildInfo variable that read passes through.
             status->get_BuildInfo()->m_BuildDate.reset();
             return std::shared_ptr<CBaseVariable>(status);
         },
         BadDataUnavailable, L"CBuildInfoVar missing BuildDate"},
        {"removed count child",
         [&](std::shared_ptr<CBaseVariable>& touched) {
             auto diagnostics = Make<CSamplingIntervalDiagnosticsType>(L"SamplingIntervalDiagnostics");
             touched = diagnostics->get_SamplingInterval();
             // The expected text uses the child's name, MaxSampledMonitoredItemsCount, and not the
             // structure's field name MaxMonitoredItemCount.
             diagnostics->m_MaxSampledMonitoredItemsCount.reset();
             return std::shared_ptr<CBaseVariable>(diagnostics);
         },
         BadDataUnavailable, L"CSamplingIntervalDiagnostics missing MaxSampledMonitoredItemsCount"},
        {"UInt32 child where a Double belongs",
         [&](std::shared_ptr<CBaseVariable>& touched) {
             auto diagnostics = Make<CSamplingIntervalDiagnosticsType>(L"SamplingIntervalDiagnostics");
             touched = diagnostics->m_SampledMonitoredItemsCount;
             // The UInt32 child now fills two slots of the same variable, its own and that of
             // SamplingInterval. The read has to refuse it in the second and not convert the
             // number to a double.
             diagnostics->m_SamplingInterval = touched;
             return std::shared_ptr<CBaseVariable>(diagnostics);
         },
         OpcUa_BadTypeMismatch, nullptr},
        {"String child where a String array belongs",
         [&](std::shared_ptr<CBaseVariable>& touched) {
             auto security = Make<CSessionSecurityDiagnosticsType>(L"SessionSecurityDiagnostics");
             touched = security->m_Encoding;
             // Puts a scalar string where an array of strings is read. The element type fits and
             // just the array kind is wrong, which must still count as a mismatch.
             security->m_ClientUserIdHistory = touched;
             return std::shared_ptr<CBaseVariable>(security);
         },
         OpcUa_BadTypeMismatch, nullptr},
        {"ApplicationDescription child where a service counter belongs",
         [&](std::shared_ptr<CBaseVariable>& touched) {
             auto session = Make<CSessionDiagnosticsVariableType>(L"SessionDiagnostics");
             touched = session->m_ClientDescription;
             // Both children hold an ExtensionObject, so the kind of the value alone doesn't
             // reveal the error. The read has to look at the body's structure class to refuse it.
             session->m_ReadCount = touched;
             return std::shared_ptr<CBaseVariable>(session);
         },
         OpcUa_BadTypeMismatch, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<CBaseVariable> touched;
        const auto variable = row.setup(touched);
        ASSERT_TRUE(variable);
        // Creating the instance may already have traced something. Counting the lines here lets
        // the check below prove that the failing read added one, and not find an older line.
        const size_t before = trace->lines().size();

        EXPECT_EQ(CodeOf([&] { variable->GetValue(); }), row.code);

        if (row.text != nullptr) {
            const auto lines = trace->lines();
            ASSERT_GT(lines.size(), before);
            // Compares just the end of the last line, because what stands before the closing
            // bracket is left open. For the first row the line must end in "), CBuildInfoVar
            // missing ProductName" and a line break.
            EXPECT_TRUE(lines.back().text.ends_with(std::wstring(L"), ") + row.text + L"\n")) << lines.back().text;
        }
        // Tested after the failure, since an early exit from GetValue is where a lock could be
        // left behind. The touched child is checked separately because the variable's own lock
        // says nothing about it.
        EXPECT_TRUE(FreeForOtherThreads(*variable));
        EXPECT_TRUE(FreeForOtherThreads(*touched));
    }
}

// One writer changes two children (one nested below BuildInfo) in rising
// order while readers read the server status: nobody waits forever, and
// each field of each read is a value its child held, never older than the
// reader's previous read saw.
TEST_F(StructuredValueTest, ReadersRacingAWriterSeeEachFieldAsItsChildHeldIt) {
    const auto status = Make<CServerStatusType>(L"ServerStatus");
    // Both children are fetched before the threads start, so the writer changes them directly
    // without going through the status variable that the readers are using.
    const auto productName = status->get_BuildInfo()->get_ProductName();
    const auto seconds = status->get_SecondsTillShutdown();
    constexpr uint32_t Writes = 2000;
    // Atomic because the readers poll it while the writer clears it. It is cleared after the last
    // write, which ends the readers' loops.
    std::atomic<bool> writing{true};

    std::thread writer([&] {
        for (uint32_t i = 1; i <= Writes; ++i) {
            // The two children are written by different routes, the name through SetValue and the
            // seconds through an update scope. Both have to work alongside the reads.
            Set<std::wstring>(productName, std::to_wstring(i));
            // The scope ends with each pass of the loop, so it is closed again before the next
            // pass writes the name. Keeping it open across passes would change what the readers
            // can get at.
            auto scope = std::dynamic_pointer_cast<CSimpleVariable<uint32_t>>(seconds)->BeginValueUpdate();
            scope.Value() = i;
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    std::atomic<int> faults{0};
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            uint32_t lastName = 0;
            uint32_t lastSeconds = 0;
            // The body runs before the flag is tested, so a reader does at least one read even if
            // the writer has finished before it starts.
            do {
                const auto read = BodyOf<CServerStatusDataType>(status->GetValue());
                // The name is empty until the first write, and std::stoul throws on an empty
                // string, which would end the program from inside a thread. Empty therefore counts
                // as 0, the same start as the seconds.
                const uint32_t name = read.BuildInfo.ProductName.empty()
                                          ? 0
                                          : static_cast<uint32_t>(std::stoul(read.BuildInfo.ProductName));
                // Each field is compared with its own previous value and not with the other field.
                // A read may well see name 8 beside 7 seconds, as the writer changes them one
                // after the other, but name 7 after name 8 is a fault.
                if (name < lastName || name > Writes || read.SecondsTillShutdown < lastSeconds ||
                    read.SecondsTillShutdown > Writes)
                    ++faults;
                lastName = name;
                lastSeconds = read.SecondsTillShutdown;
            } while (writing);
        });
    // The writer is joined first because its end is what lets the readers stop. Joining all
    // threads also keeps a joinable std::thread from being destroyed, which would terminate the
    // program.
    writer.join();
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(faults, 0);
    // With no thread left running, the result is exact: both fields must show the last write,
    // 2000.
    const auto last = BodyOf<CServerStatusDataType>(status->GetValue());
    EXPECT_EQ(last.BuildInfo.ProductName, std::to_wstring(Writes));
    EXPECT_EQ(last.SecondsTillShutdown, Writes);
}

// The Server object the library makes: its ServerStatus, read as the Value
// attribute and put on the wire, comes back as a ServerStatusDataType with
// the BuildInfo of its children.
class ServerObjectStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Status looks up a node that has to exist by then, so the types and instances are created
        // before each test. The 0x1F given to CreateTypes is used again in TearDown, and the two
        // must stay the same.
        ns0 = Sdk::Server::GetNamespace0(model);
        ns0->CreateTypes(0x1F);
        ns0->CreateInstances();
    }
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    // The Server object's status node.
    std::shared_ptr<CServerStatus> Status() const {
        // Gives null when the node is absent or is of another class, so the tests assert it before
        // use.
        return std::dynamic_pointer_cast<CServerStatus>(ns0->FindNode(Ns0(2256)));
    }
    // The status read as the Value attribute, its ExtensionObject encoded as
    // it goes on the wire.
    static pexol::test::encoding::Bytes ValueOnTheWire(CServerStatus& status) {
        CDataValue read;
        // Goes through the attribute read instead of GetValue, so the test covers the path a value
        // takes through ReadAttribute into a CDataValue. The outcome is judged by the status code
        // in that result.
        status.ReadAttribute(13, TimestampsToReturn_Neither, read);
        EXPECT_TRUE(read.StatusCode.IsGood());
        EXPECT_EQ(read.Value.GetBuiltInType(), BuiltInType_ExtensionObject);
        // Empty bytes after the recorded failure let the calling test go on to its own checks
        // without opening a value of another kind.
        if (read.Value.GetBuiltInType() != BuiltInType_ExtensionObject)
            return {};
        // A named local, because the encoder callback passes its address to WriteExtensionObject.
        const CExtensionObject sent = read.Value.GetExtensionObject();
        return pexol::test::encoding::SdkEncode(
            [&](IEncoder& encoder, int32_t* size) { encoder.WriteExtensionObject(&sent, nullptr, size); },
            pexol::test::encoding::GeneratedTypesContext());
    }

    // Members are destroyed in reverse order, so with the model declared first, the fixture's
    // pointer to the namespace goes before its pointer to the model.
    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<Sdk::Server::CNamespace0> ns0;
};

TEST_F(ServerObjectStatusTest, ItsServerStatusValueDecodesWithTheBuildInfoOfItsChildren) {
    const auto status = Status();
    ASSERT_TRUE(status);
    const auto info = status->get_BuildInfo();
    ASSERT_TRUE(info);
    Set<std::wstring>(info->get_ProductName(), L"korvex");
    Set<std::wstring>(info->get_SoftwareVersion(), L"4.2");
    Set<int32_t>(status->get_State(), 0);

    // Encodes and then decodes with the same library, so this shows that both directions agree
    // with each other. The next test compares the bytes with another encoder.
    const auto bytes = ValueOnTheWire(*status);
    CExtensionObject received;
    EXPECT_EQ(pexol::test::encoding::SdkDecode(
                  bytes, [&](IDecoder& decoder) { decoder.ReadExtensionObject(&received, nullptr); },
                  pexol::test::encoding::GeneratedTypesContext()),
              0u);

    // The encoding id must survive the trip, and the cast below must succeed, which means the
    // decoder turned the body back into the generated class instead of leaving it as raw bytes.
    EXPECT_EQ(received.GetTypeId().GetNodeId().GetNumeric(), 864u);
    const auto decoded = std::dynamic_pointer_cast<CServerStatusDataType>(received.GetEncodeable());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->State, 0);
    EXPECT_EQ(decoded->BuildInfo.ProductName, L"korvex");
    EXPECT_EQ(decoded->BuildInfo.SoftwareVersion, L"4.2");
}

// The same value against an independent encoder: node-opcua writes the
// ServerStatusDataType with these fields to the same bytes.
TEST_F(ServerObjectStatusTest, ItsServerStatusValueEncodesAsNodeOpcuaEncodesTheSameStatus) {
    // Milliseconds, as the JSON dates take them. CurrentTime lies 90 seconds after the start and
    // BuildDate one day before it, so the three dates can't be exchanged unnoticed.
    constexpr int64_t StartMs = 1'797'249'600'000;  // 2026-12-14 12:00 UTC
    constexpr int64_t NowMs = StartMs + 90'000;
    constexpr int64_t BuildMs = StartMs - 86'400'000;
    const auto status = Status();
    ASSERT_TRUE(status);
    const auto info = status->get_BuildInfo();
    // One millisecond is 10'000 ticks of 100 ns, so StartMs becomes 17'972'496'000'000'000 ticks.
    // The JSON below gets the same constants unscaled.
    Set<DateTime>(status->get_StartTime(), DateTimeFromTicks(StartMs * 10'000));
    Set<DateTime>(status->get_CurrentTime(), DateTimeFromTicks(NowMs * 10'000));
    Set<int32_t>(status->get_State(), 4);
    Set<uint32_t>(status->get_SecondsTillShutdown(), 30);
    Set<CLocalizedText>(status->get_ShutdownReason(), Text(L"Update"));
    Set<std::wstring>(info->get_ProductUri(), L"urn:pexol:korvex");
    Set<std::wstring>(info->get_ManufacturerName(), L"Pexol");
    Set<std::wstring>(info->get_ProductName(), L"korvex");
    Set<std::wstring>(info->get_SoftwareVersion(), L"4.2");
    Set<std::wstring>(info->get_BuildNumber(), L"117");
    Set<DateTime>(info->get_BuildDate(), DateTimeFromTicks(BuildMs * 10'000));
    // Repeats every value set above, and both sides have to be changed together. The locale "en"
    // is not set visibly here: it has to match the locale that Text gives the shutdown reason.
    const std::string json = R"({"type":"ServerStatusDataType","extensionObject":true,"value":{)"
                             R"("startTime":{"$date":)" +
                             std::to_string(StartMs) + R"(},"currentTime":{"$date":)" + std::to_string(NowMs) +
                             R"(},"state":4,"buildInfo":{"productUri":"urn:pexol:korvex","manufacturerName":"Pexol",)"
                             R"("productName":"korvex","softwareVersion":"4.2","buildNumber":"117",)"
                             R"("buildDate":{"$date":)" +
                             std::to_string(BuildMs) +
                             R"(}},"secondsTillShutdown":30,"shutdownReason":{"locale":"en","text":"Update"}}})";
    std::vector<std::string> lines;
    std::string why;
    const auto result = pexol::test::uastack::PeerEncode({json}, lines, why);
    // A peer that can't be run skips the test with its reason. Any other result than Ok is a
    // failure, so a rejected JSON text is not mistaken for a missing peer.
    if (result == pexol::test::uastack::PeerResult::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(result, pexol::test::uastack::PeerResult::Ok) << why;

    // One JSON text was sent, so one line is expected; at(0) throws if there is none. The
    // comparison covers the whole ExtensionObject, type id included, and not just the fields of
    // the status.
    EXPECT_EQ(pexol::test::encoding::Hex(ValueOnTheWire(*status)), lines.at(0));
}

}  // namespace
}  // namespace Opc::Ua::test
