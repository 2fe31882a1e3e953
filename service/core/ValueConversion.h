// The translation between OPC UA values and the COM values of the channel
// interface: values, qualities, status codes and HRESULTs, plus the value
// texts of the service's trace lines. Free functions without state; any
// thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Variant.h"
#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {
class CVariant;
}

namespace QvDAS {

// OPC UA value to VARIANT. The caller passes an empty VARIANT; it receives
// the converted value or VT_EMPTY where nothing was converted (its content
// is overwritten, not cleared). False for what has no COM form: Null,
// DiagnosticInfo, arrays other than numbers, texts and times (Boolean
// arrays included), every matrix, an extension object without body. An
// exception inside leaves the caller's VARIANT untouched and gives false.
bool UaValueToVariant(const Opc::Ua::CVariant& value, VARIANT& result);

// VARIANT to OPC UA value by the VARIANT's own type; the value is cleared
// first. 64-bit integers, by-reference values and arrays other than bytes
// give false.
bool VariantToCVariant(const VARIANT& source, Opc::Ua::CVariant& value);

// The built-in type a VARIANT type stands for, without a value. As
// VariantToCVariant, but VT_CY and VT_I8 give Int64, VT_UI8 UInt64, and a
// byte array ByteString with the array flag set.
bool VarTypeToBuiltInType(VARTYPE type, int32_t& builtInType, bool& isArray);

// The 16-bit OPC quality of a status code and back; the two tables are not
// inverse (BadTypeMismatch gives 128, 128 gives Good).
uint16_t StatusCodeToQuality(uint32_t statusCode);
Opc::Ua::CStatusCode QualityToStatusCode(uint16_t quality);

Opc::Ua::CStatusCode HResultToStatusCode(HRESULT hr);
// S_OK for good codes, E_FAIL for uncertain and bad ones.
HRESULT StatusCodeToHResult(uint32_t statusCode);
// The HRESULTs that mean the COM peer is gone.
bool IsDisconnectError(HRESULT hr);

// The text of a scalar for traces; empty for arrays, matrices, Null and
// what cannot be written.
std::wstring UaVariantToString(const Opc::Ua::CVariant& value);
// The VARIANT as text: a BSTR itself, "<VT_EMPTY>", "<VT_NULL>", else the
// value changed to a BSTR (empty when that fails).
std::wstring VariantToText(const VARIANT& value);
HRESULT VariantToWString(const VARIANT& value, std::wstring& text);
HRESULT VariantToAString(const VARIANT& value, std::string& text);

// "RUNNING", "FAIL", "NOCONFIG", "SUSPENDED", "COMM_FAULT" or "unknown".
std::wstring StateEnumName(int32_t state);

}  // namespace QvDAS
