/*
 * Parses index range text into a flat list of low and high bounds, two entries per dimension, and
 * answers queries from it. The constructor calls ParseRangeDimension until the text ends, and a
 * syntax error throws, so no partly parsed range survives. A stored high of 0 means a single
 * index, which the accessors translate back.
 */
#include "uasdk/base/NumericRange.h"

#include <cwctype>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// Reads the text the way a wide stream would: numbers as unsigned decimals
// with the blanks before them skipped, separators as the next non-blank
// character. Signs are refused.
class RangeReader {
public:
    explicit RangeReader(const std::wstring& text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }

    bool ReadNumber(uint32_t& number) {
        SkipBlanks();
        const size_t start = m_pos;
        uint64_t value = 0;
        while (!AtEnd() && m_text[m_pos] >= L'0' && m_text[m_pos] <= L'9') {
            value = value * 10 + static_cast<uint64_t>(m_text[m_pos] - L'0');
            // Tested after every digit, so the 64-bit value cannot wrap however long the text is;
            // 4294967296 is refused at its last digit.
            if (value > UINT32_MAX)
                return false;
            ++m_pos;
        }
        number = static_cast<uint32_t>(value);
        return m_pos > start;
    }

    // False when only blanks are left.
    bool ReadSeparator(wchar_t& c) {
        SkipBlanks();
        if (AtEnd())
            return false;
        c = m_text[m_pos++];
        return true;
    }

private:
    void SkipBlanks() {
        while (!AtEnd() && std::iswspace(static_cast<wint_t>(m_text[m_pos])))
            ++m_pos;
    }

    // Only a reference: the text must outlive the reader.
    const std::wstring& m_text;
    size_t m_pos = 0;
};

[[noreturn]] void Invalid() { ThrowStatusCode(OpcUa_BadIndexRangeInvalid); }

// One dimension "low[:high]" and the separator after it. False when the
// text has ended.
bool ParseRangeDimension(RangeReader& reader, uint32_t& low, uint32_t& high) {
    low = 0;
    high = 0;
    if (!reader.ReadNumber(low))
        Invalid();
    wchar_t next = 0;
    if (!reader.ReadSeparator(next))
        return false;
    if (next == L':') {
        // Refuses "3:3" as well as "4:2". Since high must exceed low, an accepted high is at least
        // 1 and cannot be mistaken for the single-index mark 0.
        if (!reader.ReadNumber(high) || low >= high)
            Invalid();
        if (!reader.ReadSeparator(next))
            return false;
    }
    if (next != L',')
        Invalid();
    return true;
}

}  // namespace

CNumericRange::CNumericRange(const std::wstring& text) {
    if (text.empty())
        return;
    RangeReader reader(text);
    bool more = true;
    while (more) {
        uint32_t low = 0;
        uint32_t high = 0;
        // "1,0:3" stores 1, 0, 0, 3. After a trailing comma, as in "1,", another dimension is
        // expected and the missing number throws.
        more = ParseRangeDimension(reader, low, high);
        m_bounds.push_back(low);
        m_bounds.push_back(high);
    }
}

void CNumericRange::GetBounds(uint32_t dimension, uint32_t& low, uint32_t& high) const {
    low = m_bounds[2 * dimension];
    high = IsSingleIndex(dimension) ? low : m_bounds[2 * dimension + 1];
}

uint32_t CNumericRange::GetIndex(uint32_t dimension) const {
    if (!IsSingleIndex(dimension))
        ThrowStatusCode(OpcUa_BadInvalidArgument);
    return m_bounds[2 * dimension];
}

uint64_t CNumericRange::GetElementCount() const {
    uint64_t count = 0;
    for (uint32_t d = 0; d < GetDimensionCount(); ++d) {
        uint32_t low = 0;
        uint32_t high = 0;
        GetBounds(d, low, high);
        // Widened before the subtraction so that adding 1 cannot wrap; "2:4" counts 3.
        count += uint64_t{high} - low + 1;
    }
    return count;
}

}  // namespace Opc::Ua
