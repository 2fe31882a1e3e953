// The less-than operators of the scalar types key ordered maps and sets, so
// each must be a strict weak ordering, and texts must sort by UTF-16 code
// units: a character outside the Basic Multilingual Plane (a surrogate pair,
// 0xD800..0xDFFF) sorts below U+E000..U+FFFF, unlike its UTF-32 value.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "uasdk/base/ByteString.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/Guid.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {
namespace {

// Texts in their UTF-16 order.
const std::vector<std::wstring> kTextsInUtf16Order = {
    L"",           L"A",           L"AB",         L"B",      L"\u00E9", L"\u4E2D",
    L"\U0001F600", L"\U0001F600A", L"\U0010FFFF", L"\uE000", L"\uFF21", L"\uFFFF",
};

template <class T>
void ExpectStrictWeakOrder(const std::vector<T>& values) {
    for (const T& a : values) {
        EXPECT_FALSE(a < a);
        EXPECT_EQ(a.Compare(a), 0);
        for (const T& b : values) {
            const bool less = a < b;
            EXPECT_EQ(less, a.Compare(b) < 0);
            if (less) {
                EXPECT_FALSE(b < a);
            }
            EXPECT_EQ(a.Compare(b) == 0, b.Compare(a) == 0);
            for (const T& c : values) {
                if (less && b < c) {
                    EXPECT_TRUE(a < c);
                }
                const bool equivalent = !(a < b) && !(b < a);
                if (equivalent && !(b < c) && !(c < b)) {
                    EXPECT_TRUE(!(a < c) && !(c < a));
                }
            }
        }
    }
}

// Shuffles the expected order, sorts with the type's operator and compares.
template <class T>
void ExpectSortsTo(const std::vector<T>& expected) {
    std::vector<T> shuffled(expected.rbegin(), expected.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + shuffled.size() / 3, shuffled.end());
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_TRUE(shuffled == expected);
    ExpectStrictWeakOrder(expected);
}

TEST(Ordering, QualifiedNamesSortByNamespaceThenUtf16Name) {
    std::vector<CQualifiedName> expected;
    for (uint16_t ns : {0, 1, 65535})
        for (const auto& text : kTextsInUtf16Order)
            expected.emplace_back(ns, text);
    ExpectSortsTo(expected);
}

TEST(Ordering, LocalizedTextsSortByLocaleThenUtf16Text) {
    std::vector<CLocalizedText> expected;
    for (const wchar_t* locale : {L"", L"de", L"\U0001F600", L"\uE000"})
        for (const auto& text : kTextsInUtf16Order)
            expected.emplace_back(locale, text);
    ExpectSortsTo(expected);
}

TEST(Ordering, NodeIdsSortByTypeNamespaceIdentifier) {
    std::vector<CNodeId> expected;
    for (uint16_t ns : {0, 3})
        for (uint32_t n : {1u, 2u, 0x7FFFFFFFu, 0x90000000u})
            expected.emplace_back(ns, n);
    for (uint16_t ns : {0, 3}) {
        for (const auto& text : kTextsInUtf16Order) {
            CNodeId id;
            id.SetString(text);
            id.SetNamespaceIndex(ns);
            expected.push_back(id);
        }
    }
    for (uint32_t d1 : {0x100u, 1u}) {  // storage order: 0x100 (00 01 ..) before 1 (01 00 ..)
        GUID g{};
        g.Data1 = d1;
        CNodeId id(2, 1);
        id.SetGuid(CGuid(g));
        expected.push_back(id);
    }
    for (const CByteString& bytes : {CByteString{0x01}, CByteString{0x01, 0x00}, CByteString{0xFF}}) {
        CNodeId id(1, 1);
        id.SetOpaque(bytes);
        expected.push_back(id);
    }
    expected.emplace_back();  // null last
    ExpectSortsTo(expected);

    // As map keys: a string id and its copy find the same entry.
    std::map<CNodeId, int> map;
    for (size_t i = 0; i < expected.size(); ++i)
        map[expected[i]] = static_cast<int>(i);
    EXPECT_EQ(map.size(), expected.size());
    EXPECT_EQ(map.at(CNodeId(expected[12])), 12);
}

TEST(Ordering, ExpandedNodeIdsSortByNodeIdServerIndexUri) {
    std::vector<CExpandedNodeId> expected;
    for (uint32_t n : {1u, 2u})
        for (uint32_t server : {0u, 1u})
            for (const auto& uri : kTextsInUtf16Order)
                expected.emplace_back(CNodeId(0, n), uri, server);
    ExpectSortsTo(expected);
}

TEST(Ordering, GuidsByteStringsAndStatusCodes) {
    std::vector<CGuid> guids;
    for (uint8_t first : {0x00, 0x01, 0x80, 0xFF}) {
        GUID g{};
        g.Data1 = first;  // the lowest byte of Data1 is the first in storage
        g.Data4[7] = 0x10;
        guids.emplace_back(g);
    }
    ExpectSortsTo(guids);

    ExpectSortsTo(std::vector<CByteString>{CByteString{}, CByteString{0x00}, CByteString{0x00, 0x00}, CByteString{0x01},
                                           CByteString{0x7F, 0xFF}, CByteString{0x80}, CByteString{0xFF}});

    ExpectSortsTo(std::vector<CStatusCode>{CStatusCode(0), CStatusCode(0x00300000), CStatusCode(0x40000000),
                                           CStatusCode(0x80000000), CStatusCode(0xFFFFFFFF)});
}

}  // namespace
}  // namespace Opc::Ua
