#include "uasdk/filter/FilterValues.h"

#include <locale>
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
int32_t ThreeWay(T left, T right) {
    // A NaN is neither equal nor greater: -1 from both sides.
    if (left == right)
        return 0;
    return left > right ? 1 : -1;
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
int32_t CompareIntegers(const CVariant& left, const CVariant& right) {
    const bool leftUnsigned64 = left.GetBuiltInType() == BuiltInType_UInt64;
    const bool rightUnsigned64 = right.GetBuiltInType() == BuiltInType_UInt64;
    if (!leftUnsigned64 && !rightUnsigned64)
        return ThreeWay(IntegerOf(left), IntegerOf(right));
    if (!leftUnsigned64 && IntegerOf(left) < 0)
        return -1;
    if (!rightUnsigned64 && IntegerOf(right) < 0)
        return 1;
    const uint64_t l = leftUnsigned64 ? left.GetUInt64() : static_cast<uint64_t>(IntegerOf(left));
    const uint64_t r = rightUnsigned64 ? right.GetUInt64() : static_cast<uint64_t>(IntegerOf(right));
    return ThreeWay(l, r);
}

// Numbers, with the Boolean counting as 0 or 1.
int32_t CompareNumbers(const CVariant& left, const CVariant& right) {
    const int32_t l = left.GetBuiltInType();
    const int32_t r = right.GetBuiltInType();
    if (l == BuiltInType_Double || r == BuiltInType_Double)
        return ThreeWay(DoubleOf(left), DoubleOf(right));
    if (l == BuiltInType_Float || r == BuiltInType_Float)
        return ThreeWay(FloatOf(left), FloatOf(right));
    return CompareIntegers(left, right);
}

int32_t CompareTexts(const std::wstring& left, const std::wstring& right) {
    const int result = winapi::Utf16Compare(left, right);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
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

int32_t CompareFilterValues(const CVariant& left, const CVariant& right) {
    const bool leftScalar = left.GetArrayType() == ArrayKind_Scalar;
    const bool rightScalar = right.GetArrayType() == ArrayKind_Scalar;
    if (!leftScalar) {
        if (!rightScalar)
            ThrowInvalidType();
        return 1;
    }
    if (!rightScalar)
        return -1;

    const int32_t l = left.GetBuiltInType();
    const int32_t r = right.GetBuiltInType();
    if (l == BuiltInType_Null)
        return r == BuiltInType_Null ? 0 : -1;
    if (r == BuiltInType_Null)
        return 1;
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
            return 0;
        return left.GetBoolean() ? 1 : -1;
    }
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
