// How the content-filter operators read values: the three-way comparison
// behind Equals, the ordering operators, Between and InList; the text form a
// scalar takes against a String and under Like; and when a value counts as
// true for And, Or and Not.
#pragma once

#include <cstdint>
#include <string>

namespace Opc::Ua {

class CVariant;

// -1, 0 or 1 (left less, equal, greater). Arrays and matrices order above
// every scalar and the empty value below every other value; numbers are
// brought to one common type, a number against a String is compared as text
// (never by parsing the String). CInvalidTypeException "Invalid type" for a
// pair that cannot be ordered. Reentrant.
int32_t CompareFilterValues(const CVariant& left, const CVariant& right);

// The text form of a scalar in the classic locale: Boolean "true"/"false",
// SByte as the one character of its unsigned code, other integers in
// decimal, Float and Double to six significant digits ('1e+06'), String
// itself, DateTime as UTC "YYYY.MM.DD hh:mm:ss.mmm". "Invalid type" for the
// empty value, arrays, matrices and every type from Guid on.
std::wstring FilterValueToText(const CVariant& value);

// Boolean: its value; integers, Float and Double: not zero (a NaN is true);
// String: exactly "true". "Invalid type" for the empty value, arrays,
// matrices and every other type.
bool IsFilterValueTrue(const CVariant& value);

}  // namespace Opc::Ua
