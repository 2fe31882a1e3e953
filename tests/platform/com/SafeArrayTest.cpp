/*
 * Checks the SAFEARRAY functions against the rules COM sets for them: error codes, element order
 * in memory, ownership of strings and nested arrays, and the empty vector. Each test opens with a
 * TaskMemoryLeakCheck, declared before the arrays so that it outlives them. Two tests share the
 * Matrix fixture, whose uneven sizes and non-zero lower bound make a mix-up of dimensions visible.
 */
#include <gtest/gtest.h>

#include "LeakCheck.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace {

// A 2 x 3 array of LONG with first-dimension bounds 5..6 and second 0..2.
struct Matrix {
    Matrix() {
        // Each bound is a count followed by a lower bound: {2, 5} covers 5 to 6 and {3, 0} covers
        // 0 to 2.
        SAFEARRAYBOUND bounds[2] = {{2, 5}, {3, 0}};
        psa = SafeArrayCreate(VT_I4, 2, bounds);
    }
    ~Matrix() { SafeArrayDestroy(psa); }
    SAFEARRAY* psa;
};

TEST(SafeArray, BoundsErrorsGiveTheComCodes) {
    TaskMemoryLeakCheck leaks;
    Matrix m;
    ASSERT_NE(m.psa, nullptr);
    LONG value = 7;
    struct Case {
        LONG first, second;
        HRESULT expected;
    };
    // Both corners of the valid range, then one step outside each edge. The last row takes the
    // smallest LONG, where subtracting the lower bound 5 no longer fits in a LONG and a careless
    // range check could wrap.
    const Case cases[] = {
        {5, 0, S_OK},
        {6, 2, S_OK},
        {4, 0, DISP_E_BADINDEX},
        {7, 0, DISP_E_BADINDEX},
        {5, -1, DISP_E_BADINDEX},
        {5, 3, DISP_E_BADINDEX},
        {LONG(0x80000000), 0, DISP_E_BADINDEX},
    };
    // Put, get and pointer lookup must agree on which indices are valid.
    for (const Case& c : cases) {
        LONG index[2] = {c.first, c.second};
        EXPECT_EQ(SafeArrayPutElement(m.psa, index, &value), c.expected) << c.first << "," << c.second;
        LONG out = 0;
        EXPECT_EQ(SafeArrayGetElement(m.psa, index, &out), c.expected) << c.first << "," << c.second;
        void* p = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(m.psa, index, &p), c.expected);
    }

    LONG bound = 0;
    // Dimensions are numbered from 1, so for two dimensions both 0 and 3 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(m.psa, 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(m.psa, 3, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);

    EXPECT_EQ(SafeArrayUnlock(m.psa), E_UNEXPECTED);
    // A lock must block both destroying and resizing. The refused calls have to leave the array
    // whole, because the unlock below and the Matrix destructor still use it.
    ASSERT_EQ(SafeArrayLock(m.psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(m.psa), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND grow{4, 0};
    EXPECT_EQ(SafeArrayRedim(m.psa, &grow), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(m.psa), S_OK);

    // VT_EMPTY and VT_NULL describe no element that could be stored, and an array needs at least
    // one dimension.
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
}

TEST(SafeArray, DimensionsCountFromTheFirstIndexWhichVariesFastest) {
    TaskMemoryLeakCheck leaks;
    Matrix m;
    EXPECT_EQ(SafeArrayGetDim(m.psa), 2u);
    LONG lb = 0, ub = 0;
    ASSERT_EQ(SafeArrayGetLBound(m.psa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(m.psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 5);
    EXPECT_EQ(ub, 6);
    ASSERT_EQ(SafeArrayGetUBound(m.psa, 2, &ub), S_OK);
    EXPECT_EQ(ub, 2);
    // Stored last dimension first, as the platform does.
    EXPECT_EQ(m.psa->rgsabound[0].cElements, 3u);
    EXPECT_EQ(m.psa->rgsabound[1].lLbound, 5);

    for (LONG j = 0; j < 3; ++j)
        for (LONG i = 5; i < 7; ++i) {
            LONG index[2] = {i, j};
            // The value encodes its own position: index (6, 2) holds 10 * 2 + 1 = 21.
            LONG value = 10 * j + (i - 5);
            ASSERT_EQ(SafeArrayPutElement(m.psa, index, &value), S_OK);
        }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(m.psa, reinterpret_cast<void**>(&data)), S_OK);
    // The offset is (i - 5) + 2 * j, so (6, 2) lies at 1 + 4 = 5, the last place, with 21.
    const LONG expected[] = {0, 1, 10, 11, 20, 21};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(data[k], expected[k]) << k;
    // Access to the data holds a lock until SafeArrayUnaccessData; without that the resize below
    // would be refused.
    EXPECT_EQ(m.psa->cLocks, 1u);
    ASSERT_EQ(SafeArrayUnaccessData(m.psa), S_OK);

    // Growing the last dimension keeps the elements and adds empty ones.
    SAFEARRAYBOUND grow{4, 0};
    ASSERT_EQ(SafeArrayRedim(m.psa, &grow), S_OK);
    // The new last dimension runs 0 to 3, so (6, 3) is a fresh element and must read 0; out starts
    // at -1 to show that it was written. (6, 2) keeps its 21.
    LONG index[2] = {6, 3};
    LONG out = -1;
    ASSERT_EQ(SafeArrayGetElement(m.psa, index, &out), S_OK);
    EXPECT_EQ(out, 0);
    index[1] = 2;
    ASSERT_EQ(SafeArrayGetElement(m.psa, index, &out), S_OK);
    EXPECT_EQ(out, 21);
}

TEST(SafeArray, OwnedElementsAreCopiedAndFreed) {
    TaskMemoryLeakCheck leaks;
    // Only element 0 is filled later; element 1 stays a null string and goes through the copies
    // and the clean-up as well.
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(texts, nullptr);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(texts, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_TRUE(texts->fFeatures & FADF_BSTR);

    LONG i = 0;
    BSTR first = SysAllocString(L"first");
    // For VT_BSTR the string itself is passed, not the address of the variable.
    ASSERT_EQ(SafeArrayPutElement(texts, &i, first), S_OK);
    SysFreeString(first);  // the array holds its own copy
    BSTR replacement = SysAllocString(L"replaced");
    ASSERT_EQ(SafeArrayPutElement(texts, &i, replacement), S_OK);  // frees the old element
    SysFreeString(replacement);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 1, 1);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    // From here v owns texts: VariantClear(&v) below destroys it, so it gets no SafeArrayDestroy
    // of its own.
    v.parray = texts;
    LONG one = 1;
    ASSERT_EQ(SafeArrayPutElement(variants, &one, &v), S_OK);  // a deep copy of the nested array

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
    VARIANT out;
    VariantInit(&out);
    // Reading an element copies it again, so out has its own nested array and must be cleared
    // apart from copy.
    ASSERT_EQ(SafeArrayGetElement(copy, &one, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
    EXPECT_NE(out.parray, texts);
    BSTR text = nullptr;
    ASSERT_EQ(SafeArrayGetElement(out.parray, &i, &text), S_OK);
    EXPECT_STREQ(text, L"replaced");
    SysFreeString(text);

    VariantClear(&out);
    VariantClear(&v);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(variants);
}

TEST(SafeArray, EmptyVectorHasNoDataButValidBounds) {
    TaskMemoryLeakCheck leaks;
    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    // Both start at 1, a value neither call should give. The upper bound is lower bound plus count
    // minus 1: 0 + 0 - 1 = -1, so even index 0 is out of range.
    LONG lb = 1, ub = 1;
    SafeArrayGetLBound(empty, 1, &lb);
    SafeArrayGetUBound(empty, 1, &ub);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, -1);
    LONG index = 0;
    BYTE b = 0;
    EXPECT_EQ(SafeArrayGetElement(empty, &index, &b), DISP_E_BADINDEX);
    SafeArrayDestroy(empty);
}

}  // namespace
