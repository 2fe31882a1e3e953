// Builders on the wire, against an independent implementation: a builder in
// an ExtensionObject encodes to the bytes node-opcua's encoder gives for the
// same AddNodesItem (tests/peer/encode.js); its child records are not
// written.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/encoding/GeneratedCodec.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"

namespace Opc::Ua::test {
namespace {

using pexol::test::encoding::Bytes;
using pexol::test::encoding::GeneratedTypesContext;
using pexol::test::encoding::Hex;
using pexol::test::encoding::SdkEncode;
using pexol::test::uastack::PeerEncode;
using pexol::test::uastack::PeerResult;

// The extension object shares the record through its base pointer, so the same function serves
// variables, objects and methods. The wrapper lives only for this call, while the caller's pointer
// keeps the record.
Bytes EncodeInExtensionObject(const std::shared_ptr<CAddNodesItem>& record) {
    CExtensionObject wrapped;
    wrapped.SetEncodeable(record);
    return SdkEncode([&](IEncoder& encoder, int32_t* size) { encoder.WriteExtensionObject(&wrapped, nullptr, size); },
                     GeneratedTypesContext());
}

std::shared_ptr<CAddNodesItem> LevelWithChildren() {
    auto level = std::make_shared<CAddVariable>(CNodeId(2, 1000), CNodeId(0, 47), 2, 1001, 2, L"Level", L"en",
                                                L"Tank level", L"", L"Level of the tank", 0x60, 3, -1.0, false);
    // Setting a field does not mark it as specified; the bits must be added by hand, 0x10 for
    // DataType and 0x80000 for ValueRank. The constructor's 0x101201, plus 0x40 for the display
    // text and 0x20 for the description, plus these two gives 0x181271, the 1577585 in the JSON.
    level->Attributes().DataType = CNodeId(0, 11);
    level->Attributes().ValueRank = -1;
    level->Attributes().SpecifiedAttributes |= 0x10 | 0x80000;
    // Neither child appears in the JSON of this case, so a builder that wrote them would produce
    // more bytes than the peer and fail the comparison.
    level->AddChildRecord(std::make_shared<CAddVariable>(CNodeId(), CNodeId(0, 46), 0, 0, 0, L"EURange", L"", L"", L"",
                                                         L"", 0, 3, -1.0, false));
    level->AddChildRecord(
        std::make_shared<CAddObject>(CNodeId(), CNodeId(0, 47), 0, 0, 2, L"Limits", L"", L"", L"", L"", 0, uint8_t{0}));
    return level;
}

// The builder and the JSON describe one item twice, and nothing but the byte comparison ties them
// together. Whoever changes an argument in build must change the matching field in json, including
// the sum in specifiedAttributes.
struct PeerCase {
    const char* name;
    std::function<std::shared_ptr<CAddNodesItem>()> build;
    std::string json;  // the same item for encode.js
};

const std::vector<PeerCase>& Cases() {
    // The list is built once and its order matters: the test sends the JSON texts in this order
    // and pairs each answer with its case by index.
    static const std::vector<PeerCase> cases = {
        {"variable with child records and DataType, ValueRank set afterwards", &LevelWithChildren,
         R"({"type":"AddNodesItem","extensionObject":true,"value":{)"
         R"("parentNodeId":{"$expandedNodeId":{"nodeId":"ns=2;i=1000"}},"referenceTypeId":"i=47",)"
         R"("requestedNewNodeId":{"$expandedNodeId":{"nodeId":"ns=2;i=1001"}},)"
         R"("browseName":{"namespaceIndex":2,"name":"Level"},"nodeClass":2,)"
         R"("nodeAttributes":{"$type":"VariableAttributes","value":{"specifiedAttributes":1577585,)"
         R"("displayName":{"locale":"en","text":"Tank level"},"description":{"text":"Level of the tank"},)"
         R"("writeMask":96,"userWriteMask":0,"dataType":"i=11","valueRank":-1,"arrayDimensions":[],)"
         R"("accessLevel":3,"userAccessLevel":0,"minimumSamplingInterval":-1,"historizing":false}},)"
         R"("typeDefinition":{"$expandedNodeId":{"nodeId":"i=0"}}}})"},
        {"object without parent or requested id",
         [] {
             // A null parent and the requested id 0 both have to appear as "i=0" on the wire. The
             // mask 1048704 is 0x100080: 0x100000 for WriteMask and 0x80 for EventNotifier.
             return std::make_shared<CAddObject>(CNodeId(), CNodeId(0, 35), 0, 0, 0, L"Objects", L"", L"", L"", L"", 0,
                                                 uint8_t{1});
         },
         R"({"type":"AddNodesItem","extensionObject":true,"value":{)"
         R"("parentNodeId":{"$expandedNodeId":{"nodeId":"i=0"}},"referenceTypeId":"i=35",)"
         R"("requestedNewNodeId":{"$expandedNodeId":{"nodeId":"i=0"}},)"
         R"("browseName":{"namespaceIndex":0,"name":"Objects"},"nodeClass":1,)"
         R"("nodeAttributes":{"$type":"ObjectAttributes","value":{"specifiedAttributes":1048704,)"
         R"("displayName":{},"description":{},"writeMask":0,"userWriteMask":0,"eventNotifier":1}},)"
         R"("typeDefinition":{"$expandedNodeId":{"nodeId":"i=0"}}}})"},
        {"method",
         [] {
             // The mask 1048832 is 0x100100, WriteMask and Executable. UserExecutable is not
             // marked, yet it is encoded as false, because the structure always writes all its
             // fields and the mask only says which ones count.
             return std::make_shared<CAddMethod>(CNodeId(2, 1000), CNodeId(0, 47), 2, 1003, 2, L"Start", L"", L"", L"",
                                                 L"", 0, true);
         },
         R"({"type":"AddNodesItem","extensionObject":true,"value":{)"
         R"("parentNodeId":{"$expandedNodeId":{"nodeId":"ns=2;i=1000"}},"referenceTypeId":"i=47",)"
         R"("requestedNewNodeId":{"$expandedNodeId":{"nodeId":"ns=2;i=1003"}},)"
         R"("browseName":{"namespaceIndex":2,"name":"Start"},"nodeClass":4,)"
         R"("nodeAttributes":{"$type":"MethodAttributes","value":{"specifiedAttributes":1048832,)"
         R"("displayName":{},"description":{},"writeMask":0,"userWriteMask":0,"executable":true,)"
         R"("userExecutable":false}},"typeDefinition":{"$expandedNodeId":{"nodeId":"i=0"}}}})"},
    };
    return cases;
}

TEST(AddNodePeer, BuilderBytesEqualNodeOpcuaForTheSameItem) {
    std::vector<std::string> json;
    for (const PeerCase& c : Cases())
        json.push_back(c.json);
    std::vector<std::string> lines;
    std::string why;
    // All cases go to the peer in one call, so its cost is paid once.
    const PeerResult result = PeerEncode(json, lines, why);
    // A machine without the peer skips the test and shows the reason; a peer that is present but
    // fails makes the test fail in the ASSERT below. Keeping the two apart stops a broken peer
    // from passing as a missing one.
    if (result == PeerResult::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(result, PeerResult::Ok) << why;
    for (size_t i = 0; i < Cases().size(); ++i) {
        SCOPED_TRACE(Cases()[i].name);
        // Both sides are compared as hex text, so a failure prints the bytes where they part.
        EXPECT_EQ(Hex(EncodeInExtensionObject(Cases()[i].build())), lines[i]);
    }
}

}  // namespace
}  // namespace Opc::Ua::test
