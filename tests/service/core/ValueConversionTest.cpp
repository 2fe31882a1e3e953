// The value, quality and status translation between OPC UA and the channel
// interface, and the element access of arrays and matrices: tables of cases
// with the outcomes the channel relies on, including the asymmetric ones.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "service/core/ArrayValue.h"
#include "service/core/KorvexConnection.h"
#include "service/core/ValueConversion.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/ExtensionObject.h"

using namespace Opc::Ua;
using namespace QvDAS;

namespace {

// A VARIANT cleared when the test ends.
struct Var {
    // Owned by this struct: whatever a conversion puts here, a BSTR or a SAFEARRAY included, is
    // freed when the struct goes out of scope.
    VARIANT v;
    // VariantInit sets VT_EMPTY, so the clear in the destructor has a defined value to work on
    // even when a conversion refused and wrote nothing.
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    // A copy would hold the same BSTR or array pointer, and both destructors would free it.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// Builds a time from UTC calendar fields. tm counts years from 1900 and months from 0, and timegm
// reads the fields as UTC, so the machine's time zone has no effect. The seconds are widened to 64
// bits before they become 100-nanosecond ticks counted from 1970: 2000-01-01 12:00 is 946728000
// seconds, or 9467280000000000 ticks.
DateTime Utc(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return DateTimeFromTicks(static_cast<int64_t>(timegm(&t)) * 10000000);
}

// Reads the array's memory directly as T, with no conversion, so T must be the C++ type of the
// array's elements. For BSTR only the pointers are copied: the array still owns the texts, and the
// result may be used only while the VARIANT lives.
template <class T>
std::vector<T> VectorOf(const VARIANT& v) {
    EXPECT_NE(v.vt & VT_ARRAY, 0);
    LONG lower = -1;
    LONG upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(SafeArrayGetDim(v.parray), 1u);
    const auto* data = static_cast<const T*>(v.parray->pvData);
    // The upper bound is inclusive, hence the + 1; bounds of 0 and -1 give an empty vector.
    return std::vector<T>(data, data + (upper - lower + 1));
}

// Bits 8 and 9 of a status code are its limit bits and come out as the two lowest bits of the
// quality. The table of special codes is matched on the exact code: 0x408F0000 gives 20, but
// 0x408F0100 misses it, falls back to the 64 of its severity and adds limit 1, which makes 65.
TEST(ValueConversionTest, StatusCodesGiveTheirQualityAndLimitBits) {
    const struct {
        uint32_t code;
        uint16_t quality;
    } cases[] = {
        {0x00000000, 192},
        {0x00960000, 216},
        {0x40000000, 64},
        {0x408F0000, 20},
        {0x40900000, 68},
        {0x40920000, 76},
        {0x40930000, 80},
        {0x40940000, 84},
        {0x40950000, 88},
        {0x80000000, 0},
        {0x80310000, 24},
        {0x80320000, 32},
        {0x80740000, 128},
        {0x80890000, 4},
        {0x808A0000, 8},
        {0x808B0000, 12},
        {0x808C0000, 16},
        {0x808D0000, 28},
        // Not in the table: by severity, then the limit bits.
        {0x00000100, 193},
        {0x408F0100, 65},
        {0x40910000, 64},
        {0x80AB0000, 0},
        {0x80AB0300, 3},
        {0x00A00200, 194},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusCodeToQuality(c.code), c.quality) << std::hex << c.code;
}

// The way back splits the quality into limit bits and the rest. 0x47 is 68 with limit 3: 68 gives
// 0x40900000, and the limit adds 0x700, which is the limit in bits 8 and 9 plus 0x400, the mark
// that the info bits belong to a data value. Without a limit that mark stays off. A quality the
// table doesn't know keeps only its two major bits: 0x60 is treated as 0x40, and 0x84 as 0x80,
// which then gives Bad although 128 itself gives Good.
TEST(ValueConversionTest, QualitiesGiveStatusCodesThatAreNotTheInverse) {
    const struct {
        uint16_t quality;
        uint32_t code;
    } cases[] = {
        {0, 0x80000000},
        {4, 0x80890000},
        {8, 0x808A0000},
        {12, 0x808B0000},
        {16, 0x808C0000},
        {20, 0x408F0000},
        {24, 0x80310000},
        {28, 0x808D0000},
        {32, 0x80320000},
        {64, 0x40000000},
        {68, 0x40900000},
        {76, 0x40920000},
        {80, 0x40930000},
        {84, 0x40940000},
        {88, 0x40950000},
        {128, 0},
        {192, 0},
        {216, 0x00960000},
        // Limits go into the info bits; unknown qualities by their major bits.
        {0x47, 0x40900700},
        {0xC2, 0x00000600},
        {0xC1, 0x00000500},
        {0x60, 0x40000000},
        {0xE0, 0},
        {0x84, 0x80000000},
        {0x03, 0x80000700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QualityToStatusCode(c.quality).GetCode(), c.code) << c.quality;
    // BadTypeMismatch goes to 128 and comes back as Good.
    EXPECT_EQ(QualityToStatusCode(StatusCodeToQuality(0x80740000)).GetCode(), 0u);
}

// Several failures share the status 0x80310000, yet only some of them count as a disconnect:
// 0x80010108 does, 0x80010105 and 0x800401FD do not. The status alone therefore can't tell whether
// the peer is gone; that has to be asked of the HRESULT before it is translated.
TEST(ValueConversionTest, HResultsGiveStatusCodesAndOnlyPeerDeathIsADisconnect) {
    const struct {
        uint32_t hr;
        uint32_t code;
        bool disconnect;
    } cases[] = {
        {0, 0, false},
        {1, 0, false},
        {2, 0x40000000, false},
        {0x80070057, 0x80AB0000, false},
        {0x80004001, 0x80400000, false},
        {0x8007000E, 0x80030000, false},
        {0x80004004, 0x80310000, false},
        {0x80010006, 0x80310000, true},
        {0x80010007, 0x80310000, true},
        {0x80010008, 0x80310000, true},
        {0x80010105, 0x80310000, false},
        {0x80010108, 0x80310000, true},
        {0x800401FD, 0x80310000, false},
        {0x800706BA, 0x80310000, true},
        {0x800706BE, 0x80310000, true},
        {0x800706BF, 0x80310000, true},
        {0x80020005, 0x80740000, false},
        {0x80020008, 0x80740000, false},
        {0x8002000A, 0x80740000, false},
        {0x80004005, 0x80010000, false},
        // Same code in another facility: exact values only.
        {0x80070006, 0x80010000, false},
    };
    for (const auto& c : cases) {
        // The table holds the codes unsigned so that they can be written in hex; HRESULT is
        // signed, and failures are its negative values.
        const auto hr = static_cast<HRESULT>(c.hr);
        EXPECT_EQ(HResultToStatusCode(hr).GetCode(), c.code) << std::hex << c.hr;
        EXPECT_EQ(IsDisconnectError(hr), c.disconnect) << std::hex << c.hr;
    }
    // Back to an HRESULT only the severity counts: a Good code with details is still S_OK, and
    // Uncertain already becomes E_FAIL. So HRESULT 2, which goes out as 0x40000000, does not come
    // back as a success.
    EXPECT_EQ(StatusCodeToHResult(0x00960000), S_OK);
    EXPECT_EQ(StatusCodeToHResult(0x40000000), E_FAIL);
    EXPECT_EQ(StatusCodeToHResult(0x80740000), E_FAIL);
}

TEST(ValueConversionTest, ScalarsTakeTheirComForm) {
    CVariant value;
    Var v;
    value.SetBoolean(true);
    ASSERT_TRUE(UaValueToVariant(value, v.v));
    EXPECT_EQ(v.v.vt, VT_BOOL);
    // VARIANT_TRUE is -1, with all 16 bits set, so the test compares the exact value and a plain 1
    // would not pass.
    EXPECT_EQ(v.v.boolVal, VARIANT_TRUE);

    const struct {
        // A plain function pointer is enough because the lambdas capture nothing; each row fills
        // the value through the setter of its own type.
        void (*set)(CVariant&);
        VARTYPE vt;
        const wchar_t* text;
    } cases[] = {
        {[](CVariant& x) { x.SetSByte(-5); }, VT_I1, L"-5"},
        {[](CVariant& x) { x.SetByte(200); }, VT_UI1, L"200"},
        {[](CVariant& x) { x.SetInt16(-300); }, VT_I2, L"-300"},
        {[](CVariant& x) { x.SetUInt16(60000); }, VT_UI2, L"60000"},
        {[](CVariant& x) { x.SetInt32(-70000); }, VT_I4, L"-70000"},
        {[](CVariant& x) { x.SetUInt32(4000000000u); }, VT_UI4, L"4000000000"},
        {[](CVariant& x) { x.SetInt64(-5000000000); }, VT_I8, L"-5000000000"},
        {[](CVariant& x) { x.SetUInt64(10000000000u); }, VT_UI8, L"10000000000"},
        {[](CVariant& x) { x.SetFloat(2.5f); }, VT_R4, L"2.5"},
        {[](CVariant& x) { x.SetDouble(-1.25); }, VT_R8, L"-1.25"},
        {[](CVariant& x) { x.SetString(L"Grüße"); }, VT_BSTR, L"Grüße"},
        {[](CVariant& x) { x.SetStatusCode(CStatusCode(0x80340000)); }, VT_UI4, L"2150891520"},
        {[](CVariant& x) { x.SetNodeId(CNodeId(2, 1001)); }, VT_BSTR, L"ns=2;i=1001"},
        {[](CVariant& x) { x.SetQualifiedName(CQualifiedName(3, L"Speed")); }, VT_BSTR, L"3:Speed"},
        {[](CVariant& x) { x.SetLocalizedText(CLocalizedText(L"de", L"Hallo")); }, VT_BSTR, L"(de)Hallo"},
    };
    for (const auto& c : cases) {
        CVariant x;
        c.set(x);
        Var out;
        ASSERT_TRUE(UaValueToVariant(x, out.v)) << c.text;
        // The type is checked apart from the text, since a text such as 200 would look the same
        // from several integer types. A status code, for one, goes out as its plain number:
        // 0x80340000 is VT_UI4 2150891520.
        EXPECT_EQ(out.v.vt, c.vt) << c.text;
        EXPECT_EQ(VariantToText(out.v), c.text);
    }
}

// A single time goes out as VT_R8 while an array of times has elements of VT_DATE. The number
// means the same in both: days since 1899-12-30, with the time of day as the fraction.
TEST(ValueConversionTest, TimesGoOutAsDoublesAndArraysAsDates) {
    CVariant value;
    value.SetDateTime(Utc(2000, 1, 1, 12));
    Var scalar;
    ASSERT_TRUE(UaValueToVariant(value, scalar.v));
    EXPECT_EQ(scalar.v.vt, VT_R8);
    // 2000-01-01 is day 36526, and noon adds half a day.
    EXPECT_DOUBLE_EQ(scalar.v.dblVal, 36526.5);

    value.SetContainer(BuiltInArray<DateTime>{Utc(2000, 1, 1, 0), Utc(2000, 1, 2, 6)});
    Var array;
    ASSERT_TRUE(UaValueToVariant(value, array.v));
    EXPECT_EQ(array.v.vt, VT_ARRAY | VT_DATE);
    // Six o'clock on the second day adds a quarter: 36527.25.
    EXPECT_EQ(VectorOf<DATE>(array.v), (std::vector<DATE>{36526.0, 36527.25}));

    // A date from COM: 0.0 is 1899-12-30 00:00 UTC, and back into a time.
    Var date;
    date.v.vt = VT_DATE;
    date.v.date = 0.0;
    CVariant back;
    ASSERT_TRUE(VariantToCVariant(date.v, back));
    // The first number is the ticks from 1601 to 1899-12-30, that is 109205 days of 864000000000
    // ticks. Taking off the ticks from 1601 to 1970 moves it to the 1970 base of DateTimeToTicks,
    // which leaves a negative count of 25569 days.
    EXPECT_EQ(DateTimeToTicks(back.GetDateTime()), 94353120000000000 - TicksFrom1601To1970);
    date.v.date = 36526.5;
    ASSERT_TRUE(VariantToCVariant(date.v, back));
    EXPECT_EQ(back.GetDateTime(), Utc(2000, 1, 1, 12));
}

TEST(ValueConversionTest, ArraysBecomeVectorsFromZeroButBooleansAndMatricesDoNot) {
    CVariant value;
    value.SetContainer(BuiltInArray<double>{1.5, -2.0, 3.25});
    Var doubles;
    ASSERT_TRUE(UaValueToVariant(value, doubles.v));
    EXPECT_EQ(doubles.v.vt, VT_ARRAY | VT_R8);
    EXPECT_EQ(VectorOf<double>(doubles.v), (std::vector<double>{1.5, -2.0, 3.25}));

    value.SetContainer(BuiltInArray<std::wstring>{L"a", L"", L"ccc"});
    Var texts;
    ASSERT_TRUE(UaValueToVariant(value, texts.v));
    ASSERT_EQ(texts.v.vt, VT_ARRAY | VT_BSTR);
    // These are the array's own BSTR pointers, valid as long as texts is.
    const auto bstrs = VectorOf<BSTR>(texts.v);
    ASSERT_EQ(bstrs.size(), 3u);
    EXPECT_EQ(std::wstring(bstrs[2], SysStringLen(bstrs[2])), L"ccc");

    value.SetContainer(BuiltInArray<Boolean>{true, false});
    Var booleans;
    // Refused here as a whole array, although DataValueToResult converts the same kind of value
    // and CUaArrayValue gives out its single elements. The output must stay VT_EMPTY.
    EXPECT_FALSE(UaValueToVariant(value, booleans.v));
    EXPECT_EQ(booleans.v.vt, VT_EMPTY);

    BuiltInMatrix<int32_t> matrix;
    matrix.assign({1, 2, 3, 4});
    // The elements lie in one flat list and the dimensions only describe it, so their product has
    // to match the count: 2 times 2 for four elements.
    matrix.SetDimensions(BuiltInArray<uint32_t>{2, 2});
    value.SetContainer(matrix);
    Var matrixOut;
    EXPECT_FALSE(UaValueToVariant(value, matrixOut.v));
    EXPECT_EQ(matrixOut.v.vt, VT_EMPTY);

    CByteString bytes;
    value.SetByteString(bytes);
    Var empty;
    // An empty byte string converts successfully to VT_EMPTY, while a value with nothing to
    // convert also leaves VT_EMPTY but returns false. Only the return value tells the two apart.
    EXPECT_TRUE(UaValueToVariant(value, empty.v));
    EXPECT_EQ(empty.v.vt, VT_EMPTY);
    const uint8_t three[] = {1, 2, 255};
    bytes.Set(3, three);
    value.SetByteString(bytes);
    Var byteArray;
    ASSERT_TRUE(UaValueToVariant(value, byteArray.v));
    EXPECT_EQ(byteArray.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(VectorOf<uint8_t>(byteArray.v), (std::vector<uint8_t>{1, 2, 255}));

    // Nothing to convert.
    Var nothing;
    EXPECT_FALSE(UaValueToVariant(CVariant(), nothing.v));
    CDataValue inner;
    inner.Value.SetInt16(7);
    value.SetDataValue(inner);
    Var wrapped;
    // A data value is unwrapped and its inner value converted, so the result has the type of the
    // Int16 inside.
    ASSERT_TRUE(UaValueToVariant(value, wrapped.v));
    EXPECT_EQ(wrapped.v.vt, VT_I2);
    EXPECT_EQ(wrapped.v.iVal, 7);
}

// A result's value as text: "I4[1,2]" for an array of VT_I4, its elements
// in their own forms within an array of VARIANTs.
std::wstring ResultText(const VARIANT& v) {
    // Without the array flag the type left is that of the elements.
    const VARTYPE type = static_cast<VARTYPE>(v.vt & ~VT_ARRAY);
    if (!(v.vt & VT_ARRAY)) {
        if (v.vt == VT_EMPTY)
            return L"EMPTY";
        // The prefix keeps a text apart from a number within an array of VARIANTs: a text "1"
        // shows as BSTR 1, an integer as 1.
        return (v.vt == VT_BSTR ? L"BSTR " : L"") + VariantToText(v);
    }
    const std::map<VARTYPE, std::wstring> names = {{VT_I2, L"I2"},          {VT_I4, L"I4"},     {VT_R8, L"R8"},
                                                   {VT_UI1, L"UI1"},        {VT_BOOL, L"BOOL"}, {VT_BSTR, L"BSTR"},
                                                   {VT_VARIANT, L"VARIANT"}};
    // A type missing from the map shows as a question mark, so the comparison fails with a
    // readable text where at() would throw.
    std::wstring text = names.count(type) ? names.at(type) : L"?";
    text += L"[";
    LONG lower = 0;
    // Starting below the lower bound makes the loop run zero times unless a real upper bound is
    // read.
    LONG upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(SafeArrayGetDim(v.parray), 1u);
    for (LONG i = lower; i <= upper; ++i) {
        // SafeArrayGetElement hands out a copy, with a new BSTR for a text. A fresh Var for each
        // element frees that copy at the end of the turn.
        Var element;
        if (type == VT_VARIANT) {
            // An element of a VARIANT array brings its own type along, so the whole VARIANT is
            // filled.
            SafeArrayGetElement(v.parray, &i, &element.v);
        } else {
            // Other elements arrive as bare data without a type. The value members of a VARIANT
            // share one address, so the address of bVal serves for numbers of every size here.
            SafeArrayGetElement(
                v.parray, &i,
                type == VT_BSTR ? static_cast<void*>(&element.v.bstrVal) : static_cast<void*>(&element.v.bVal));
            // Set after the copy: it tells VariantToText how to read the data, and lets
            // VariantClear free a BSTR.
            element.v.vt = type;
        }
        // Only VARIANT elements go through ResultText again, which is how nested arrays show, as
        // in VARIANT[UI1[9,8],UI1[7]]. Elements of a plain BSTR array get no prefix, as the name
        // before the bracket already says it.
        text += (i > lower ? L"," : L"") + (type == VT_VARIANT ? ResultText(element.v) : VariantToText(element.v));
    }
    return text + L"]";
}

CVariant Of(int32_t i) {
    CVariant v;
    v.SetInt32(i);
    return v;
}

// A wide literal such as L"two" lands here, because a pointer doesn't convert to an integer.
CVariant Of(const std::wstring& text) {
    CVariant v;
    v.SetString(text);
    return v;
}

// The type of the container, array or matrix and its element type, decides what kind of value the
// variant holds.
template <class Container>
CVariant Holding(const Container& elements) {
    CVariant v;
    v.SetContainer(elements);
    return v;
}

CByteString Bytes(std::initializer_list<uint8_t> bytes) {
    CByteString b;
    b.Set(bytes.size(), std::data(bytes));
    return b;
}

// A tag without an index gets an array or matrix whole: a matrix row by
// row, the elements of Boolean, Guid, ByteString, Variant, ExtensionObject
// and DataValue arrays one by one (in one common COM type, else each in a
// VARIANT of its own); an array without elements is BadIndexRangeNoData and
// one with an element without a COM form not converted.
TEST(ValueConversionTest, WholeValuesGiveEveryElementOfTheServers) {
    // Only the last byte is set, so the expected text ends in 01 and shows that the bytes of Data4
    // keep their order.
    GUID one{};
    one.Data4[7] = 1;
    auto dataValues = [](std::vector<CVariant> values) {
        BuiltInArray<CDataValue> all(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            all[i].Value = values[i];
        return all;
    };
    // Each structure gets a binary body of its own, copied from the list and held by a shared
    // pointer.
    auto bodies = [](std::vector<CByteString> bytes) {
        BuiltInArray<CExtensionObject> all(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            all[i].SetBinaryBody(std::make_shared<CByteString>(bytes[i]));
        return all;
    };
    // The element type of the matrix follows from the vector passed in. The list is already in row
    // order: {7,2,3,4,5,6} with dimensions {2,3} has the rows 7,2,3 and 4,5,6.
    auto matrix = [](auto elements, BuiltInArray<uint32_t> dimensions) {
        BuiltInMatrix<typename decltype(elements)::value_type> m;
        m.assign(elements.begin(), elements.end());
        m.SetDimensions(dimensions);
        return m;
    };
    // Each shown text pins down both the array's type and its elements. Three Int32 variants share
    // a type and become I4[1,2,3]; an Int32 beside a text has none in common, so the array becomes
    // VARIANT[1,BSTR two]. True shows as -1, the value of VARIANT_TRUE. Where an error is expected
    // the value must be EMPTY, with no elements converted before the bad one left behind.
    const struct {
        const char* what;
        CVariant value;
        HRESULT error;
        std::wstring shown;
    } cases[] = {
        {"booleans", Holding(BuiltInArray<Boolean>{true, false, true}), S_OK, L"BOOL[-1,0,-1]"},
        {"an Int32 matrix row by row", Holding(matrix(std::vector<int32_t>{7, 2, 3, 4, 5, 6}, {2, 3})), S_OK,
         L"I4[7,2,3,4,5,6]"},
        {"a Double matrix", Holding(matrix(std::vector<double>{0.5, 1.5, 2.5, 3.5}, {2, 2})), S_OK,
         L"R8[0.5,1.5,2.5,3.5]"},
        {"guids", Holding(BuiltInArray<CGuid>{CGuid(GUID{}), CGuid(one)}), S_OK,
         L"BSTR[00000000-0000-0000-0000-000000000000,00000000-0000-0000-0000-000000000001]"},
        {"doubles whole", Holding(BuiltInArray<double>{1.5, 2.5}), S_OK, L"R8[1.5,2.5]"},
        {"variants of one type", Holding(BuiltInArray<CVariant>{Of(1), Of(2), Of(3)}), S_OK, L"I4[1,2,3]"},
        {"variants of mixed types", Holding(BuiltInArray<CVariant>{Of(1), Of(L"two")}), S_OK, L"VARIANT[1,BSTR two]"},
        {"a variant matrix row by row", Holding(matrix(std::vector<CVariant>{Of(1), Of(2), Of(3), Of(4)}, {2, 2})),
         S_OK, L"I4[1,2,3,4]"},
        {"data values", Holding(dataValues({Of(L"x"), Of(L"y")})), S_OK, L"BSTR[x,y]"},
        {"byte strings, each its bytes", Holding(BuiltInArray<CByteString>{Bytes({1, 2, 3}), Bytes({255})}), S_OK,
         L"VARIANT[UI1[1,2,3],UI1[255]]"},
        {"structures, each its body", Holding(bodies({Bytes({9, 8}), Bytes({7})})), S_OK, L"VARIANT[UI1[9,8],UI1[7]]"},
        {"a variant without a value is not converted", Holding(BuiltInArray<CVariant>{Of(1), CVariant()}), E_FAIL,
         L"EMPTY"},
        {"no element", Holding(BuiltInArray<Boolean>{}), static_cast<HRESULT>(0x80370000u), L"EMPTY"},
    };
    for (const auto& c : cases) {
        CDataValue data;
        data.Value = c.value;
        tagVARIABLERESULT out{};
        // The result struct has no destructor that clears the VARIANT, so it is set up here and
        // cleared by hand at the end of the turn. The checks in between are EXPECTs for that
        // reason too: an ASSERT would leave the function before the clear.
        VariantInit(&out.vaData);
        DataValueToResult(data, out);
        EXPECT_EQ(out.ErrorCode, c.error) << c.what;
        EXPECT_EQ(ResultText(out.vaData), c.shown) << c.what;
        VariantClear(&out.vaData);
    }
}

TEST(ValueConversionTest, VariantsToWriteKeepTheirOwnTypeAndSixtyFourBitsAreRefused) {
    const struct {
        VARTYPE vt;
        bool converts;
        int32_t type;
    } cases[] = {
        {VT_EMPTY, true, BuiltInType_Null},
        {VT_I2, true, BuiltInType_Int16},
        {VT_I4, true, BuiltInType_Int32},
        {VT_R4, true, BuiltInType_Float},
        {VT_R8, true, BuiltInType_Double},
        {VT_BOOL, true, BuiltInType_Boolean},
        {VT_I1, true, BuiltInType_SByte},
        {VT_UI1, true, BuiltInType_Byte},
        {VT_UI2, true, BuiltInType_UInt16},
        {VT_UI4, true, BuiltInType_UInt32},
        {VT_I8, false, 0},
        {VT_UI8, false, 0},
        {VT_NULL, false, 0},
        {VT_CY, false, 0},
        {VT_ERROR, false, 0},
        {VT_DECIMAL, false, 0},
        {VT_INT, false, 0},
        {VT_I4 | VT_BYREF, false, 0},
        {VT_ARRAY | VT_R8, false, 0},
    };
    for (const auto& c : cases) {
        // Zeroed, so every pointer member is null and no row owns anything that would have to be
        // cleared.
        VARIANT v{};
        v.vt = c.vt;
        // Only the VT_BOOL row gets a payload; the others are judged by their type alone.
        v.boolVal = static_cast<VARIANT_BOOL>(c.vt == VT_BOOL ? 1 : 0);
        CVariant value;
        // The old Int32 must not survive a refusal: a row that doesn't convert expects type 0, so
        // the output has been emptied and not just left alone.
        value.SetInt32(99);
        EXPECT_EQ(VariantToCVariant(v, value), c.converts) << c.vt;
        EXPECT_EQ(value.GetBuiltInType(), c.type) << c.vt;
    }
    // Any non-zero VARIANT_BOOL is true.
    VARIANT b{};
    b.vt = VT_BOOL;
    b.boolVal = 1;
    CVariant value;
    ASSERT_TRUE(VariantToCVariant(b, value));
    EXPECT_TRUE(value.GetBoolean() != 0);

    // The type lookup knows 64-bit integers that a write refuses.
    int32_t type = -1;
    bool isArray = true;
    EXPECT_TRUE(VarTypeToBuiltInType(VT_I8, type, isArray));
    EXPECT_EQ(type, BuiltInType_Int64);
    EXPECT_FALSE(isArray);
    // The lookup and the write differ for currency as well: VT_CY is known as Int64 here but
    // refused by VariantToCVariant.
    EXPECT_TRUE(VarTypeToBuiltInType(VT_CY, type, isArray));
    EXPECT_EQ(type, BuiltInType_Int64);
    EXPECT_TRUE(VarTypeToBuiltInType(VT_ARRAY | VT_UI1, type, isArray));
    // A byte array maps to one ByteString, with the array flag still reported; an array of doubles
    // has no match at all.
    EXPECT_EQ(type, BuiltInType_ByteString);
    EXPECT_TRUE(isArray);
    EXPECT_FALSE(VarTypeToBuiltInType(VT_ARRAY | VT_R8, type, isArray));

    // A null BSTR is an empty text; a byte array a byte string.
    VARIANT s{};
    // The zeroed VARIANT has a null bstrVal, which is what makes this the null BSTR case.
    s.vt = VT_BSTR;
    ASSERT_TRUE(VariantToCVariant(s, value));
    EXPECT_EQ(value.GetString(), L"");
    Var bytes;
    bytes.v.vt = VT_ARRAY | VT_I1;
    // The new array's elements start at zero and it belongs to bytes, whose destructor frees it.
    bytes.v.parray = SafeArrayCreateVector(VT_I1, 0, 2);
    static_cast<int8_t*>(bytes.v.parray->pvData)[1] = -1;
    ASSERT_TRUE(VariantToCVariant(bytes.v, value));
    ASSERT_EQ(value.GetByteString().size(), 2u);
    // The signed -1 keeps its bit pattern and reads as 255 in the byte string.
    EXPECT_EQ(value.GetByteString()[1], 0xFF);
}

TEST(ValueConversionTest, TextsOfValuesAndStates) {
    CVariant value;
    value.SetStatusCode(CStatusCode(0x80340000));
    EXPECT_EQ(UaVariantToString(value), L"2150891520");
    value.SetBoolean(true);
    // UaVariantToString gives 1 for true, whereas the same value turned into a VARIANT reads -1
    // through VariantToText.
    EXPECT_EQ(UaVariantToString(value), L"1");
    value.SetContainer(BuiltInArray<int32_t>{1});
    // An array has no text here and gives an empty one, which looks the same as an empty string
    // value.
    EXPECT_EQ(UaVariantToString(value), L"");
    Var v;
    EXPECT_EQ(VariantToText(v.v), L"<VT_EMPTY>");
    v.v.vt = VT_NULL;
    EXPECT_EQ(VariantToText(v.v), L"<VT_NULL>");
    EXPECT_EQ(StateEnumName(1), L"RUNNING");
    EXPECT_EQ(StateEnumName(5), L"COMM_FAULT");
    EXPECT_EQ(StateEnumName(0), L"unknown");
}

// Each element is ten times its row plus its column, so a value read back tells where it came
// from: 12 is row 1, column 2.
CVariant Matrix2x3() {
    BuiltInMatrix<double> matrix;
    matrix.assign({0, 1, 2, 10, 11, 12});
    matrix.SetDimensions(BuiltInArray<uint32_t>{2, 3});
    CVariant value;
    value.SetContainer(matrix);
    return value;
}

// A position in a matrix is row times the number of columns plus column: {1,2} gives 1 * 3 + 2 =
// 5. There must be exactly one index for each dimension, and each must lie below its dimension;
// {0,3} is refused although 3 would be a position within the six elements.
TEST(ArrayValueTest, IndexListsGivePositionsWithTheLastIndexFastest) {
    CVariant matrix = Matrix2x3();
    // The view works on the variant behind the pointer, so that variant has to outlive it.
    const CUaArrayValue view(&matrix);
    const struct {
        std::vector<uint32_t> indices;
        bool ok;
        uint32_t position;
    } cases[] = {
        {{1, 2}, true, 5},  {{0, 1}, true, 1}, {{1, 0}, true, 3},     {{2, 0}, false, 0},
        {{0, 3}, false, 0}, {{1}, false, 0},   {{0, 0, 0}, false, 0}, {{}, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t position = 99;
        EXPECT_EQ(view.LinearIndex(c.indices, position), c.ok);
        // The position is looked at only after a success; what a refusal leaves in it is not laid
        // down.
        if (c.ok) {
            EXPECT_EQ(position, c.position);
        }
    }
    Var element;
    ASSERT_TRUE(view.GetElementAtAsVariant({1, 2}, element.v));
    EXPECT_EQ(element.v.vt, VT_R8);
    EXPECT_EQ(element.v.dblVal, 12.0);

    CVariant array;
    array.SetContainer(BuiltInArray<int16_t>{1, 2, 3, 4});
    const CUaArrayValue arrayView(&array);
    uint32_t position = 0;
    // With a single dimension the index is passed through without a check against the length,
    // unlike in a matrix. The bound of the four elements is enforced when the element is fetched,
    // so a position from LinearIndex does not prove that the element exists.
    EXPECT_TRUE(arrayView.LinearIndex({7}, position));
    EXPECT_EQ(position, 7u);
    CVariant out;
    EXPECT_FALSE(arrayView.GetElement(7, out));
    EXPECT_FALSE(arrayView.LinearIndex({1, 0}, position));
    ASSERT_TRUE(arrayView.GetElementAt({3}, out));
    EXPECT_EQ(out.GetInt16(), 4);
    Var beyond;
    EXPECT_FALSE(arrayView.GetElementAsVariant(4, beyond.v));
    EXPECT_EQ(beyond.v.vt, VT_EMPTY);

    CVariant scalar;
    scalar.SetDouble(1);
    const CUaArrayValue scalarView(&scalar);
    // A scalar isn't treated as an array of one: even index 0 is refused.
    EXPECT_FALSE(scalarView.LinearIndex({0}, position));
    EXPECT_FALSE(scalarView.GetElement(0, out));
}

TEST(ArrayValueTest, ElementsOfEveryKindComeOutAsScalars) {
    // A Boolean array as a whole has no COM form, its element does.
    CVariant booleans;
    booleans.SetContainer(BuiltInArray<Boolean>{false, true});
    Var flag;
    ASSERT_TRUE(CUaArrayValue(&booleans).GetElementAsVariant(1, flag.v));
    EXPECT_EQ(flag.v.vt, VT_BOOL);
    EXPECT_EQ(flag.v.boolVal, VARIANT_TRUE);

    CVariant text;
    text.SetString(L"inner");
    CVariant number;
    number.SetUInt32(5);
    CVariant variants;
    variants.SetContainer(BuiltInArray<CVariant>{number, text});
    CVariant element;
    ASSERT_TRUE(CUaArrayValue(&variants).GetElement(1, element));
    // The element comes out as the text itself, not as a variant wrapped in another one.
    EXPECT_EQ(element.GetString(), L"inner");
    Var bstr;
    ASSERT_TRUE(CUaArrayValue(&variants).GetElementAsVariant(1, bstr.v));
    EXPECT_EQ(VariantToText(bstr.v), L"inner");

    BuiltInMatrix<std::wstring> names;
    names.assign({L"a", L"b", L"c", L"d"});
    names.SetDimensions(BuiltInArray<uint32_t>{2, 2});
    CVariant matrix;
    matrix.SetContainer(names);
    // Row 1, column 0 of two columns is position 1 * 2 + 0 = 2, the third text.
    ASSERT_TRUE(CUaArrayValue(&matrix).GetElementAt({1, 0}, element));
    EXPECT_EQ(element.GetString(), L"c");
}

TEST(ArrayValueTest, ElementsAreReplacedOnlyByTheirOwnType) {
    CVariant doubles;
    doubles.SetContainer(BuiltInArray<double>{1, 2, 3});
    CUaArrayValue view(&doubles);
    CVariant replacement;
    replacement.SetInt32(9);
    // No conversion takes place: an Int32 is refused for an array of doubles even though 9 would
    // fit, and the array stays as it was.
    EXPECT_FALSE(view.SetElement(1, replacement));
    EXPECT_EQ(doubles.GetDoubleArray(), (BuiltInArray<double>{1, 2, 3}));
    replacement.SetDouble(9);
    EXPECT_TRUE(view.SetElementAt({1}, replacement));
    // Three elements end at position 2; writing at 3 doesn't extend the array.
    EXPECT_FALSE(view.SetElement(3, replacement));
    // The change shows in the variant itself, because the view writes through its pointer and
    // keeps no copy.
    EXPECT_EQ(doubles.GetDoubleArray(), (BuiltInArray<double>{1, 9, 3}));

    CVariant matrix = Matrix2x3();
    CUaArrayValue matrixView(&matrix);
    replacement.SetDouble(-7);
    ASSERT_TRUE(matrixView.SetElementAt({1, 1}, replacement));
    CVariant element;
    // Row 1, column 1 of three columns is position 4, so a write by index list and a read by
    // position must meet at the same element.
    ASSERT_TRUE(matrixView.GetElement(4, element));
    EXPECT_EQ(element.GetDouble(), -7);

    CVariant longs;
    longs.SetContainer(BuiltInArray<int64_t>{1});
    CVariant longScalar;
    longScalar.SetInt64(2);
    // Refused although the types match: Int64 elements can't be replaced, in line with the refusal
    // of 64-bit integers when a VARIANT is written.
    EXPECT_FALSE(CUaArrayValue(&longs).SetElement(0, longScalar));
}

TEST(ArrayValueTest, ScalarsAreWrappedForIndexRangeWrites) {
    CVariant scalar;
    scalar.SetFloat(2.5f);
    CVariant result;
    // The first argument is the number of dimensions of the target: 1 wraps the scalar in an array
    // of one element, 2 in a matrix of one by one, so that the value has the same rank as the
    // range it is written to.
    ASSERT_TRUE(ScalarToIndexRangeValue(1, scalar, result));
    EXPECT_EQ(result.GetArrayType(), ArrayKind_Array);
    EXPECT_EQ(result.GetFloatArray(), (BuiltInArray<float>{2.5f}));

    ASSERT_TRUE(ScalarToIndexRangeValue(2, scalar, result));
    EXPECT_EQ(result.GetArrayType(), ArrayKind_Matrix);
    EXPECT_EQ(result.GetArrayDimensions(), (BuiltInArray<uint32_t>{1, 1}));
    EXPECT_EQ(result.GetBuiltInType(), BuiltInType_Float);

    EXPECT_FALSE(ScalarToIndexRangeValue(0, scalar, result));
    // result still held the matrix from the call before, so a refusal must clear it.
    EXPECT_TRUE(result.IsEmpty());
    scalar.SetInt64(1);
    EXPECT_FALSE(ScalarToIndexRangeValue(1, scalar, result));
    scalar.SetString(L"x");
    ASSERT_TRUE(ScalarToIndexRangeValue(1, scalar, result));
    EXPECT_EQ(result.GetStringArray(), (BuiltInArray<std::wstring>{L"x"}));
}

}  // namespace
