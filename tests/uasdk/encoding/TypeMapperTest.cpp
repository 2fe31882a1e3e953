// The mapping between SDK values and the stack's structures: UTF-8 with
// surrogates, what is lent and what is adopted, null values, chains, and
// extension objects keeping their type.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/uasdk/encoding/EncodingTestSupport.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/encoding/StackHolders.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

std::string StackBytes(const std::wstring& text) {
    CStackString holder(text);
    const OpcUa_String& s = holder.Get();
    return s.strContent == nullptr ? std::string("<null>") : std::string(s.strContent, s.uLength);
}

// The same text written by the encoder, which converts into a buffer of its
// own: the bytes after the length, or "<null>" for length -1.
std::string EncodedBytes(const std::wstring& text) {
    const Bytes bytes = SdkEncode([&](IEncoder& e, int32_t* size) { e.WriteString(&text, nullptr, size); });
    if (bytes == Bytes{0xFF, 0xFF, 0xFF, 0xFF})
        return "<null>";
    return std::string(bytes.begin() + 4, bytes.end());
}

TEST(TypeMapperTest, TextToUtf8WithSurrogates) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", "<null>"},
        {L"A", "A"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xf0\x9f\x98\x80"},
        // A pair of UTF-16 units held as two wide characters is one code point.
        {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, "\xf0\x9f\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), "\xf4\x8f\xbf\xbf"},
        // ASCII before and after another character.
        {L"ab\u00e9cd",
         "ab\xc3\xa9"
         "cd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StackBytes(c.wide), c.utf8);
        EXPECT_EQ(EncodedBytes(c.wide), c.utf8);
    }
    // A negative wide character is no ASCII either.
    for (const auto& convert : {StackBytes, EncodedBytes}) {
        for (wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0x110000),
                            static_cast<wchar_t>(-1)}) {
            try {
                convert(std::wstring{L'a', bad});
                ADD_FAILURE() << "no error for " << static_cast<uint32_t>(bad);
            } catch (const std::range_error& e) {
                EXPECT_STREQ(e.what(), "bad conversion");
            }
        }
    }
}

TEST(TypeMapperTest, IllFormedUtf8FromAPeerBecomesReplacementCharacters) {
    // A String of 4 bytes: 'a', a stray continuation byte, a cut sequence.
    const Bytes wire = {4, 0, 0, 0, 'a', 0x80, 0xE2, 0x82};
    std::wstring text = L"old";
    EXPECT_EQ(SdkDecode(wire, [&](IDecoder& d) { d.ReadString(&text, nullptr); }), 0u);
    EXPECT_EQ(text, std::wstring(L"a\uFFFD\uFFFD"));
    // Null and empty strings leave the target as it was.
    SdkDecode(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, [&](IDecoder& d) {
        d.ReadString(&text, nullptr);
        d.ReadString(&text, nullptr);
    });
    EXPECT_EQ(text, std::wstring(L"a\uFFFD\uFFFD"));
}

TEST(TypeMapperTest, ByteStringsAreLentOutAndAdoptedUpTo4096Bytes) {
    const CByteString empty;
    CStackByteString none(empty);
    EXPECT_EQ(none.Get().Length, -1);
    EXPECT_EQ(none.Get().Data, nullptr);

    const CByteString lent{1, 2, 3};
    CStackByteString holder(lent);
    EXPECT_EQ(holder.Get().Data, lent.data());

    for (int32_t length : {4096, 4097}) {
        SCOPED_TRACE(length);
        CByteString target;
        OpcUa_ByteString stack;
        {
            CStackByteStringOut out(target);
            out.Get().Length = length;
            out.Get().Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
            std::memset(out.Get().Data, 0x5A, static_cast<size_t>(length));
            CTypeMapper().FromStack(out.Get(), target);
            stack = out.Get();
        }  // the out-holder frees what the stack kept
        EXPECT_EQ(target.size(), static_cast<size_t>(length));
        EXPECT_EQ(target.back(), 0x5A);
        EXPECT_EQ(stack.Length, length == 4096 ? -1 : 4097);
    }
}

TEST(TypeMapperTest, NodeIdsDiagnosticChainsAndExtensionObjects) {
    CStackNodeId null(CNodeId{});
    EXPECT_EQ(null.Get().IdentifierType, OpcUa_IdentifierType_Numeric);
    EXPECT_EQ(null.Get().NamespaceIndex, 0);
    EXPECT_EQ(null.Get().Identifier.Numeric, 0u);

    CDiagnosticInfo chain;
    chain.SymbolicId = 1;
    chain.Locale = 2;
    chain.LocalizedText = 3;
    chain.InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
    chain.InnerDiagnosticInfo->AdditionalInfo = L"second";
    chain.InnerDiagnosticInfo->InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
    chain.InnerDiagnosticInfo->InnerDiagnosticInfo->InnerStatusCode = CStatusCode(0x80340000u);
    {
        // Indexes go by name; the chain becomes linked stack blocks.
        CStackDiagnosticInfo in(chain);
        EXPECT_EQ(in.Get().Locale, 2);
        EXPECT_EQ(in.Get().LocalizedText, 3);
        const OpcUa_DiagnosticInfo* second = in.Get().InnerDiagnosticInfo;
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second->AdditionalInfo.strContent, "second");
        ASSERT_NE(second->InnerDiagnosticInfo, nullptr);
        EXPECT_EQ(second->InnerDiagnosticInfo->InnerStatusCode, 0x80340000u);
        EXPECT_EQ(second->InnerDiagnosticInfo->InnerDiagnosticInfo, nullptr);
    }

    // An extension object of an unknown type keeps its id and its bytes.
    const Bytes wire = {0x01, 0x02, 0x89, 0x13, 0x01, 0x02, 0x00, 0x00, 0x00, 0xCA, 0xFE};
    CExtensionObject object;
    SdkDecode(wire, [&](IDecoder& d) { d.ReadExtensionObject(&object, nullptr); });
    ASSERT_EQ(object.GetEncoding(), CExtensionObject::EncodingBinary);
    EXPECT_EQ(object.GetTypeId().GetNodeId(), CNodeId(2, 5001));
    EXPECT_EQ(*object.GetBinaryBody(), (CByteString{0xCA, 0xFE}));
}

}  // namespace
}  // namespace pexol::test::encoding
