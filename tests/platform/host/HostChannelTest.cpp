// The host records keep the host's field order; records without pointers
// keep the host's bytes exactly.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/host/HostChannel.h"

namespace {

// Compares the layout of the channel records, as this build compiles them, with the offsets the
// host uses. A Field pairs a member's name with its offset, and the F macro fills one in from the
// compiled record. The first test checks relative order through ExpectOrdered and measures
// distances in pointer slots, because offsets behind a pointer change with its width. The second
// test checks fixed byte offsets and sizes, which hold only while the records stay packed.
struct Field {
    const char* name;
    size_t offset;
};

// Each record's fields in the host's order must lie in increasing order.
void ExpectOrdered(const char* record, const std::vector<Field>& fields) {
    // Comparing neighbours is enough, since increasing order carries over from pair to pair. The
    // comparison is strict, so two members sharing an offset fail. A list of one field or none
    // passes.
    for (size_t i = 1; i < fields.size(); ++i)
        EXPECT_LT(fields[i - 1].offset, fields[i].offset)
            << record << ": " << fields[i - 1].name << " before " << fields[i].name;
}

// The # turns the member into its text, so a failure names the field and a renamed member stops
// compiling.
#define F(R, m) \
    Field { #m, offsetof(R, m) }

TEST(HostChannel, RecordsKeepTheHostsFieldOrder) {
    // Order alone would let an extra slot slip in between two listed fields; the distances below
    // catch that.
    ExpectOrdered(
        "ChannelEntryPoints",
        {F(ChannelEntryPoints, dwSize), F(ChannelEntryPoints, pfnGetUnitCount), F(ChannelEntryPoints, pfnGetCaps),
         F(ChannelEntryPoints, pfnStart), F(ChannelEntryPoints, pfnStartRead), F(ChannelEntryPoints, pfnStopReadEx),
         F(ChannelEntryPoints, pReserved1), F(ChannelEntryPoints, pfnUnRegisterConnection),
         F(ChannelEntryPoints, pfnUnRegisterVariable), F(ChannelEntryPoints, pReserved2),
         F(ChannelEntryPoints, pfnForceConnectionState)});
    // The table's slots are one pointer apart: slot k (host offset 4k) is the
    // k-th pointer after the size word.
    EXPECT_EQ(offsetof(ChannelEntryPoints, pfnForceConnectionState) - offsetof(ChannelEntryPoints, pfnGetUnitCount),
              (140 - 4) / 4 * sizeof(void*));
    // (100 - 4) / 4 is 24 slots, which makes 192 bytes with 8-byte pointers.
    EXPECT_EQ(offsetof(ChannelEntryPoints, pfnStopReadEx) - offsetof(ChannelEntryPoints, pfnGetUnitCount),
              (100 - 4) / 4 * sizeof(void*));
    // Likewise the start record's callbacks from +36 on.
    EXPECT_EQ(offsetof(ChannelStartInfo, pfnGetVariableInfo) - offsetof(ChannelStartInfo, pfnConnectionState),
              (96 - 36) / 4 * sizeof(void*));
    // (104 - 36) / 4 is 17 slots, two beyond the 15 checked just above.
    EXPECT_EQ(offsetof(ChannelStartInfo, pfnFinishDMReadRequestEx) - offsetof(ChannelStartInfo, pfnConnectionState),
              (104 - 36) / 4 * sizeof(void*));
    // A plain number works here because no pointer lies ahead of this field.
    EXPECT_EQ(offsetof(ChannelStartInfo, dwValues), 4u);
    ExpectOrdered("HostConnectionRecord",
                  {F(HostConnectionRecord, szName), F(HostConnectionRecord, wFlags), F(HostConnectionRecord, pBinary)});
    // The record's pointer comes after wFlags, so 42 holds for any pointer width.
    EXPECT_EQ(offsetof(HostConnectionRecord, wFlags), 42u);
    ExpectOrdered("VARIABLESTRUCT",
                  {F(VARIABLESTRUCT, pszName), F(VARIABLESTRUCT, dwFlags), F(VARIABLESTRUCT, dwDataSize),
                   F(VARIABLESTRUCT, dwBits), F(VARIABLESTRUCT, pConnection), F(VARIABLESTRUCT, pBinary)});
    ExpectOrdered(
        "VariableBinaryRecord",
        {F(VariableBinaryRecord, bstrItem), F(VariableBinaryRecord, bstrNumbers), F(VariableBinaryRecord, bstrAddress),
         F(VariableBinaryRecord, bstrDimensions), F(VariableBinaryRecord, dwM), F(VariableBinaryRecord, dwN),
         F(VariableBinaryRecord, wAddressKind), F(VariableBinaryRecord, wValueType), F(VariableBinaryRecord, dwLimit),
         F(VariableBinaryRecord, dwHostDataType), F(VariableBinaryRecord, pVariable),
         F(VariableBinaryRecord, dwClientHandle), F(VariableBinaryRecord, dwRaw)});
    ExpectOrdered("ConnectionBinaryRecord",
                  {F(ConnectionBinaryRecord, bstrServer), F(ConnectionBinaryRecord, bstrMarker),
                   F(ConnectionBinaryRecord, dwCallTimeout), F(ConnectionBinaryRecord, dwBrowseTimeout),
                   F(ConnectionBinaryRecord, dwConnectionTimeout), F(ConnectionBinaryRecord, dwWriteWithoutIndex)});
    ExpectOrdered("ChannelErrorRecord",
                  {F(ChannelErrorRecord, pszSource), F(ChannelErrorRecord, dwLine), F(ChannelErrorRecord, szText)});
    // sizeof needs no object here, and it counts bytes.
    EXPECT_EQ(sizeof(ChannelErrorRecord::szText), 512u);
}

TEST(HostChannel, PackedRecordsHaveTheHostsBytes) {
    // Without pointers: the host's offsets exactly.
    const std::vector<std::pair<Field, size_t>> exact = {
        {F(ChannelUnitCaps, szUnitName), 4},      {F(ChannelUnitCaps, dwBitmapSmall), 69},
        {F(ChannelUnitCaps, dwBitmapLarge), 73},  {F(ChannelUnitCaps, dwBitmapSmall2), 81},
        {F(ChannelUnitCaps, dwBitmapLarge2), 85}, {F(ChannelUnitCaps, dwReserved2), 89},
        {F(HostMessageRecord, wTime), 12},        {F(HostMessageRecord, values), 28},
        {F(HostMessageRecord, wFlag), 108},       {F(HostMessageRecord, szText1), 110},
        {F(HostMessageRecord, szText2), 143},
    };
    for (const auto& [field, offset] : exact)
        EXPECT_EQ(field.offset, offset) << field.name;
    // The last offset checked is 89, so the size also fixes the 12 bytes from there to the end and
    // rules out padding after them.
    EXPECT_EQ(sizeof(ChannelUnitCaps), 101u);
    EXPECT_EQ(sizeof(HostMessageRecord), 442u);
    // Packed around pointers: no padding between fields.
    EXPECT_EQ(sizeof(HostReadResult), 3 * sizeof(void*) + 6);
    // With 8-byte pointers this is 14, where natural alignment would move the pointer to 16.
    EXPECT_EQ(offsetof(HostReadResult, pQuality), sizeof(void*) + 6);
    EXPECT_EQ(sizeof(HostWriteResult), sizeof(void*) + 6);
    EXPECT_EQ(sizeof(HostWriteValue), sizeof(void*) + 8);
}

}  // namespace
