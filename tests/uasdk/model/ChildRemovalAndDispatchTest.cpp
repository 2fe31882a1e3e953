// Removing an instance with its children, and calling the model's methods
// by browse name, on namespace 0's types: the order in which a recording
// node management sees the children go, what is left of the instance, a
// removal that fails midway, and the dispatch table of the typed inputs,
// outputs and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/generated/types/AddressSpaceFileType.h"
#include "uasdk/model/generated/types/FileType.h"
#include "uasdk/model/generated/types/LockType.h"
#include "uasdk/model/generated/types/ServerCapabilitiesType.h"
#include "uasdk/model/generated/types/ServerDiagnosticsType.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/generated/types/ShelvedStateMachineType.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Shorthand for ids in namespace 0, where the reference types compared below are found.
CNodeId Id(uint32_t id) { return CNodeId(0, id); }

// Another namespace of the server, with index 0 as the children's fixed
// ids ask, that records every node it unregisters and can be told to fail
// the unregistration of nodes of given browse names.
class RecordingNodeMgt : public CNumericNodeMgt {
public:
    RecordingNodeMgt() : CNumericNodeMgt(nullptr, 100000, 0xFFFFFFFF) { set_NamespaceIndex(0); }

    // The failure is looked up first, so a node that is made to fail is neither recorded nor
    // removed from the base class's holdings. PositionOf then answers -1 for it, which the failure
    // test relies on.
    void Unregister(const std::shared_ptr<INode>& node) override {
        const auto failure = failures.find(node->get_BrowseName().GetName());
        if (failure != failures.end())
            ThrowStatusCode(failure->second);
        // The id is recorded before the base class takes the node out, so the list shows the order
        // in which the removals were requested.
        unregistered.push_back(node->get_NodeId());
        CNumericNodeMgt::Unregister(node);
    }
    // The recorded position of the node; -1 when it was not unregistered.
    int PositionOf(const CNodeId& id) const {
        // Gives the first position if an id were recorded twice; the server test rules duplicates
        // out by comparing the total count.
        const auto found = std::find(unregistered.begin(), unregistered.end(), id);
        return found == unregistered.end() ? -1 : static_cast<int>(found - unregistered.begin());
    }

    std::vector<CNodeId> unregistered;
    // Maps a browse name, without its namespace, to the status code to raise. It is empty by
    // default, so nothing fails unless a test fills it.
    std::map<std::wstring, uint32_t> failures;
};

// The nodes below a node by forward HasComponent and HasProperty references,
// depth first, as the namespace holds them.
void CollectDescendants(INodeMgt& ns, INode& node, std::vector<std::shared_ptr<INode>>& found) {
    for (const CReferenceNode& reference : node.GetReferences()) {
        // Inverse references are skipped because they lead back to the parent, and the recursion
        // would then not end. No list of visited nodes is kept, so the nodes below the start have
        // to form a tree.
        if (reference.IsInverse ||
            (reference.ReferenceTypeId != Id(HasComponent) && reference.ReferenceTypeId != Id(HasProperty)))
            continue;
        std::shared_ptr<INode> child = ns.TryFindNode(reference.TargetId.GetNodeId());
        // A fatal assertion returns from the current function and needs it to return void. That is
        // why the result is collected through a reference and Descendants wraps the call.
        ASSERT_TRUE(child) << "a child the namespace does not hold";
        // The parent is added before its own children, which is the reverse of the order in which
        // a removal takes them.
        found.push_back(child);
        CollectDescendants(ns, *child, found);
    }
}

std::vector<std::shared_ptr<INode>> Descendants(INodeMgt& ns, INode& node) {
    std::vector<std::shared_ptr<INode>> found;
    CollectDescendants(ns, node, found);
    return found;
}

// Fills in just the numeric id and the browse name of a creation record, with empty parent and
// reference ids, texts and flags.
CAddObject Record(uint32_t id, const wchar_t* name) {
    return CAddObject(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
}

class ChildRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns0 = GetNamespace0(model);
        // TearDown passes the same mask to RemoveTypes, so the two values have to be changed
        // together.
        ns0->CreateTypes(0x1F);
    }
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    // An AddressSpaceFile in the recording namespace, with its optional
    // ExportNamespace made.
    std::shared_ptr<CAddressSpaceFile> AddressSpaceFile() {
        // Uses the fixture's current recording namespace, so a test that replaces it has to do so
        // before calling this helper.
        std::shared_ptr<CAddressSpaceFile> file =
            CAddressSpaceFileType::CreateInstance(Record(7400, L"AddressSpaceFile"), other, false);
        // Not fatal, because a function that returns a value cannot use the ASSERT macros.
        EXPECT_TRUE(file);
        CAddressSpaceFileType::Instance(ns0)->AddExportNamespace(other, file, nullptr, true);
        EXPECT_TRUE(file->m_ExportNamespace);
        return file;
    }
    // The browse names of the node's direct children in the order they
    // were unregistered.
    std::vector<std::wstring> ChildOrder(const std::vector<std::shared_ptr<INode>>& children) {
        // Keyed by position, so iterating the map afterwards yields the names in the order of
        // removal, whatever order the children were passed in.
        std::map<int, std::wstring> order;
        for (const auto& child : children) {
            const int position = other->PositionOf(child->get_NodeId());
            // A child that was never unregistered has position -1. It is reported by name here,
            // and it would also sort to the front of the list.
            EXPECT_GE(position, 0) << child->get_BrowseName().GetName() << " was not unregistered";
            order[position] = child->get_BrowseName().GetName();
        }
        std::vector<std::wstring> names;
        for (const auto& [position, name] : order)
            names.push_back(name);
        return names;
    }
    // Has to be called before the removal, while the references still exist. The shared pointers
    // in the result keep the children alive, so their ids and names can still be read afterwards.
    static std::vector<std::shared_ptr<INode>> DirectChildren(INodeMgt& ns, INode& node) {
        std::vector<std::shared_ptr<INode>> children;
        // The same choice of references as in CollectDescendants, but one level deep and without
        // recursion.
        for (const CReferenceNode& reference : node.GetReferences())
            if (!reference.IsInverse &&
                (reference.ReferenceTypeId == Id(HasComponent) || reference.ReferenceTypeId == Id(HasProperty)))
                children.push_back(ns.FindNode(reference.TargetId.GetNodeId()));
        return children;
    }

    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
    std::shared_ptr<RecordingNodeMgt> other = std::make_shared<RecordingNodeMgt>();
};

TEST_F(ChildRemovalTest, AServerGoesWithItsWholeTreeInDeclarationOrderAndKeepsNoChild) {
    std::shared_ptr<CServer> server = CServerType::CreateInstance(Record(7000, L"Server"), other, false);
    ASSERT_TRUE(server);
    // Adds the optional method explicitly, so the test covers a child of that kind, one with
    // argument properties below it.
    CServerType::Instance(ns0)->AddGetMonitoredItems(other, server, nullptr, true);
    ASSERT_TRUE(server->m_GetMonitoredItems);
    // The trees are collected up front, because after the removal the namespace no longer holds
    // the nodes and the server's members are null.
    const std::vector<std::shared_ptr<INode>> tree = Descendants(*other, *server);
    const std::vector<std::shared_ptr<INode>> capabilities = Descendants(*other, *server->m_ServerCapabilities);
    const std::vector<std::shared_ptr<INode>> diagnostics = Descendants(*other, *server->m_ServerDiagnostics);
    // A lower bound, so that the loops below cannot pass merely because there was little or
    // nothing to remove.
    ASSERT_GE(tree.size(), 50u);
    ASSERT_FALSE(capabilities.empty());
    const std::vector<std::shared_ptr<INode>> children = DirectChildren(*other, *server);
    // The ids are copied now, since the members they are read from are cleared by the removal.
    const CNodeId serverArray = server->m_ServerArray->get_NodeId();
    const CNodeId getMonitoredItems = server->m_GetMonitoredItems->get_NodeId();
    const CNodeId serverCapabilities = server->m_ServerCapabilities->get_NodeId();

    CServerType::Instance(ns0)->RemoveInstance(other, server, true, true);

    for (const auto& node : tree)
        EXPECT_FALSE(other->TryFindNode(node->get_NodeId())) << node->get_BrowseName().GetName() << " is left";
    EXPECT_FALSE(other->TryFindNode(server->get_NodeId()));
    // The list of descendants does not include the server itself, hence the one extra. Together
    // with the checks on where nodes stand, an equal count rules out a node being unregistered
    // twice.
    ASSERT_EQ(other->unregistered.size(), tree.size() + 1);
    EXPECT_EQ(other->unregistered.front(), serverArray);
    // The method after its argument properties, the server last of all.
    EXPECT_EQ(other->unregistered[other->unregistered.size() - 2], getMonitoredItems);
    EXPECT_EQ(other->unregistered.back(), server->get_NodeId());
    // Ten names against the eleven members checked below: Namespaces was not created for this
    // server, so it has no place in the order.
    EXPECT_EQ(ChildOrder(children),
              (std::vector<std::wstring>{L"ServerArray", L"NamespaceArray", L"ServerStatus", L"ServiceLevel",
                                         L"Auditing", L"ServerCapabilities", L"ServerDiagnostics", L"VendorServerInfo",
                                         L"ServerRedundancy", L"GetMonitoredItems"}));
    // ServerCapabilities' subtree, itself last, before anything of ServerDiagnostics.
    const int lastOfCapabilities = other->PositionOf(serverCapabilities);
    for (const auto& node : capabilities)
        EXPECT_LT(other->PositionOf(node->get_NodeId()), lastOfCapabilities);
    // Every node below ServerDiagnostics has to come later than ServerCapabilities itself, which
    // shows that one child's subtree is finished before the next is begun.
    for (const auto& node : diagnostics)
        EXPECT_GT(other->PositionOf(node->get_NodeId()), lastOfCapabilities);

    // The members point to different classes, so each is reduced to a bool to let one loop check
    // them. The index in a failure message counts through this list, row by row.
    const bool members[] = {
        !!server->m_ServerArray,       !!server->m_NamespaceArray,    !!server->m_ServerStatus,
        !!server->m_ServiceLevel,      !!server->m_Auditing,          !!server->m_ServerCapabilities,
        !!server->m_ServerDiagnostics, !!server->m_VendorServerInfo,  !!server->m_ServerRedundancy,
        !!server->m_Namespaces,        !!server->m_GetMonitoredItems,
    };
    for (size_t i = 0; i < std::size(members); ++i)
        EXPECT_FALSE(members[i]) << i;
    // The lookup by name has to agree with the cleared members, so that no second route still
    // reaches a removed child.
    EXPECT_FALSE(server->GetChild(L"ServerStatus"));
}

// ExportNamespace belongs to the derived type and the other ten children to the file type. The
// derived type removes its own first and then leaves the rest to its base.
TEST_F(ChildRemovalTest, AnAddressSpaceFileLosesItsOwnChildThenTheFileTypesOnes) {
    std::shared_ptr<CAddressSpaceFile> file = AddressSpaceFile();
    const std::vector<std::shared_ptr<INode>> children = DirectChildren(*other, *file);

    CAddressSpaceFileType::Instance(ns0)->RemoveInstance(other, file, true, true);

    EXPECT_EQ(ChildOrder(children),
              (std::vector<std::wstring>{L"ExportNamespace", L"Size", L"Writeable", L"UserWriteable", L"OpenCount",
                                         L"Open", L"Close", L"Read", L"Write", L"GetPosition", L"SetPosition"}));
    const bool members[] = {
        !!file->m_ExportNamespace, !!file->m_Size,        !!file->m_Writeable,   !!file->m_UserWriteable,
        !!file->m_OpenCount,       !!file->m_Open,        !!file->m_Close,       !!file->m_Read,
        !!file->m_Write,           !!file->m_GetPosition, !!file->m_SetPosition,
    };
    for (size_t i = 0; i < std::size(members); ++i)
        EXPECT_FALSE(members[i]) << i;
}

// A failure has to be remembered while the removal carries on, and raised only at the end.
// Stopping at once would leave the later children registered.
TEST_F(ChildRemovalTest, AChildThatCannotBeRemovedStopsNoOtherAndTheFirstFailureIsRaised) {
    // In the second case both Writeable and Read fail. Writeable comes earlier in the removal
    // order, so its 0x80020000 is expected and the later 0x80030000 is dropped.
    const struct {
        const char* name;
        std::map<std::wstring, uint32_t> failures;
        uint32_t raised;
    } cases[] = {
        {"the type's own child", {{L"ExportNamespace", 0x80010000}}, 0x80010000},
        {"two of the base type's", {{L"Writeable", 0x80020000}, {L"Read", 0x80030000}}, 0x80020000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new namespace, because the file is created under the fixed id
        // 7400 and the recorded list must not carry over from the case before.
        other = std::make_shared<RecordingNodeMgt>();
        std::shared_ptr<CAddressSpaceFile> file = AddressSpaceFile();
        const std::vector<std::shared_ptr<INode>> children = DirectChildren(*other, *file);
        // Set only after the file and its list of children exist, so that the failures concern the
        // removal alone.
        other->failures = c.failures;

        EXPECT_EQ(StatusOf([&] { CAddressSpaceFileType::Instance(ns0)->RemoveInstance(other, file, true, true); }),
                  c.raised);

        for (const auto& child : children) {
            const std::wstring name = child->get_BrowseName().GetName();
            // The comparison works in both directions: a child is recorded exactly when it was not
            // told to fail.
            EXPECT_EQ(other->PositionOf(child->get_NodeId()) >= 0, c.failures.count(name) == 0) << name;
        }
        // Members are cleared even where the unregistration failed. In the second case Writeable
        // and Read are still registered, yet the file no longer points to them.
        EXPECT_FALSE(file->m_ExportNamespace || file->m_Size || file->m_Writeable || file->m_Read ||
                     file->m_SetPosition);
    }
}

// ---- Dispatch --------------------------------------------------------------

// A file whose Open is implemented: it hands out handle 42 and remembers
// the mode.
class OpeningFile : public CFile {
public:
    using CFile::CFile;
    // Stands in for a real implementation: the fixed handle shows that an output travels back to
    // the caller, and the stored modes show which calls arrived at all.
    void Open(uint8_t mode, uint32_t& fileHandle) override {
        modes.push_back(mode);
        fileHandle = 42;
    }
    std::vector<uint8_t> modes;
};

// A shelved state machine that records the shelving times it is given.
class RecordingShelvedStateMachine : public CShelvedStateMachine {
public:
    using CShelvedStateMachine::CShelvedStateMachine;
    void TimedShelve(int64_t shelvingTime) override { times.push_back(shelvingTime); }
    std::vector<int64_t> times;
};

// An alarm that records the timed shelving its ShelvingState passes on.
class RecordingAlarm : public CAlarmCondition {
public:
    using CAlarmCondition::CAlarmCondition;
    // Called through the state machine that this alarm owns, not by the test directly, so an entry
    // here proves that the machine passed the call on.
    void TimedShelve(int64_t shelvingTime) override { times.push_back(shelvingTime); }
    std::vector<int64_t> times;
};

template <class Node>
std::shared_ptr<Node> Make(const wchar_t* name) {
    // The node is asked for a shared pointer instead of the raw pointer being wrapped, which would
    // start a second reference count if the node already had one. It is not registered in any
    // namespace; dispatch works from the type and the object handed to it.
    auto* node = new Node(Record(0, name));
    return node->template SharedFromThisAs<Node>();
}

using Setter = std::function<void(CVariant&)>;
// Builds the input list with one variant for each setter, in order. The setter decides the
// variant's type, and that type is what the rows vary: Byte(1) and UInt32(1) hold the same number
// but are not interchangeable.
BuiltInArray<CVariant> Inputs(std::initializer_list<Setter> setters) {
    BuiltInArray<CVariant> inputs(setters.size());
    size_t i = 0;
    for (const Setter& set : setters)
        set(inputs[i++]);
    return inputs;
}
Setter Byte(uint8_t value) {
    // The value is captured by copy, because the lambda runs later inside Inputs, when the
    // parameter no longer exists.
    return [=](CVariant& v) { v.SetByte(value); };
}
Setter UInt32(uint32_t value) {
    return [=](CVariant& v) { v.SetUInt32(value); };
}
Setter Int32(int32_t value) {
    return [=](CVariant& v) { v.SetInt32(value); };
}
Setter Double(double value) {
    return [=](CVariant& v) { v.SetDouble(value); };
}
Setter Float(float value) {
    return [=](CVariant& v) { v.SetFloat(value); };
}

// Calls go through the type's CallMethod with the object as an argument, so the table tests both
// the lookup of the name and the conversion of inputs before the object's own operation runs.
TEST_F(ChildRemovalTest, MethodsAreDispatchedByExactNameWithTypedInputs) {
    std::shared_ptr<IObjectType> fileType = CFileType::Instance(ns0);
    std::shared_ptr<IObjectType> addressSpaceFileType = CAddressSpaceFileType::Instance(ns0);
    std::shared_ptr<IObjectType> serverType = CServerType::Instance(ns0);
    std::shared_ptr<IObjectType> shelvedType = CShelvedStateMachineType::Instance(ns0);
    auto file = Make<CFile>(L"File");
    auto opening = Make<OpeningFile>(L"OpeningFile");
    auto addressSpaceFile = Make<CAddressSpaceFile>(L"AddressSpaceFile");
    auto lock = Make<CLock>(L"Lock");
    auto server = Make<CServer>(L"Server");
    auto recordingMachine = Make<RecordingShelvedStateMachine>(L"Recording");
    auto ownedMachine = Make<CShelvedStateMachine>(L"Owned");
    auto loneMachine = Make<CShelvedStateMachine>(L"Lone");
    auto alarm = Make<RecordingAlarm>(L"Alarm");
    // With an owner the machine hands TimedShelve to the alarm. loneMachine is of the same class
    // but has no owner, and its call ends in 0x80400000.
    ownedMachine->SetOwner(alarm);

    // Names are matched with their case, while the namespace index is ignored: "open" fails but
    // "Open" in namespace 1 succeeds. Inputs are checked before the operation is reached, so
    // GetMonitoredItems gives 0x80740000 for an Int32 and 0x80400000, the answer of an operation
    // without an implementation, only for the right type. Missing inputs give 0x80760000.
    const struct {
        const char* name;
        std::shared_ptr<IObjectType> type;
        std::shared_ptr<INode> object;
        CQualifiedName method;
        BuiltInArray<CVariant> inputs;
        uint32_t status;
        // Needed because 0x80740000 arises in two ways: a wrongly typed input raises the special
        // exception, while an object of the wrong class, as in "Open on a lock", raises an
        // ordinary one.
        bool invalidType;  // a CInvalidTypeException ("Invalid type")
    } cases[] = {
        {"Open on a file", fileType, file, {0, L"Open"}, Inputs({Byte(1)}), 0x80400000, false},
        {"open, lower case", fileType, opening, {0, L"open"}, Inputs({Byte(1)}), 0x80400000, false},
        {"Open in namespace 1", fileType, opening, {1, L"Open"}, Inputs({Byte(3)}), 0, false},
        {"Open with a UInt32 mode", fileType, opening, {0, L"Open"}, Inputs({UInt32(1)}), 0x80740000, true},
        {"Open without inputs", fileType, opening, {0, L"Open"}, {}, 0x80760000, false},
        {"Open on a lock", fileType, lock, {0, L"Open"}, Inputs({Byte(1)}), 0x80740000, false},
        {"a name no class declares", addressSpaceFileType, addressSpaceFile, {0, L"Truncate"}, {}, 0x80400000, false},
        {"Close with an Int32 handle", fileType, file, {0, L"Close"}, Inputs({Int32(1)}), 0x80740000, true},
        {"Read with one of two inputs", fileType, file, {0, L"Read"}, Inputs({UInt32(1)}), 0x80760000, false},
        {"TimedShelve with a Float",
         shelvedType,
         recordingMachine,
         {0, L"TimedShelve"},
         Inputs({Float(5000)}),
         0x803D0000,
         false},
        {"TimedShelve, 5000 ms", shelvedType, recordingMachine, {0, L"TimedShelve"}, Inputs({Double(5000)}), 0, false},
        {"TimedShelve on an alarm's machine",
         shelvedType,
         ownedMachine,
         {0, L"TimedShelve"},
         Inputs({Double(250)}),
         0,
         false},
        {"TimedShelve without an alarm",
         shelvedType,
         loneMachine,
         {0, L"TimedShelve"},
         Inputs({Double(5000)}),
         0x80400000,
         false},
        {"Start on a shelved state machine", shelvedType, recordingMachine, {0, L"Start"}, {}, 0x80400000, false},
        {"GetMonitoredItems with a UInt32",
         serverType,
         server,
         {0, L"GetMonitoredItems"},
         Inputs({UInt32(7)}),
         0x80400000,
         false},
        {"GetMonitoredItems with an Int32",
         serverType,
         server,
         {0, L"GetMonitoredItems"},
         Inputs({Int32(7)}),
         0x80740000,
         true},
        {"GetMonitoredItems without inputs", serverType, server, {0, L"GetMonitoredItems"}, {}, 0x80760000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One empty slot, made anew for each case, so a value found in it after a failure can only
        // come from that call.
        BuiltInArray<CVariant> outputs(1);
        uint32_t status = 0;
        bool invalidType = false;
        // Handlers are tried in order, so the narrower exception is named first. With the general
        // one ahead of it, invalidType could stay false for a wrongly typed input.
        try {
            c.type->CallMethod(c.object, c.method, c.inputs, outputs);
        } catch (const CInvalidTypeException& e) {
            status = e.GetStatusCode();
            invalidType = true;
        } catch (const CStatusCodeException& e) {
            status = e.GetStatusCode();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(invalidType, c.invalidType);
        if (status != 0) {
            // The list must also keep its length on failure, and the check is fatal because the
            // first entry is read next.
            ASSERT_EQ(outputs.size(), 1u);
            EXPECT_TRUE(outputs[0].IsEmpty()) << "outputs written by a failed call";
        }
    }
    // Only the well-typed calls reached the operations, with their values.
    EXPECT_EQ(opening->modes, std::vector<uint8_t>{3});
    // 5000 ms times 10000 ticks gives 50000000. The Float row also carried 5000, so a second equal
    // entry would mean that it had got through.
    EXPECT_EQ(recordingMachine->times, std::vector<int64_t>{50000000});  // 5 s in 100-ns ticks
    // 250 ms times 10000 gives 2500000, converted once although the call passes through the
    // machine first.
    EXPECT_EQ(alarm->times, std::vector<int64_t>{2500000});
}

// Complements the table above, which looks at outputs only when a call fails.
TEST_F(ChildRemovalTest, OutputsAreWrittenFromTheOperationsValues) {
    auto opening = Make<OpeningFile>(L"OpeningFile");
    BuiltInArray<CVariant> outputs(1);
    CFileType::Instance(ns0)->CallMethod(opening, {0, L"Open"}, Inputs({Byte(1)}), outputs);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].GetUInt32(), 42u);

    // An output list shorter than the method's outputs is lengthened, not overrun.
    BuiltInArray<CVariant> none;
    // Starts from an empty list, which the call has to extend to one entry before it writes the
    // handle.
    CFileType::Instance(ns0)->CallMethod(opening, {0, L"Open"}, Inputs({Byte(2)}), none);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].GetUInt32(), 42u);

    // At type level the type's own operations answer; the input is checked first.
    std::shared_ptr<IObjectType> fileType = CFileType::Instance(ns0);
    // Close takes a UInt32 handle, so the Byte is refused before any operation is asked. With the
    // right type the call gets as far as the type's own Close, which answers 0x80400000.
    EXPECT_EQ(StatusOf([&] { fileType->CallTypeMethod({0, L"Close"}, Inputs({Byte(1)}), outputs); }), 0x80740000u);
    EXPECT_EQ(StatusOf([&] { fileType->CallTypeMethod({0, L"Close"}, Inputs({UInt32(1)}), outputs); }), 0x80400000u);
    // A name that differs in case gives the same code as an operation without an implementation,
    // so a caller cannot tell the two apart by the status.
    EXPECT_EQ(StatusOf([&] { fileType->CallTypeMethod({0, L"close"}, Inputs({UInt32(1)}), outputs); }), 0x80400000u);
}

}  // namespace
}  // namespace Opc::Ua::test
