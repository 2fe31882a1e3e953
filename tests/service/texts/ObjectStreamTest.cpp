// The object stream: its byte layout, and the clear errors it gives for
// bytes that do not hold what they announce.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/texts/ObjectStream.h"
#include "service/texts/Telegram.h"
#include "StreamBytes.h"

namespace {

// Fixes the layout by comparing what CObjectStream writes with hexadecimal text, and reads both
// written and hand-made bytes back. Writes append and reads advance from the front, so values must
// be read in the order in which they were written. Texts and number lists start with a count of
// bytes, object maps with a count of entries. Reading objects needs a class factory, writing them
// does not. Failures leave as exceptions, whose messages ErrorOf returns for comparison with texts
// such as these two.
const char kNotEnoughData[] = "Error reading from stream: not enough data!";
const char kUnsupported[] = "CObjectStream::ReadObject() Unsupported object type";

// An action that does not throw yields "(no error)", which equals no expected message, so an
// unexpected success fails the test. Exceptions not derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The count in front of a text is in bytes and includes the closing zero unit: "AB" has 3 units,
// hence 6, and the empty text has 2. The last text needs 8, since its second character takes two
// 16-bit units.
TEST(ObjectStreamTest, WritesTextsAndNumberListsAsTheFormatSays) {
    struct Case {
        std::wstring text;
        const char* hex;
    } texts[] = {
        {L"AB", "06 00 00 00 41 00 42 00 00 00"},
        {L"", "02 00 00 00 00 00"},
        {std::wstring(L"A\0B", 3), "04 00 00 00 41 00 00 00"},  // cut at the zero
        {L"\u00e9\U0001F600", "08 00 00 00 e9 00 3d d8 00 de 00 00"},
    };
    for (const Case& c : texts) {
        CObjectStream stream;
        stream.Write(c.text);
        EXPECT_EQ(HexText(stream.GetBytes()), HexText(HexBytes(c.hex)));
        // Starts with other content to show that Read replaces the text and does not append to it.
        std::wstring back = L"old";
        stream.Read(back);
        // Without a zero, find returns npos and substr yields the whole text; for the third case
        // the expected result is "A".
        EXPECT_EQ(back, c.text.substr(0, c.text.find(L'\0')));
    }
    CObjectStream numbers;
    // Two numbers of 4 bytes give the count 8. An empty list is the count 0 alone, unlike the
    // empty text, which still carries its zero unit.
    numbers.Write(std::vector<uint32_t>{1, 2});
    numbers.Write(std::vector<uint32_t>{});
    EXPECT_EQ(HexText(numbers.GetBytes()), "08 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00");
    std::vector<uint32_t> back{7};
    numbers.Read(back);
    EXPECT_EQ(back, (std::vector<uint32_t>{1, 2}));
    numbers.Read(back);
    EXPECT_TRUE(back.empty());
    // GetLength keeps counting the whole buffer, 4 + 8 + 4 bytes, after everything has been read;
    // GetRemaining is what shrinks.
    EXPECT_EQ(numbers.GetLength(), 16u);
    EXPECT_EQ(numbers.GetRemaining(), 0u);
}

TEST(ObjectStreamTest, ReadsOddCountsWithinTheAnnouncedBytes) {
    // Count 0 is the empty text; an odd count and a text without its zero
    // unit are read within the announced bytes, and the next value follows.
    CObjectStream stream(nullptr, HexBytes("00 00 00 00 | 03 00 00 00 41 00 7a | 04 00 00 00 41 00 42 00 |"
                                           "06 00 00 00 05 00 00 00 ff ff | 2a 00 00 00"));
    std::wstring text;
    stream.Read(text);
    EXPECT_EQ(text, L"");
    // Of the 3 announced bytes, 41 00 form the A, and the single 7a is consumed without becoming a
    // character.
    stream.Read(text);
    EXPECT_EQ(text, L"A");
    stream.Read(text);
    EXPECT_EQ(text, L"AB");
    std::vector<uint32_t> numbers;
    // Six bytes hold one whole number; the two bytes ff ff are skipped.
    stream.Read(numbers);
    EXPECT_EQ(numbers, std::vector<uint32_t>{5});
    // 2a is 42. Any other value would mean that one of the earlier reads stopped short of its
    // announced bytes or ran past them.
    uint32_t next = 0;
    stream.Read(next);
    EXPECT_EQ(next, 42u);
}

// Values follow each other without padding: the 16-bit value starts right after the single byte.
// SYSTEMTIME travels as its eight 16-bit fields in declaration order, weekday before day, so 2024
// is e8 07 and 123 milliseconds are 7b 00.
TEST(ObjectStreamTest, FixedWidthValuesAreLittleEndian) {
    CObjectStream stream;
    stream.Write(uint8_t{0xAB});
    stream.Write(uint16_t{0x0102});
    stream.Write(uint32_t{0x01020304});
    stream.Write(uint64_t{0x0102030405060708});
    stream.Write(SYSTEMTIME{2024, 5, 3, 15, 12, 30, 45, 123});
    EXPECT_EQ(HexText(stream.GetBytes()), HexText(HexBytes("ab 02 01 04 03 02 01 08 07 06 05 04 03 02 01 "
                                                           "e8 07 05 00 03 00 0f 00 0c 00 1e 00 2d 00 7b 00")));
    CObjectStream reader(nullptr, stream.GetBytes());
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    uint64_t q = 0;
    SYSTEMTIME t{};
    reader.Read(b);
    reader.Read(w);
    reader.Read(d);
    reader.Read(q);
    reader.Read(t);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x0102);
    EXPECT_EQ(d, 0x01020304u);
    EXPECT_EQ(q, 0x0102030405060708u);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMilliseconds, 123);
}

// A null reference is written as four zero bytes in the place where an object has its type.
TEST(ObjectStreamTest, EmptyReferencesTravelAsZero) {
    OPCUAQDX::DefaultObjectFactory factory;
    CObjectStream stream(&factory);
    stream.WriteObject(std::shared_ptr<OPCUAQDX::Telegram>());
    EXPECT_EQ(HexText(stream.GetBytes()), "00 00 00 00");
    // Starts with a real object so that the test can see Read reset the reference to null.
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    stream.ReadObject(telegram);
    EXPECT_EQ(telegram, nullptr);
}

// Key 5 is inserted first but key 2 is written first, because std::map iterates in key order. Each
// entry is the key followed by the object, and the null under key 5 takes just four zero bytes.
TEST(ObjectStreamTest, MapsTravelInAscendingKeyOrder) {
    std::map<uint32_t, std::shared_ptr<OPCUAQDX::FilterCondition>> map;
    map[5] = nullptr;
    map[2] = std::make_shared<OPCUAQDX::FilterCondition>();
    map[2]->Operator = 7;
    CObjectStream stream;
    stream.WriteObjectMap(map);
    EXPECT_EQ(HexText(stream.GetBytes()),
              HexText(HexBytes("02 00 00 00 | 02 00 00 00 17 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 "
                               "07 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 | 05 00 00 00 00 00 00 00")));
    // A later entry with the same key replaces an earlier one.
    OPCUAQDX::DefaultObjectFactory factory;
    // Key 4 comes with a null reference first and with a condition second, so keeping the first
    // entry would leave a null in the map.
    CObjectStream reader(&factory, HexBytes("02 00 00 00 | 04 00 00 00 00 00 00 00 | 04 00 00 00 "
                                            "17 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    std::map<uint32_t, std::shared_ptr<OPCUAQDX::FilterCondition>> back;
    reader.ReadObjectMap(back);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_NE(back[4], nullptr);
    EXPECT_EQ(back[4]->Param1, 1u);
}

// The stream is empty as well, so a reader that touched the bytes before checking the factory
// would complain about missing data instead.
TEST(ObjectStreamTest, ReadingWithoutAFactoryFailsBeforeReadingAnything) {
    CObjectStream empty;
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    std::vector<std::shared_ptr<OPCUAQDX::Alarm>> alarms;
    std::map<uint32_t, std::shared_ptr<OPCUAQDX::FilterCondition>> conditions;
    EXPECT_EQ(ErrorOf([&] { empty.ReadObject(telegram); }), "CObjectStream::ReadObject() No class factory");
    EXPECT_EQ(ErrorOf([&] { empty.ReadObjectVector(alarms); }), "CObjectStream::ReadObjectVector() No class factory");
    EXPECT_EQ(ErrorOf([&] { empty.ReadObjectMap(conditions); }), "CObjectStream::ReadObjectMap() No class factory");
}

// Bytes that are not what the reader expects: each gives its message, never
// a crash, an over-read or an allocation sized by the bytes.
TEST(ObjectStreamTest, RejectsWrongClassesShortDataAndOversizedCounts) {
    struct Case {
        const char* what;
        const char* hex;
        // Holding the read as a function lets one table mix objects, texts, lists and maps.
        std::function<void(CObjectStream&)> read;
        const char* message;
    };
    auto readTelegram = [](CObjectStream& s) {
        std::shared_ptr<OPCUAQDX::Telegram> t;
        s.ReadObject(t);
    };
    auto readText = [](CObjectStream& s) {
        std::wstring text;
        s.Read(text);
    };
    auto readNumbers = [](CObjectStream& s) {
        std::vector<uint32_t> numbers;
        s.Read(numbers);
    };
    auto readAlarms = [](CObjectStream& s) {
        std::vector<std::shared_ptr<OPCUAQDX::Alarm>> alarms;
        s.ReadObjectVector(alarms);
    };
    auto readMap = [](CObjectStream& s) {
        std::map<uint32_t, std::shared_ptr<OPCUAQDX::FilterCondition>> map;
        s.ReadObjectMap(map);
    };
    // Counts near the top of the 32-bit range catch a bounds check that wraps: 4 bytes already
    // read plus ff ff ff ff would give 3 in 32 bits and seem to fit. The number list uses fc ff ff
    // ff, a multiple of 4, so nothing but its size is wrong.
    const Case cases[] = {
        {"a 32-bit value from 3 bytes", "01 00 00",
         [](CObjectStream& s) {
             uint32_t v;
             s.Read(v);
         },
         kNotEnoughData},
        {"an empty buffer", "", readTelegram, kNotEnoughData},
        {"an unknown type", "63 00 00 00", readTelegram, kUnsupported},
        {"an Alarm where a Telegram is expected", "12 00 00 00", readTelegram, kUnsupported},
        {"a telegram whose first identifier is 2", "02 00 00 00 00 00 00 00", readTelegram, kUnsupported},
        {"an Alarm among the functions", "01 00 00 00 01 00 00 00 01 00 00 00 12 00 00 00", readTelegram, kUnsupported},
        {"a text count beyond the buffer", "ff ff ff ff 41 00", readText, kNotEnoughData},
        {"a text cut short", "06 00 00 00 41 00 42", readText, kNotEnoughData},
        {"a number list beyond the buffer", "fc ff ff ff 01 00 00 00", readNumbers, kNotEnoughData},
        {"an object list count beyond the buffer", "ff ff ff ff 00 00 00 00", readAlarms, kNotEnoughData},
        {"an object map count beyond the buffer", "ff ff ff ff 01 00 00 00 00 00 00 00", readMap, kNotEnoughData},
        {"a telegram with a function count beyond the buffer", "01 00 00 00 01 00 00 00 ff ff ff 7f 05 00 00 00",
         readTelegram, kNotEnoughData},
    };
    // Supplied for all rows so that the object reads get past the factory check and fail on the
    // bytes.
    OPCUAQDX::DefaultObjectFactory factory;
    for (const Case& c : cases) {
        // A new stream for each row, since a failed read may leave the position somewhere in the
        // middle.
        CObjectStream stream(&factory, HexBytes(c.hex));
        EXPECT_EQ(ErrorOf([&] { c.read(stream); }), c.message) << c.what;
    }
}

}  // namespace
