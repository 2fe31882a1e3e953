// The view, attribute and method service handlers as node-opcua's client
// sees them through the test front end over our stack's endpoint: a folder
// of 2000 children paged through BrowseNext, a browse path, reads, writes
// and a method call, each judged from what the client printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "PeerScript.h"
#include "ServerFrontEnd.h"
#include "TempRoot.h"
#include "tests/uasdk/nodes/MethodTestSupport.h"
#include "tests/uasdk/stack/AppServicesTestSupport.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/ContinuationPoint.h"
#include "uasdk/server/NamespaceBase.h"
#include "uasdk/stack/StackApplication.h"

namespace Opc::Ua::test {
namespace {

// The children take the ids after the folder's, 40001 to 42000, so the ids of the other nodes have
// to stay outside that range.
enum : uint32_t {
    FolderId = 40000,
    ChildCount = 2000,
    SetpointId = 43001,
    FixedId = 43002,
    NamesId = 43003,
    CalculatorId = 43010,
    AddId = 43011,
    AdderTypeId = 43020,
};

// An object type whose method "Add" answers the sum of its two Int32
// inputs.
class AdderType : public WithTypeOperations<CNode<AdderType, IObjectType>> {
public:
    using WithTypeOperations::WithTypeOperations;
    bool get_IsAbstract() const override { return false; }
    void set_IsAbstract(bool) override { RaiseNotImplemented(); }
    // Compares the name's text and not its namespace index. It reads two inputs and writes output
    // slot 0 directly, so the caller must pass two inputs and an output array that already has a
    // slot.
    void CallMethod(const std::shared_ptr<INode>&, const CQualifiedName& methodName,
                    const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) override {
        // This is the standard's BadMethodInvalid code.
        if (methodName.GetName() != L"Add")
            ThrowStatusCode(0x80750000u);
        outputArguments[0].SetInt32(inputArguments[0].GetInt32() + inputArguments[1].GetInt32());
    }
    // Calls on the type itself are refused whatever the method name.
    void CallTypeMethod(const CQualifiedName&, const BuiltInArray<CVariant>&, BuiltInArray<CVariant>&) override {
        ThrowStatusCode(0x80750000u);
    }
};

// Adds nothing but a namespace URI, so the service handlers the client reaches are those of
// CNamespaceBase.
class FrontEndNamespace : public Sdk::Server::CNamespaceBase {
public:
    explicit FrontEndNamespace(INodeMgt* nodeMgt)
        : CNamespaceBase(nodeMgt, L"urn:pexol:test:front-end", nullptr, nullptr, nullptr) {}
};

// Namespace 0 of the method tests with the front end's test nodes:
//   Folder -Organizes-> Child0001 ... Child2000
//   Device -HasComponent-> Setpoint (Int32 5, writable), Fixed (Double 1.5,
//     read-only), Names (String array "a", "b", "c")
//   Calculator (of AdderType) -HasComponent-> Add (Int32, Int32) -> Int32
class FrontEndNodeOpcuaTest : public MethodSpace {
protected:
    // The steps build on each other: the base fixture supplies the node management and the Device
    // node, the configuration and certificate come before the module is initialized, and the front
    // end needs the module's stack.
    void SetUp() override {
        MethodSpace::SetUp();
        BuildNodes();
        // The namespace gets a raw pointer to the node management, so nodeMgt has to outlive it.
        space_ = (new FrontEndNamespace(nodeMgt.get()))->SharedFromThisAs<FrontEndNamespace>();
        // The test nodes all have ids in namespace 0, so the namespace has to answer for index 0.
        space_->set_NamespaceIndex(0);

        Sdk::test::WriteAppConfig(folder_, Sdk::test::AppSettings{});
        module_ = std::make_unique<Sdk::test::TestModule>(folder_.program());
        ASSERT_EQ(module_->CreateCertificate(), 0u);
        module_->initialize();
        // The cast gives null if the module's stack is of another class, and the assertion then
        // ends the set-up before the front end is built on it.
        stack_ = std::dynamic_pointer_cast<CStackApplication>(module_->GetStack());
        ASSERT_TRUE(stack_);
        frontEnd_ = std::make_unique<pexol::test::ServerFrontEnd>(stack_);
        frontEnd_->AddNamespace(space_);
    }
    // Undoes SetUp in reverse: the front end goes before the stack it was built on, the stack
    // reference before the module is shut down, and the namespace before the base fixture takes
    // down the nodes.
    void TearDown() override {
        frontEnd_.reset();
        stack_.reset();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may not have
        // been created.
        if (module_)
            module_->uninitialize();
        space_.reset();
        MethodSpace::TearDown();
    }

    // Registers a variable under Device. The access level is the standard's bit mask: 1 allows
    // reading, and 3 allows reading and writing.
    void AddVariable(uint32_t id, const wchar_t* name, const wchar_t* displayName, uint8_t accessLevel,
                     const CVariant& value) {
        CAddVariable record(Ns0(DeviceId), Ns0(HasComponent), 0, id, 0, name, L"", displayName, L"", L"", 0,
                            accessLevel, -1.0, false);
        record.Attributes().Value = value;
        // The mask says which attributes the record specifies, so the value has to be flagged here
        // as well as assigned.
        record.Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
        ns->Register(MakeNode<CVariable>(record));
        Link(DeviceId, HasComponent, id);
    }

    void BuildNodes() {
        ns->Register(Object(0, FolderId, L"Folder"));
        for (uint32_t i = 1; i <= ChildCount; ++i) {
            // "Child%04u" gives nine characters, Child0001 to Child2000, which fit the 16 with the
            // terminator. The zero padding makes alphabetical order the same as creation order.
            wchar_t name[16];
            std::swprintf(name, std::size(name), L"Child%04u", i);
            ns->Register(Object(0, FolderId + i, name));
            Link(FolderId, Organizes, FolderId + i);
        }
        CVariant value;
        value.SetInt32(5);
        // The display name differs from the browse name by a space, so reading it back as "Set
        // point" shows that the right attribute was answered.
        AddVariable(SetpointId, L"Setpoint", L"Set point", 3, value);
        value.SetDouble(1.5);
        AddVariable(FixedId, L"Fixed", L"Fixed", 1, value);
        value.SetContainer(BuiltInArray<std::wstring>{L"a", L"b", L"c"});
        AddVariable(NamesId, L"Names", L"Names", 3, value);

        ns->Register(MakeTypeNode<AdderType>(AdderTypeId, L"AdderType"));
        ns->Register(Object(0, CalculatorId, L"Calculator"));
        // This reference ties the Calculator object to the type whose CallMethod computes the sum.
        ns->FindNode(Ns0(CalculatorId))->AddReference(Ns0(HasTypeDefinition), false, Ns0(AdderTypeId));
        const auto add = MakeMethod(AddId, L"Add", CalculatorId, true);
        // Data type 6 is Int32 in namespace 0, which matches the GetInt32 and SetInt32 calls in
        // CallMethod.
        add->InputArguments = AddArguments(*add, L"InputArguments", {Definition(6), Definition(6)});
        add->OutputArguments = AddArguments(*add, L"OutputArguments", {Definition(6)});
    }

    // Cuts each wide character down to a char, so it fits plain ASCII text such as the endpoint
    // URL.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    // Members are destroyed in reverse order, so the temporary folders go last, after the objects
    // that were set up from them.
    TempRoot root_;
    Sdk::test::ProgramFolder folder_;
    std::unique_ptr<Sdk::test::TestModule> module_;
    std::shared_ptr<CStackApplication> stack_;
    std::shared_ptr<FrontEndNamespace> space_;
    std::unique_ptr<pexol::test::ServerFrontEnd> frontEnd_;
};

TEST_F(FrontEndNodeOpcuaTest, ClientBrowsesTranslatesReadsWritesAndCalls) {
    // The ids are written out as text and have to be kept in step with the enumeration above and
    // with the base fixture's Device, 6000.
    const std::string nodes =
        R"({"folder":"ns=0;i=40000","device":"ns=0;i=6000","setpoint":"ns=0;i=43001","fixed":"ns=0;i=43002",)"
        R"("names":"ns=0;i=43003","calculator":"ns=0;i=43010","add":"ns=0;i=43011"})";
    // The session's points, found through the token the stub CreateSession
    // handed out.
    std::mutex mutex;
    std::set<CNodeId> tokens;
    // One browse point and no query point: paging through 2000 children has to get by with a
    // single point.
    const auto points = std::make_shared<Sdk::Server::CContinuationPointStore>(1, 0);
    // Requests are served while this thread waits for the script, hence the mutex. The lambda
    // refers to locals of this test, so no lookup may come after the test body has returned.
    frontEnd_->SetSessionLookup([&](const CNodeId& token) -> std::shared_ptr<Sdk::Server::IContinuationPointMgt> {
        std::lock_guard lock(mutex);
        tokens.insert(token);
        return points;
    });
    std::string output;
    // The single quotes keep the JSON's double quotes together as one argument of the script.
    const int exitCode =
        pexol::test::RunPeerScript("server-services.js", "'" + Narrow(frontEnd_->url()) + "' '" + nodes + "'", output);
    ASSERT_EQ(exitCode, 0) << output;
    // Not const, because the lookup below uses operator[]: a finding the script did not print
    // reads as an empty string and fails its comparison.
    std::map<std::string, std::string> found = pexol::test::ScriptFindings(output);

    // Pages of 100 make the first answer and 19 continuations add up to 100 + 19 * 100 = 2000. The
    // later rows build on earlier ones: Setpoint reads 77 after the write, while Fixed still reads
    // 1.5 because its write was refused.
    const std::pair<const char*, const char*> expected[] = {
        // 100 references and a 16-byte point, then 19 continuations through
        // that one point; it is gone once the last one is read.
        {"browse.first", "Good 100 point 16"},
        {"browse.all", "2000 distinct 2000 inorder true nexts 19 samepoint true status Good"},
        {"browse.again", "BadContinuationPointInvalid"},
        {"browse.release", "Good 0 BadContinuationPointInvalid"},
        {"translate", "Good ns=0;i=43003"},
        {"translate.missing", "BadNoMatch"},
        {"read.value", "Good 5"},
        {"read.displayname", "Good Set point"},
        {"read.range", "Good b,c"},
        {"read.unserved", "BadNodeIdUnknown"},
        {"register", "ns=0;i=43001"},
        {"write", "Good BadNotWritable"},
        {"read.back", "Good 77 Good 1.5"},
        {"call", "Good 42"},
        {"call.wrong", "BadInvalidArgument BadTypeMismatch Good"},
        {"done", "yes"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(found[key], value) << key << "\n" << output;
    std::lock_guard lock(mutex);
    // A set with one element shows that each lookup came with the same token, the one
    // CreateSession handed out.
    EXPECT_EQ(tokens, (std::set<CNodeId>{CNodeId(1, 1000001)}));
}

}  // namespace
}  // namespace Opc::Ua::test
