// DataValue, ExtensionObject and DiagnosticInfo.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/base/ValueTestSupport.h"
#include "tests/uasdk/base/TestEncodeable.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"

namespace Opc::Ua {
namespace {

using Test::CTestStructure;
using Test::CTestStructureInNamespace;

using Test::CodeOf;

// The baseline for the comparison tests. Each field has a value other than its default, so a lost
// or skipped field shows up in a copy or a comparison.
CDataValue FullDataValue() {
    CDataValue value;
    value.Value.SetString(L"v");
    value.StatusCode = CStatusCode(0x40920100);
    value.SourceTimestamp = DateTimeFromTicks(1000);
    value.ServerTimestamp = DateTimeFromTicks(2000);
    value.SourcePicoseconds = 5;
    value.ServerPicoseconds = 7;
    return value;
}

TEST(DataValueTest, WithAndWithoutOptionalFields) {
    const CDataValue value = FullDataValue();
    CDataValue copy = value;
    // Compare covers all the fields, so 0 here means that the copy is complete.
    EXPECT_EQ(copy.Compare(value), 0);
    EXPECT_EQ(copy.Value.GetString(), L"v");
    EXPECT_EQ(copy.ServerPicoseconds, 7);

    // Only the value: every other part is at its unset default.
    CDataValue valueOnly;
    valueOnly.Value.SetString(L"v");
    EXPECT_EQ(valueOnly.StatusCode.GetCode(), 0u);
    EXPECT_EQ(DateTimeToTicks(valueOnly.SourceTimestamp), 0);
    EXPECT_LT(valueOnly.Compare(value), 0);  // status 0 before 0x40920100

    // Clear must reset every part, not the value alone, so a field from each group is looked at
    // afterwards.
    copy.Clear();
    EXPECT_TRUE(copy.Value.IsEmpty());
    EXPECT_EQ(copy.StatusCode.GetCode(), 0u);
    EXPECT_EQ(DateTimeToTicks(copy.ServerTimestamp), 0);
    EXPECT_EQ(copy.SourcePicoseconds, 0);
    // A cleared and a default data value have two empty values: no order.
    EXPECT_EQ(CodeOf([&] { copy.Compare(CDataValue()); }), OpcUa_BadTypeMismatch);
}

TEST(DataValueTest, CompareTakesTheFirstDifference) {
    // Each case alters a fresh full value and compares it with an unaltered one, so exactly the
    // named change decides the result.
    struct Case {
        const char* name;
        std::function<void(CDataValue&)> change;
        int32_t expected;  // Compare(changed, original)
    };
    // The picosecond fields return their plain difference, 5 - 7 = -2 and 9 - 5 = 4, while
    // timestamps give -1 or 1. Callers should therefore look at the sign and not test for -1 or 1.
    const std::vector<Case> cases = {
        {"ServerPicoseconds", [](CDataValue& v) { v.ServerPicoseconds = 5; }, -2},
        {"SourcePicoseconds", [](CDataValue& v) { v.SourcePicoseconds = 9; }, 4},
        {"ServerTimestamp", [](CDataValue& v) { v.ServerTimestamp = DateTimeFromTicks(1); }, -1},
        {"SourceTimestamp", [](CDataValue& v) { v.SourceTimestamp = DateTimeFromTicks(99999); }, 1},
        {"StatusBeforeTimes",
         [](CDataValue& v) {
             // The two changes pull in opposite directions: the status is larger and the source
             // time smaller. The result 1 shows that the status is compared first.
             v.StatusCode = CStatusCode(0x80000000);
             v.SourceTimestamp = DateTimeFromTicks(0);
         },
         1},
    };
    for (const Case& c : cases) {
        CDataValue changed = FullDataValue();
        c.change(changed);
        EXPECT_EQ(changed.Compare(FullDataValue()), c.expected) << c.name;
    }
}

TEST(ExtensionObjectTest, BinaryAndXmlBodies) {
    CExtensionObject object;
    // Set before the body, to show which parts of the type id survive the call that sets the body.
    object.SetTypeId(CExpandedNodeId(CNodeId(2, 77), L"urn:x", 4));
    auto body = std::make_shared<CByteString>(CByteString{1, 2, 3});
    object.SetBinaryBody(std::move(body));
    EXPECT_FALSE(body);  // the caller's reference was taken over
    EXPECT_EQ(object.GetEncoding(), CExtensionObject::EncodingBinary);
    // The body clears the type's node id; URI and server index stay.
    EXPECT_EQ(object.GetTypeId().GetNodeId().GetIdentifierType(), CNodeId::IdentifierNull);
    EXPECT_EQ(object.GetTypeId().GetNodeId().GetNamespaceIndex(), 0xFFFF);
    EXPECT_EQ(object.GetTypeId().GetNamespaceUri(), L"urn:x");
    EXPECT_EQ(object.GetTypeId().GetServerIndex(), 4u);
    EXPECT_EQ(*object.GetBinaryBody(), (CByteString{1, 2, 3}));
    // Asking for a body of another kind than the one held throws and does not return null, so
    // callers should look at GetEncoding first.
    EXPECT_EQ(CodeOf([&] { object.GetXmlBody(); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(CodeOf([&] { object.GetEncodeable(); }), OpcUa_BadTypeMismatch);

    CExtensionObject copy = object;
    // Changes the copy's body in place; with a shared body the original would grow to 4 bytes too.
    copy.GetBinaryBody()->push_back(4);
    EXPECT_EQ(object.GetBinaryBody()->size(), 3u);  // private deep copy

    // A body of another kind replaces the old one and changes the encoding with it, after which
    // the binary getter is the one that throws.
    object.SetXmlBody(std::make_shared<CXmlElement>(CXmlElement{'<', 'a', '/', '>'}));
    EXPECT_EQ(object.GetEncoding(), CExtensionObject::EncodingXml);
    EXPECT_EQ(object.GetXmlBody()->size(), 4u);
    EXPECT_EQ(CodeOf([&] { object.GetBinaryBody(); }), OpcUa_BadTypeMismatch);

    object.Reset();
    EXPECT_TRUE(object.IsEmpty());
    // Once the object is empty the getters return null where they threw for a wrong kind before,
    // so a null result means that there is no body at all.
    EXPECT_EQ(object.GetBinaryBody(), nullptr);
    EXPECT_EQ(object.GetEncodeable(), nullptr);
    EXPECT_EQ(object.GetTypeId().GetNamespaceUri(), L"urn:x");
}

TEST(ExtensionObjectTest, TypedBodies) {
    auto shared = std::make_shared<CTestStructure>();
    shared->Number = 5;
    CExtensionObject object;
    // The namespace is set first because attaching the structure fills in the numeric id and keeps
    // the namespace found there: 3 and 5003 together.
    object.GetTypeId().GetNodeId().SetNamespaceIndex(3);
    object.SetEncodeable(shared);
    EXPECT_EQ(object.GetEncoding(), CExtensionObject::EncodingEncodeable);
    EXPECT_EQ(object.GetTypeId().GetNodeId(), CNodeId(3, 5003));  // binary encoding id, namespace kept
    EXPECT_EQ(object.GetEncodeable(), shared);                    // shared with the caller
    EXPECT_EQ(CodeOf([&] { object.GetBinaryBody(); }), OpcUa_BadTypeMismatch);

    // Attached bodies are private copies made by the record's Clone.
    CExtensionObject attached;
    attached.AttachEncodeable(*shared);
    // The change reaches the object set with SetEncodeable, which shares the structure, but not
    // the attached one, which still holds 5.
    shared->Number = 6;
    EXPECT_EQ(static_cast<CTestStructure&>(*attached.GetEncodeable()).Number, 5);
    EXPECT_EQ(attached.GetTypeId().GetNodeId().GetNumeric(), 5003u);
    // A record with a namespace URI leaves the type id alone.
    CExtensionObject foreign;
    // A type id of another namespace, set beforehand to show that attaching this record does not
    // overwrite it.
    foreign.SetTypeId(CExpandedNodeId(CNodeId(4, 1)));
    foreign.AttachEncodeable(CTestStructureInNamespace());
    EXPECT_EQ(foreign.GetTypeId().GetNodeId(), CNodeId(4, 1));
    EXPECT_NE(dynamic_cast<CTestStructureInNamespace*>(foreign.GetEncodeable().get()), nullptr);

    CExtensionObject copy;
    // Copying an object clones its structure. The copy starts with the 6 that the shared structure
    // holds now and keeps it when the original goes to 7.
    copy = object;
    EXPECT_NE(copy.GetEncodeable(), shared);
    EXPECT_EQ(static_cast<CTestStructure&>(*copy.GetEncodeable()).Number, 6);
    shared->Number = 7;
    EXPECT_EQ(static_cast<CTestStructure&>(*copy.GetEncodeable()).Number, 6);
}

TEST(ExtensionObjectTest, EmptySourcesKeepTheTargetsTypeId) {
    CExtensionObject target;
    target.SetEncodeable(std::make_shared<CTestStructure>());
    // Assigning an empty object removes the body and leaves the type id, so the target still
    // reports 5003. An empty object may therefore carry the id of an earlier body.
    target = CExtensionObject();
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_EQ(target.GetTypeId().GetNodeId().GetNumeric(), 5003u);

    CExtensionObject source;
    source.SetBinaryBody(std::make_shared<CByteString>(CByteString{9}));
    // Set after the body, which would otherwise have cleared it.
    source.GetTypeId().GetNodeId().SetNumeric(11);
    CExtensionObject moved;
    // The source is an ordinary variable and is emptied by the call, so it can serve as the empty
    // source further down.
    moved.MoveAssign(source);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(moved.GetTypeId().GetNodeId().GetNumeric(), 11u);
    EXPECT_EQ(*moved.GetBinaryBody(), CByteString{9});
    moved.MoveAssign(source);  // empty source: target emptied, type id kept
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.GetTypeId().GetNodeId().GetNumeric(), 11u);

    // Order by encoding alone.
    CExtensionObject typed;
    typed.SetEncodeable(std::make_shared<CTestStructure>());
    CExtensionObject binary;
    binary.SetBinaryBody(std::make_shared<CByteString>());
    // The binary object has an empty body and no type id set; the encoding by itself puts it
    // before the typed one, and the reverse check confirms that the order is strict.
    EXPECT_TRUE(binary < typed);
    EXPECT_FALSE(typed < binary);
}

// A chain of `length` records below a head, each marked by its depth.
CDiagnosticInfo Chain(int32_t length, int32_t firstId = 0) {
    // Built with a loop and a pointer to the current last record, so the length is not bounded by
    // the stack. Chain(3) gives four records with the ids 0 to 3, since the head is not counted in
    // the length.
    CDiagnosticInfo head;
    head.SymbolicId = firstId;
    CDiagnosticInfo* record = &head;
    for (int32_t i = 1; i <= length; ++i) {
        // The parent owns its inner record, so the pointer moved forward in the next line stays
        // valid while the head exists.
        record->InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
        record = record->InnerDiagnosticInfo.get();
        record->SymbolicId = firstId + i;
        record->AdditionalInfo = L"level";
    }
    return head;
}

// Lists the records from the head inwards so that tests can count them and compare addresses. The
// pointers are borrowed and become invalid when the chain is changed or destroyed.
std::vector<const CDiagnosticInfo*> Records(const CDiagnosticInfo& head) {
    std::vector<const CDiagnosticInfo*> records;
    for (const CDiagnosticInfo* r = &head; r != nullptr; r = r->InnerDiagnosticInfo.get())
        records.push_back(r);
    return records;
}

TEST(DiagnosticInfoTest, CopyAssignAndMoveNeverShareRecords) {
    const CDiagnosticInfo three = Chain(3);
    CDiagnosticInfo copy(three);
    EXPECT_EQ(copy.Compare(three), 0);
    // Six records with other ids, so the assignment has to replace values and also get rid of the
    // two surplus records; four must be left.
    CDiagnosticInfo other = Chain(5, 100);
    other = copy;
    EXPECT_EQ(other.Compare(three), 0);
    // The addresses are compared and not the values: equal chains must still consist of separate
    // records, or two owners would release the same one.
    const auto a = Records(three), b = Records(copy), c = Records(other);
    ASSERT_EQ(c.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(a[i], b[i]);
        EXPECT_NE(b[i], c[i]);
    }

    other = other;  // NOLINT: self-assignment keeps the chain
    EXPECT_EQ(Records(other).size(), 4u);
    // The source belongs to the chain being replaced, so its content must be secured before the
    // old records are released. The head then has id 1, and the records 1, 2 and 3 remain.
    other = *other.InnerDiagnosticInfo;  // from a record of its own chain
    EXPECT_EQ(other.SymbolicId, 1);
    EXPECT_EQ(Records(other).size(), 3u);

    CDiagnosticInfo source = Chain(2);
    source.AdditionalInfo = L"outer";
    // After the move the source is empty in all its fields, not merely cut off from its inner
    // records, and the three records are found under the new head.
    CDiagnosticInfo moved(std::move(source));
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(moved.AdditionalInfo, L"outer");
    EXPECT_EQ(Records(moved).size(), 3u);
}

TEST(DiagnosticInfoTest, EmptinessAndOrder) {
    CDiagnosticInfo record;
    EXPECT_TRUE(record.IsEmpty());
    // The inner status code counts towards emptiness by itself, without an inner record.
    record.InnerStatusCode = CStatusCode(0x80000000);
    EXPECT_FALSE(record.IsEmpty());
    record.Clear();
    EXPECT_TRUE(record.IsEmpty());

    // The two fields disagree on purpose: the locale 2 is below 3 while the text index 9 is above
    // 1, so the sign shows which field is compared first.
    CDiagnosticInfo locale2;
    locale2.Locale = 2;
    locale2.LocalizedText = 9;
    CDiagnosticInfo locale3;
    locale3.Locale = 3;
    locale3.LocalizedText = 1;
    EXPECT_LT(locale2.Compare(locale3), 0);  // Locale before LocalizedText
    CDiagnosticInfo unset;
    CDiagnosticInfo symbolic;
    // Zero is a real index and differs from the unset state, which is -1.
    symbolic.SymbolicId = 0;
    EXPECT_GT(unset.Compare(symbolic), 0);  // -1 as unsigned is the largest
    EXPECT_EQ(unset.Compare(CDiagnosticInfo()), 0);
    // Both chains agree in the ids 0 and 1; then one has a record with id 2 and the other has
    // none, and the longer one comes later.
    EXPECT_GT(Chain(2).Compare(Chain(1)), 0);  // an inner record after none
    EXPECT_LT(Chain(1).Compare(Chain(2)), 0);

    // Indexes far apart: their difference does not fit in 32 bits.
    const int32_t far[][2] = {{INT32_MAX, -1}, {INT32_MAX, INT32_MIN}, {1, INT32_MIN}};
    // A pointer to member runs the same pairs through three fields. These compare as signed
    // numbers, so -1 is below INT32_MAX, unlike SymbolicId above. Subtracting would fail:
    // INT32_MAX minus -1 is one more than the type can hold.
    for (int32_t CDiagnosticInfo::*index :
         {&CDiagnosticInfo::NamespaceUri, &CDiagnosticInfo::Locale, &CDiagnosticInfo::LocalizedText}) {
        for (const auto& [high, low] : far) {
            CDiagnosticInfo a, b;
            a.*index = high;
            b.*index = low;
            EXPECT_GT(a.Compare(b), 0) << high << " against " << low;
            // The reverse comparison is checked as well, since a wrapped difference could give the
            // right sign in one direction by chance.
            EXPECT_LT(b.Compare(a), 0) << low << " against " << high;
        }
    }
}

// Chains come from servers: a hundred thousand records are copied,
// compared, assigned and released without recursion.
TEST(DiagnosticInfoTest, LongChainsDoNotRecurse) {
    // The length makes one call frame per record likely to exhaust the stack, so a recursive copy,
    // comparison or destructor would crash the test and not merely slow it down.
    CDiagnosticInfo chain = Chain(100000);
    CDiagnosticInfo copy(chain);
    EXPECT_EQ(copy.Compare(chain), 0);
    CDiagnosticInfo* last = &copy;
    while (last->InnerDiagnosticInfo)
        last = last->InnerDiagnosticInfo.get();
    // The chains now differ in the last record alone, so Compare has to walk all the way to the
    // end to find it.
    last->InnerStatusCode = CStatusCode(1);
    EXPECT_GT(copy.Compare(chain), 0);
    // The ids start at 7, so every record differs from its counterpart and a long chain has to be
    // overwritten or released by the assignment.
    CDiagnosticInfo assigned = Chain(100000, 7);
    assigned = chain;
    EXPECT_EQ(assigned.Compare(chain), 0);
    CDiagnosticInfo moved(std::move(copy));
    EXPECT_TRUE(copy.IsEmpty());
    // Releases one long chain explicitly; the chains still held by the other variables are
    // released by their destructors at the end of the test, which must not recurse either.
    assigned.Clear();
    EXPECT_TRUE(assigned.IsEmpty());
}

}  // namespace
}  // namespace Opc::Ua
