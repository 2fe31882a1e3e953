/*
 * Checks the typed arrays and matrices that hold OPC UA built-in values, both directly and through
 * their common base class. Small helpers build containers from literal lists, and the tests then
 * cover order, index ranges, the ways of assigning, dimension lists and the type id of every
 * element type. Two kinds of failure are kept apart throughout: a status code, read with CodeOf,
 * and std::bad_cast where the other container has an unsuitable C++ type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/base/ValueTestSupport.h"
#include "tests/uasdk/base/TestEncodeable.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/NumericRange.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {
namespace {

using Test::CodeOf;

template <class T>
BuiltInArray<T> Array(std::vector<T> elements) {
    return BuiltInArray<T>(std::move(elements));
}

template <class T>
BuiltInMatrix<T> Matrix(std::vector<T> elements, std::vector<uint32_t> dimensions) {
    BuiltInMatrix<T> matrix;
    matrix.assign(elements.begin(), elements.end());
    // The dimensions are stored as given and not checked against the number of elements, which
    // lets a test build a matrix with dimensions 5 by 5 and no elements.
    matrix.SetDimensions(Array(std::move(dimensions)));
    return matrix;
}

BuiltInArray<uint32_t> Dims(std::vector<uint32_t> dimensions) { return Array(std::move(dimensions)); }

// Makes an object with the given encoding, leaving the body unset for an encoding other than the
// two handled. The body holds the type id cut to a byte, so objects with different ids also differ
// in their binary bodies.
CExtensionObject WithEncoding(int32_t encoding, uint32_t typeId) {
    CExtensionObject object;
    if (encoding == CExtensionObject::EncodingBinary)
        object.SetBinaryBody(std::make_shared<CByteString>(CByteString{uint8_t(typeId)}));
    else if (encoding == CExtensionObject::EncodingEncodeable)
        object.SetEncodeable(std::make_shared<Test::CTestStructure>());
    // Set after the body, because setting a body rewrites the type's node id and would undo an
    // earlier value.
    object.GetTypeId().GetNodeId().SetNumeric(typeId);
    return object;
}

// The comparison is wrapped in a function so that one table can hold containers of different
// element types. The name identifies the failing row.
struct CompareCase {
    const char* name;
    std::function<int32_t()> compare;
    int32_t expected;
};

TEST(ContainerTest, CompareIsLexicographicByTheElementOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected values are exact, -1, 0 or 1. In the UTF-16 row the emoji U+1F600 starts with
    // the unit D83D, which is below FFFD, so it sorts first although its code point is larger.
    const std::vector<CompareCase> cases = {
        {"EmptyEqual", [] { return Array<int32_t>({}).Compare(Array<int32_t>({})); }, 0},
        {"EmptyFirst", [] { return Array<int32_t>({}).Compare(Array<int32_t>({0})); }, -1},
        {"PrefixFirst",
         [] {
             // All shared elements are equal, so the shorter array comes first.
             return Array<int32_t>({1, 2}).Compare(Array<int32_t>({1, 2, 0}));
         },
         -1},
        {"ElementDecides",
         [] {
             // At index 1, 3 against 2 settles the order; that the other array is longer no longer
             // matters.
             return Array<int32_t>({1, 3}).Compare(Array<int32_t>({1, 2, 0}));
         },
         1},
        {"SByteSigned", [] { return Array<int8_t>({-1}).Compare(Array<int8_t>({1})); }, -1},
        {"ByteUnsigned", [] { return Array<uint8_t>({255}).Compare(Array<uint8_t>({1})); }, 1},
        {"BooleanFalseFirst", [] { return Array<Boolean>({false}).Compare(Array<Boolean>({true})); }, -1},
        {"NaNPositionEqual",
         [nan] {
             // NaN against NaN does not decide, so the comparison goes on to 1 against 2.
             return Array<double>({nan, 1}).Compare(Array<double>({nan, 2}));
         },
         -1},
        {"StringsUtf16Order",
         [] { return Array<std::wstring>({L"\U0001F600"}).Compare(Array<std::wstring>({L"\uFFFD"})); }, -1},
        {"ByteStringPrefixFirst",
         [] {
             return Array<CByteString>({CByteString{1, 2}}).Compare(Array<CByteString>({CByteString{1, 2, 0}}));
         },
         -1},
        {"ByteStringByBytes",
         [] {
             // The second byte, 2 against 1, outweighs the greater length of the other string.
             return Array<CByteString>({CByteString{1, 2}}).Compare(Array<CByteString>({CByteString{1, 1, 0xFF}}));
         },
         1},
        {"ExtensionObjectsByEncodingAlone",
         [] {
             // The type ids and the bodies both differ, yet the result is 0, so an equal
             // comparison does not mean equal content here.
             return Array<CExtensionObject>({WithEncoding(1, 10)})
                 .Compare(Array<CExtensionObject>({WithEncoding(1, 20)}));
         },
         0},
        {"ExtensionObjectEncodingOrder",
         [] {
             // The encoding 3 against 1 decides, although the type ids 10 and 99 would give the
             // opposite order.
             return Array<CExtensionObject>({WithEncoding(3, 10)})
                 .Compare(Array<CExtensionObject>({WithEncoding(1, 99)}));
         },
         1},
        {"MatrixElementsThenDimensions",
         [] {
             // The elements are equal, so the dimension lists are compared next, and 2 against 4
             // in first place gives -1.
             return Matrix<int32_t>({1, 2, 3, 4}, {2, 2}).Compare(Matrix<int32_t>({1, 2, 3, 4}, {4}));
         },
         -1},
        {"MatrixEqual",
         [] {
             return Matrix<int32_t>({1, 2, 3, 4}, {2, 2}).Compare(Matrix<int32_t>({1, 2, 3, 4}, {2, 2}));
         },
         0},
        {"ArrayAgainstMatrixByElements",
         [] {
             // With the array on the left the matrix is taken as a plain list of elements and its
             // dimensions play no part.
             return Array<int32_t>({1, 2}).Compare(Matrix<int32_t>({1, 2}, {2}));
         },
         0},
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(c.compare(), c.expected) << c.name;
}

TEST(ContainerTest, CompareOfVariantArraysKeepsTheVariantRules) {
    CVariant nan;
    nan.SetDouble(std::numeric_limits<double>::quiet_NaN());
    CVariant one;
    one.SetDouble(1);
    // NaN is "greater" both ways: equal at its position.
    EXPECT_EQ(Array<CVariant>({nan}).Compare(Array<CVariant>({one})), 0);
    CVariant extension;
    extension.SetExtensionObject(CExtensionObject());
    // An ExtensionObject is "less" both ways: the first operand is less.
    EXPECT_EQ(Array<CVariant>({extension}).Compare(Array<CVariant>({extension})), -1);
}

TEST(ContainerTest, CompareWithAnotherElementTypeIsABadCast) {
    EXPECT_THROW(Array<int32_t>({1}).Compare(Array<double>({1})), std::bad_cast);
    // The element types agree here, but a matrix on the left needs a matrix on the right, since it
    // also compares dimensions. The reverse pairing works, as the table above shows.
    EXPECT_THROW(Matrix<int32_t>({1}, {1}).Compare(Array<int32_t>({1})), std::bad_cast);
}

struct RangeCase {
    const wchar_t* range;
    std::vector<int32_t> expected;  // empty: BadIndexRangeNoData
};

TEST(ContainerTest, CopyRangeOfAnArray) {
    const BuiltInArray<int32_t> ten = Array<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Bounds count from 0 and include both ends. An end past the last element is cut off, so 8:20
    // of ten elements gives 8 and 9, but a start past it, as in 10 or 10:12, finds no data. A
    // range with two dimensions finds none in an array either.
    const std::vector<RangeCase> cases = {
        {L"2:4", {2, 3, 4}}, {L"8:20", {8, 9}}, {L"3", {3}},      {L"0:9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {L"10", {}},         {L"10:12", {}},    {L"1:2,0:1", {}},
    };
    for (const RangeCase& c : cases) {
        // The marker 42 shows whether a failed copy has touched the destination.
        BuiltInArray<int32_t> destination = Array<int32_t>({42});
        const uint32_t code = CodeOf([&] { ten.CopyRange(CNumericRange(c.range), destination); });
        if (c.expected.empty()) {
            EXPECT_EQ(code, OpcUa_BadIndexRangeNoData) << c.range;
            EXPECT_EQ(destination, Array<int32_t>({42})) << "untouched on failure";
        } else {
            EXPECT_EQ(code, 0u) << c.range;
            EXPECT_EQ(static_cast<const std::vector<int32_t>&>(destination), c.expected) << c.range;
        }
    }
    BuiltInArray<int32_t> empty;
    BuiltInArray<int32_t> destination;
    EXPECT_EQ(CodeOf([&] { empty.CopyRange(CNumericRange(L"0"), destination); }), OpcUa_BadIndexRangeNoData);

    // Into itself, and into a matrix, which keeps its dimension list.
    BuiltInArray<int32_t> self = ten;
    // Source and destination are the same object, so the selected elements must survive the
    // replacement of the array they come from.
    self.CopyRange(CNumericRange(L"7:9"), self);
    EXPECT_EQ(self, Array<int32_t>({7, 8, 9}));
    BuiltInMatrix<int32_t> matrix = Matrix<int32_t>({}, {5, 5});
    // Two elements are copied while the dimensions still say 5 by 5: CopyRange into a matrix
    // replaces the elements alone, and the caller has to set matching dimensions.
    ten.CopyRange(CNumericRange(L"1:2"), matrix);
    EXPECT_EQ(matrix.size(), 2u);
    EXPECT_EQ(matrix.GetDimensions(), Dims({5, 5}));

    BuiltInArray<double> other;
    EXPECT_THROW(ten.CopyRange(CNumericRange(L"1"), other), std::bad_cast);
    // A matrix as the source is refused even for a range that lies within its elements.
    EXPECT_EQ(CodeOf([&] {
                  Matrix<int32_t>({1, 2}, {2}).CopyRange(CNumericRange(L"0"), destination);
              }),
              OpcUa_BadNotImplemented);
}

TEST(ContainerTest, AssignAndCopyAssignCheckTypeAndKind) {
    BuiltInArray<double> target = Array<double>({1.5});
    // Assign demands the same kind as well as the same element type: a matrix of doubles is
    // refused by an array of doubles, just as an array of integers is.
    EXPECT_EQ(CodeOf([&] { target.Assign(Matrix<double>({2.5}, {1})); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(CodeOf([&] { target.Assign(Array<int32_t>({2})); }), OpcUa_BadTypeMismatch);
    // Both refused assignments must have left the old element in place.
    EXPECT_EQ(target, Array<double>({1.5}));
    target.Assign(Array<double>({3.5, 4.5}));
    EXPECT_EQ(target, Array<double>({3.5, 4.5}));
    // Self-assignment must not clear the elements before they are copied.
    target.Assign(target);
    EXPECT_EQ(target.size(), 2u);

    // CopyAssign is looser than Assign in one direction: an array accepts a matrix and drops its
    // dimensions. A matrix refuses an array, which has no dimension list to give.
    target.CopyAssign(Matrix<double>({7, 8, 9}, {3}));
    EXPECT_EQ(target, Array<double>({7, 8, 9}));
    BuiltInMatrix<double> matrix = Matrix<double>({1}, {1});
    EXPECT_EQ(CodeOf([&] { matrix.CopyAssign(Array<double>({2})); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(CodeOf([&] {
                  BuiltInArray<double> source = Array<double>({2});
                  matrix.MoveAssign(source);
              }),
              OpcUa_BadTypeMismatch);
    matrix.Assign(Matrix<double>({5, 6}, {1, 2}));
    EXPECT_EQ(matrix.GetDimensions(), Dims({1, 2}));

    BuiltInMatrix<double> source = Matrix<double>({1, 2, 3}, {3});
    // MoveAssign takes its source by plain reference and empties it, without a std::move at the
    // call to warn the reader.
    matrix.MoveAssign(source);
    EXPECT_EQ(matrix.size(), 3u);
    EXPECT_EQ(matrix.GetDimensions(), Dims({3}));
    EXPECT_TRUE(source.empty());
    BuiltInArray<double> taker;
    BuiltInMatrix<double> given = Matrix<double>({4}, {1});
    // The same one-way rule as for CopyAssign: an array may take over the elements of a matrix.
    taker.MoveAssign(given);
    EXPECT_EQ(taker, Array<double>({4}));
    EXPECT_TRUE(given.empty());
}

TEST(ContainerTest, DimensionsOfArraysAndMatrices) {
    BuiltInArray<std::wstring> array;
    // An array reports one dimension but has no list to hand out, so callers must check the kind
    // before they ask for the dimensions.
    EXPECT_EQ(array.GetDimensionCount(), 1u);
    EXPECT_EQ(CodeOf([&] { array.GetDimensions(); }), OpcUa_BadTypeMismatch);

    BuiltInMatrix<CNodeId> matrix;
    // A new matrix has an empty dimension list, hence the count 0 and not 1.
    EXPECT_EQ(matrix.GetDimensionCount(), 0u);
    matrix.SetDimensions(Dims({3, 4}));
    EXPECT_EQ(matrix.GetDimensionCount(), 2u);
    EXPECT_EQ(matrix.GetDimensions(), Dims({3, 4}));
    EXPECT_TRUE(matrix.empty());  // no check against the element count

    // Clone returns a plain pointer that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<BuiltInContainerBase> clone(matrix.Clone());
    EXPECT_EQ(clone->Compare(matrix), 0);
    static_cast<BuiltInMatrix<CNodeId>&>(*clone).SetDimensions(Dims({12}));
    // The clone has a dimension list of its own; changing it to 12 leaves 3 by 4 here.
    EXPECT_EQ(matrix.GetDimensions(), Dims({3, 4}));
}

// The polymorphic operations report each element type's id and kind and
// copy elements deeply.
template <class T>
void CheckFamily(int32_t id, T sample) {
    // Puts the type id in every failure message, since the same checks run for all element types.
    SCOPED_TRACE(id);
    BuiltInArray<T> array;
    array.push_back(sample);
    EXPECT_EQ(array.GetBuiltInType(), id);
    EXPECT_EQ(array.GetArrayType(), ArrayKind_Array);
    std::unique_ptr<BuiltInContainerBase> empty(array.CreateEmpty());
    EXPECT_EQ(empty->GetBuiltInType(), id);
    // An empty container sorts before one with an element, so this holds without comparing any
    // elements.
    EXPECT_EQ(empty->Compare(array), -1);
    std::unique_ptr<BuiltInContainerBase> clone(array.Clone());
    EXPECT_EQ(static_cast<BuiltInArray<T>&>(*clone).size(), 1u);
    // Assign goes through the base class here, with the element type known at run time only.
    empty->Assign(*clone);
    EXPECT_EQ(static_cast<BuiltInArray<T>&>(*empty).size(), 1u);
    // The branch is dropped at compile time for CDiagnosticInfo, so the matrix template is not
    // instantiated with that type.
    if constexpr (!std::is_same_v<T, CDiagnosticInfo>) {
        BuiltInMatrix<T> matrix;
        EXPECT_EQ(matrix.GetBuiltInType(), id);
        EXPECT_EQ(matrix.GetArrayType(), ArrayKind_Matrix);
        std::unique_ptr<BuiltInContainerBase> emptyMatrix(matrix.CreateEmpty());
        EXPECT_EQ(emptyMatrix->GetArrayType(), ArrayKind_Matrix);
    }
}

TEST(ContainerTest, EveryElementTypeHasItsFamily) {
    CVariant variant;
    variant.SetInt32(1);
    CDataValue dataValue;
    dataValue.Value.SetInt32(1);
    CDiagnosticInfo diagnosticInfo;
    diagnosticInfo.SymbolicId = 1;
    // The ids run from 1 to 25 without a gap. A new element type needs a line here with its own id
    // and a sample value.
    CheckFamily<Boolean>(1, true);
    CheckFamily<int8_t>(2, 1);
    CheckFamily<uint8_t>(3, 1);
    CheckFamily<int16_t>(4, 1);
    CheckFamily<uint16_t>(5, 1);
    CheckFamily<int32_t>(6, 1);
    CheckFamily<uint32_t>(7, 1);
    CheckFamily<int64_t>(8, 1);
    CheckFamily<uint64_t>(9, 1);
    CheckFamily<float>(10, 1);
    CheckFamily<double>(11, 1);
    CheckFamily<std::wstring>(12, L"x");
    CheckFamily<DateTime>(13, DateTimeFromTicks(1));
    CheckFamily<CGuid>(14, CGuid());
    CheckFamily<CByteString>(15, CByteString{1});
    CheckFamily<CXmlElement>(16, CXmlElement{'x'});
    CheckFamily<CNodeId>(17, CNodeId(1, 1));
    CheckFamily<CExpandedNodeId>(18, CExpandedNodeId(CNodeId(1, 1)));
    CheckFamily<CStatusCode>(19, CStatusCode(1));
    CheckFamily<CQualifiedName>(20, CQualifiedName(1, L"q"));
    CheckFamily<CLocalizedText>(21, CLocalizedText(L"", L"t"));
    CheckFamily<CExtensionObject>(22, WithEncoding(1, 1));
    CheckFamily<CDataValue>(23, dataValue);
    CheckFamily<CVariant>(24, variant);
    CheckFamily<CDiagnosticInfo>(25, diagnosticInfo);

    // Boolean elements are single bytes that can be filled in place.
    BuiltInArray<Boolean> flags(3);
    // Writing through the pointer works because the elements lie next to each other and are one
    // byte each; the size check at the end guards that layout.
    uint8_t* bytes = &flags[0].value;
    bytes[1] = 1;
    EXPECT_FALSE(flags[0]);
    EXPECT_TRUE(flags[1]);
    EXPECT_EQ(sizeof(flags[0]), 1u);
}

TEST(ContainerTest, CopiesOfHeapElementsAreIndependent) {
    BuiltInArray<CVariant> original(1);
    original[0].SetString(L"before");
    std::unique_ptr<BuiltInContainerBase> clone(original.Clone());
    // Changed after the clone was made; a clone that shared the string's storage would now read
    // "after".
    original[0].SetString(L"after");
    EXPECT_EQ(static_cast<BuiltInArray<CVariant>&>(*clone)[0].GetString(), L"before");
}

}  // namespace
}  // namespace Opc::Ua
