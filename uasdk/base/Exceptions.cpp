/*
 * Builds the SDK's exceptions from status codes and writes their trace lines. The status-code
 * constructors switch off the base class's own line and trace through TraceStatusException, which
 * first asks the ExpectedStatusScope objects living on the thread. Those scopes form a linked list
 * from the innermost outward, headed by a thread-local pointer. CException and TraceException do
 * not consult the scopes.
 */
#include "uasdk/base/Exceptions.h"

#include <cstdarg>
#include <utility>

#include "framework/ITraceSrv.h"
#include "framework/TextConvert.h"
#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/ExpectedStatus.h"
#include "uasdk/base/StatusCodeTable.h"

namespace Opc::Ua {
namespace {

constexpr size_t kMaxFormat = 1023;
constexpr size_t kMaxText = 2047;
constexpr int32_t kErrorLevel = 0;

void TraceExceptionV(const char* format, va_list args) noexcept {
    try {
        // With no service, or the level switched off, it returns before any formatting is done.
        const auto service = utils::trace_service();
        if (!service || !service->is_level_enabled(kErrorLevel))
            return;
        std::string lineFormat = "EXCEPTION: ";
        lineFormat += format ? format : "";
        lineFormat += '\n';
        // The limit includes the 11-character prefix and the newline, which leaves 1011 characters
        // for the caller's format.
        utils::CutUtf8Format(lineFormat, kMaxFormat);
        std::string text = winapi::FormatVA(lineFormat.c_str(), args);
        utils::CutUtf8(text, kMaxText);
        // The finished text is an argument, never a format: a '%' in a
        // message or detail prints as it is.
        service->trace(kErrorLevel, utils::TraceTagSdk, L"%s", winapi::Utf8ToWide(text).c_str());
    } catch (...) {
        // A trace failure must not replace the exception being made.
    }
}

// The innermost living scope of this thread, null when there is none.
thread_local ExpectedStatusScope* t_expected = nullptr;

void TraceStatusException(uint32_t code, const char* format, ...) noexcept {
    if (ExpectedStatusScope::IsExpected(code))
        return;
    va_list args;
    va_start(args, format);
    TraceExceptionV(format, args);
    va_end(args);
}

}  // namespace

ExpectedStatusScope::ExpectedStatusScope(std::function<bool(uint32_t)> expected)
    : m_expected(std::move(expected)), m_outer(t_expected) {
    t_expected = this;
}

// Relies on reverse order of destruction on the same thread. If outer A ended before inner B, B's
// destructor would set the pointer back to the dead A.
ExpectedStatusScope::~ExpectedStatusScope() { t_expected = m_outer; }

// Asks from the innermost scope outward and stops at the first that accepts the code; a scope with
// an empty function accepts nothing.
bool ExpectedStatusScope::IsExpected(uint32_t code) noexcept {
    for (const ExpectedStatusScope* scope = t_expected; scope != nullptr; scope = scope->m_outer) {
        try {
            if (scope->m_expected && scope->m_expected(code))
                return true;
        } catch (...) {
            // A failing question leaves the line in the trace.
        }
    }
    return false;
}

void TraceException(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    TraceExceptionV(format, args);
    va_end(args);
}

CException::CException(const char* message) : CException(message, true) {}

// A null message becomes an empty text, so what() does not return null.
CException::CException(const char* message, bool trace) : m_message(message ? message : "") {
    if (trace)
        TraceException("%s", m_message);
}

const char* CException::what() const noexcept { return m_message; }

// The base is built with tracing off because its line would bypass the expected scopes and double
// the one written here.
CStatusCodeException::CStatusCodeException(uint32_t code)
    : CException(GetStatusCodeTextUtf8(code), false), m_code(code) {
    TraceStatusException(code, "%s", what());
}

CStatusCodeException::CStatusCodeException(uint32_t code, const char* context, const char* detail)
    : CException(GetStatusCodeTextUtf8(code), false), m_code(code) {
    TraceStatusException(code, "%s, %s %s", what(), context ? context : "", detail ? detail : "");
}

// Unlike the context form, this one adds the code in hex. The detail reaches the trace only, and
// what() stays the description.
CStatusCodeException::CStatusCodeException(uint32_t code, const char* detail)
    : CException(GetStatusCodeTextUtf8(code), false), m_code(code) {
    TraceStatusException(code, "%s (0x%x), %s", what(), code, detail ? detail : "");
}

// Tests the top bit alone: 0x80000000 throws, while 0x40000000 returns.
void ThrowIfBadStatus(uint32_t status, const char* message) {
    if ((status & 0x80000000u) == 0)
        return;
    // The detail form would end its trace line with a dangling comma when there is no message.
    if (message == nullptr)
        throw CStatusCodeException(status);
    throw CStatusCodeException(status, message);
}

CInvalidTypeException::CInvalidTypeException(const char* detail)
    : CStatusCodeException(OpcUa_BadTypeMismatch, detail) {}

// The index is not part of the trace line; handlers read it with GetArgumentIndex.
CInvalidArgumentException::CInvalidArgumentException(uint32_t argumentIndex)
    : CStatusCodeException(OpcUa_BadInvalidArgument), m_argumentIndex(argumentIndex) {}

// The name and description are looked up by code, and m_localeless records keep an empty locale.
CDiagnosticInfoException::CDiagnosticInfoException(uint32_t code)
    : CStatusCodeException(code),
      m_symbolicId(GetStatusCodeName(code)),
      m_namespaceUri(OpcUaNamespaceUri),
      m_localizedText(GetStatusCodeText(code)) {}

// The delegated constructor has already written the trace line by the time the additional info is
// stored, so that text does not appear in it.
CDiagnosticInfoException::CDiagnosticInfoException(uint32_t code, const std::wstring& additionalInfo)
    : CDiagnosticInfoException(code) {
    m_additionalInfo = additionalInfo;
}

// The path of the rejected copy is carried for the handler and is not traced.
CServerUntrustedException::CServerUntrustedException(uint32_t code, std::wstring rejectedCopy)
    : CStatusCodeException(code), m_rejectedCopy(std::move(rejectedCopy)) {}

void ThrowInvalidType() { throw CInvalidTypeException("Invalid type"); }

void ThrowStatusCode(uint32_t code) { throw CStatusCodeException(code); }

void ThrowStatusCode(uint32_t code, const char* detail) { throw CStatusCodeException(code, detail); }

void ThrowInvalidArgument(const char* detail) {
    if (detail)
        throw CStatusCodeException(OpcUa_BadInvalidArgument, detail);
    throw CStatusCodeException(OpcUa_BadInvalidArgument);
}

void RaiseNotImplemented() { throw CStatusCodeException(OpcUa_BadNotImplemented); }

}  // namespace Opc::Ua
