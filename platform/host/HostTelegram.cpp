/*
 * Turns a Telegram into bytes and back. EncodeTelegram passes one Writer down through the Write
 * functions, DecodeTelegram one Reader down through the Read functions. Each pair must handle the
 * same fields in the same order, because neither field names nor object lengths are in the bytes
 * and one difference shifts everything after it. Integers are little-endian, an object starts with
 * a 32-bit type identifier, and a list of objects starts with its element count. Malformed input
 * ends decoding with a TelegramError, so the caller gets a whole Telegram or none.
 */
#include "platform/host/HostTelegram.h"

#include <cstring>

#include "platform/winapi/Text.h"

namespace host {

namespace {

using Type = TelegramType;

// Rests on the enumerators from kAlarmEvt to kHideRsp being one unbroken run of functions; a
// function type added outside it would be refused both when writing and when reading.
bool IsFunction(uint32_t type) {
    return type >= static_cast<uint32_t>(Type::kAlarmEvt) && type <= static_cast<uint32_t>(Type::kHideRsp);
}

// Requests carry a request id right after the type. WriteFunction and ReadFunction both ask here,
// so a type added to the switch changes both directions together. Events are neither in this list
// nor in that of the responses and carry no id.
bool IsRequest(Type type) {
    switch (type) {
        case Type::kConnectionInfoReq:
        case Type::kSubscribeReq:
        case Type::kUnsubscribeReq:
        case Type::kUpdateReq:
        case Type::kAckReq:
        case Type::kLockReq:
        case Type::kHideReq:
            return true;
        default:
            return false;
    }
}

// Responses carry the request id and then a result, ahead of any body of their own.
bool IsResponse(Type type) {
    switch (type) {
        case Type::kConnectionInfoRsp:
        case Type::kSubscribeRsp:
        case Type::kUnsubscribeRsp:
        case Type::kUpdateRsp:
        case Type::kAckRsp:
        case Type::kLockRsp:
        case Type::kHideRsp:
            return true;
        default:
            return false;
    }
}

// Appends to one growing buffer, lowest byte first whatever the machine's byte order, since values
// are split by shifts rather than copied from memory: 0x1234 through U16 becomes 34 12.
class Writer {
public:
    void U8(uint8_t value) { bytes_.push_back(value); }
    void U16(uint16_t value) {
        for (int i = 0; i < 2; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void U64(uint64_t value) {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    // The parameter is spelled TelegramType because within this class the name Type means this
    // method, which hides the alias.
    void Type(TelegramType type) { U32(static_cast<uint32_t>(type)); }
    // UTF-16 units up to the first zero unit, then one zero unit; the count
    // covers both.
    void Text(const std::wstring& text) {
        // The count is in bytes, not units: "AB" gives 2 * (2 + 1) = 6, then 41 00 42 00 00 00. An
        // empty text still takes six bytes, a count of 2 and the zero unit.
        std::u16string units = winapi::WideToUtf16(text);
        units.resize(std::char_traits<char16_t>::length(units.c_str()));
        U32(static_cast<uint32_t>(2 * (units.size() + 1)));
        for (char16_t unit : units)
            U16(unit);
        U16(0);
    }
    // Like a text, led by its size in bytes: three numbers are announced as 12, unlike object
    // lists, which count elements.
    void Numbers(const std::vector<uint32_t>& numbers) {
        U32(static_cast<uint32_t>(4 * numbers.size()));
        for (uint32_t n : numbers)
            U32(n);
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Walks over bytes it does not own, which must outlive it. Every read goes through Take, which
// keeps pos_ at or below size_, so the other methods need no bounds check for their own reads, and
// a short telegram shows up as an exception at the first field that does not fit.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    const uint8_t* Take(size_t count) {
        // Compared with what is left, not as pos_ + count, which could wrap for a huge count; the
        // subtraction cannot go below zero because pos_ never passes size_.
        if (size_ - pos_ < count)
            throw TelegramError("the telegram ends early (" + std::to_string(count) + " more bytes wanted at offset " +
                                std::to_string(pos_) + " of " + std::to_string(size_) + ")");
        const uint8_t* at = bytes_ + pos_;
        pos_ += count;
        return at;
    }
    uint8_t U8() { return *Take(1); }
    uint16_t U16() {
        const uint8_t* b = Take(2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    uint32_t U32() {
        const uint8_t* b = Take(4);
        // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    uint64_t U64() {
        // The low half is read in a statement of its own: the order in which the two operands of |
        // are evaluated is not fixed, and the low word comes first in the bytes.
        const uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }
    // Only the counted bytes are read; an odd last byte is no unit, and the
    // text ends at the first zero unit.
    std::wstring Text() {
        const uint32_t count = U32();
        const uint8_t* b = Take(count);
        std::u16string units;
        // A count of 5 gives two units, at 0 and 2. Take has already moved past all five bytes, so
        // neither the odd byte nor anything after a zero unit is taken for the next field.
        for (size_t i = 0; i + 1 < count; i += 2) {
            const char16_t unit = static_cast<char16_t>(b[i] | b[i + 1] << 8);
            if (unit == 0)
                break;
            units.push_back(unit);
        }
        return winapi::Utf16ToWide(units);
    }
    std::vector<uint32_t> Numbers() {
        const uint32_t count = U32();
        const uint8_t* b = Take(count);
        std::vector<uint32_t> numbers(count / 4);
        for (size_t i = 0; i < numbers.size(); ++i)
            numbers[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
                         uint32_t{b[4 * i + 3]} << 24;
        return numbers;
    }
    // The type identifier of an object that must be `expected` or absent
    // (0); false for absent.
    bool Object(TelegramType expected) {
        const uint32_t type = U32();
        if (type == 0)
            return false;
        if (type != static_cast<uint32_t>(expected))
            throw Unexpected(type, TelegramTypeName(static_cast<uint32_t>(expected)));
        return true;
    }
    // A count of elements of at least `least` bytes each, checked against
    // what is left so that a lying count cannot make us reserve much.
    uint32_t Count(size_t least) {
        const uint32_t count = U32();
        // With 80 bytes left and a least size of 4, a count of 20 passes and 21 does not. Dividing
        // what is left, rather than multiplying the count, rules out an overflow.
        if (count > (size_ - pos_) / least)
            throw TelegramError("a count of " + std::to_string(count) + " at offset " + std::to_string(pos_ - 4) +
                                " is more than the telegram holds");
        return count;
    }
    // To be called straight after the identifier was read: pos_ - 4 is then where it stands. It
    // only builds the error; the caller throws it.
    TelegramError Unexpected(uint32_t type, const std::string& expected) const {
        return TelegramError("object type " + std::to_string(type) + " (" + TelegramTypeName(type) + ") at offset " +
                             std::to_string(pos_ - 4) + " where " + expected + " belongs");
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t pos_ = 0;
};

void WriteAlarm(Writer& w, const TelegramAlarm& a) {
    w.Type(Type::kAlarm);
    for (uint16_t field : a.time)
        w.U16(field);
    w.U32(a.filterId);
    w.Text(a.instance);
    w.Text(a.eventId);
    w.U32(a.state);
    w.U32(a.flags);
    w.U64(a.value64);
    w.U32(a.ackType);
    w.U32(static_cast<uint32_t>(a.processValues.size()));
    for (const TelegramProcessValue& v : a.processValues) {
        w.Type(Type::kAlarmProcessValue);
        w.U16(v.index);
        w.U64(v.value);
    }
    w.U32(static_cast<uint32_t>(a.processTexts.size()));
    for (const TelegramProcessText& t : a.processTexts) {
        w.Type(Type::kAlarmProcessText);
        w.U16(t.index);
        w.Text(t.text);
    }
}

void WriteAlarms(Writer& w, const std::vector<TelegramAlarm>& alarms) {
    w.U32(static_cast<uint32_t>(alarms.size()));
    for (const TelegramAlarm& alarm : alarms)
        WriteAlarm(w, alarm);
}

void WriteItem(Writer& w, const TelegramItem& item) {
    w.Type(Type::kMonitoredItem);
    w.U32(item.itemId);
    w.U32(item.param2);
    w.U32(item.param3);
    w.U32(item.namespaceIndex);
    w.Text(item.notifierNode);
    w.Text(item.text2);
    w.U32(item.param5);
    w.U32(static_cast<uint32_t>(item.filters.size()));
    for (const auto& [key, filter] : item.filters) {
        w.U32(key);
        w.Type(Type::kMonitoredItemFilter);
        w.U32(filter.param1);
        w.U32(filter.param2);
        w.U32(filter.order);
        w.U32(filter.filterId);
        w.U32(static_cast<uint32_t>(filter.conditions.size()));
        for (const auto& [conditionKey, c] : filter.conditions) {
            w.U32(conditionKey);
            w.Type(Type::kFilterCondition);
            w.U32(c.param1);
            w.U32(c.param2);
            w.Text(c.fieldName);
            w.U32(c.op);
            w.Text(c.value);
            w.U32(c.param6);
            w.U32(c.param7);
        }
    }
    if (!item.mapping) {
        // A lone zero stands where the type identifier would, which Object reads as absent.
        w.U32(0);
        return;
    }
    const TelegramMapping& m = *item.mapping;
    w.Type(Type::kAttributeMapping);
    w.U32(m.param1);
    w.Text(m.name);
    // No count is written for pv, so changing its length changes the format.
    for (const std::wstring& pv : m.pv)
        w.Text(pv);
    w.U32(m.param2);
}

void WriteFunction(Writer& w, const TelegramFunction& f) {
    if (!IsFunction(static_cast<uint32_t>(f.type)))
        throw TelegramError(std::string("a ") + TelegramTypeName(static_cast<uint32_t>(f.type)) +
                            " is no function of a telegram");
    w.Type(f.type);
    if (IsRequest(f.type))
        w.U32(f.requestId);
    if (IsResponse(f.type)) {
        w.U32(f.requestId);
        w.U32(f.result);
    }
    switch (f.type) {
        case Type::kAlarmEvt:
        case Type::kUpdateRsp:
            WriteAlarms(w, f.alarms);
            break;
        case Type::kConnectionInfoRsp:
        case Type::kConnectionStateEvt:
            w.U32(f.connectionState);
            break;
        case Type::kSubscribeReq:
            w.U32(static_cast<uint32_t>(f.items.size()));
            for (const TelegramItem& item : f.items)
                WriteItem(w, item);
            break;
        case Type::kSubscribeRsp:
        case Type::kUnsubscribeReq:
            w.Numbers(f.numbers);
            break;
        case Type::kAckReq:
            w.U32(f.alarmRef);
            w.Text(f.target);
            w.Text(f.eventId);
            break;
        case Type::kLockReq:
        case Type::kHideReq:
            w.U32(f.alarmRef);
            w.Text(f.target);
            w.U8(f.flag);
            break;
        // ConnectionInfoReq and UpdateReq end after the request id; UnsubscribeRsp, AckRsp,
        // LockRsp and HideRsp end after the result.
        default:
            break;
    }
}

// The smallest encoding of an object element (its type identifier), so
// that element counts can be checked against the bytes left.
constexpr size_t kLeast = 4;

// The type identifier is already read when this is called. An absent element in either list is
// skipped, so the vectors may end up shorter than the counts said.
TelegramAlarm ReadAlarm(Reader& r) {
    TelegramAlarm a;
    for (uint16_t& field : a.time)
        field = r.U16();
    a.filterId = r.U32();
    a.instance = r.Text();
    a.eventId = r.Text();
    a.state = r.U32();
    a.flags = r.U32();
    a.value64 = r.U64();
    a.ackType = r.U32();
    for (uint32_t n = r.Count(kLeast); n > 0; --n) {
        if (!r.Object(Type::kAlarmProcessValue))
            continue;
        TelegramProcessValue v;
        v.index = r.U16();
        v.value = r.U64();
        a.processValues.push_back(v);
    }
    for (uint32_t n = r.Count(kLeast); n > 0; --n) {
        if (!r.Object(Type::kAlarmProcessText))
            continue;
        TelegramProcessText t;
        t.index = r.U16();
        t.text = r.Text();
        a.processTexts.push_back(std::move(t));
    }
    return a;
}

std::vector<TelegramAlarm> ReadAlarms(Reader& r) {
    std::vector<TelegramAlarm> alarms;
    for (uint32_t n = r.Count(kLeast); n > 0; --n) {
        if (r.Object(Type::kAlarm))
            alarms.push_back(ReadAlarm(r));
    }
    return alarms;
}

TelegramItem ReadItem(Reader& r) {
    TelegramItem item;
    item.itemId = r.U32();
    item.param2 = r.U32();
    item.param3 = r.U32();
    item.namespaceIndex = r.U32();
    item.notifierNode = r.Text();
    item.text2 = r.Text();
    item.param5 = r.U32();
    // A map entry is a key and an object; a later key replaces an earlier one.
    for (uint32_t n = r.Count(2 * kLeast); n > 0; --n) {
        const uint32_t key = r.U32();
        if (!r.Object(Type::kMonitoredItemFilter)) {
            // An absent object also replaces: key 7 with a filter and then key 7 with 0 leaves no
            // entry for 7.
            item.filters.erase(key);
            continue;
        }
        TelegramFilter filter;
        filter.param1 = r.U32();
        filter.param2 = r.U32();
        filter.order = r.U32();
        filter.filterId = r.U32();
        // An entry takes at least 8 bytes, four for the key and four for the type identifier,
        // hence twice kLeast.
        for (uint32_t m = r.Count(2 * kLeast); m > 0; --m) {
            const uint32_t conditionKey = r.U32();
            if (!r.Object(Type::kFilterCondition)) {
                filter.conditions.erase(conditionKey);
                continue;
            }
            TelegramFilterCondition c;
            c.param1 = r.U32();
            c.param2 = r.U32();
            c.fieldName = r.Text();
            c.op = r.U32();
            c.value = r.Text();
            c.param6 = r.U32();
            c.param7 = r.U32();
            filter.conditions[conditionKey] = std::move(c);
        }
        item.filters[key] = std::move(filter);
    }
    // The mapping has its place in the bytes even when there is none, as a 0, so this read must
    // happen for every item.
    if (r.Object(Type::kAttributeMapping)) {
        TelegramMapping m;
        m.param1 = r.U32();
        m.name = r.Text();
        for (std::wstring& pv : m.pv)
            pv = r.Text();
        m.param2 = r.U32();
        item.mapping = std::move(m);
    }
    return item;
}

// Takes the type as an argument because DecodeTelegram has already read it, to skip absent
// functions and refuse unknown ones; the cast below therefore only meets values that IsFunction
// accepted. Fields this type does not carry keep their defaults.
TelegramFunction ReadFunction(Reader& r, uint32_t type) {
    TelegramFunction f;
    f.type = static_cast<Type>(type);
    if (IsRequest(f.type))
        f.requestId = r.U32();
    if (IsResponse(f.type)) {
        f.requestId = r.U32();
        f.result = r.U32();
    }
    switch (f.type) {
        case Type::kAlarmEvt:
        case Type::kUpdateRsp:
            f.alarms = ReadAlarms(r);
            break;
        case Type::kConnectionInfoRsp:
        case Type::kConnectionStateEvt:
            f.connectionState = r.U32();
            break;
        case Type::kSubscribeReq:
            for (uint32_t n = r.Count(kLeast); n > 0; --n) {
                if (r.Object(Type::kMonitoredItem))
                    f.items.push_back(ReadItem(r));
            }
            break;
        case Type::kSubscribeRsp:
        case Type::kUnsubscribeReq:
            f.numbers = r.Numbers();
            break;
        case Type::kAckReq:
            f.alarmRef = r.U32();
            f.target = r.Text();
            f.eventId = r.Text();
            break;
        case Type::kLockReq:
        case Type::kHideReq:
            f.alarmRef = r.U32();
            f.target = r.Text();
            f.flag = r.U8();
            break;
        default:
            break;
    }
    return f;
}

}  // namespace

// The names are indexed by the identifier's value, so their order must follow the enumeration: 2
// gives AlarmEvt, 24 AttributeMapping. 0 and anything from 25 up give "?", so an identifier
// straight from the bytes can be passed in for an error text.
const char* TelegramTypeName(uint32_t type) {
    static const char* const names[] = {"",
                                        "Telegram",
                                        "AlarmEvt",
                                        "ConnectionInfoReq",
                                        "ConnectionInfoRsp",
                                        "ConnectionStateEvt",
                                        "SubscribeReq",
                                        "SubscribeRsp",
                                        "UnsubscribeReq",
                                        "UnsubscribeRsp",
                                        "UpdateReq",
                                        "UpdateRsp",
                                        "AckReq",
                                        "AckRsp",
                                        "LockReq",
                                        "LockRsp",
                                        "HideReq",
                                        "HideRsp",
                                        "Alarm",
                                        "AlarmProcessValue",
                                        "AlarmProcessText",
                                        "MonitoredItem",
                                        "MonitoredItemFilter",
                                        "FilterCondition",
                                        "AttributeMapping"};
    return type > 0 && type < sizeof names / sizeof names[0] ? names[type] : "?";
}

std::vector<uint8_t> EncodeTelegram(const Telegram& telegram) {
    Writer w;
    w.Type(Type::kTelegram);
    w.U32(telegram.marker);
    w.U32(static_cast<uint32_t>(telegram.functions.size()));
    for (const TelegramFunction& function : telegram.functions)
        WriteFunction(w, function);
    return w.Take();
}

// The bytes are needed only during the call, since texts and numbers are copied into the Telegram.
Telegram DecodeTelegram(const uint8_t* bytes, size_t size) {
    Reader r(bytes, size);
    const uint32_t type = r.U32();
    if (type != static_cast<uint32_t>(Type::kTelegram))
        throw r.Unexpected(type, "a Telegram");
    Telegram telegram;
    telegram.marker = r.U32();
    for (uint32_t n = r.Count(kLeast); n > 0; --n) {
        const uint32_t function = r.U32();
        // An absent function uses up one of the counted places but adds nothing to the result.
        if (function == 0)
            continue;
        if (!IsFunction(function))
            throw r.Unexpected(function, "a function");
        telegram.functions.push_back(ReadFunction(r, function));
    }
    return telegram;
}

}  // namespace host
