// The 24 telegram classes: each encoded byte for byte as worked out from
// the message table, decoded by the default factory and encoded again; the
// telegrams of the protocol's examples; every truncation of a telegram
// rejected.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/texts/Telegram.h"
#include "StreamBytes.h"

namespace {

using namespace OPCUAQDX;

// T has to be named at the call, as it cannot be deduced from a lambda. Fields that fill leaves
// alone keep the defaults of the class, and the expected bytes below rely on them: an unset number
// goes out as zeros, an unset text as a lone terminator.
template <class T>
std::shared_ptr<T> Make(const std::function<void(T&)>& fill) {
    auto object = std::make_shared<T>();
    fill(*object);
    return object;
}

// Writing needs no factory, because the object brings its own type number; reading does, to turn a
// number back into a class. The stream is new on each call, so the bytes are those of this object
// and whatever is nested in it.
std::vector<uint8_t> Encode(const std::shared_ptr<Object>& object) {
    CObjectStream stream;
    stream.WriteObject(object);
    return stream.GetBytes();
}

// The numbers run from 1 to 5 so that two swapped fields would change the bytes. The second text,
// the filters and the mapping stay unset.
std::shared_ptr<MonitoredItem> SmallItem() {
    return Make<MonitoredItem>([](MonitoredItem& m) {
        m.ItemId = 1;
        m.Param2 = 2;
        m.Param3 = 3;
        m.NamespaceIndex = 4;
        m.NotifierNode = L"A";
        m.Param5 = 5;
    });
}

// Used alone and nested in a filter. Both cases expect the same RANGE_CONDITION bytes, since a
// nested object is written as at the top, type number included.
std::shared_ptr<FilterCondition> RangeCondition() {
    return Make<FilterCondition>([](FilterCondition& c) {
        c.Param1 = 1;
        c.Param2 = 2;
        c.FieldName = L"S";
        c.Operator = 7;
        c.Value = L"1,2";
        c.Param6 = 6;
        c.Param7 = 7;
    });
}

// Numbers are little-endian. A text is its length in bytes, terminator included, then its UTF-16
// units: "A" gives 04 00 00 00, then 41 00 and 00 00. The unset text has length 2. The last two
// zeros are the number of filters and the type number 0 that stands for an empty mapping.
#define SMALL_ITEM                                                                            \
    "15 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 | 04 00 00 00 41 00 00 00 |" \
    "02 00 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | 00 00 00 00"
// "1,2" is three characters and a terminator, four units of two bytes, so its length is 8.
#define RANGE_CONDITION                                                             \
    "17 00 00 00 01 00 00 00 02 00 00 00 | 04 00 00 00 53 00 00 00 | 07 00 00 00 |" \
    "08 00 00 00 31 00 2c 00 32 00 00 00 | 06 00 00 00 07 00 00 00"

// The number and the bytes are written by hand, not taken from the classes, so a changed type
// number or field order fails against them.
struct TelegramCase {
    uint32_t typeId;
    std::shared_ptr<Object> object;
    const char* hex;
};

// One entry for each type number, in order. A new type needs an entry here and a change to the 24
// and the id ranges in the tests below.
std::vector<TelegramCase> AllTypes() {
    return {
        {1, Make<Telegram>([](Telegram& t) {
             // A list of objects goes out as its count, then each object with its own type number:
             // here 1, then 05 and the state.
             t.Marker = 1;
             t.Functions.push_back(Make<ConnectionStateEvt>([](ConnectionStateEvt& e) { e.ConnectionState = 1; }));
         }),
         "01 00 00 00 | 01 00 00 00 | 01 00 00 00 | 05 00 00 00 | 01 00 00 00"},
        {2, Make<AlarmEvt>([](AlarmEvt& e) { e.Alarms.push_back(nullptr); }),
         "02 00 00 00 | 01 00 00 00 | 00 00 00 00"},
        {3, Make<ConnectionInfoReq>([](ConnectionInfoReq& r) { r.RequestId = 7; }), "03 00 00 00 | 07 00 00 00"},
        {4, Make<ConnectionInfoRsp>([](ConnectionInfoRsp& r) {
             // The four zero bytes before the state are the result, which precedes a response's
             // own fields and is written even when it is 0.
             r.RequestId = 7;
             r.ConnectionState = 2;
         }),
         "04 00 00 00 | 07 00 00 00 | 00 00 00 00 | 02 00 00 00"},
        {5, Make<ConnectionStateEvt>([](ConnectionStateEvt& e) { e.ConnectionState = 2; }),
         "05 00 00 00 | 02 00 00 00"},
        {6, Make<SubscribeReq>([](SubscribeReq& r) {
             r.RequestId = 0x11;
             r.Items.push_back(SmallItem());
         }),
         "06 00 00 00 | 11 00 00 00 | 01 00 00 00 | " SMALL_ITEM},
        {7, Make<SubscribeRsp>([](SubscribeRsp& r) {
             // A list of plain numbers starts with its length in bytes, unlike a list of objects:
             // two results of four bytes give 08, not 02.
             r.RequestId = 0x11;
             r.ItemResults = {0, Response::kFailed};
         }),
         "07 00 00 00 | 11 00 00 00 | 00 00 00 00 | 08 00 00 00 00 00 00 00 ff ff ff ff"},
        {8, Make<UnsubscribeReq>([](UnsubscribeReq& r) {
             r.RequestId = 0x12;
             r.ItemIds = {1};
         }),
         "08 00 00 00 | 12 00 00 00 | 04 00 00 00 01 00 00 00"},
        {9, Make<UnsubscribeRsp>([](UnsubscribeRsp& r) { r.RequestId = 0x12; }),
         "09 00 00 00 | 12 00 00 00 | 00 00 00 00"},
        {10, Make<UpdateReq>([](UpdateReq& r) { r.RequestId = 0x13; }), "0a 00 00 00 | 13 00 00 00"},
        {11, Make<UpdateRsp>([](UpdateRsp& r) {
             r.RequestId = 0x13;
             r.Result = Response::kFailed;
         }),
         "0b 00 00 00 | 13 00 00 00 | ff ff ff ff | 00 00 00 00"},
        {12, Make<AckReq>([](AckReq& r) {
             // The event id travels as the text it is, not as the bytes it encodes: "AQ==" and its
             // terminator are five units, hence the length 0a.
             r.RequestId = 0x14;
             r.AlarmRef = 9;
             r.ConditionId = L"C";
             r.EventId = L"AQ==";
         }),
         "0c 00 00 00 | 14 00 00 00 | 09 00 00 00 | 04 00 00 00 43 00 00 00 | 0a 00 00 00 41 00 51 00 3d 00 3d 00 00 "
         "00"},
        {13, Make<AckRsp>([](AckRsp& r) {
             r.RequestId = 0x14;
             r.Result = Response::kFailed;
         }),
         "0d 00 00 00 | 14 00 00 00 | ff ff ff ff"},
        {14, Make<LockReq>([](LockReq& r) {
             // Flag takes a single byte and no padding follows it, so a telegram need not end on a
             // four-byte boundary.
             r.RequestId = 0x15;
             r.AlarmRef = 1;
             r.Target = L"T";
             r.Flag = 1;
         }),
         "0e 00 00 00 | 15 00 00 00 | 01 00 00 00 | 04 00 00 00 54 00 00 00 | 01"},
        {15, Make<LockRsp>([](LockRsp& r) { r.RequestId = 0x15; }), "0f 00 00 00 | 15 00 00 00 | 00 00 00 00"},
        {16, Make<HideReq>([](HideReq& r) {
             r.RequestId = 0x16;
             r.AlarmRef = 2;
         }),
         "10 00 00 00 | 16 00 00 00 | 02 00 00 00 | 02 00 00 00 00 00 | 00"},
        {17, Make<HideRsp>([](HideRsp& r) { r.RequestId = 0x16; }), "11 00 00 00 | 16 00 00 00 | 00 00 00 00"},
        {18, Make<Alarm>([](Alarm& a) {
             // The time is eight 16-bit words with the day of the week third: 2024 is e8 07, the 3
             // is Wednesday, the 15 (0f) is the day and 123 milliseconds are 7b 00.
             a.Time = SYSTEMTIME{2024, 5, 3, 15, 12, 30, 45, 123};
             a.FilterId = 7;
             a.Instance = L"I";
             a.dwState = 0x10001;
             a.dwFlags = 5;
             a.Value64 = 0x0102030405060708;
             a.ProcessValues.push_back(Make<AlarmProcessValue>([](AlarmProcessValue& v) {
                 // Index takes two bytes and Value eight. All bytes of the value differ, so a
                 // wrong byte order or a lost half would show.
                 v.Index = 1;
                 v.Value = 0x1122334455667788;
             }));
             a.ProcessTexts.push_back(Make<AlarmProcessText>([](AlarmProcessText& t) { t.Text = L"M"; }));
         }),
         "12 00 00 00 | e8 07 05 00 03 00 0f 00 0c 00 1e 00 2d 00 7b 00 | 07 00 00 00 | 04 00 00 00 49 00 00 00 |"
         "02 00 00 00 00 00 | 01 00 01 00 | 05 00 00 00 | 08 07 06 05 04 03 02 01 | 00 00 00 00 |"
         "01 00 00 00 13 00 00 00 01 00 88 77 66 55 44 33 22 11 | 01 00 00 00 14 00 00 00 00 00 04 00 00 00 4d 00 00 "
         "00"},
        {19, Make<AlarmProcessValue>([](AlarmProcessValue& v) {
             v.Index = 2;
             v.Value = ~uint64_t{0};
         }),
         "13 00 00 00 | 02 00 | ff ff ff ff ff ff ff ff"},
        {20, Make<AlarmProcessText>([](AlarmProcessText& t) {
             // A character beyond 16 bits becomes a surrogate pair: U+1F600 is written as d83d and
             // de00, which with the terminator makes a length of 6.
             t.Index = 9;
             t.Text = L"\U0001F600";
         }),
         "14 00 00 00 | 09 00 | 06 00 00 00 3d d8 00 de 00 00"},
        {21, Make<MonitoredItem>([](MonitoredItem& m) {
             m.ItemId = 1;
             // Put in as 5 and then 2, but expected in key order, 2 before 5. Each entry is its
             // key and then the object, here type number 0 for an empty one.
             m.Filters[5] = nullptr;
             m.Filters[2] = nullptr;
             // A mapping with nothing set is not the same as no mapping: it is written in full,
             // with ten empty texts between its two numbers.
             m.Mapping = std::make_shared<AttributeMapping>();
         }),
         "15 00 00 00 | 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 02 00 00 00 00 00 | 02 00 00 00 00 00 |"
         "00 00 00 00 | 02 00 00 00 02 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 |"
         "18 00 00 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00"
         "02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00"
         "00 00 00 00"},
        {22, Make<MonitoredItemFilter>([](MonitoredItemFilter& f) {
             f.Param1 = 1;
             f.Param2 = 2;
             f.Order = 3;
             f.FilterId = 4;
             // The first 1 after FilterId's 4 is the number of conditions, the second is the key
             // of this one.
             f.Conditions[1] = RangeCondition();
         }),
         "16 00 00 00 | 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 | 01 00 00 00 | 01 00 00 00 "
         "| " RANGE_CONDITION},
        {23, RangeCondition(), RANGE_CONDITION},
        {24, Make<AttributeMapping>([](AttributeMapping& m) {
             m.Param1 = 1;
             m.Name = L"N";
             // Setting the second and the last of the ten texts fixes their places: seven empty
             // ones must lie between them.
             m.PV2 = L"a";
             m.PV10 = L"z";
             m.Param2 = 2;
         }),
         "18 00 00 00 | 01 00 00 00 | 04 00 00 00 4e 00 00 00 | 04 00 00 00 61 00 00 00 |"
         "02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00 00 00"
         "02 00 00 00 00 00 | 04 00 00 00 7a 00 00 00 | 02 00 00 00"},
    };
}

TEST(TelegramTest, EveryTypeEncodesAsTheTableSaysAndDecodesBack) {
    const std::vector<TelegramCase> cases = AllTypes();
    // Without this count, a type left out of the table would go untested unnoticed.
    ASSERT_EQ(cases.size(), 24u);
    DefaultObjectFactory factory;
    for (const TelegramCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.typeId);
        EXPECT_EQ(c.object->TypeId, c.typeId);
        const std::vector<uint8_t> bytes = Encode(c.object);
        // The table's text goes through HexBytes and HexText as well, so its bars and spacing do
        // not count in the comparison.
        EXPECT_EQ(HexText(bytes), HexText(HexBytes(c.hex)));
        CObjectStream reader(&factory, bytes);
        std::shared_ptr<Object> decoded;
        reader.ReadObject(decoded);
        // Must stop the test here, since typeid of a dereferenced null pointer throws.
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->TypeId, c.typeId);
        EXPECT_EQ(typeid(*decoded), typeid(*c.object));
        EXPECT_EQ(reader.GetRemaining(), 0u);
        // Compares all fields at once: one that the decoder lost would come back as its default
        // and change the bytes.
        EXPECT_EQ(HexText(Encode(decoded)), HexText(bytes));
    }
}

TEST(TelegramTest, FactoryKnowsExactlyTheTwentyFourTypes) {
    DefaultObjectFactory factory;
    // The neighbours of the range on both sides; an unknown number gives null, not an exception.
    EXPECT_EQ(factory.CreateObject(0), nullptr);
    EXPECT_EQ(factory.CreateObject(25), nullptr);
    for (uint32_t id = 1; id <= 24; ++id) {
        const std::shared_ptr<Object> object = factory.CreateObject(id);
        ASSERT_NE(object, nullptr) << id;
        EXPECT_EQ(object->TypeId, id);
        // Telegram and the element classes are objects; the others are functions.
        const bool function = id >= 2 && id <= 17;
        EXPECT_EQ(std::dynamic_pointer_cast<Function>(object) != nullptr, function) << id;
    }
}

TEST(TelegramTest, ProtocolExamplesEncodeAsGiven) {
    auto request = std::make_shared<ConnectionInfoReq>();
    request->RequestId = 7;
    auto ask = std::make_shared<Telegram>();
    ask->Marker = 1;
    ask->Functions = {request};
    EXPECT_EQ(HexText(Encode(ask)), "01 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 07 00 00 00");

    auto answer = std::make_shared<ConnectionInfoRsp>();
    answer->RequestId = 7;
    // The expected bytes fix this constant at 1 on the wire.
    answer->ConnectionState = ConnectionStateUp;
    auto reply = std::make_shared<Telegram>();
    reply->Marker = 1;
    reply->Functions = {answer};
    EXPECT_EQ(HexText(Encode(reply)),
              "01 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 07 00 00 00 00 00 00 00 01 00 00 00");

    // An empty function entry decodes as an empty reference; bytes after the
    // telegram are ignored.
    DefaultObjectFactory factory;
    // The count is 2: type number 0 is the empty entry, 0a is an UpdateReq with request number 5,
    // and ee ee lies past the end.
    CObjectStream reader(&factory, HexBytes("01 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 "
                                            "0a 00 00 00 05 00 00 00 | ee ee"));
    std::shared_ptr<Telegram> decoded;
    reader.ReadObject(decoded);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->Functions.size(), 2u);
    EXPECT_EQ(decoded->Functions[0], nullptr);
    auto update = std::dynamic_pointer_cast<UpdateReq>(decoded->Functions[1]);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->RequestId, 5u);
}

TEST(TelegramTest, EveryTruncationOfATelegramIsRejected) {
    auto telegram = std::make_shared<Telegram>();
    telegram->Marker = 1;
    for (const TelegramCase& c : AllTypes()) {
        // The cast passes over the Telegram case and the element classes, which leaves the 16
        // functions of types 2 to 17 in one telegram.
        if (auto function = std::dynamic_pointer_cast<Function>(c.object))
            telegram->Functions.push_back(function);
    }
    const std::vector<uint8_t> bytes = Encode(telegram);
    DefaultObjectFactory factory;
    // Starts with no bytes at all and stops one short of the whole. The count at the front
    // promises 16 functions, so a cut exactly between two of them is incomplete too.
    for (size_t length = 0; length < bytes.size(); ++length) {
        CObjectStream reader(&factory, bytes.data(), length);
        std::shared_ptr<Telegram> decoded;
        try {
            reader.ReadObject(decoded);
            ADD_FAILURE() << "a telegram cut at " << length << " of " << bytes.size() << " bytes decoded";
        } catch (const std::runtime_error& e) {
            // The text shows that the reader ran out of bytes and did not fail for another reason.
            EXPECT_STREQ(e.what(), "Error reading from stream: not enough data!");
        }
    }
}

}  // namespace
