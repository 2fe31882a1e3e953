// The marshalling streams on their own: what is written reads back, and
// bytes that are cut short or lie about their counts are refused without
// leaking or allocating what they claim.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LeakCheck.h"
#include "platform/com/Bstr.h"
#include "platform/com/Marshal.h"
#include "platform/com/SafeArray.h"

namespace {

using com::MarshalReader;
using com::MarshalWriter;

const HRESULT kBadData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);

// The sample's number at (i, j): each differs from the others, so a swap
// of dimensions or a shifted bound reads back wrong.
LONG NumberAt(LONG i, LONG j) { return -1000 * (i + 1) - j; }

// A variant holding an array of variants: a text and a 2-D array of numbers.
void WriteSample(MarshalWriter& w) {
    // Each bound is a count followed by a lower bound: {2, 0} spans 0 to 1 and {3, 1} spans 1 to
    // 3. The uneven sizes and the lower bound of 1 make a mix-up of the dimensions visible.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};
    SAFEARRAY* numbers = SafeArrayCreate(VT_I4, 2, bounds);
    for (LONG i = 0; i < 2; ++i)
        for (LONG j = 1; j < 4; ++j) {
            // The indexes follow the order of the bounds above; the corners hold NumberAt(0, 1) =
            // -1001 and NumberAt(1, 3) = -2003.
            LONG at[2] = {i, j};
            LONG number = NumberAt(i, j);
            SafeArrayPutElement(numbers, at, &number);
        }
    SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_BSTR;
    item.bstrVal = SysAllocString(L"text");
    LONG index = 0;
    SafeArrayPutElement(items, &index, &item);
    // The array keeps its own copy of the string, so this one has to be freed before item is used
    // again.
    VariantClear(&item);
    item.vt = VT_ARRAY | VT_I4;
    item.parray = numbers;
    index = 1;
    SafeArrayPutElement(items, &index, &item);
    // This destroys numbers too, since item took it over; only the copy inside items remains.
    VariantClear(&item);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = items;
    w.WriteVariant(value);
    // Frees items with the string and the inner array in it, which is possible only after the
    // value has been written.
    VariantClear(&value);
    const ULONG codes[3] = {1, 2, 3};
    w.WriteArray(codes, 3);
    // The null entry checks that an absent string comes back as null and not as an empty one.
    const BSTR texts[2] = {SysAllocString(L"a"), nullptr};
    w.WriteBstrArray(texts, 2);
    SysFreeString(texts[0]);
}

// Reads the sample and compares every value with what WriteSample wrote
// (the reader owns what it allocated until it ends).
void ReadAndCompareSample(MarshalReader& r) {
    VARIANT value;
    r.ReadVariant(value);
    ULONG* codes = nullptr;
    ULONG count = 0;
    r.ReadArray(codes, count);
    // One check covers both reads above and must pass before codes is dereferenced. A failed
    // ASSERT leaves only this helper, and the calling test carries on with its own checks.
    ASSERT_EQ(r.Status(), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<ULONG>(codes, codes + count), (std::vector<ULONG>{1, 2, 3}));
    BSTR* texts = nullptr;
    r.ReadBstrArray(texts, count);
    ASSERT_EQ(r.Status(), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::wstring(texts[0]), L"a");
    EXPECT_EQ(texts[1], nullptr);

    ASSERT_EQ(value.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayGetDim(value.parray), 1u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    ASSERT_EQ(lower, 0);
    ASSERT_EQ(upper, 1);
    // Reads the elements in place, so there are no copies to free; plain indexes fit because the
    // lower bound was just found to be 0.
    const auto* items = static_cast<const VARIANT*>(value.parray->pvData);
    ASSERT_EQ(items[0].vt, VT_BSTR);
    EXPECT_EQ(std::wstring(items[0].bstrVal), L"text");
    ASSERT_EQ(items[1].vt, VT_ARRAY | VT_I4);
    SAFEARRAY* numbers = items[1].parray;
    ASSERT_EQ(SafeArrayGetDim(numbers), 2u);
    // Lower and upper bound for each dimension: a count of 2 from 0 ends at 1, a count of 3 from 1
    // ends at 3. Dimensions are numbered from 1, hence the dim - 1 below.
    const LONG expectedBounds[2][2] = {{0, 1}, {1, 3}};
    for (UINT dim = 1; dim <= 2; ++dim) {
        SafeArrayGetLBound(numbers, dim, &lower);
        SafeArrayGetUBound(numbers, dim, &upper);
        EXPECT_EQ(lower, expectedBounds[dim - 1][0]) << dim;
        EXPECT_EQ(upper, expectedBounds[dim - 1][1]) << dim;
    }
    for (LONG i = 0; i < 2; ++i)
        for (LONG j = 1; j < 4; ++j) {
            LONG at[2] = {i, j};
            LONG number = 0;
            EXPECT_EQ(SafeArrayGetElement(numbers, at, &number), S_OK);
            EXPECT_EQ(number, NumberAt(i, j)) << i << "," << j;
        }
}

TEST(Marshal, WhatIsWrittenReadsBackAndEveryShortenedCopyIsRefused) {
    // Declared first so that it is destroyed last, when the writer and the readers have released
    // their memory.
    TaskMemoryLeakCheck leaks;
    MarshalWriter w;
    WriteSample(w);
    ASSERT_EQ(w.Status(), S_OK);
    const auto& bytes = w.Bytes();
    {
        // With kCall the reader frees what it handed out when this block ends, so the helper frees
        // nothing.
        MarshalReader r(bytes.data(), bytes.size(), MarshalReader::Ownership::kCall);
        ReadAndCompareSample(r);
        EXPECT_EQ(r.Status(), S_OK);
        EXPECT_TRUE(r.AtEnd());
    }
    // Tries every proper prefix, from no bytes at all to one byte short, so the cut falls inside
    // each of the three values in turn.
    for (size_t size = 0; size < bytes.size(); ++size) {
        // Caller-owned reads that fail give everything back and clear the slots.
        MarshalReader r(bytes.data(), size, MarshalReader::Ownership::kCaller);
        VARIANT value;
        r.ReadVariant(value);
        ULONG* codes = nullptr;
        ULONG count = 0;
        r.ReadArray(codes, count);
        BSTR* texts = nullptr;
        r.ReadBstrArray(texts, count);
        // The later reads run even after an earlier one has failed, and they must not turn the
        // status back to success.
        EXPECT_EQ(r.Status(), kBadData) << size;
        // Commit after a failure must not leave blocks with the caller: at the longest prefixes
        // the variant and the numbers were already read, this test frees none of them, and leaks
        // would count them.
        r.Commit();
    }
}

TEST(Marshal, CountsTheBytesCannotHoldAreRefused) {
    TaskMemoryLeakCheck leaks;
    // The three readers capture nothing, which lets them convert to the plain function pointer in
    // Case.
    auto numbers = [](MarshalReader& r) {
        ULONG* items = nullptr;
        ULONG count = 0;
        r.ReadArray(items, count);
        EXPECT_EQ(items, nullptr);
    };
    auto text = [](MarshalReader& r) {
        BSTR value = nullptr;
        r.ReadBstr(value);
        EXPECT_EQ(value, nullptr);
    };
    auto variant = [](MarshalReader& r) {
        VARIANT value;
        r.ReadVariant(value);
        // The variant was not initialised here, so the reader itself has to set VT_EMPTY when it
        // refuses the bytes.
        EXPECT_EQ(value.vt, VT_EMPTY);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        void (*read)(MarshalReader&);
    };
    const Case cases[] = {
        {"array of a billion numbers", {1, 0x00, 0xCA, 0x9A, 0x3B}, numbers},
        {"absent array with a count", {0, 5, 0, 0, 0}, numbers},
        {"presence flag neither 0 nor 1", {7, 0, 0, 0, 0}, numbers},
        {"text longer than the bytes", {1, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, text},
        {"variant of an unknown type", {0xFF, 0x00}, variant},
        {"variant array of references", {0x03, 0x60, 1}, variant},
        {"safe array of a billion elements",
         {0x03, 0x20, 1, 0x03, 0x00, 0x01, 0x00, 0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0},
         variant},
        {"interface without a connection", {0x0D, 0x00, 1, 1, 0, 0, 0, 0, 0, 0, 0}, variant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MarshalReader r(c.bytes.data(), c.bytes.size(), MarshalReader::Ownership::kCall);
        c.read(r);
        // Every kind of damage gives the same code, so only the trace text tells which case
        // failed.
        EXPECT_EQ(r.Status(), kBadData);
    }
}

TEST(Marshal, ValuesThatCannotCrossAreRefusedBySender) {
    MarshalWriter w;
    VARIANT reference;
    LONG value = 0;
    // Holds the address of a local variable, which means nothing in another process. The variant
    // owns nothing, so it needs no VariantClear.
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &value;
    w.WriteVariant(reference);
    EXPECT_EQ(w.Status(), DISP_E_BADVARTYPE);
    // A fresh writer, so the status checked below cannot stem from the refused variant.
    MarshalWriter n;
    // The cast gives the null pointer an element type; a count of 3 with no elements behind it is
    // the error.
    n.WriteArray(static_cast<const ULONG*>(nullptr), 3);
    EXPECT_EQ(n.Status(), E_POINTER);
}

}  // namespace
