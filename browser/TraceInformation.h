// What a browser operation hands back besides its result: the trace
// information (a 3 x 1 array of VARIANT: UTC time text, severity word,
// message) and the user text of an OPC UA status code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/SafeArray.h"
#include "platform/winapi/Time.h"

namespace QvUaBrowser {

// Severities the browser object uses.
inline constexpr int kSeverityWarning = 1;
inline constexpr int kSeverityError = 2;
inline constexpr int kSeverityInformation = 3;

// The array for the given UTC time; null when out of memory.
SAFEARRAY* BuildTraceInformation(const SYSTEMTIME& utc, int severity, const std::wstring& message);
// The array for the current UTC time into `array` (replacing nothing: the
// caller's holder is written). The message is taken over and freed.
void TraceInformation(SAFEARRAY*& array, int severity, BSTR message);
// The same, as the VT_ARRAY|VT_VARIANT the browser's methods return.
void TraceInformation(VARIANT* traceInfo, int severity, const std::wstring& message);

// Text as item k of an (n, 1) array of VARIANT, stored at (k, 0).
HRESULT PutItemText(SAFEARRAY* array, LONG item, const std::wstring& text);

// The user text of a status code (text number by the exact code, 60000 for
// any other) in the current language, else in 1033; false and an empty text
// when no module holds it.
bool StatusCodeText(uint32_t statusCode, std::wstring& text);
// The text number StatusCodeText looks up.
unsigned StatusCodeTextId(uint32_t statusCode);

}  // namespace QvUaBrowser
