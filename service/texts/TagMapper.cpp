/*
 * Takes a tag's address text apart into the mapper's fields and puts such a text together again.
 * Parse walks back from the end of the item's line and asks TailAt at each position whether a
 * valid type, rank and index follow. The first position accepted ends the item, and ParseIndexList
 * then turns a bracketed index text into numbers. Without a valid tail the members keep what they
 * held before.
 */
#include "service/texts/TagMapper.h"

#include <optional>
#include <string_view>

#include "service/texts/TextScan.h"
#include "service/texts/TextsTrace.h"

using namespace qvtext;

namespace {

// Views into the text given to TailAt, so they hold only while that text lives; Parse copies them
// into its members.
struct AddressTail {
    std::wstring_view dataType;
    std::wstring_view valueRank;
    std::wstring_view indexText;
};

// "\",\s*\"(\d+);([-]?\d+)\",(.+)" at `quote`. Every step is forced: no
// element of the tail can take a character its neighbour needs.
std::optional<AddressTail> TailAt(std::wstring_view text, size_t quote) {
    if (text[quote] != L'"' || quote + 1 >= text.size() || text[quote + 1] != L',')
        return std::nullopt;
    size_t pos = SkipSpaces(text, quote + 2);
    if (pos >= text.size() || text[pos] != L'"')
        return std::nullopt;
    const size_t typeStart = ++pos;
    pos = SkipDigits(text, pos);
    if (pos == typeStart || pos >= text.size() || text[pos] != L';')
        return std::nullopt;
    AddressTail tail;
    tail.dataType = text.substr(typeStart, pos - typeStart);
    const size_t rankStart = ++pos;
    if (pos < text.size() && text[pos] == L'-')
        ++pos;
    const size_t digits = pos;
    pos = SkipDigits(text, pos);
    // Both the closing quote and the comma after it must be there; the length check comes first so
    // that neither is read past the end.
    if (pos == digits || pos + 1 >= text.size() || text[pos] != L'"' || text[pos + 1] != L',') {
        return std::nullopt;
    }
    tail.valueRank = text.substr(rankStart, pos - rankStart);
    const size_t indexStart = pos + 2;
    const size_t indexEnd = FirstLineEnd(text, indexStart);
    if (indexEnd == indexStart)
        return std::nullopt;
    tail.indexText = text.substr(indexStart, indexEnd - indexStart);
    return tail;
}

}  // namespace

bool QvTagMapper::Parse(const std::wstring& address) {
    QV_TEXTS_TRACE_INFO(L" QvTagMapper::Parse:  tag address: %ls\n", address.c_str());
    // "^\s*\"(.+)\",\s*\"(\d+);([-]?\d+)\",(.+)" as a greedy search: the
    // item runs to the last quote of its line that starts a valid tail.
    const std::wstring_view text = address;
    const size_t open = SkipSpaces(text, 0);
    bool ok = false;
    if (open < text.size() && text[open] == L'"') {
        const size_t itemStart = open + 1;
        const size_t reach = FirstLineEnd(text, itemStart);
        // The comparison sees the value before the decrement, so positions run from reach - 1 down
        // to itemStart + 1 and the item has at least one character. In "a","10;-1",0 the quote at
        // 10 fails, as 0 follows its comma, and the one at 2 succeeds: the item is a.
        for (size_t quote = reach; quote-- > itemStart + 1;) {
            const std::optional<AddressTail> tail = TailAt(text, quote);
            if (!tail)
                continue;
            Item.assign(text.substr(itemStart, quote - itemStart));
            DataType = ReadLeadingInt32(tail->dataType);
            ValueRank = ReadLeadingInt32(tail->valueRank);
            IndexText.assign(tail->indexText);
            // Item, type, rank and index text are already replaced here, so they stay changed even
            // when the index list is refused. No earlier quote is tried then.
            ok = IndexText == L"0" || ParseIndexList();
            break;
        }
    }
    if (!ok)
        QV_TEXTS_TRACE_ERROR(L"invalid tag address: %ls\n", address.c_str());
    return ok;
}

bool QvTagMapper::ParseIndexList() {
    IndexList.clear();
    if (IndexText.empty() || IndexText.front() != L'[')
        return false;
    std::wstring_view list = IndexText;
    const size_t first = list.find_first_not_of(L"[]");
    if (first == std::wstring_view::npos)
        return false;
    // For [3,4] first is 1 and the last other character is at 3, which leaves the three characters
    // 3,4.
    list = list.substr(first, list.find_last_not_of(L"[]") + 1 - first);
    while (!list.empty()) {
        const size_t comma = list.find(L',');
        const std::wstring_view piece = list.substr(0, comma);
        // Empty pieces are skipped: [1,,2] gives 1 and 2, and a list of commas alone gives none
        // and fails below.
        if (!piece.empty())
            IndexList.push_back(ReadLeadingInt32(piece));
        list = comma == std::wstring_view::npos ? std::wstring_view{} : list.substr(comma + 1);
    }
    return !IndexList.empty();
}

// Nothing is checked or escaped: a quote within the item goes out as it is, and Parse copes by
// searching from the end.
std::wstring QvTagMapper::Build(const std::wstring& item, int32_t dataType, int32_t valueRank,
                                const std::wstring& indexText) {
    std::wstring text = L"\"";
    text += item;
    text += L"\",\"";
    text += std::to_wstring(dataType);
    text += L';';
    text += std::to_wstring(valueRank);
    text += L"\",";
    text += indexText;
    return text;
}
