/*
 * Checks the BSTR functions for the stored length, the terminator behind it and the handling of
 * null, then for reallocation from a source inside the old string. Each test frees what it
 * allocated before its leak check goes out of scope.
 */
#include <gtest/gtest.h>

#include <cwchar>

#include "LeakCheck.h"
#include "platform/com/Bstr.h"

namespace {

TEST(Bstr, AllocationFamilyKeepsLengthAndTerminator) {
    TaskMemoryLeakCheck leaks;
    BSTR plain = SysAllocString(L"abc");
    EXPECT_EQ(SysStringLen(plain), 3u);
    EXPECT_EQ(SysStringByteLen(plain), 3u * sizeof(OLECHAR));
    EXPECT_STREQ(plain, L"abc");

    const wchar_t withNul[] = {L'a', L'\0', L'b'};
    BSTR embedded = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[1], L'\0');
    // The terminator lies beyond the counted length of 3, so reading this index is valid.
    EXPECT_EQ(embedded[3], L'\0');

    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(zeroed), 4u);
    EXPECT_EQ(std::wmemcmp(zeroed, L"\0\0\0\0", 4), 0);

    // An odd byte count: the length counts whole characters only.
    BSTR bytes = SysAllocStringByteLen("hello", 5);
    EXPECT_EQ(SysStringByteLen(bytes), 5u);
    // With two-byte characters 5 bytes give 2, with four-byte characters 1; the rest shows only in
    // the byte length.
    EXPECT_EQ(SysStringLen(bytes), 5u / sizeof(OLECHAR));
    EXPECT_EQ(std::memcmp(bytes, "hello", 5), 0);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    for (BSTR s : {plain, embedded, zeroed, bytes})
        SysFreeString(s);
}

TEST(Bstr, ReallocationMayReadFromTheOldString) {
    TaskMemoryLeakCheck leaks;
    BSTR s = SysAllocString(L"abcdef");
    // The source lies inside the string being replaced.
    ASSERT_TRUE(SysReAllocString(&s, s + 2));
    // The new string must be filled before the old one is freed, since s + 2 points into the old
    // one.
    EXPECT_STREQ(s, L"cdef");
    ASSERT_TRUE(SysReAllocStringLen(&s, s, 2));
    EXPECT_STREQ(s, L"cd");
    ASSERT_TRUE(SysReAllocString(&s, nullptr));
    EXPECT_EQ(SysStringLen(s), 0u);
    SysFreeString(s);
}

}  // namespace
