// The service's diagnostic prints: a line goes to the trace service (when
// one is set and active) under the service's component tag, and always to
// the print sink, which writes the process's print prefix ("[Korvex] ") and
// the text to the debugger output. Formats are wide printf formats with the
// Windows conventions ("%s"/"%ls" wide text, "%hs" narrow).
#pragma once

#include <cstdarg>

// The prefix is not copied: the caller keeps it alive. Set once, before
// other threads print.
void SetPrintPrefix(const wchar_t* prefix);

// One line to the debugger output: the prefix, then the formatted text, cut
// at 1023 characters together; no line end of its own. The debugger output
// of this platform is the standard error stream, written only when the
// environment variable PEXOL_DEBUG_OUTPUT is set to a value other than "0"
// (as nothing is shown on Windows while no debugger listens), read once, at
// the first line.
void ServicePrintSink(const wchar_t* format, va_list args);

// "ERROR: " at trace level 0, "WARNING: " at 1 and "INFO: " at level 2, to
// the trace service and the print sink. They never fail.
void TraceErrorPrintf(const wchar_t* format, ...);
void TraceWarning(const wchar_t* format, ...);
void TraceInfoPrintf(const wchar_t* format, ...);
// Object lifetime lines, "++ct++: " and "--dt--: " at trace level 4.
void TraceConstructed(const wchar_t* format, ...);
void TraceDestructed(const wchar_t* format, ...);
// The caller's level and prefix, to the trace service and the print sink.
void TracePrintLevel(int level, const wchar_t* prefix, const wchar_t* format, ...);
// To the print sink only, without a prefix of its own.
void TracePrint(const wchar_t* format, ...);
// Whether TracePrint writes anywhere now: a line whose arguments cost more
// than the work it tells of is built only when it is read.
bool TracePrintListens();
