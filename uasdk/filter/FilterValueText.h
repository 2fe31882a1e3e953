// The text form of a scalar with the one variation the comparison needs: a
// Boolean on the right of a String is written "1" or "0". Inside the filter
// library only; FilterValueToText is the public form.
#pragma once

#include <string>

namespace Opc::Ua {

class CVariant;

std::wstring FilterValueText(const CVariant& value, bool booleanAsDigit);

}  // namespace Opc::Ua
