// The browser program's trace: its component name and the warning print
// that it uses beside the framework's TraceError and TraceInfo.
#pragma once

namespace QvUaBrowser {

// Every scope and print of the browser program carries this name.
inline constexpr const wchar_t* TraceTagBrowser = L"QvOpcUaBrowser";

// "WARNING: " at trace level 1 under the browser's name. Only to the trace
// service (never to the debugger output); it never fails.
void TraceWarn(const wchar_t* format, ...);

}  // namespace QvUaBrowser
