#include "uasdk/filter/FilterValues.h"

#include <charconv>
#include <locale>
#include <optional>
#include <sstream>

#include "platform/winapi/Text.h"
#include "uasdk/base/BuiltInType.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/base/Variant.h"
#include "uasdk/filter/FilterValueText.h"

namespace Opc::Ua {

namespace {

bool IsNumber(int32_t type) { return type >= BuiltInType_SByte && type <= BuiltInType_Double; }

template <class T>
std::partial_ordering ThreeWay(T left, T right) {
    // A NaN is neither equal nor greater: less from both sides.
    if (left == right)
        return std::partial_ordering::equivalent;
    return left > right ? std::partial_ordering::greater : std::partial_ordering::less;
}

// Every integer type but UInt64, and the Boolean as 0 or 1.
int64_t IntegerOf(const CVariant& value) {
    switch (value.GetBuiltInType()) {
        case BuiltInType_Boolean:
            return value.GetBoolean() ? 1 : 0;
        case BuiltInType_SByte:
            return value.GetSByte();
        case BuiltInType_Byte:
            return value.GetByte();
        case BuiltInType_Int16:
            return value.GetInt16();
        case BuiltInType_UInt16:
            return value.GetUInt16();
        case BuiltInType_Int32:
            return value.GetInt32();
        case BuiltInType_UInt32:
            return value.GetUInt32();
        case BuiltInType_Int64:
            return value.GetInt64();
        default:
            ThrowInvalidType();
    }
}

double DoubleOf(const CVariant& value) {
    switch (value.GetBuiltInType()) {
        case BuiltInType_Double:
            return value.GetDouble();
        case BuiltInType_Float:
            return value.GetFloat();
        case BuiltInType_UInt64:
            return static_cast<double>(value.GetUInt64());
        default:
            return static_cast<double>(IntegerOf(value));
    }
}

// The Float row: 32-bit integers and wider reach float through the nearest
// double, except Int32, which is rounded to float directly.
float FloatOf(const CVariant& value) {
    switch (value.GetBuiltInType()) {
        case BuiltInType_Float:
            return value.GetFloat();
        case BuiltInType_Int32:
            return static_cast<float>(value.GetInt32());
        case BuiltInType_UInt32:
        case BuiltInType_Int64:
        case BuiltInType_UInt64:
            return static_cast<float>(DoubleOf(value));
        default:
            return static_cast<float>(IntegerOf(value));
    }
}

// Two integers (or Booleans) by their values. This is what the promotion to
// Int64 and Int32 gives; for the rows that promote to UInt64 and UInt32 it
// keeps a negative value below every unsigned one instead of reading it as
// a huge unsigned number, which would let a where clause on a signed field
// pass the wrong events.
std::partial_ordering CompareIntegers(const CVariant& left, const CVariant& right) {
    const bool leftUnsigned64 = left.GetBuiltInType() == BuiltInType_UInt64;
    const bool rightUnsigned64 = right.GetBuiltInType() == BuiltInType_UInt64;
    if (!leftUnsigned64 && !rightUnsigned64)
        return ThreeWay(IntegerOf(left), IntegerOf(right));
    if (!leftUnsigned64 && IntegerOf(left) < 0)
        return std::partial_ordering::less;
    if (!rightUnsigned64 && IntegerOf(right) < 0)
        return std::partial_ordering::greater;
    const uint64_t l = leftUnsigned64 ? left.GetUInt64() : static_cast<uint64_t>(IntegerOf(left));
    const uint64_t r = rightUnsigned64 ? right.GetUInt64() : static_cast<uint64_t>(IntegerOf(right));
    return ThreeWay(l, r);
}

// Numbers, with the Boolean counting as 0 or 1.
std::partial_ordering CompareNumbers(const CVariant& left, const CVariant& right) {
    const int32_t l = left.GetBuiltInType();
    const int32_t r = right.GetBuiltInType();
    if (l == BuiltInType_Double || r == BuiltInType_Double)
        return ThreeWay(DoubleOf(left), DoubleOf(right));
    if (l == BuiltInType_Float || r == BuiltInType_Float)
        return ThreeWay(FloatOf(left), FloatOf(right));
    return CompareIntegers(left, right);
}

std::partial_ordering CompareTexts(const std::wstring& left, const std::wstring& right) {
    return ThreeWay(winapi::Utf16Compare(left, right), 0);
}

// The whole text as one number of type T, or nothing.
template <class T>
std::optional<T> ParseAll(const std::string& text) {
    T number{};
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return number;
}

// A String read as a value of the numeric type it is compared with: the
// whole text one decimal number (a sign allowed, no blanks) that the type
// holds, fractions only for Float and Double. Nothing when it is not.
std::optional<CVariant> StringAsNumber(const std::wstring& text, int32_t type) {
    std::string ascii;
    for (const wchar_t c : text) {
        if (c <= 0 || c > 0x7F)
            return std::nullopt;
        ascii += static_cast<char>(c);
    }
    // from_chars takes a minus but no plus, and reads "inf" and "nan",
    // which are no numbers a server writes for a field.
    if (ascii.size() > 1 && ascii[0] == '+' && ascii[1] != '-')
        ascii.erase(0, 1);
    if (ascii.find_first_of("iInN") != std::string::npos)
        return std::nullopt;
    CVariant value;
    auto whole = [&](int64_t low, int64_t high, auto set) {
        const std::optional<int64_t> number = ParseAll<int64_t>(ascii);
        if (!number || *number < low || *number > high)
            return false;
        set(*number);
        return true;
    };
    // Every value of the type that was read.
    auto any = [](const auto& number, auto set) {
        if (number)
            set(*number);
        return number.has_value();
    };
    bool read = false;
    switch (type) {
        case BuiltInType_SByte:
            read = whole(INT8_MIN, INT8_MAX, [&](int64_t n) { value.SetSByte(static_cast<int8_t>(n)); });
            break;
        case BuiltInType_Byte:
            read = whole(0, UINT8_MAX, [&](int64_t n) { value.SetByte(static_cast<uint8_t>(n)); });
            break;
        case BuiltInType_Int16:
            read = whole(INT16_MIN, INT16_MAX, [&](int64_t n) { value.SetInt16(static_cast<int16_t>(n)); });
            break;
        case BuiltInType_UInt16:
            read = whole(0, UINT16_MAX, [&](int64_t n) { value.SetUInt16(static_cast<uint16_t>(n)); });
            break;
        case BuiltInType_Int32:
            read = whole(INT32_MIN, INT32_MAX, [&](int64_t n) { value.SetInt32(static_cast<int32_t>(n)); });
            break;
        case BuiltInType_UInt32:
            read = whole(0, UINT32_MAX, [&](int64_t n) { value.SetUInt32(static_cast<uint32_t>(n)); });
            break;
        case BuiltInType_Int64:
            read = whole(INT64_MIN, INT64_MAX, [&](int64_t n) { value.SetInt64(n); });
            break;
        case BuiltInType_UInt64:
            read = any(ParseAll<uint64_t>(ascii), [&](uint64_t n) { value.SetUInt64(n); });
            break;
        case BuiltInType_Float:
            read = any(ParseAll<float>(ascii), [&](float n) { value.SetFloat(n); });
            break;
        case BuiltInType_Double:
            read = any(ParseAll<double>(ascii), [&](double n) { value.SetDouble(n); });
            break;
        default:
            break;
    }
    if (!read)
        return std::nullopt;
    return value;
}

// A String against a number: the String read as that number's type, then
// compared as numbers; unordered when it does not read.
std::partial_ordering CompareWithNumber(const CVariant& left, const CVariant& right) {
    const bool leftText = left.GetBuiltInType() == BuiltInType_String;
    const CVariant& text = leftText ? left : right;
    const CVariant& number = leftText ? right : left;
    const std::optional<CVariant> read = StringAsNumber(text.GetString(), number.GetBuiltInType());
    if (!read)
        return std::partial_ordering::unordered;
    return leftText ? CompareNumbers(*read, number) : CompareNumbers(number, *read);
}

}  // namespace

std::wstring FilterValueText(const CVariant& value, bool booleanAsDigit) {
    if (value.GetArrayType() != ArrayKind_Scalar)
        ThrowInvalidType();
    switch (value.GetBuiltInType()) {
        case BuiltInType_Boolean:
            if (booleanAsDigit)
                return value.GetBoolean() ? L"1" : L"0";
            return value.GetBoolean() ? L"true" : L"false";
        case BuiltInType_SByte:
            return std::wstring(1, static_cast<wchar_t>(static_cast<uint8_t>(value.GetSByte())));
        case BuiltInType_String:
            return value.GetString();
        default:
            break;
    }
    std::wostringstream text;
    text.imbue(std::locale::classic());
    switch (value.GetBuiltInType()) {
        case BuiltInType_Byte:
            text << static_cast<unsigned>(value.GetByte());
            break;
        case BuiltInType_Int16:
            text << value.GetInt16();
            break;
        case BuiltInType_UInt16:
            text << value.GetUInt16();
            break;
        case BuiltInType_Int32:
            text << value.GetInt32();
            break;
        case BuiltInType_UInt32:
            text << value.GetUInt32();
            break;
        case BuiltInType_Int64:
            text << value.GetInt64();
            break;
        case BuiltInType_UInt64:
            text << value.GetUInt64();
            break;
        case BuiltInType_Float:
            text << value.GetFloat();
            break;
        case BuiltInType_Double:
            text << value.GetDouble();
            break;
        case BuiltInType_DateTime:
            text << value.GetDateTime();
            break;
        default:
            ThrowInvalidType();
    }
    return text.str();
}

std::wstring FilterValueToText(const CVariant& value) { return FilterValueText(value, false); }

std::partial_ordering CompareFilterValues(const CVariant& left, const CVariant& right) {
    const bool leftScalar = left.GetArrayType() == ArrayKind_Scalar;
    const bool rightScalar = right.GetArrayType() == ArrayKind_Scalar;
    if (!leftScalar) {
        if (!rightScalar)
            ThrowInvalidType();
        return std::partial_ordering::greater;
    }
    if (!rightScalar)
        return std::partial_ordering::less;

    const int32_t l = left.GetBuiltInType();
    const int32_t r = right.GetBuiltInType();
    if (l == BuiltInType_Null)
        return r == BuiltInType_Null ? std::partial_ordering::equivalent : std::partial_ordering::less;
    if (r == BuiltInType_Null)
        return std::partial_ordering::greater;
    if (l >= BuiltInType_Guid || r >= BuiltInType_Guid)
        ThrowInvalidType();

    const bool leftNumeric = l == BuiltInType_Boolean || IsNumber(l);
    const bool rightNumeric = r == BuiltInType_Boolean || IsNumber(r);
    if (l == BuiltInType_Boolean && r == BuiltInType_Boolean)
        return ThreeWay(static_cast<bool>(left.GetBoolean()), static_cast<bool>(right.GetBoolean()));
    if (leftNumeric && rightNumeric)
        return CompareNumbers(left, right);
    if (l == BuiltInType_DateTime && r == BuiltInType_DateTime)
        return ThreeWay(DateTimeToTicks(left.GetDateTime()), DateTimeToTicks(right.GetDateTime()));
    if (l == BuiltInType_Boolean && r == BuiltInType_String) {
        // Only an exact text match makes them equal; else the Boolean alone
        // decides, whatever the String holds.
        if (FilterValueText(left, false) == right.GetString())
            return std::partial_ordering::equivalent;
        return left.GetBoolean() ? std::partial_ordering::greater : std::partial_ordering::less;
    }
    if ((l == BuiltInType_String && IsNumber(r)) || (IsNumber(l) && r == BuiltInType_String))
        return CompareWithNumber(left, right);
    if (l == BuiltInType_String || r == BuiltInType_String) {
        // A Boolean on the right of a String is written as a digit.
        return CompareTexts(FilterValueText(left, false), FilterValueText(right, l == BuiltInType_String));
    }
    // A DateTime against a Boolean or a number.
    ThrowInvalidType();
}

bool IsFilterValueTrue(const CVariant& value) {
    if (value.GetArrayType() != ArrayKind_Scalar)
        ThrowInvalidType();
    switch (value.GetBuiltInType()) {
        case BuiltInType_Boolean:
            return value.GetBoolean();
        case BuiltInType_SByte:
        case BuiltInType_Byte:
        case BuiltInType_Int16:
        case BuiltInType_UInt16:
        case BuiltInType_Int32:
        case BuiltInType_UInt32:
        case BuiltInType_Int64:
            return IntegerOf(value) != 0;
        case BuiltInType_UInt64:
            return value.GetUInt64() != 0;
        case BuiltInType_Float:
            return value.GetFloat() != 0.0f;
        case BuiltInType_Double:
            return value.GetDouble() != 0.0;
        case BuiltInType_String:
            return value.GetString() == L"true";
        default:
            ThrowInvalidType();
    }
}

}  // namespace Opc::Ua
