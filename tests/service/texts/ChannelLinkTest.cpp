// The channel's copy works from a library that links nothing of the SDK or
// the trace service.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" size_t ChannelLinkConnectionStateTelegram(uint32_t state, uint8_t* out, size_t size);
extern "C" bool ChannelLinkParse(const wchar_t* connection, const wchar_t* address);

TEST(ChannelLinkTest, ChannelCopyBuildsTelegramsAndParsesTexts) {
    std::vector<uint8_t> bytes(64);
    ASSERT_EQ(ChannelLinkConnectionStateTelegram(2, bytes.data(), bytes.size()), 20u);
    bytes.resize(20);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_TRUE(ChannelLinkParse(L"opc.tcp://remote.example:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
                                 L"\"ns=2;s=Line1.Speed\",\"10;-1\",0"));
    EXPECT_FALSE(ChannelLinkParse(L"opc.tcp://remote.example:4840,1,1,0; <UA>;", L"\"s=a\",\"1;-1\",x"));
}
