// The comparison behind the ordering operators, the text forms of scalars
// and the truth of a value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <optional>

#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/filter/FilterValues.h"

namespace Opc::Ua::test {
namespace {

constexpr uint32_t BadTypeMismatch = 0x80740000;
// Hundred-nanosecond ticks counted from 1970: 1,704,164,645.006 seconds times 10,000,000. Rows
// below pair it with the text 2024.01.02 03:04:05.006 in both directions.
constexpr int64_t Tick20240102030405006 = 17'041'646'450'060'000;
// A NaN on either side of a number gives -1 and not unordered, so swapping the operands does not
// turn the sign.
const double NaN = std::numeric_limits<double>::quiet_NaN();

CVariant Int32Array() {
    CVariant value;
    value.SetContainer(BuiltInArray<int32_t>{1, 2});
    return value;
}

CVariant Int32Matrix() {
    BuiltInMatrix<int32_t> matrix;
    // One element and one dimension of 1 agree in count; the value is a matrix by its container,
    // not by its size.
    matrix.push_back(1);
    matrix.SetDimensions(BuiltInArray<uint32_t>{1});
    CVariant value;
    value.SetContainer(matrix);
    return value;
}

CVariant GuidValue() {
    CVariant value;
    value.SetGuid(CGuid());
    return value;
}

CVariant TextValue() {
    CVariant value;
    // Same words as the String it is compared with, so the refusal comes from the type and not
    // from differing text.
    value.SetLocalizedText(CLocalizedText(L"en", L"Tank high"));
    return value;
}

// No operator holds for the pair.
constexpr int32_t Unordered = 2;

// The comparison's answer as -1, 0, 1 or Unordered, or nullopt for
// "Invalid type".
std::optional<int32_t> Compare(const CVariant& left, const CVariant& right) {
    // Only CInvalidTypeException becomes nullopt; other exceptions leave the helper and fail the
    // test. A wrong status is reported here as well, so a row expecting Invalid cannot pass on the
    // exception type alone.
    try {
        const std::partial_ordering order = CompareFilterValues(left, right);
        // Must come before the sign tests: for an unordered result both order < 0 and order > 0
        // are false, so it would end up as 0 and pass for equal.
        if (order == std::partial_ordering::unordered)
            return Unordered;
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    } catch (const CInvalidTypeException& error) {
        EXPECT_EQ(error.GetStatusCode(), BadTypeMismatch);
        return std::nullopt;
    }
}

constexpr std::optional<int32_t> Invalid = std::nullopt;

// Some pairs have a row for each direction, since swapping is not always a mirror. true against
// 'true' gives 0, because a Boolean on the left is matched with the words, but 'true' against true
// gives 1, because the right side becomes '1' and 't' sorts above it.
TEST(CompareFilterValues, OrdersPairsByShapeEmptinessTypeAndText) {
    struct Row {
        const char* what;
        CVariant left;
        CVariant right;
        // Three kinds of outcome: a sign, Unordered when a text does not read as the number's
        // type, and Invalid when the pair cannot be compared and the call throws.
        std::optional<int32_t> expected;
    };
    // Numeric pairs are brought to a common type, with visible effects. 2^53+1 has no exact double
    // and rounds to 2^53, so the two are equal; 16777217 likewise rounds to the float 16777216.
    // Signed against unsigned goes by value: a plain cast of -1 to UInt64 would give its maximum
    // and order above 0. Text against a number is not ordinal: '0500' reads as 500 and is above
    // 100, though '0' sorts before '1'. U+1F600 starts with the unit D83D, which is below FFFD;
    // comparing whole code points would turn that row round.
    const Row rows[] = {
        // Shape: arrays and matrices order above every scalar.
        {"array against scalar", Int32Array(), Int32(5), 1},
        {"matrix against scalar", Int32Matrix(), CVariant(), 1},
        {"scalar against array", Int32(5), Int32Array(), -1},
        {"array against array", Int32Array(), Int32Array(), Invalid},
        {"array against matrix", Int32Array(), Int32Matrix(), Invalid},
        // The empty value orders below everything and never fails.
        {"empty against empty", CVariant(), CVariant(), 0},
        {"empty against Int32", CVariant(), Int32(5), -1},
        {"Int32 against empty", Int32(5), CVariant(), 1},
        {"Guid against empty", GuidValue(), CVariant(), 1},
        {"empty against Guid", CVariant(), GuidValue(), -1},
        // Types from Guid on cannot be ordered.
        {"Guid against Guid", GuidValue(), GuidValue(), Invalid},
        {"Guid against Int32", GuidValue(), Int32(1), Invalid},
        {"Int32 against NodeId", Int32(1), NodeIdValue(1), Invalid},
        {"String against LocalizedText", String(L"Tank high"), TextValue(), Invalid},
        // Boolean against Boolean: true is greater.
        {"true against false", Bool(true), Bool(false), 1},
        {"false against true", Bool(false), Bool(true), -1},
        {"true against true", Bool(true), Bool(true), 0},
        // Double row: exact for Float and 32-bit integers, nearest for 64-bit.
        {"Int32 5 against Double 5.0", Int32(5), Double(5.0), 0},
        {"Float 0.1 against Double 0.1 (the float widened is greater)", Float(0.1f), Double(0.1), 1},
        {"Int64 2^53+1 against Double 2^53 (nearest double)", Int64((int64_t{1} << 53) + 1), Double(9007199254740992.0),
         0},
        {"Boolean true against Double 0.5", Bool(true), Double(0.5), 1},
        // Float row.
        {"Int32 16777217 against Float 16777216 (nearest float)", Int32(16777217), Float(16777216.0f), 0},
        {"UInt32 max against Float 2^32", UInt32(4294967295u), Float(4294967296.0f), 0},
        {"Int16 -3 against Float -3.5", Int16(-3), Float(-3.5f), 1},
        // UInt64 row, signed values by their value.
        {"SByte -1 against UInt64 0", SByte(-1), UInt64(0), -1},
        {"UInt64 0 against SByte -1", UInt64(0), SByte(-1), 1},
        {"Int64 -1 against UInt64 max", Int64(-1), UInt64(UINT64_MAX), -1},
        {"UInt64 2^63 against Int64 max", UInt64(uint64_t{1} << 63), Int64(INT64_MAX), 1},
        {"UInt64 5 against Int32 5", UInt64(5), Int32(5), 0},
        // Int64 row.
        {"Int64 -1 against UInt32 0", Int64(-1), UInt32(0), -1},
        {"UInt32 max against Int64 of the same value", UInt32(4294967295u), Int64(4294967295), 0},
        // UInt32 row, signed values by their value.
        {"Int32 -1 against UInt32 0", Int32(-1), UInt32(0), -1},
        {"UInt32 0 against Int16 -5", UInt32(0), Int16(-5), 1},
        {"UInt32 max against Int32 max", UInt32(4294967295u), Int32(INT32_MAX), 1},
        {"UInt32 7 against Byte 7", UInt32(7), Byte(7), 0},
        // Int32 row.
        {"Int16 -2 against Byte 200", Int16(-2), Byte(200), -1},
        {"Boolean true against Int32 1", Bool(true), Int32(1), 0},
        {"SByte 2 against Boolean true", SByte(2), Bool(true), 1},
        {"UInt16 65535 against Int16 -1", UInt16(65535), Int16(-1), 1},
        // A NaN is never equal and never greater.
        {"Float NaN against Float NaN", Float(std::nanf("")), Float(std::nanf("")), -1},
        {"Double NaN against Int32 0", Double(NaN), Int32(0), -1},
        {"Int32 0 against Double NaN", Int32(0), Double(NaN), -1},
        // A String against a number: read as that number's type, compared
        // by value; one that does not read is unordered.
        {"Int32 10 against '9'", Int32(10), String(L"9"), 1},
        {"'9' against Int32 10", String(L"9"), Int32(10), -1},
        {"'0500' against UInt16 100", String(L"0500"), UInt16(100), 1},
        {"'50' against UInt16 100", String(L"50"), UInt16(100), -1},
        {"'+7' against Byte 7", String(L"+7"), Byte(7), 0},
        {"Int64 -42 against '-42'", Int64(-42), String(L"-42"), 0},
        {"UInt64 max against its digits", UInt64(UINT64_MAX), String(L"18446744073709551615"), 0},
        {"Double 1000000 against '1000000'", Double(1000000), String(L"1000000"), 0},
        {"Double 1000000 against '1e+06'", Double(1000000), String(L"1e+06"), 0},
        {"Double 1.5 against '1.50'", Double(1.5), String(L"1.50"), 0},
        {"Float 0.1 against '0.1' (read as a float)", Float(0.1f), String(L"0.1"), 0},
        {"SByte 65 against '65'", SByte(65), String(L"65"), 0},
        {"'high' against UInt16 100", String(L"high"), UInt16(100), Unordered},
        {"UInt16 100 against ''", UInt16(100), String(L""), Unordered},
        {"'50 ' against UInt16 50 (a blank is no digit)", String(L"50 "), UInt16(50), Unordered},
        {"'50.5' against UInt16 50 (no fraction in a whole type)", String(L"50.5"), UInt16(50), Unordered},
        {"'70000' against UInt16 100 (beyond the type)", String(L"70000"), UInt16(100), Unordered},
        {"'-1' against UInt64 0", String(L"-1"), UInt64(0), Unordered},
        {"'1e400' against Double 1", String(L"1e400"), Double(1), Unordered},
        {"'inf' against Double 1", String(L"inf"), Double(1), Unordered},
        {"'nan' against Float 1", String(L"nan"), Float(1), Unordered},
        {"SByte 65 against 'A'", SByte(65), String(L"A"), Unordered},
        {"fullwidth digits against Int32 5", String(L"\uFF15"), Int32(5), Unordered},
        // Boolean on the left: only "true"/"false" are equal, else it decides.
        {"true against 'true'", Bool(true), String(L"true"), 0},
        {"true against 'yes'", Bool(true), String(L"yes"), 1},
        {"false against 'no'", Bool(false), String(L"no"), -1},
        {"false against 'false'", Bool(false), String(L"false"), 0},
        // Boolean on the right of a String: "1" or "0".
        {"'true' against true ('1')", String(L"true"), Bool(true), 1},
        {"'1' against true", String(L"1"), Bool(true), 0},
        {"'0' against false", String(L"0"), Bool(false), 0},
        // DateTime: ticks against DateTime, text against String, else invalid.
        {"DateTime against Int64 of the same ticks", Time(1000), Int64(1000), Invalid},
        {"Int32 against DateTime", Int32(1), Time(1000), Invalid},
        {"Boolean against DateTime", Bool(true), Time(1000), Invalid},
        {"earlier against later DateTime", Time(1000), Time(2000), -1},
        {"DateTime against its text", Time(Tick20240102030405006), String(L"2024.01.02 03:04:05.006"), 0},
        {"text against its DateTime", String(L"2024.01.02 03:04:05.006"), Time(Tick20240102030405006), 0},
        // String against String: ordinal, in UTF-16 code units.
        {"'a' against 'B'", String(L"a"), String(L"B"), 1},
        {"'abc' against 'ab'", String(L"abc"), String(L"ab"), 1},
        {"'' against ''", String(L""), String(L""), 0},
        {"U+1F600 against U+FFFD (a surrogate sorts lower)", String(L"\U0001F600"), String(L"\uFFFD"), -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Compare(row.left, row.right), row.expected) << row.what;
}

// SByte is written as one character and not as digits: 65 gives A, -1 gives the character 0xFF,
// and 0 gives a string of length 1 holding a null character. Float and Double keep six significant
// digits, drop trailing zeros and turn to exponent form from 1e6 upwards and below 1e-4: 123456789
// becomes 1.23457e+08, while 0.0001 stays plain.
TEST(FilterValueToText, WritesEachScalarTypeInItsForm) {
    struct Row {
        CVariant value;
        std::wstring expected;
    };
    const Row rows[] = {
        {Bool(true), L"true"},
        {Bool(false), L"false"},
        {SByte(65), L"A"},
        {SByte(-1), std::wstring(1, wchar_t(0xFF))},
        {SByte(0), std::wstring(1, L'\0')},
        {Byte(255), L"255"},
        {Int16(-7), L"-7"},
        {UInt16(65535), L"65535"},
        {Int32(INT32_MIN), L"-2147483648"},
        {UInt32(4294967295u), L"4294967295"},
        {Int64(INT64_MIN), L"-9223372036854775808"},
        {UInt64(UINT64_MAX), L"18446744073709551615"},
        {Float(1.5f), L"1.5"},
        {Float(0.1f), L"0.1"},
        {Double(100000), L"100000"},
        {Double(1000000), L"1e+06"},
        {Double(0.0001), L"0.0001"},
        {Double(0.00001), L"1e-05"},
        {Double(123456789.0), L"1.23457e+08"},
        {Double(-2.50), L"-2.5"},
        {String(L"Tank high"), L"Tank high"},
        {Time(Tick20240102030405006), L"2024.01.02 03:04:05.006"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FilterValueToText(row.value), row.expected) << "type " << row.value.GetBuiltInType();

    // The empty value, arrays, Guid, LocalizedText and NodeId have no text form; the call throws
    // and does not return an empty string, which would look like a real String value.
    for (const CVariant& value : {CVariant(), Int32Array(), GuidValue(), TextValue(), NodeIdValue(5)})
        EXPECT_THROW(FilterValueToText(value), CInvalidTypeException) << "type " << value.GetBuiltInType();
}

// A process locale that groups digits and writes a decimal comma must not
// reach the text forms.
struct GroupingPunctuation : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    // The characters are group sizes as numbers, not digits: "\3" means groups of three, so a
    // stream under this locale would write 1234567 as 1.234.567 and 1234.5 as 1.234,5.
    std::string do_grouping() const override { return "\3"; }
};

TEST(FilterValueToText, IgnoresTheProcessLocale) {
    // The locale takes ownership of the facet and deletes it with its last use, so there is no
    // delete here. The global locale belongs to the whole process, so the old one is kept for
    // restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunctuation));
    const std::wstring integer = FilterValueToText(Int32(1234567));
    const std::wstring number = FilterValueToText(Double(1234.5));
    // Restored before the expectations, so that neither their messages nor later tests run with
    // the grouping locale.
    std::locale::global(previous);
    EXPECT_EQ(integer, L"1234567");
    EXPECT_EQ(number, L"1234.5");
}

// Numbers are true when they differ from zero: -0.0 equals zero and is false, NaN differs from
// everything and is true. Text is true only for the exact word, so 'True' and '1' are false,
// although the comparison treats '1' as equal to true.
TEST(IsFilterValueTrue, ReadsBooleansNumbersAndTheTextTrue) {
    struct Row {
        CVariant value;
        bool expected;
    };
    const Row rows[] = {
        {Bool(true), true},         {Bool(false), false},
        {SByte(-1), true},          {Byte(0), false},
        {Int16(0), false},          {UInt16(2), true},
        {Int32(0), false},          {UInt32(1), true},
        {Int64(-5), true},          {UInt64(0), false},
        {UInt64(1ull << 63), true}, {Float(0.0f), false},
        {Float(-0.0f), false},      {Float(std::nanf("")), true},
        {Double(0.5), true},        {Double(NaN), true},
        {String(L"true"), true},    {String(L"True"), false},
        {String(L"1"), false},      {String(L""), false},
    };
    // Every type listed has a text form, which the failure message needs; a type without one would
    // throw while the message is built.
    for (const Row& row : rows)
        EXPECT_EQ(IsFilterValueTrue(row.value), row.expected)
            << "type " << row.value.GetBuiltInType() << " " << FilterValueToText(row.value);

    // DateTime is refused here although it has a text form, so more types convert to text than
    // have a truth value.
    for (const CVariant& value : {CVariant(), Int32Array(), GuidValue(), TextValue(), Time(5)})
        EXPECT_THROW(IsFilterValueTrue(value), CInvalidTypeException) << "type " << value.GetBuiltInType();
}

}  // namespace
}  // namespace Opc::Ua::test
