// The host's telegram codec: the protocol's examples byte for byte, round
// trips through the service's codec (a second implementation of the same
// wire tables) in both directions, and bytes that are no telegram refused
// with a reason rather than read past their end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostTelegram.h"
#include "service/texts/Telegram.h"
#include "tests/service/texts/StreamBytes.h"

namespace {

using host::DecodeTelegram;
using host::EncodeTelegram;
using host::TelegramError;
using host::TelegramFunction;
using host::TelegramType;

TelegramFunction Function(TelegramType type, const std::function<void(TelegramFunction&)>& fill = {}) {
    TelegramFunction f;
    f.type = type;
    if (fill)
        fill(f);
    return f;
}

std::string Encoded(std::vector<TelegramFunction> functions) {
    host::Telegram telegram;
    telegram.functions = std::move(functions);
    return HexText(EncodeTelegram(telegram));
}

host::Telegram Decoded(const std::string& hex) {
    const std::vector<uint8_t> bytes = HexBytes(hex);
    return DecodeTelegram(bytes.data(), bytes.size());
}

std::string DecodeError(const std::vector<uint8_t>& bytes) {
    try {
        DecodeTelegram(bytes.data(), bytes.size());
    } catch (const TelegramError& e) {
        return e.what();
    }
    return "decoded";
}

TEST(HostTelegramTest, ProtocolExamplesEncodeAsGiven) {
    EXPECT_EQ(Encoded({Function(TelegramType::kConnectionStateEvt,
                                [](TelegramFunction& f) { f.connectionState = host::kTelegramStateUp; })}),
              "01 00 00 00 01 00 00 00 01 00 00 00 05 00 00 00 01 00 00 00");
    EXPECT_EQ(Encoded({Function(TelegramType::kConnectionInfoReq, [](TelegramFunction& f) { f.requestId = 7; })}),
              "01 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 07 00 00 00");
    EXPECT_EQ(Encoded({Function(TelegramType::kConnectionInfoRsp,
                                [](TelegramFunction& f) {
                                    f.requestId = 7;
                                    f.connectionState = host::kTelegramStateUp;
                                })}),
              "01 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 07 00 00 00 00 00 00 00 01 00 00 00");
    EXPECT_EQ(Encoded({Function(TelegramType::kAckRsp,
                                [](TelegramFunction& f) {
                                    f.requestId = 3;
                                    f.result = host::kTelegramFailed;
                                })}),
              "01 00 00 00 01 00 00 00 01 00 00 00 0d 00 00 00 03 00 00 00 ff ff ff ff");

    // The answer to the example request reads back with its state.
    const host::Telegram answer = Decoded(
        "01 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 07 00 00 00 "
        "00 00 00 00 01 00 00 00");
    ASSERT_EQ(answer.functions.size(), 1u);
    EXPECT_EQ(answer.functions[0].type, TelegramType::kConnectionInfoRsp);
    EXPECT_EQ(answer.functions[0].requestId, 7u);
    EXPECT_EQ(answer.functions[0].result, 0u);
    EXPECT_EQ(answer.functions[0].connectionState, host::kTelegramStateUp);

    // An empty function entry is passed over; bytes after the telegram are
    // not the telegram's.
    const host::Telegram skipped = Decoded(
        "01 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 "
        "0a 00 00 00 05 00 00 00 | ee ee");
    ASSERT_EQ(skipped.functions.size(), 1u);
    EXPECT_EQ(skipped.functions[0].type, TelegramType::kUpdateReq);
    EXPECT_EQ(skipped.functions[0].requestId, 5u);
}

// One telegram holding every function with every field set apart from its
// default, so that a field lost or misplaced by either codec shows.
host::Telegram EveryFunction() {
    host::TelegramAlarm alarm;
    const uint16_t time[8] = {2026, 12, 1, 14, 20, 31, 5, 250};
    std::copy(std::begin(time), std::end(time), alarm.time);
    alarm.filterId = 7;
    alarm.instance = L"ns=1;s=Alarms.Level";
    alarm.eventId = L"AAECAw==";
    alarm.state = host::kAlarmCame | host::kAlarmOwnState;
    alarm.flags = 5;
    alarm.value64 = 0x0102030405060708;
    alarm.ackType = 3;
    alarm.processValues = {{4, 0x1122334455667788}};
    alarm.processTexts = {{0, L"Level high \u00e4\U0001F600"}, {2, L"500"}};

    host::TelegramItem item;
    item.itemId = 11;
    item.param2 = 12;
    item.param3 = 13;
    item.namespaceIndex = 2;
    item.notifierNode = L"ns=1;s=Alarms";
    item.text2 = L"t2";
    item.param5 = 15;
    host::TelegramFilter filter;
    filter.param1 = 21;
    filter.param2 = 22;
    filter.order = 1;
    filter.filterId = 7;
    filter.conditions[9] = {31, 32, L"Severity", 7, L"100, 900", 36, 37};
    filter.conditions[3] = {0, 0, L"EventType", 0, L"i=9482", 0, 0};
    item.filters[5] = filter;
    filter.filterId = 0xFFFFFFFF;
    item.filters[2] = filter;
    host::TelegramMapping mapping;
    mapping.param1 = 41;
    mapping.name = L"map";
    mapping.pv[1] = L"Severity";
    mapping.pv[8] = L"SourceName";
    mapping.param2 = 42;
    item.mapping = mapping;
    host::TelegramItem bare;
    bare.itemId = 12;

    host::Telegram t;
    t.marker = 1;
    t.functions = {
        Function(TelegramType::kAlarmEvt,
                 [&](TelegramFunction& f) {
                     f.alarms = {alarm, {}};
                 }),
        Function(TelegramType::kConnectionInfoReq, [](TelegramFunction& f) { f.requestId = 1; }),
        Function(TelegramType::kConnectionInfoRsp,
                 [](TelegramFunction& f) {
                     f.requestId = 1;
                     f.connectionState = 2;
                 }),
        Function(TelegramType::kConnectionStateEvt, [](TelegramFunction& f) { f.connectionState = 1; }),
        Function(TelegramType::kSubscribeReq,
                 [&](TelegramFunction& f) {
                     f.requestId = 2;
                     f.items = {item, bare};
                 }),
        Function(TelegramType::kSubscribeRsp,
                 [](TelegramFunction& f) {
                     f.requestId = 2;
                     f.numbers = {0, host::kTelegramFailed};
                 }),
        Function(TelegramType::kUnsubscribeReq,
                 [](TelegramFunction& f) {
                     f.requestId = 3;
                     f.numbers = {11, 12};
                 }),
        Function(TelegramType::kUnsubscribeRsp, [](TelegramFunction& f) { f.requestId = 3; }),
        Function(TelegramType::kUpdateReq, [](TelegramFunction& f) { f.requestId = 4; }),
        Function(TelegramType::kUpdateRsp,
                 [&](TelegramFunction& f) {
                     f.requestId = 4;
                     f.alarms = {alarm};
                 }),
        Function(TelegramType::kAckReq,
                 [](TelegramFunction& f) {
                     f.requestId = 5;
                     f.alarmRef = 99;
                     f.target = L"ns=1;s=Alarms.Level";
                     f.eventId = L"AAECAw==";
                 }),
        Function(TelegramType::kAckRsp,
                 [](TelegramFunction& f) {
                     f.requestId = 5;
                     f.result = host::kTelegramFailed;
                 }),
        Function(TelegramType::kLockReq,
                 [](TelegramFunction& f) {
                     f.requestId = 6;
                     f.alarmRef = 1;
                     f.target = L"L";
                     f.flag = 1;
                 }),
        Function(TelegramType::kLockRsp, [](TelegramFunction& f) { f.requestId = 6; }),
        Function(TelegramType::kHideReq,
                 [](TelegramFunction& f) {
                     f.requestId = 7;
                     f.alarmRef = 2;
                     f.target = L"H";
                     f.flag = 0xff;
                 }),
        Function(TelegramType::kHideRsp, [](TelegramFunction& f) { f.requestId = 7; }),
    };
    return t;
}

std::vector<uint8_t> ServiceRoundTrip(const std::vector<uint8_t>& bytes) {
    OPCUAQDX::DefaultObjectFactory factory;
    CObjectStream reader(&factory, bytes);
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    reader.ReadObject(telegram);
    EXPECT_EQ(reader.GetRemaining(), 0u);
    CObjectStream writer;
    writer.WriteObject(telegram);
    return writer.GetBytes();
}

TEST(HostTelegramTest, RoundTripsThroughTheServiceCodecKeepEveryByte) {
    const std::vector<uint8_t> ours = EncodeTelegram(EveryFunction());
    // The service reads what the host writes, field by field as it meant.
    const std::vector<uint8_t> theirs = ServiceRoundTrip(ours);
    EXPECT_EQ(HexText(theirs), HexText(ours));

    OPCUAQDX::DefaultObjectFactory factory;
    CObjectStream reader(&factory, ours);
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    reader.ReadObject(telegram);
    ASSERT_EQ(telegram->Functions.size(), 16u);
    auto events = std::dynamic_pointer_cast<OPCUAQDX::AlarmEvt>(telegram->Functions[0]);
    ASSERT_TRUE(events && events->Alarms.size() == 2 && events->Alarms[0]);
    EXPECT_EQ(events->Alarms[0]->Instance, L"ns=1;s=Alarms.Level");
    EXPECT_EQ(events->Alarms[0]->Time.wMilliseconds, 250);
    ASSERT_EQ(events->Alarms[0]->ProcessTexts.size(), 2u);
    EXPECT_EQ(events->Alarms[0]->ProcessTexts[0]->Text, L"Level high \u00e4\U0001F600");
    auto subscribe = std::dynamic_pointer_cast<OPCUAQDX::SubscribeReq>(telegram->Functions[4]);
    ASSERT_TRUE(subscribe && subscribe->Items.size() == 2 && subscribe->Items[0]);
    const auto& filter = subscribe->Items[0]->Filters.at(5);
    EXPECT_EQ(filter->FilterId, 7u);
    EXPECT_EQ(filter->Conditions.at(9)->Value, L"100, 900");
    EXPECT_EQ(subscribe->Items[0]->Mapping->PV3, L"Severity");
    EXPECT_EQ(subscribe->Items[1]->Mapping, nullptr);
    auto ack = std::dynamic_pointer_cast<OPCUAQDX::AckReq>(telegram->Functions[10]);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ConditionId, L"ns=1;s=Alarms.Level");
    EXPECT_EQ(ack->EventId, L"AAECAw==");

    // And the host reads what the service writes: decoding the service's
    // bytes and encoding them again gives those bytes.
    const host::Telegram back = DecodeTelegram(theirs.data(), theirs.size());
    EXPECT_EQ(HexText(EncodeTelegram(back)), HexText(theirs));
    ASSERT_EQ(back.functions.size(), 16u);
    for (size_t i = 0; i < back.functions.size(); ++i)
        EXPECT_EQ(static_cast<uint32_t>(back.functions[i].type), i + 2);
}

TEST(HostTelegramTest, TelegramsTheServiceBuildsDecode) {
    // An alarm as the service sends it: message and one process text.
    auto alarm = std::make_shared<OPCUAQDX::Alarm>();
    alarm->Time = SYSTEMTIME{2026, 12, 1, 14, 20, 31, 5, 250};
    alarm->FilterId = 7;
    alarm->Instance = L"ns=1;s=Alarms.Level";
    alarm->EventId = L"qrs=";
    alarm->dwState = 1;
    alarm->dwFlags = 5;
    for (auto [index, text] : {std::pair<uint16_t, const wchar_t*>{0, L"Level above 50"}, {2, L"500"}}) {
        auto processText = std::make_shared<OPCUAQDX::AlarmProcessText>();
        processText->Index = index;
        processText->Text = text;
        alarm->ProcessTexts.push_back(processText);
    }
    auto update = std::make_shared<OPCUAQDX::UpdateRsp>();
    update->RequestId = 9;
    update->Alarms = {alarm};
    auto events = std::make_shared<OPCUAQDX::AlarmEvt>();
    events->Alarms = {alarm};
    OPCUAQDX::Telegram telegram;
    telegram.Marker = 1;
    telegram.Functions = {update, events};
    CObjectStream writer;
    writer.WriteObject(std::make_shared<OPCUAQDX::Telegram>(telegram));
    const std::vector<uint8_t> bytes = writer.GetBytes();

    const host::Telegram read = DecodeTelegram(bytes.data(), bytes.size());
    ASSERT_EQ(read.functions.size(), 2u);
    EXPECT_EQ(read.functions[0].type, TelegramType::kUpdateRsp);
    EXPECT_EQ(read.functions[0].requestId, 9u);
    EXPECT_EQ(read.functions[1].type, TelegramType::kAlarmEvt);
    for (const TelegramFunction& f : read.functions) {
        ASSERT_EQ(f.alarms.size(), 1u);
        const host::TelegramAlarm& a = f.alarms[0];
        EXPECT_EQ(a.time[0], 2026);
        EXPECT_EQ(a.time[7], 250);
        EXPECT_EQ(a.filterId, 7u);
        EXPECT_EQ(a.instance, L"ns=1;s=Alarms.Level");
        EXPECT_EQ(a.eventId, L"qrs=");
        EXPECT_EQ(a.state, 1u);
        EXPECT_EQ(a.flags, 5u);
        ASSERT_EQ(a.processTexts.size(), 2u);
        EXPECT_EQ(a.processTexts[0].text, L"Level above 50");
        EXPECT_EQ(a.processTexts[1].index, 2);
        EXPECT_EQ(a.processTexts[1].text, L"500");
    }
}

TEST(HostTelegramTest, BytesThatAreNoTelegramAreRefusedWithAReason) {
    const std::vector<uint8_t> whole = EncodeTelegram(EveryFunction());
    // Every cut of a telegram ends early, however the cut falls.
    for (size_t length = 0; length < whole.size(); ++length) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string error = DecodeError(cut);
        EXPECT_TRUE(error.find("ends early") != std::string::npos ||
                    error.find("more than the telegram holds") != std::string::npos)
            << length << ": " << error;
    }

    const struct {
        const char* hex;
        const char* error;
    } cases[] = {
        // The first identifier must be a telegram's.
        {"02 00 00 00 01 00 00 00 00 00 00 00", "object type 2 (AlarmEvt) at offset 0 where a Telegram belongs"},
        // An alarm where a function belongs; an identifier no class has.
        {"01 00 00 00 01 00 00 00 01 00 00 00 12 00 00 00", "object type 18 (Alarm) at offset 12 where a function"},
        {"01 00 00 00 01 00 00 00 01 00 00 00 19 00 00 00", "object type 25 (?) at offset 12"},
        // A process text where an alarm belongs.
        {"01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 14 00 00 00",
         "object type 20 (AlarmProcessText) at offset 20 where Alarm belongs"},
        // A count that the bytes cannot hold is refused before anything is
        // made for it.
        {"01 00 00 00 01 00 00 00 ff ff ff ff", "a count of 4294967295 at offset 8 is more than the telegram holds"},
        {"01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 ff ff ff 0f 00 00 00 00",
         "a count of 268435455 at offset 16"},
        // A text's byte count beyond the bytes.
        {"01 00 00 00 01 00 00 00 01 00 00 00 0c 00 00 00 01 00 00 00 02 00 00 00 ff 00 00 00 41 00",
         "the telegram ends early (255 more bytes wanted at offset 28 of 30)"},
    };
    for (const auto& c : cases)
        EXPECT_NE(DecodeError(HexBytes(c.hex)).find(c.error), std::string::npos)
            << c.hex << ": " << DecodeError(HexBytes(c.hex));
}

TEST(HostTelegramTest, OddCountsReadOnlyTheBytesTheyAnnounce) {
    // A text of 5 bytes holds two units and a stray byte, without a zero
    // unit; a number list of 6 bytes holds one number. Neither reads past
    // its count: what follows is read as the next field.
    const host::Telegram t = Decoded(
        "01 00 00 00 01 00 00 00 03 00 00 00 "
        "0c 00 00 00 01 00 00 00 02 00 00 00 | 05 00 00 00 41 00 42 00 43 |"
        "04 00 00 00 44 00 00 00 |"
        "08 00 00 00 02 00 00 00 | 06 00 00 00 0b 00 00 00 ff ff |"
        "0e 00 00 00 03 00 00 00 00 00 00 00 | 06 00 00 00 4c 00 00 00 4d 00 | 01");
    ASSERT_EQ(t.functions.size(), 3u);
    EXPECT_EQ(t.functions[0].target, L"AB");
    EXPECT_EQ(t.functions[0].eventId, L"D");
    EXPECT_EQ(t.functions[1].numbers, std::vector<uint32_t>{11});
    // A zero unit ends the text, whatever the count says follows.
    EXPECT_EQ(t.functions[2].target, L"L");
    EXPECT_EQ(t.functions[2].flag, 1);
}

TEST(HostTelegramTest, ATextWithAZeroUnitTravelsCutThere) {
    host::Telegram t;
    t.functions = {Function(TelegramType::kAckReq, [](TelegramFunction& f) {
        f.target = std::wstring(L"ab\0cd", 5);
        f.eventId = L"";
    })};
    EXPECT_EQ(HexText(EncodeTelegram(t)),
              "01 00 00 00 01 00 00 00 01 00 00 00 0c 00 00 00 00 00 00 00 00 00 00 00 "
              "06 00 00 00 61 00 62 00 00 00 02 00 00 00 00 00");
    t.functions[0].type = TelegramType::kAlarm;
    EXPECT_THROW(EncodeTelegram(t), TelegramError);
}

}  // namespace
