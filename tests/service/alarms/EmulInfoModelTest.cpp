// The process's emulated information model: its making, the event types it
// knows by name, the server subtypes it registers and the translation of
// event types between a session's numbering and its own. A case that counts
// what the model holds runs in a fresh process, where its first use makes it.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/EmulNamespace.h"
#include "service/alarms/EmulSubType.h"
#include "platform/winapi/Text.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/uasdk/base/RecordingTrace.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CExpandedNodeId;
using Opc::Ua::CNodeId;
using Opc::Ua::IObjectType;

// U is the namespace most tests register their subtypes under. V stands for a second server, and
// the mapping test relies on V staying out of the model there.
const std::wstring U = L"urn:pexol:test:alarms";
const std::wstring V = L"urn:pexol:test:other-server";

// The id carries the server's own namespace index together with the URI. The tests expect the
// model to place the type by the URI: index 3 with U becomes index 1 in the model, while the
// numeric id is kept.
CExpandedNodeId ServerType(uint16_t serverIndex, uint32_t id, const std::wstring& uri) {
    return CExpandedNodeId(CNodeId(serverIndex, id), uri, 0);
}

// Gives null both when the node is absent and when it is not an object type, because the cast of a
// null pointer is null. Callers that go on to use the result must check it first.
std::shared_ptr<IObjectType> StandardType(CEmulInfoModel& model, uint32_t id) {
    return std::dynamic_pointer_cast<IObjectType>(model.TryFindNode(Ns0(id)));
}

TEST(EmulInfoModel, EightThreadsAtOnceGetOneModelMadeWithTheStandardEventTypes) {
    InAFreshProcess([&] {
        // Capturing starts before the threads do, since the model is made, and prints its lines,
        // inside whichever GetInstance call comes first.
        CapturedPrints prints;
        // Each thread writes only its own slot, so the array needs no lock. It is declared outside
        // the inner block to outlive the threads.
        std::array<std::shared_ptr<CEmulInfoModel>, 8> got;
        {
            // The jthreads join when this vector leaves the inner block. Reading the slots or the
            // captured text before that would race with threads still running.
            std::vector<std::jthread> threads;
            for (auto& slot : got)
                threads.emplace_back([&slot] { slot = CEmulInfoModel::GetInstance(); });
        }
        const std::string printed = prints.Take();
        // Eight null pointers would also compare equal, so the check that got[0] is set has to
        // follow this loop.
        for (const auto& model : got)
            EXPECT_EQ(model, got[0]);
        ASSERT_TRUE(got[0]);
        // Equal pointers alone would not show that a second model had been built and dropped.
        // Counting the creation line exactly once does.
        EXPECT_EQ(CountOf(printed, "INFO: sCreateInfoModel: OPC UA types are available. \n"), 1u) << printed;
        EXPECT_EQ(CountOf(printed, "CEmulInfoModel:AddNamespace #0 'http://opcfoundation.org/UA/' "), 1u);

        CEmulInfoModel& model = *got[0];
        EXPECT_EQ(model.GetNamespaceCount(), 1u);
        EXPECT_EQ(model.GetNamespaceUri(0), Opc::Ua::OpcUaNamespaceUri);
        std::shared_ptr<Opc::Ua::INode> alarm = model.TryFindNode(Ns0(AlarmConditionTypeId));
        // The cast also yields null for a missing node, so the test stops here before the pointer
        // is used for its browse name.
        ASSERT_TRUE(std::dynamic_pointer_cast<Opc::Ua::IType>(alarm));
        EXPECT_EQ(alarm->get_BrowseName().GetName(), L"AlarmConditionType");
    });
}

TEST(EmulInfoModel, StandardNamesAreLookedUpExactlyAndNameTypesOfTheModel) {
    // No fresh process is needed here, because nothing below depends on how many namespaces or
    // subtypes the model already holds.
    auto model = CEmulInfoModel::GetInstance();
    const wchar_t* const names[] = {
        L"BaseEventType",      L"ConditionType",           L"AcknowledgeableConditionType",
        L"AlarmConditionType", L"DiscreteAlarmType",       L"OffNormalAlarmType",
        L"LimitAlarmType",     L"ExclusiveLimitAlarmType", L"NonExclusiveLimitAlarmType",
        L"SystemEventType",    L"DeviceFailureEventType",  L"SystemStatusChangeEventType",
    };
    for (const wchar_t* name : names) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        // The start value 3 : 3 lies outside namespace 0, so a lookup that left its output
        // untouched would fail the namespace check instead of passing by accident.
        CNodeId found(3, 3);
        model->get_EventTypeNodeId(name, found);
        // Each name leads to the event type node of that name in namespace 0.
        ASSERT_EQ(found.GetNamespaceIndex(), 0);
        // The name lookup gives only an id. Fetching the node by that id and comparing its browse
        // name ties the name table to the node actually held in the model.
        std::shared_ptr<IObjectType> type = StandardType(*model, found.GetNumeric());
        ASSERT_TRUE(type);
        EXPECT_EQ(type->get_BrowseName(), Opc::Ua::CQualifiedName(0, name));
        // BaseEventType is itself in the list, so this also requires IsSubtypeOf to answer true
        // for a type asked about itself.
        EXPECT_TRUE(type->IsSubtypeOf(Ns0(BaseEventTypeId)));
    }
    CNodeId alarm;
    model->get_EventTypeNodeId(L"AlarmConditionType", alarm);
    EXPECT_EQ(alarm, Ns0(AlarmConditionTypeId));

    CapturedPrints prints;
    // The output starts as the very id the correctly spelled name leads to. A failed lookup must
    // therefore clear it, and a match that ignored case would be noticed too.
    CNodeId found(0, 2915);
    model->get_EventTypeNodeId(L"alarmconditiontype", found);
    EXPECT_TRUE(found.IsNull());
    EXPECT_EQ(prints.Take(), "ERROR: get_EventTypeNodeId: 'alarmconditiontype' was not found.");
}

TEST(EmulInfoModel, AServerSubtypeIsRegisteredOnceBelowItsBaseInANamespaceOfItsUri) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        std::shared_ptr<IObjectType> alarm = StandardType(*model, AlarmConditionTypeId);
        ASSERT_TRUE(alarm);

        CapturedPrints prints;
        std::shared_ptr<IObjectType> mine = model->EmulSubType(ServerType(3, 5001, U), L"MyAlarm", alarm);
        std::string printed = prints.Take();
        ASSERT_TRUE(mine);
        // U is the first namespace added after the standard one, so it gets index 1. The server's
        // index 3 does not survive, but 5001 does.
        EXPECT_EQ(mine->get_NodeId(), CNodeId(1, 5001));
        EXPECT_EQ(mine->get_BrowseName(), Opc::Ua::CQualifiedName(1, L"MyAlarm"));
        EXPECT_EQ(model->GetNamespaceCount(), 2u);
        EXPECT_EQ(model->GetNamespaceUri(1), U);
        EXPECT_EQ(model->TryFindNode(CNodeId(1, 5001)), mine);
        // The reference has to exist in both directions: the base lists the subtype once, and the
        // subtype names the base as its single parent.
        EXPECT_EQ(CountOf(Targets(*alarm, HasSubtype, false), CNodeId(1, 5001)), 1);
        EXPECT_EQ(Targets(*mine, HasSubtype, true), std::vector<CNodeId>{Ns0(AlarmConditionTypeId)});
        EXPECT_TRUE(mine->IsSubtypeOf(Ns0(AlarmConditionTypeId)));
        EXPECT_TRUE(mine->IsSubtypeOf(Ns0(BaseEventTypeId)));
        EXPECT_FALSE(mine->IsSubtypeOf(Ns0(LimitAlarmTypeId)));
        // Registration also enters the browse name in the lookup by name, so a server's type can
        // be found in the same way as a standard one.
        CNodeId mapped;
        model->get_EventTypeNodeId(L"MyAlarm", mapped);
        EXPECT_EQ(mapped, CNodeId(1, 5001));
        // This line shows the id as the server sent it, with index 3, while the registering line
        // further down already uses the model's index 1.
        EXPECT_NE(
            printed.find("INFO: EmulSubType: MyAlarm  '3 : 5001 : urn:pexol:test:alarms : 0'  (baseType='0 : 2915')"),
            std::string::npos)
            << printed;
        EXPECT_EQ(CountOf(printed, "CEmulInfoModel:AddNamespace #1 'urn:pexol:test:alarms' "), 1u);
        EXPECT_EQ(CountOf(printed, "  . registering new subtype 'MyAlarm' in NS#1"), 1u);

        // A second browse finds the node again and makes nothing.
        CapturedPrints again;
        EXPECT_EQ(model->EmulSubType(ServerType(3, 5001, U), L"MyAlarm", alarm), mine);
        EXPECT_EQ(CountOf(again.Take(), "registering"), 0u);
        EXPECT_EQ(model->GetNamespaceCount(), 2u);
        // Had the repeated call added its reference again, the base would now list 1 : 5001 twice.
        EXPECT_EQ(CountOf(Targets(*alarm, HasSubtype, false), CNodeId(1, 5001)), 1);

        // A subtype of the subtype answers for both types above it.
        std::shared_ptr<IObjectType> deeper = model->EmulSubType(ServerType(3, 5002, U), L"MyDeeperAlarm", mine);
        ASSERT_TRUE(deeper);
        EXPECT_EQ(deeper->get_NodeId(), CNodeId(1, 5002));
        EXPECT_TRUE(deeper->IsSubtypeOf(CNodeId(1, 5001)));
        EXPECT_TRUE(deeper->IsSubtypeOf(Ns0(AlarmConditionTypeId)));
        // The relation runs upwards only: the parent must not count as a subtype of its child.
        EXPECT_FALSE(mine->IsSubtypeOf(CNodeId(1, 5002)));

        CapturedPrints listing;
        model->TraceMappedEventTypes();
        // The 14 are the twelve standard names looked up in the test above plus the two registered
        // here. Only the servers' types are listed by name, so adding a standard name changes the
        // number but not the rest of the text.
        EXPECT_EQ(listing.Take(),
                  "CEmulInfoModel: 14 event types are mapped. MyAlarm  1 : 5001 MyDeeperAlarm  1 : 5002");
    });
}

TEST(EmulInfoModel, SessionNumberingsMeetInTheModelThroughTheNamespaceUri) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        ASSERT_TRUE(model->EmulSubType(ServerType(2, 5001, U), L"MyAlarm", StandardType(*model, AlarmConditionTypeId)));
        // The type was registered with server index 2, yet its namespace is number 1 in the model.
        // The rows below are written for that index.
        const uint16_t modelIndex = model->GetNamespaceIndex(U);
        ASSERT_EQ(modelIndex, 1);

        // A URI's position in the table is its index in that session. In atTwo, index 1 means V
        // and index 2 means U; in atFive, U stands at 5.
        const CEmulInfoModel::NamespaceTable atTwo(std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, V, U});
        const CEmulInfoModel::NamespaceTable atFive(
            std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, L"urn:a", L"urn:b", L"urn:c", L"urn:d", U});
        // Sessions keep each server's own spelling: one that writes U in
        // other letters meets the same namespace of the model.
        const CEmulInfoModel::NamespaceTable otherLetters(
            std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, V, L"URN:Pexol:Test:Alarms"});
        // A table whose entry 0 holds U: entry 0 is the standard namespace.
        const CEmulInfoModel::NamespaceTable onlyAtZero(std::vector<std::wstring>{U, V});

        // When a mapping fails, out equals in, because the id must be left as it was. The printed
        // text is compared whole, so an empty string demands that nothing is printed. The tables
        // are only pointed to and must outlive the rows.
        struct Row {
            const char* name;
            bool fromServer;  // MapFromServerEventType, else mapToServerEventType
            CNodeId in;
            const CEmulInfoModel::NamespaceTable* table;
            CNodeId out;
            const char* printed;
        };
        // Into the model, 2 : 5001 is read through atTwo as U, and U is the model's index 1,
        // giving 1 : 5001. The way back searches the table for U and finds 2. In the row with the
        // unknown URI, 1 : 5001 looks like the model's own id, but through atTwo it means V, so it
        // must be reported and not taken as already mapped.
        const Row rows[] = {
            {"U at 2 into the model", true, CNodeId(2, 5001), &atTwo, CNodeId(1, 5001),
             "CEmulInfoModel::MapFromServerEventType: map 2 : 5001 to 1 : 5001 "},
            {"U at 5 into the model", true, CNodeId(5, 5001), &atFive, CNodeId(1, 5001),
             "CEmulInfoModel::MapFromServerEventType: map 5 : 5001 to 1 : 5001 "},
            {"back to 2", false, CNodeId(1, 5001), &atTwo, CNodeId(2, 5001),
             "CEmulInfoModel::mapToServerEventType: map 1 : 5001 to 2 : 5001 "},
            {"back to 5", false, CNodeId(1, 5001), &atFive, CNodeId(5, 5001),
             "CEmulInfoModel::mapToServerEventType: map 1 : 5001 to 5 : 5001 "},
            {"U in other letters into the model", true, CNodeId(2, 5001), &otherLetters, CNodeId(1, 5001),
             "CEmulInfoModel::MapFromServerEventType: map 2 : 5001 to 1 : 5001 "},
            {"back to U in other letters", false, CNodeId(1, 5001), &otherLetters, CNodeId(2, 5001),
             "CEmulInfoModel::mapToServerEventType: map 1 : 5001 to 2 : 5001 "},
            {"never to index 0", false, CNodeId(1, 5001), &onlyAtZero, CNodeId(1, 5001),
             "ERROR: CEmulInfoModel::mapToServerEventType: cannot map '1 : 5001'"},
            {"index beyond the table", true, CNodeId(9, 5001), &atTwo, CNodeId(9, 5001),
             "ERROR: CEmulInfoModel::MapFromServerEventType: cannot map '9 : 5001'"},
            {"URI the model does not know", true, CNodeId(1, 5001), &atTwo, CNodeId(1, 5001),
             "ERROR: CEmulInfoModel::MapFromServerEventType: cannot map '1 : 5001'"},
            {"standard type from a session", true, Ns0(BaseEventTypeId), &atTwo, Ns0(BaseEventTypeId), ""},
            {"standard type to a session", false, Ns0(BaseEventTypeId), &atTwo, Ns0(BaseEventTypeId), ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Both mapping calls change the id in place, so each row works on a copy.
            CNodeId eventType = row.in;
            CapturedPrints prints;
            if (row.fromServer)
                model->MapFromServerEventType(eventType, *row.table);
            else
                model->mapToServerEventType(eventType, *row.table);
            EXPECT_EQ(eventType, row.out);
            EXPECT_EQ(prints.Take(), row.printed);
        }

        // An index the model does not have is the caller's error.
        CNodeId unknown(7, 5001);
        // This differs from the rows above: a URI absent from the session's table is printed and
        // the call returns, while an index absent from the model raises an exception. The id stays
        // unchanged in both cases.
        EXPECT_EQ(StatusOf([&] { model->mapToServerEventType(unknown, atTwo); }), 0x80ab0000u);
        EXPECT_EQ(unknown, CNodeId(7, 5001));
    });
}

TEST(EmulInfoModel, AServerTypeTheModelCannotPlaceOrNameIsTraced) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        std::shared_ptr<IObjectType> alarm = StandardType(*model, AlarmConditionTypeId);

        // The id is built by hand because ServerType makes numeric ids only, and a string id is
        // what the model refuses here.
        CNodeId stringId;
        stringId.SetString(L"MyStringAlarm");
        stringId.SetNamespaceIndex(2);
        CapturedPrints prints;
        // The failure does not reach the caller as an exception. EmulSubType traces it and returns
        // null, so callers have to check the result.
        EXPECT_FALSE(model->EmulSubType(CExpandedNodeId(stringId, U, 0), L"MyStringAlarm", alarm));
        EXPECT_NE(prints.Take().find("ERROR: EmulSubType: an exception occured (Invalid type)"), std::string::npos);
        // The namespace made on the way stays.
        EXPECT_TRUE(model->GetNamespace(U));
        CNodeId mapped;
        // A refused type must leave no entry behind under its name.
        model->get_EventTypeNodeId(L"MyStringAlarm", mapped);
        EXPECT_TRUE(mapped.IsNull());

        // A server's own type may bear a standard name; the name keeps leading
        // every connection's filters to the standard type.
        std::shared_ptr<IObjectType> impostor =
            model->EmulSubType(ServerType(2, 6000, U), L"AlarmConditionType", alarm);
        // The type is still registered as a node of its own; only the lookup by name passes it
        // over.
        ASSERT_TRUE(impostor);
        model->get_EventTypeNodeId(L"AlarmConditionType", mapped);
        EXPECT_EQ(mapped, Ns0(AlarmConditionTypeId));

        // Among the servers' types the last registration wins.
        ASSERT_TRUE(model->EmulSubType(ServerType(2, 7000, U), L"SharedName", alarm));
        // Both types have the numeric id 7000, so only the namespace index in the result tells
        // which registration the name leads to.
        ASSERT_TRUE(model->EmulSubType(ServerType(4, 7000, V), L"SharedName", alarm));
        model->get_EventTypeNodeId(L"SharedName", mapped);
        EXPECT_EQ(mapped, CNodeId(model->GetNamespaceIndex(V), 7000));
    });
}

TEST(EmulInfoModel, NodeCallsTheModelCannotServeFailWithTheirCodes) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        ASSERT_TRUE(model->EmulSubType(ServerType(2, 5001, U), L"MyAlarm", StandardType(*model, AlarmConditionTypeId)));
        // With two namespaces the valid indexes are 0 and 1, which makes 2 the first index beyond
        // the list in the rows below.
        ASSERT_EQ(model->GetNamespaceCount(), 2u);
        // Neither node is registered. The first has no NodeId and the second names namespace 9, so
        // each breaks a different precondition of Register.
        auto orphan = CEmulSubType::Create(0, 0, 0, L"NoId", nullptr);
        auto elsewhere = CEmulSubType::Create(9, 1, 9, L"Elsewhere", nullptr);
        Opc::Ua::CBrowsePath nullStart;
        Opc::Ua::CBrowsePathResult pathResult;

        // A row without text has only its status checked. The calls capture the locals above by
        // reference, so those must stay alive until the loop has run.
        struct Row {
            const char* name;
            std::function<void()> call;
            uint32_t status;
            const char* text = nullptr;  // in the exception's trace line
        };
        const char* const empty = "Find, empty node id";
        const char* const outOfRange = "Find, namespace index out of range";
        // TryFindNode is lenient only about ids that are well formed but unregistered. A null id
        // or a namespace index out of range makes it fail with the same status as FindNode.
        const Row rows[] = {
            {"find a null NodeId", [&] { model->FindNode(CNodeId()); }, 0x80330000u, empty},
            {"try to find a null NodeId", [&] { model->TryFindNode(CNodeId()); }, 0x80330000u, empty},
            {"find in namespace 7 of 2", [&] { model->FindNode(CNodeId(7, 1)); }, 0x80330000u, outOfRange},
            {"try to find in namespace 7 of 2", [&] { model->TryFindNode(CNodeId(7, 1)); }, 0x80330000u, outOfRange},
            {"path from a null node", [&] { model->TranslateBrowsePath(nullStart, pathResult); }, 0x80330000u, empty},
            {"find an unregistered id", [&] { model->FindNode(CNodeId(1, 424242)); }, 0x80340000u},
            {"register a node without NodeId", [&] { model->Register(orphan); }, 0x80020000u},
            {"register in a namespace the model lacks", [&] { model->Register(elsewhere); }, 0x80020000u},
            {"unregister a node without NodeId", [&] { model->Unregister(orphan); }, 0x80020000u},
            {"index of an unknown URI", [&] { model->GetNamespaceIndex(L"urn:nobody"); }, 0x80ab0000u},
            {"URI beyond the list", [&] { model->GetNamespaceUri(2); }, 0x80ab0000u},
            {"namespace beyond the list", [&] { model->GetNamespaceAt(2); }, 0x80ab0000u},
            {"own index", [&] { model->get_NamespaceIndex(); }, 0x80400000u},
            {"set own index", [&] { model->set_NamespaceIndex(1); }, 0x80400000u},
            {"own URI", [&] { model->get_NamespaceUri(); }, 0x80400000u},
            {"push a position", [&] { model->PushPosition(orphan, nullptr); }, 0x80400000u},
            {"pop a position", [&] { model->PopPosition(); }, 0x80400000u},
            {"add a path element", [&] { model->AddPathElement(orphan); }, 0x80400000u},
            {"remove a path element", [&] { model->RemovePathElement(orphan); }, 0x80400000u},
        };
        // One recording serves all rows and keeps growing, which is why each row looks at the last
        // line only.
        pexol::test::ScopedRecordingTrace trace;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(StatusOf(row.call), row.status);
            if (row.text == nullptr)
                continue;
            const auto lines = trace->lines();
            // Stops the test before back() is called on an empty list.
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().text.find(winapi::Utf8ToWide(row.text)), std::wstring::npos) << lines.back().text;
        }
        // The same id made FindNode fail with 0x80340000 in the rows above; here the answer is a
        // plain null.
        EXPECT_EQ(model->TryFindNode(CNodeId(1, 424242)), nullptr);
        EXPECT_TRUE(model->NewNodeId().IsNull());
    });
}

TEST(EmulInfoModel, ANamespaceOfAKnownUriIsNotAddedAgain) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        ASSERT_TRUE(model->EmulSubType(ServerType(2, 5001, U), L"MyAlarm", StandardType(*model, AlarmConditionTypeId)));
        std::shared_ptr<Opc::Ua::Sdk::Server::INamespace> first = model->GetNamespace(U);
        // Creating a namespace for U does not add it to the model. Until AddNamespace is called,
        // the model knows only the one made by EmulSubType.
        auto second = CEmulNamespace::Create(model, U);

        CapturedPrints prints;
        // The duplicate is passed over silently, with neither an exception nor a printed line, so
        // a caller learns of it only from the model's state.
        model->AddNamespace(second);
        EXPECT_EQ(prints.Take(), "");
        EXPECT_EQ(model->GetNamespaceCount(), 2u);
        // The first object must keep its place, since node ids already handed out with index 1
        // refer to it.
        EXPECT_EQ(model->GetNamespaceAt(1), first);
        EXPECT_EQ(model->GetNamespaceIndex(U), 1);
        // The rejected namespace is given no index and still reports 0xFFFF, so it cannot be
        // mistaken for the one at index 1.
        EXPECT_EQ(second->get_NamespaceIndex(), 0xFFFF);
    });
}

}  // namespace
}  // namespace QvDAS::test
