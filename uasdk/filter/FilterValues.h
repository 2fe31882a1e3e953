// How the content-filter operators read values: the comparison behind
// Equals, the ordering operators, Between and InList; the text form a scalar
// takes against a String and under Like; and when a value counts as true for
// And, Or and Not.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace Opc::Ua {

class CVariant;

// less, equivalent or greater; unordered when a String against a number
// does not convert to that number's type, so that no operator holds for the
// pair. Arrays and matrices order above every scalar and the empty value
// below every other value; numbers are brought to one common type, a String
// against a number is read as a number of that number's type (a field that
// a server sends as text is still compared by its value). A NaN orders below
// everything. CInvalidTypeException "Invalid type" for a pair that cannot be
// ordered. Reentrant.
std::partial_ordering CompareFilterValues(const CVariant& left, const CVariant& right);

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
