// Reads and writes of the common attributes through the attribute
// interface, with the write mask, the Variant types and the timestamps.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "framework/Clock.h"
#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/AddNodesItem.h"

namespace Opc::Ua::test {
namespace {

// Pins the order in which an attribute write is judged: an attribute that can never be written is
// refused first, then a clear write-mask bit, and only then a wrong Variant type. The first two
// refusals come back as status codes, while a type mismatch is thrown, so the tests keep returned
// and thrown codes apart. Reads are checked for value, status and timestamps, with the
// process-wide clock replaced where a test installs a FixedClock. The nodes are built directly and
// never registered with a node management.
constexpr uint32_t Good = 0;
constexpr uint32_t BadAttributeIdInvalid = 0x80350000;
constexpr uint32_t BadNotWritable = 0x803B0000;
constexpr uint32_t BadNotImplemented = 0x80400000;
constexpr uint32_t BadTypeMismatch = 0x80740000;

// Not zero, so a server timestamp that was filled in can be told from one left at its default of
// 0.
constexpr int64_t FixedNow = 133'000'000'000'000'000;

// Fixes the framework clock for the test's lifetime.
class FixedClock {
public:
    FixedClock() {
        utils::set_clock_source([] { return FixedNow; });
    }
    // Being a destructor, it also runs when an assertion or exception ends the test early, so the
    // fixed time does not leak into later tests.
    ~FixedClock() { utils::set_clock_source(nullptr); }
};

// The record carries no attributes, so the texts and the mask are set one by one. Display name and
// description differ in their text, which catches a read that confuses attributes 4 and 5.
std::shared_ptr<TestObject> MakeObject(uint32_t writeMask) {
    CAddNodesItem item;
    item.RequestedNewNodeId = CNodeId(2, 1234);
    item.BrowseName = CQualifiedName(2, L"Level");
    auto node = MakeNode<TestObject>(item);
    node->set_DisplayName(CLocalizedText(L"en", L"Level"));
    node->set_Description(CLocalizedText(L"en", L"The level"));
    node->set_WriteMask(writeMask);
    return node;
}

// The callback chooses both the Variant type and the value, which lets one table row hold a
// fitting and a mismatching write.
CDataValue ValueOf(const std::function<void(CVariant&)>& set) {
    CDataValue value;
    set(value.Value);
    return value;
}

// The outcome of a write: a status code, or the code of the exception.
struct Outcome {
    // Tells a returned status from an exception with the same code. BadNotWritable has to be
    // returned, for instance, and BadTypeMismatch has to be thrown.
    bool thrown;
    uint32_t code;
};
constexpr Outcome Returns(uint32_t code) { return {false, code}; }
constexpr Outcome Throws(uint32_t code) { return {true, code}; }

// Each of the seven rows runs with the bit set and clear and with the right and wrong type, which
// makes 28 writes, each on a node of its own.
TEST(NodeAttributes, WriteByAttributeWriteMaskAndVariantType) {
    struct Row {
        uint32_t attributeId;
        uint32_t bit;  // 0: not writable at all
        // For the writable rows this value differs from what MakeObject stores, since a write that
        // changes nothing could not be seen by reading back.
        std::function<void(CVariant&)> right;
        std::function<void(CVariant&)> wrong;
        Outcome bitSetRight;
        // Reads the attribute back as text, to see whether it changed.
        std::function<std::wstring(const INode&)> read;
    };
    const auto qualifiedName = [](CVariant& v) { v.SetQualifiedName(CQualifiedName(3, L"Renamed")); };
    const auto localizedText = [](CVariant& v) { v.SetLocalizedText(CLocalizedText(L"de", L"Neu")); };
    // Differs from the full mask the node has when the bit is set, so a write of attribute 6
    // shows.
    const auto uint32 = [](CVariant& v) { v.SetUInt32(0x7); };
    const auto nodeId = [](CVariant& v) { v.SetNodeId(CNodeId(2, 99)); };
    const auto int32 = [](CVariant& v) { v.SetInt32(1); };
    const Row rows[] = {
        {1, 0, nodeId, int32, Returns(BadAttributeIdInvalid),
         [](const INode& n) { return std::to_wstring(n.get_NodeId().GetNumeric()); }},
        {2, 0, int32, uint32, Returns(BadAttributeIdInvalid),
         [](const INode& n) { return std::to_wstring(n.get_NodeClass()); }},
        {3, 0x4, qualifiedName, localizedText, Returns(Good),
         [](const INode& n) {
             // Joins index and name, so a change of either is noticed: "2Level" turns into
             // "3Renamed".
             return std::to_wstring(n.get_BrowseName().GetNamespaceIndex()) + n.get_BrowseName().GetName();
         }},
        {4, 0x40, localizedText, qualifiedName, Returns(Good),
         [](const INode& n) { return n.get_DisplayName().GetLocale() + n.get_DisplayName().GetText(); }},
        {5, 0x20, localizedText, uint32, Returns(Good),
         [](const INode& n) { return n.get_Description().GetLocale() + n.get_Description().GetText(); }},
        {6, 0x100000, uint32, int32, Returns(Good), [](const INode& n) { return std::to_wstring(n.get_WriteMask()); }},
        // UserWriteMask passes the mask test and then cannot be set.
        {7, 0x40000, uint32, localizedText, Throws(BadNotImplemented),
         [](const INode& n) { return std::to_wstring(n.get_UserWriteMask()); }},
    };
    for (const Row& row : rows) {
        for (bool bitSet : {true, false}) {
            for (bool rightType : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << "attribute " << row.attributeId << (bitSet ? ", bit set" : ", bit clear")
                             << (rightType ? ", right type" : ", wrong type"));
                // Every other write-mask bit is set, so only the attribute's own bit decides.
                const uint32_t mask = bitSet ? 0xFFFFFFFF : ~row.bit;
                // For attribute 3 the clear case gives 0xFFFFFFFB. For a row with bit 0 the
                // complement is the full mask, so both passes use the same mask and must be
                // refused alike.
                auto node = MakeObject(mask);
                // Read only after the mask is in place, because rows 6 and 7 read the mask itself.
                const std::wstring before = row.read(*node);
                // Stands for a clear bit with either type. Expecting it for the wrong type too
                // shows that the mask is tested before the type.
                Outcome expected = Returns(BadNotWritable);
                if (row.bit == 0)
                    expected = Returns(BadAttributeIdInvalid);
                else if (bitSet)
                    expected = rightType ? row.bitSetRight : Throws(BadTypeMismatch);

                // Filled on both paths below. An exception of another kind leaves the test body,
                // so the empty state is never dereferenced.
                std::optional<Outcome> got;
                try {
                    got = Returns(node->WriteAttribute(row.attributeId, ValueOf(rightType ? row.right : row.wrong)));
                } catch (const CStatusCodeException& e) {
                    got = Throws(e.GetStatusCode());
                }
                EXPECT_EQ(got->thrown, expected.thrown);
                EXPECT_EQ(got->code, expected.code) << std::hex << got->code;
                // Only a returned Good counts as a write. In the other cases the attribute must be
                // unchanged, so storing first and throwing afterwards would fail here.
                const bool written = !expected.thrown && expected.code == Good;
                if (written) {
                    EXPECT_NE(row.read(*node), before);
                } else {
                    EXPECT_EQ(row.read(*node), before);
                }
                // The lock was released whatever happened.
                EXPECT_TRUE(node->object_mutex().try_lock());
                // A successful try_lock leaves the mutex held by the test, so it has to be given
                // back before the node is destroyed.
                node->object_mutex().unlock();
            }
        }
    }
}

// The mask has every bit set, so the refusal comes from the setters themselves and not from the
// write mask.
TEST(NodeAttributes, NodeClassAndUserWriteMaskCannotBeSet) {
    auto node = MakeObject(0xFFFFFFFF);
    for (const auto& set : std::initializer_list<std::function<void()>>{[&] { node->set_NodeClass(2); },
                                                                        [&] { node->set_UserWriteMask(0); }}) {
        try {
            set();
            ADD_FAILURE() << "nothing thrown";
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), BadNotImplemented);
        }
    }
    EXPECT_EQ(node->get_NodeClass(), 1);
    // Reads the same as the write mask, although only that one was ever set.
    EXPECT_EQ(node->get_UserWriteMask(), 0xFFFFFFFFu);
}

TEST(NodeAttributes, ReadOfEachCommonAttribute) {
    FixedClock clock;
    // The sum of 0x100000, 0x40 and 0x4, the bits of attributes 6, 4 and 3. Attributes 1, 2 and 5
    // have no bit here and must still be readable, since the mask governs writes only.
    auto node = MakeObject(0x100044);
    struct Row {
        uint32_t attributeId;
        std::function<bool(const CVariant&)> check;
    };
    const Row rows[] = {
        {1, [](const CVariant& v) { return v.GetNodeId() == CNodeId(2, 1234); }},
        {2, [](const CVariant& v) { return v.GetInt32() == 1; }},
        {3, [](const CVariant& v) { return v.GetQualifiedName() == CQualifiedName(2, L"Level"); }},
        {4, [](const CVariant& v) { return v.GetLocalizedText() == CLocalizedText(L"en", L"Level"); }},
        {5, [](const CVariant& v) { return v.GetLocalizedText() == CLocalizedText(L"en", L"The level"); }},
        {6, [](const CVariant& v) { return v.GetUInt32() == 0x100044; }},
        {7, [](const CVariant& v) { return v.GetUInt32() == 0x100044; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributeId);
        CDataValue value;
        node->ReadAttribute(row.attributeId, TimestampsToReturn_Neither, value);
        EXPECT_EQ(value.StatusCode.GetCode(), Good);
        EXPECT_TRUE(row.check(value.Value));
        // UserWriteMask is read but not reported valid.
        EXPECT_EQ(node->IsAttributeValid(row.attributeId), row.attributeId <= 6);
    }
    // Id 0 names no attribute, and 13 is Value in OPC UA, which belongs to variables and not to
    // objects.
    EXPECT_FALSE(node->IsAttributeValid(0));
    EXPECT_FALSE(node->IsAttributeValid(13));
}

// A failed read still owes the caller the server time it asked for, while the value and the source
// time it passed in stay untouched.
TEST(NodeAttributes, UnknownAttributeAnswersBadAttributeIdInvalidWithTheAskedTimestamps) {
    FixedClock clock;
    const DateTime source = DateTimeFromTicks(42);
    struct Row {
        int32_t timestampsToReturn;
        bool serverTimestamp;
    };
    // Asking for the source timestamp has no effect on this path: the source time stays at 42
    // ticks in all four rows.
    const Row rows[] = {{TimestampsToReturn_Source, false},
                        {TimestampsToReturn_Server, true},
                        {TimestampsToReturn_Both, true},
                        {TimestampsToReturn_Neither, false}};
    auto node = MakeObject(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timestampsToReturn);
        CDataValue value;
        value.Value.SetDouble(1.5);
        value.SourceTimestamp = source;
        // A nonzero start shows when the field is reset: it drops to 0 together with a new server
        // timestamp and stays 7 without one.
        value.ServerPicoseconds = 7;
        node->ReadAttribute(99, row.timestampsToReturn, value);
        EXPECT_EQ(value.StatusCode.GetCode(), BadAttributeIdInvalid);
        EXPECT_EQ(value.Value.GetDouble(), 1.5);  // left as it was
        EXPECT_EQ(value.SourceTimestamp, source);
        EXPECT_EQ(DateTimeToTicks(value.ServerTimestamp), row.serverTimestamp ? FixedNow : 0);
        EXPECT_EQ(value.ServerPicoseconds, row.serverTimestamp ? 0 : 7);
    }
}

TEST(NodeAttributes, NodeClassIsTheConstantOfEachNodeClass) {
    // Shared by the three instance nodes. It requests no node id, which causes no clash because
    // none of them is registered.
    CAddNodesItem item;
    item.BrowseName = CQualifiedName(1, L"N");
    const std::shared_ptr<INode> nodes[] = {
        MakeNode<TestObject>(item),
        MakeNode<TestVariable>(item),
        MakeNode<TestMethod>(item),
        MakeTypeNode<TestObjectType>(58, L"BaseObjectType"),
        MakeTypeNode<TestVariableType>(62, L"BaseVariableType"),
        MakeTypeNode<TestReferenceType>(31, L"References"),
        MakeTypeNode<TestDataType>(24, L"BaseDataType"),
    };
    // Runs parallel to the nodes above, so a node added there needs its constant at the same
    // position here. Each class has a bit of its own.
    const int32_t expected[] = {1, 2, 4, 8, 16, 32, 64};
    for (size_t i = 0; i < std::size(nodes); ++i) {
        SCOPED_TRACE(expected[i]);
        CDataValue value;
        nodes[i]->ReadAttribute(2, TimestampsToReturn_Neither, value);
        EXPECT_EQ(value.StatusCode.GetCode(), Good);
        // Ends the test before GetInt32 would be called on a Variant of another type.
        ASSERT_EQ(value.Value.GetBuiltInType(), 6);  // Int32
        EXPECT_EQ(value.Value.GetInt32(), expected[i]);
    }
}

}  // namespace
}  // namespace Opc::Ua::test
