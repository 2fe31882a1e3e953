/*
 * Checks the copy of a SAFEARRAY's bytes into a CByteString: arrays of one-byte elements replace
 * the target's contents, while a null pointer or wider elements raise an ATL exception and leave
 * the target as it was. MakeVector builds the inputs, and ErrorOf turns the exception into an
 * HRESULT that the tests can compare.
 */
#include "uasdk/base/SafeArrayToByteString.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/atl/AtlException.h"

namespace Opc::Ua {
namespace {

struct ArrayDeleter {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

Array MakeVector(VARTYPE type, LONG lower, const std::vector<uint8_t>& bytes) {
    Array array(SafeArrayCreateVector(type, lower, static_cast<ULONG>(bytes.size())));
    for (size_t i = 0; i < bytes.size(); ++i) {
        // SafeArrayPutElement takes the index in the array's own bounds: with lower -2, three
        // bytes go to -2, -1 and 0.
        LONG index = lower + static_cast<LONG>(i);
        uint8_t value = bytes[i];
        EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &value), S_OK);
    }
    return array;
}

HRESULT ErrorOf(SAFEARRAY* array, CByteString& target) {
    try {
        SafeArrayToByteString(array, target);
    } catch (const ATL::CAtlException& e) {
        // CAtlException converts to the HRESULT it carries.
        return e;
    }
    return S_OK;
}

TEST(SafeArrayToByteString, OneByteArraysGiveTheirBytes) {
    const struct {
        VARTYPE type;
        LONG lower;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {VT_UI1, 5, {0x10, 0x20, 0x30}},
        {VT_UI1, 0, {}},
        {VT_I1, -2, {0xFF, 0x80, 0x7F}},
    };
    for (const auto& c : cases) {
        const Array array = MakeVector(c.type, c.lower, c.bytes);
        // Filled beforehand so that the empty array's row shows the old bytes are dropped.
        CByteString target{9, 9};
        EXPECT_EQ(ErrorOf(array.get(), target), S_OK);
        EXPECT_EQ(target, CByteString(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(array->cLocks, 0u);  // the caller's array is left unlocked
    }
}

TEST(SafeArrayToByteString, OtherArraysAreRefusedAndTheTargetKept) {
    SAFEARRAYBOUND bound{3, 0};
    const Array shorts(SafeArrayCreate(VT_I2, 1, &bound));
    CByteString target{1, 2};
    EXPECT_EQ(ErrorOf(shorts.get(), target), E_INVALIDARG);
    EXPECT_EQ(ErrorOf(nullptr, target), E_INVALIDARG);
    EXPECT_EQ(target, (CByteString{1, 2}));
}

TEST(SafeArrayToByteString, ALockedArrayIsReadAndKeepsItsLock) {
    // A copy of a locked array still works on the platform; what must hold is
    // that the caller's lock count is back where it was.
    const Array array = MakeVector(VT_UI1, 0, {7, 8});
    ASSERT_EQ(SafeArrayLock(array.get()), S_OK);
    CByteString target;
    EXPECT_EQ(ErrorOf(array.get(), target), S_OK);
    EXPECT_EQ(array->cLocks, 1u);
    EXPECT_EQ(target, (CByteString{7, 8}));
    // SafeArrayDestroy refuses a locked array, so the test's own lock must go before the deleter
    // runs, or the array would leak.
    SafeArrayUnlock(array.get());
}

}  // namespace
}  // namespace Opc::Ua
