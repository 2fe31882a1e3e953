/*
 * Checks the variant functions: copying, clearing, conversion between types, calendar dates, and
 * the _bstr_t and _variant_t wrappers. Small builders make a VARIANT of a wanted type, and Show
 * turns one back into text, so a table row can state its expected result as a string. The two
 * conversion tables run every row into a prefilled target, which shows whether a failed conversion
 * left it alone. Rows own their strings and arrays, and the tests free these after the loop. Where
 * a TaskMemoryLeakCheck is used, it is declared before the variants under test, so it outlives
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LeakCheck.h"
#include "TestObjects.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComUtil.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

// The value is zeroed by hand because VariantInit promises only the type tag. Pointer members thus
// start null and narrow members have no stray bytes beside them. The tag is not checked, which
// lets the tests build invalid types such as 15.
VARIANT Make(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.llVal = 0;
    return v;
}
VARIANT I1(signed char x) {
    VARIANT v = Make(VT_I1);
    v.cVal = static_cast<CHAR>(x);
    return v;
}
VARIANT UI1(BYTE x) {
    VARIANT v = Make(VT_UI1);
    v.bVal = x;
    return v;
}
VARIANT I2(SHORT x) {
    VARIANT v = Make(VT_I2);
    v.iVal = x;
    return v;
}
VARIANT UI2(USHORT x) {
    VARIANT v = Make(VT_UI2);
    v.uiVal = x;
    return v;
}
VARIANT I4(LONG x) {
    VARIANT v = Make(VT_I4);
    v.lVal = x;
    return v;
}
VARIANT UI4(ULONG x) {
    VARIANT v = Make(VT_UI4);
    v.ulVal = x;
    return v;
}
VARIANT I8(LONGLONG x) {
    VARIANT v = Make(VT_I8);
    v.llVal = x;
    return v;
}
VARIANT UI8(ULONGLONG x) {
    VARIANT v = Make(VT_UI8);
    v.ullVal = x;
    return v;
}
VARIANT R4(float x) {
    VARIANT v = Make(VT_R4);
    v.fltVal = x;
    return v;
}
VARIANT R8(double x) {
    VARIANT v = Make(VT_R8);
    v.dblVal = x;
    return v;
}
VARIANT Date(double x) {
    VARIANT v = Make(VT_DATE);
    v.date = x;
    return v;
}
// VARIANT_TRUE is -1, not 1, which is why the tables below expect "-1" when a true value becomes a
// number or plain text.
VARIANT Bool(bool x) {
    VARIANT v = Make(VT_BOOL);
    v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// Takes the stored form, an integer in ten-thousandths: 12345678 is the amount 1234.5678.
VARIANT Cy(LONGLONG scaled) {
    VARIANT v = Make(VT_CY);
    v.cyVal.int64 = scaled;
    return v;
}
VARIANT Error(SCODE x) {
    VARIANT v = Make(VT_ERROR);
    v.scode = x;
    return v;
}
// The result owns its string and must be cleared. SysAllocString gives null for null, so
// Text(nullptr) is a VT_BSTR with a null pointer, a separate case from the allocated empty string
// of Text(L"").
VARIANT Text(const wchar_t* s) {
    VARIANT v = Make(VT_BSTR);
    v.bstrVal = SysAllocString(s);
    return v;
}
// Makes a one-dimensional array with lower bound 0, owned by the returned variant. Only text
// arrays get their elements filled here.
VARIANT Array(VARTYPE element, ULONG count) {
    VARIANT v = Make(VT_ARRAY | element);
    v.parray = SafeArrayCreateVector(element, 0, count);
    if (element == VT_BSTR) {
        for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
            BSTR s = SysAllocString(L"element");
            // The array stores its own copy of the string, so the local one has to be freed in
            // each pass.
            SafeArrayPutElement(v.parray, &i, s);
            SysFreeString(s);
        }
    }
    return v;
}

// The value of a numeric or text variant as text, for comparing results.
std::wstring Show(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY:
            return L"<empty>";
        case VT_NULL:
            return L"<null>";
        case VT_I1:
            // Whether plain char is signed depends on the target; the cast makes -5 print as "-5"
            // and not as "251".
            return std::to_wstring(static_cast<signed char>(v.cVal));
        case VT_UI1:
            return std::to_wstring(v.bVal);
        case VT_I2:
            return std::to_wstring(v.iVal);
        case VT_UI2:
            return std::to_wstring(v.uiVal);
        case VT_I4:
            return std::to_wstring(v.lVal);
        case VT_UI4:
            return std::to_wstring(v.ulVal);
        case VT_I8:
            return std::to_wstring(v.llVal);
        case VT_UI8:
            return std::to_wstring(v.ullVal);
        case VT_R4:
            // Reals print with six decimals whatever their size, so the tables expect forms such
            // as "36526.500000".
            return std::to_wstring(v.fltVal);
        case VT_R8:
            return std::to_wstring(v.dblVal);
        case VT_DATE:
            return L"date " + std::to_wstring(v.date);
        case VT_CY:
            return L"cy " + std::to_wstring(v.cyVal.int64);
        case VT_BOOL:
            return v.boolVal ? L"true" : L"false";
        case VT_BSTR:
            // A null string and an empty one both show as '', because a null pointer must not
            // reach the wstring operator.
            return std::wstring(L"'") + (v.bstrVal ? v.bstrVal : L"") + L"'";
        default:
            // Arrays, objects and error codes show their type number alone, for instance VT_ERROR
            // as "vt 10", so comparing two of these texts compares types and not contents.
            return L"vt " + std::to_wstring(v.vt);
    }
}

// Every type the value conversions of the service and channel meet.
std::vector<std::function<VARIANT()>> AllSamples(CountedObject& object) {
    // The list holds functions rather than variants: nothing is allocated until one is called, and
    // each call gives a fresh value that the caller must clear. The object is captured by
    // reference and has to outlive the list.
    return {
        [] { return Make(VT_EMPTY); },
        [] { return Make(VT_NULL); },
        [] { return I1(-5); },
        [] { return UI1(200); },
        [] { return I2(-300); },
        [] { return UI2(60000); },
        [] { return I4(-70000); },
        [] { return UI4(4000000000u); },
        [] { return I8(-5000000000LL); },
        [] { return UI8(10000000000ULL); },
        [] { return R4(1.5f); },
        [] { return R8(-2.25); },
        [] { return Date(36526.5); },
        [] { return Bool(true); },
        [] { return Cy(12345678); },
        [] { return Error(E_FAIL); },
        [] { return Text(L"text"); },
        [] { return Text(nullptr); },
        [] { return Array(VT_UI1, 3); },
        [] { return Array(VT_I1, 2); },
        [] { return Array(VT_I4, 2); },
        [] { return Array(VT_R8, 2); },
        [] { return Array(VT_BSTR, 3); },
        [] { return Array(VT_DATE, 1); },
        [] {
            VARIANT v = Array(VT_VARIANT, 2);
            LONG i = 1;
            // The put copies the nested array along with its strings, so the inner variant is
            // still ours and is cleared right after. Copying and clearing the outer one then has
            // to go two levels deep.
            VARIANT inner = Array(VT_BSTR, 2);
            SafeArrayPutElement(v.parray, &i, &inner);
            VariantClear(&inner);
            return v;
        },
        [&object] {
            VARIANT v = Make(VT_UNKNOWN);
            v.punkVal = &object;
            // The variant owns one reference, which VariantClear gives back. Without this AddRef
            // the clear would take away the reference that belongs to the test's own object on the
            // stack.
            object.AddRef();
            return v;
        },
        [&object] {
            VARIANT v = Make(VT_DISPATCH);
            v.pdispVal = &object;
            object.AddRef();
            return v;
        },
    };
}

TEST(Variant, CopiesAndClearsEveryTypeWithoutLeaks) {
    CountedObject object;
    TaskMemoryLeakCheck leaks;
    for (const auto& make : AllSamples(object)) {
        VARIANT source = make();
        // The target starts out holding a string, so a copy that overwrote it without releasing it
        // first would lose that memory.
        VARIANT copy = Text(L"old content, released by the copy");
        ASSERT_EQ(VariantCopy(&copy, &source), S_OK) << Show(source);
        EXPECT_EQ(copy.vt, source.vt);
        // Strings and arrays must be duplicated: equal pointers would mean that clearing both
        // variants frees the same memory twice. Objects are left out of the comparison, since a
        // copy shares them and adds a reference.
        if (source.vt == VT_BSTR && source.bstrVal) {
            EXPECT_NE(copy.bstrVal, source.bstrVal);
            EXPECT_STREQ(copy.bstrVal, source.bstrVal);
        } else if (source.vt & VT_ARRAY) {
            EXPECT_NE(copy.parray, source.parray);
        } else if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) {
            EXPECT_EQ(Show(copy), Show(source));
        }

        // Through a reference, VariantCopyInd gives the value itself.
        VARIANT reference = Make(VT_BYREF | VT_VARIANT);
        // The reference borrows source and owns nothing, so it is missing from the clean-up list
        // below.
        reference.pvarVal = &source;
        VARIANT indirect = Make(VT_EMPTY);
        ASSERT_EQ(VariantCopyInd(&indirect, &reference), S_OK);
        EXPECT_EQ(indirect.vt, source.vt);

        // Changing to text leaks nothing, whatever the outcome.
        VARIANT text = Make(VT_EMPTY);
        // The result is ignored because some samples, such as arrays, cannot become text. The
        // target then still has to be something VariantClear accepts.
        VariantChangeType(&text, &source, 0, VT_BSTR);

        for (VARIANT* v : {&source, &copy, &indirect, &text}) {
            EXPECT_EQ(VariantClear(v), S_OK);
            EXPECT_EQ(v->vt, VT_EMPTY);
        }
    }
    // Back to the one reference the object started with: the source, the copy and the indirect
    // copy have each released theirs.
    EXPECT_EQ(object.References(), 1u);
}

// One row of the text table. A null text marks a row that must fail and leave the target as it
// was.
struct TextCase {
    VARIANT source;
    USHORT flags;
    HRESULT hr;
    const wchar_t* text;
};

TEST(Variant, ChangeTypeToText) {
    CountedObject fortyTwo(42);
    TaskMemoryLeakCheck leaks;
    VARIANT object = Make(VT_DISPATCH);
    // Borrowed without an AddRef and used by two rows, so these rows must not be cleared. The
    // reference count at the end shows that reading the object's value gave back whatever it took.
    object.pdispVal = &fortyTwo;
    // Some rows worked out: 1/3 is cut to 15 significant digits, and Cy(-50000) is -5.0000 and
    // loses its zero decimals. Date 0.0 shows a time alone, while 36526.0 shows a date alone
    // because its time is midnight. In -1.25 the whole part goes back one day to 12/29/1899, but
    // the fraction .25 still counts forward from midnight, giving 6:00 AM.
    const TextCase cases[] = {
        {Make(VT_EMPTY), 0, S_OK, L""},
        {I1(-5), 0, S_OK, L"-5"},
        {UI1(255), 0, S_OK, L"255"},
        {I2(-32768), 0, S_OK, L"-32768"},
        {UI2(65535), 0, S_OK, L"65535"},
        {I4(-2147483647 - 1), 0, S_OK, L"-2147483648"},
        {UI4(4294967295u), 0, S_OK, L"4294967295"},
        {I8(std::numeric_limits<LONGLONG>::min()), 0, S_OK, L"-9223372036854775808"},
        {UI8(std::numeric_limits<ULONGLONG>::max()), 0, S_OK, L"18446744073709551615"},
        {R4(0.1f), 0, S_OK, L"0.1"},
        {R4(1234567.0f), 0, S_OK, L"1234567"},
        {R8(1.0 / 3.0), 0, S_OK, L"0.333333333333333"},
        {R8(1e20), 0, S_OK, L"1E+20"},
        {R8(-0.5), 0, S_OK, L"-0.5"},
        {Bool(true), 0, S_OK, L"-1"},
        {Bool(false), 0, S_OK, L"0"},
        {Bool(true), VARIANT_ALPHABOOL, S_OK, L"True"},
        {Cy(12345678), 0, S_OK, L"1234.5678"},
        {Cy(-50000), 0, S_OK, L"-5"},
        {Date(0.0), 0, S_OK, L"12:00:00 AM"},
        {Date(36526.0), 0, S_OK, L"1/1/2000"},
        {Date(36526.75), 0, S_OK, L"1/1/2000 6:00:00 PM"},
        {Date(-1.25), 0, S_OK, L"12/29/1899 6:00:00 AM"},
        {Date(1e7), 0, DISP_E_OVERFLOW, nullptr},
        {Make(VT_NULL), 0, DISP_E_TYPEMISMATCH, nullptr},
        {Error(E_FAIL), 0, DISP_E_TYPEMISMATCH, nullptr},
        {Array(VT_UI1, 2), 0, DISP_E_TYPEMISMATCH, nullptr},
        {object, 0, S_OK, L"42"},
        {object, VARIANT_NOVALUEPROP, DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const TextCase& c : cases) {
        VARIANT out = Text(L"unchanged on failure");
        EXPECT_EQ(VariantChangeType(&out, &c.source, c.flags, VT_BSTR), c.hr) << Show(c.source);
        if (c.text) {
            ASSERT_EQ(out.vt, VT_BSTR);
            // Building the string from SysStringLen checks the stored length as well as the
            // characters; a wrong length or an embedded null would make the comparison fail.
            EXPECT_EQ(std::wstring(out.bstrVal, SysStringLen(out.bstrVal)), c.text) << Show(c.source);
        } else {
            EXPECT_EQ(Show(out), L"'unchanged on failure'");
        }
        VariantClear(&out);
    }
    // No row of this table holds a string, and the object is borrowed, so the arrays are all there
    // is to free.
    for (const TextCase& c : cases)
        if (c.source.vt & VT_ARRAY)
            SafeArrayDestroy(c.source.parray);
    EXPECT_EQ(fortyTwo.References(), 1u);
}

// One row of the value table. A failing row has a null in shown, and the target must then keep its
// old value.
struct ValueCase {
    VARIANT source;
    VARTYPE to;
    HRESULT hr;
    const wchar_t* shown;  // Show() of the result
};

TEST(Variant, ChangeTypeBetweenValues) {
    TaskMemoryLeakCheck leaks;
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; Cy(25000) is 2.5 and gives
    // 2 as well. R8(1.23456) is 12345.6 ten-thousandths and rounds to 12346. 9.3e18 lies above the
    // largest 64-bit signed value, about 9.22e18, and 3e6 lies past the last date, 2958465.
    // Rounding comes before the range check counts: 254.6 becomes 255, which still fits a byte.
    const ValueCase cases[] = {
        // Range checks.
        {I4(127), VT_I1, S_OK, L"127"},
        {I4(128), VT_I1, DISP_E_OVERFLOW, nullptr},
        {I4(300), VT_UI1, DISP_E_OVERFLOW, nullptr},
        {I4(-1), VT_UI4, DISP_E_OVERFLOW, nullptr},
        {I2(-1), VT_UI2, DISP_E_OVERFLOW, nullptr},
        {UI4(4000000000u), VT_I4, DISP_E_OVERFLOW, nullptr},
        {UI8(std::numeric_limits<ULONGLONG>::max()), VT_I8, DISP_E_OVERFLOW, nullptr},
        {I8(-1), VT_UI8, DISP_E_OVERFLOW, nullptr},
        {R8(1e40), VT_R4, DISP_E_OVERFLOW, nullptr},
        {R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, nullptr},
        {R8(9.3e18), VT_I8, DISP_E_OVERFLOW, nullptr},
        {R8(3e6), VT_DATE, DISP_E_OVERFLOW, nullptr},
        // Reals round half to even.
        {R8(2.5), VT_I4, S_OK, L"2"},
        {R8(3.5), VT_I4, S_OK, L"4"},
        {R8(-2.5), VT_I2, S_OK, L"-2"},
        {R4(254.6f), VT_UI1, S_OK, L"255"},
        {Cy(25000), VT_I4, S_OK, L"2"},
        // Widening and the odd ones.
        {I1(-5), VT_I8, S_OK, L"-5"},
        {UI4(4000000000u), VT_R8, S_OK, L"4000000000.000000"},
        {Bool(true), VT_I4, S_OK, L"-1"},
        {I4(7), VT_BOOL, S_OK, L"true"},
        {R8(0.0), VT_BOOL, S_OK, L"false"},
        {Date(36526.5), VT_R8, S_OK, L"36526.500000"},
        {R8(1.5), VT_DATE, S_OK, L"date 1.500000"},
        {R8(1.23456), VT_CY, S_OK, L"cy 12346"},
        {Make(VT_EMPTY), VT_I4, S_OK, L"0"},
        {Make(VT_EMPTY), VT_NULL, S_OK, L"<null>"},
        {I4(1), VT_EMPTY, S_OK, L"<empty>"},
        {Make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {I4(1), VT_ERROR, DISP_E_TYPEMISMATCH, nullptr},
        {I4(1), VT_UNKNOWN, DISP_E_TYPEMISMATCH, nullptr},
        // Text in.
        {Text(L" 42 "), VT_I4, S_OK, L"42"},
        {Text(L"-1.5e2"), VT_I2, S_OK, L"-150"},
        {Text(L"99999"), VT_I2, DISP_E_OVERFLOW, nullptr},
        {Text(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {Text(L""), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
        {Text(nullptr), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {Text(L"True"), VT_BOOL, S_OK, L"true"},
        {Text(L"0"), VT_BOOL, S_OK, L"false"},
        {Text(L"1/1/2000 6:00:00 PM"), VT_DATE, S_OK, L"date 36526.750000"},
        {Text(L"2000-01-01 18:00"), VT_DATE, S_OK, L"date 36526.750000"},
        {Text(L"2/30/2000"), VT_DATE, DISP_E_TYPEMISMATCH, nullptr},
        {Text(L"18446744073709551615"), VT_UI8, S_OK, L"18446744073709551615"},
        // Not variant types at all.
        {I4(1), 15, DISP_E_BADVARTYPE, nullptr},
        {I4(1), VT_VARIANT, DISP_E_BADVARTYPE, nullptr},
        {I4(1), 0x1234, DISP_E_BADVARTYPE, nullptr},
        {Make(15), VT_I4, DISP_E_BADVARTYPE, nullptr},
        {Make(VT_I4 | VT_VECTOR), VT_I4, DISP_E_BADVARTYPE, nullptr},
    };
    for (const ValueCase& c : cases) {
        // No row expects -99, so seeing it afterwards means that the conversion did not touch the
        // target.
        VARIANT out = I4(-99);
        EXPECT_EQ(VariantChangeType(&out, &c.source, 0, c.to), c.hr) << Show(c.source) << " to " << c.to;
        EXPECT_EQ(Show(out), c.shown ? c.shown : L"-99") << Show(c.source) << " to " << c.to;
        VariantClear(&out);
    }
    // The rows are const and the conversions leave their sources alone, so the text rows still own
    // their strings here. SysFreeString accepts the null one.
    for (const ValueCase& c : cases)
        if (c.source.vt == VT_BSTR)
            SysFreeString(c.source.bstrVal);
}

TEST(Variant, ChangeTypeInPlaceAndThroughReferences) {
    TaskMemoryLeakCheck leaks;
    VARIANT v = Text(L"123");
    // Source and target are the same variant, so the number must be read out of the string before
    // the string is released.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(v), L"123");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(v), L"'123'");

    LONG target = 5;
    VARIANT reference = Make(VT_BYREF | VT_I4);
    // The variant holds a pointer to a local, which has to stay alive while the reference is used.
    // The conversion reads through it, turning 5 into 5.0.
    reference.plVal = &target;
    ASSERT_EQ(VariantChangeType(&v, &reference, 0, VT_R8), S_OK);
    EXPECT_EQ(v.dblVal, 5.0);
    // A reference cannot be a target type, since the result would need storage of its own to point
    // to.
    EXPECT_EQ(VariantChangeType(&v, &reference, 0, VT_BYREF | VT_I4), DISP_E_TYPEMISMATCH);
    VariantClear(&v);
    EXPECT_EQ(VariantClear(&reference), S_OK);  // a reference owns nothing
    EXPECT_EQ(target, 5);

    VARIANT bad = Make(15);
    // An unknown type is refused and its tag is kept, as there is no telling what the variant
    // would own.
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(bad.vt, 15);
}

TEST(Variant, OleDatesAndTheCalendar) {
    struct Case {
        DATE date;
        SYSTEMTIME time;
    };
    // SYSTEMTIME puts the day of the week before the day, so {1899, 12, 6, 30} is Saturday, 30
    // December 1899, day zero. The last two rows are the ends of the accepted range, the years
    // 9999 and 100.
    const Case cases[] = {
        {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},       {0.5, {1899, 12, 6, 30, 12, 0, 0, 0}},
        {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},     {36526.5, {2000, 1, 6, 1, 12, 0, 0, 0}},
        {2958465.0, {9999, 12, 5, 31, 0, 0, 0, 0}}, {-657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.date;
        // The structure is eight 16-bit fields with no padding, so comparing bytes compares all
        // fields at once, including the day of the week and the milliseconds.
        EXPECT_EQ(std::memcmp(&st, &c.time, sizeof st), 0) << c.date << ": " << st.wYear << "-" << st.wMonth << "-"
                                                           << st.wDay << " " << st.wHour << " dow " << st.wDayOfWeek;
        // Starts far outside the date range, so a conversion that reports success without writing
        // its result fails the comparison.
        DATE back = 1e9;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &back));
        EXPECT_DOUBLE_EQ(back, c.date);
    }
    SYSTEMTIME st{};
    // One day past 31 December 9999.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    // 2001 is not a leap year. The 29th of February must be refused, not carried over to the 1st
    // of March.
    SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
    DATE d = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&bad, &d));
}

TEST(Variant, CompilerSupportWrappers) {
    TaskMemoryLeakCheck leaks;
    {
        // The inner block destroys the wrappers while the leak check still exists, so their memory
        // is given back within its lifetime.
        _bstr_t a(L"wide");
        _bstr_t b = a;  // shared
        EXPECT_EQ(static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b));
        // The literal is split because a hex escape takes in every hex digit that follows: \x9F
        // directly before the letter e would be read as one larger number. Its seven bytes are
        // five characters, since two of them take two bytes each.
        _bstr_t utf8(
            "Gr\xC3\xBC\xC3\x9F"
            "e");
        EXPECT_EQ(utf8.length(), 5u);
        EXPECT_STREQ(static_cast<const char*>(utf8),
                     "Gr\xC3\xBC\xC3\x9F"
                     "e");
        EXPECT_TRUE(a + _bstr_t(L"!") == _bstr_t(L"wide!"));
        // Detach hands over ownership, so the string is freed below by hand. Giving away the
        // shared buffer itself would leave a pointing at freed memory.
        BSTR detached = b.Detach();  // a still shares it: b gives a copy
        EXPECT_STREQ(detached, L"wide");
        EXPECT_STREQ(static_cast<const wchar_t*>(a), L"wide");
        SysFreeString(detached);

        _variant_t number(LONG{42});
        EXPECT_EQ(static_cast<double>(number), 42.0);
        EXPECT_STREQ(static_cast<const wchar_t*>(static_cast<_bstr_t>(number)), L"42");
        _variant_t text(L"not a number");
        try {
            (void)static_cast<LONG>(text);
            // Reached when the cast returns normally; without it a conversion that failed silently
            // would pass.
            ADD_FAILURE() << "no exception";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
            EXPECT_STREQ(e.ErrorMessage(), L"Type mismatch.");
        }
        // The copy must have a string of its own, because the original is cleared before the copy
        // is read.
        _variant_t copy = text;
        text.Clear();
        EXPECT_EQ(copy.vt, VT_BSTR);
        EXPECT_STREQ(_com_error(static_cast<HRESULT>(0x80001234)).ErrorMessage(), L"Unknown error 0x80001234");
    }
}

}  // namespace
