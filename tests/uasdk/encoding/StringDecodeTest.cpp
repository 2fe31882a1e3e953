// Strings as the SDK decoder reads them: the bytes go from the stream
// straight into the wide string, in a string, a variant's string and a
// string array alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/encoding/EncodingTestSupport.h"
#include "uasdk/base/Variant.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// The length prefix and the bytes of a String.
Bytes Encoded(const std::string& utf8) {
    Bytes bytes;
    // Low byte first: each turn shifts the next eight bits down and the cast drops the rest, so a
    // size of 257 is written as 01 01 00 00. An empty text gets length 0, which differs on the
    // wire from the null string's four FF bytes.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(utf8.size() >> shift));
    for (char c : utf8)
        bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

// Joins the parts into fresh bytes, prefix first, so calls can nest: an array count goes before
// one string, and a second string goes after both.
Bytes Prefixed(const Bytes& prefix, const Bytes& rest) {
    Bytes bytes;
    for (const Bytes* part : {&prefix, &rest}) {
        for (uint8_t b : *part)
            bytes.push_back(b);
    }
    return bytes;
}

struct StringCase {
    const char* name;
    Bytes bytes;
    std::wstring expected;
};

TEST(StringDecodeTest, TextReachesStringsVariantsAndArrays) {
    const StringCase cases[] = {
        {"null", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, L""},
        {"empty", Encoded(""), L""},
        {"three", Encoded("abc"), L"abc"},
        {"four", Encoded("abcd"), L"abcd"},
        // Around the size the decoder takes on its own stack.
        {"256 bytes", Encoded(std::string(256, 'a')), std::wstring(256, L'a')},
        {"257 bytes", Encoded(std::string(257, 'b')), std::wstring(257, L'b')},
        {"UTF-8",
         Encoded("Gr\xc3\xbc\xc3\x9f"
                 "e \xf0\x9f\x98\x80"),
         L"Gr\u00fc\u00dfe \U0001F600"},
        {"long UTF-8", Encoded(std::string(300, 'x') + "\xe2\x82\xac"), std::wstring(300, L'x') + L"\u20ac"},
        {"ill-formed UTF-8", Encoded("a\xc3"), L"a\uFFFD"},
    };
    // The three targets all hold old text before the read, so a decoder that skips an assignment
    // shows up.
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A null or empty string leaves a string target as it was.
        std::wstring text = L"old text";
        EXPECT_EQ(SdkDecode(c.bytes, [&](IDecoder& d) { d.ReadString(&text, nullptr); }), 0u);
        EXPECT_EQ(text, c.expected.empty() ? L"old text" : c.expected);

        // 0x0C is the variant's type byte for String. Unlike the plain string, the variant must
        // lose its old text even for null and empty input, so the check compares with the expected
        // text directly.
        CVariant value;
        value.SetString(L"old text");
        EXPECT_EQ(SdkDecode(Prefixed({0x0C}, c.bytes), [&](IDecoder& d) { d.ReadVariant(&value, nullptr); }), 0u);
        EXPECT_EQ(value.GetString(), c.expected);

        BuiltInArray<std::wstring> texts(std::vector<std::wstring>{L"old", L"texts"});
        // A count of 2, the case's string, then "z". The last element comes out right only if the
        // first read consumed exactly its own bytes, and a null or empty first element must not
        // keep "old".
        const Bytes two = Prefixed(Prefixed({2, 0, 0, 0}, c.bytes), Encoded("z"));
        EXPECT_EQ(SdkDecode(two, [&](IDecoder& d) { d.ReadStringArray(&texts, nullptr); }), 0u);
        EXPECT_EQ(texts, BuiltInArray<std::wstring>(std::vector<std::wstring>{c.expected, L"z"}));
    }
}

TEST(StringDecodeTest, RefusedLengthsLeaveTheTargetAsItWas) {
    OpcUa_MessageContext context = uastack::DefaultContext();
    context.MaxStringLength = 10;
    const struct {
        const char* name;
        Bytes bytes;
        // The status tells a limit set by the context from malformed bytes: a length of 11 exceeds
        // 10, while 5 with two bytes left, -2, and a prefix of only two bytes are decoding errors.
        uint32_t expected;
    } cases[] = {
        {"over the string limit", Encoded(std::string(11, 'a')), OpcUa_BadEncodingLimitsExceeded},
        {"longer than the bytes left", Bytes{5, 0, 0, 0, 'a', 'b'}, OpcUa_BadDecodingError},
        {"negative below -1", Bytes{0xFE, 0xFF, 0xFF, 0xFF}, OpcUa_BadDecodingError},
        {"cut in its length", Bytes{5, 0}, OpcUa_BadDecodingError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text = L"old text";
        EXPECT_EQ(ThrownStatus([&] {
                      SdkDecode(
                          c.bytes, [&](IDecoder& d) { d.ReadString(&text, nullptr); }, context);
                  }),
                  c.expected);
        EXPECT_EQ(text, L"old text");

        // A refused string empties the variant instead of keeping the old value, so its previous
        // content is gone after the exception.
        CVariant value;
        value.SetString(L"old text");
        EXPECT_EQ(ThrownStatus([&] {
                      SdkDecode(
                          Prefixed({0x0C}, c.bytes), [&](IDecoder& d) { d.ReadVariant(&value, nullptr); }, context);
                  }),
                  c.expected);
        EXPECT_TRUE(value.IsEmpty());
    }
    // A length of exactly MaxStringLength is accepted: the limit is inclusive.
    std::wstring text;
    EXPECT_EQ(SdkDecode(
                  Encoded(std::string(10, 'a')), [&](IDecoder& d) { d.ReadString(&text, nullptr); }, context),
              0u);
    EXPECT_EQ(text, std::wstring(10, L'a'));
}

}  // namespace
}  // namespace pexol::test::encoding
