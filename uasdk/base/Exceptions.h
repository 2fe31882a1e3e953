// The SDK's exceptions. Each writes an "EXCEPTION: " line to the trace when
// it is made. A status-code exception's message is always the description
// text of its code; what the thrower adds goes to the trace line only.
// Messages are referred to, never copied: they must outlive every copy
// (literals, or the status-code table's texts, which live for the process).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Opc::Ua {

// The namespace URI of the OPC UA standard's own namespace (index 0).
inline constexpr const wchar_t* OpcUaNamespaceUri = L"http://opcfoundation.org/UA/";

class CException : public std::exception {
public:
    explicit CException(const char* message);
    // Writes the trace line only when `trace` is true.
    CException(const char* message, bool trace);
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    ~CException() override = default;

    const char* what() const noexcept override;

private:
    const char* m_message;
};

class CStatusCodeException : public CException {
public:
    // Trace text: the description.
    explicit CStatusCodeException(uint32_t code);
    // Trace text: "<description>, <context> <detail>".
    CStatusCodeException(uint32_t code, const char* context, const char* detail);
    // Trace text: "<description> (0x<code>), <detail>".
    CStatusCodeException(uint32_t code, const char* detail);

    uint32_t GetStatusCode() const noexcept { return m_code; }

private:
    uint32_t m_code;
};

// Where a stack result becomes an SDK exception: throws CStatusCodeException
// with the code (and the message, when given) when it is Bad (top bit set);
// Good and Uncertain results pass.
void ThrowIfBadStatus(uint32_t status, const char* message = nullptr);

// BadTypeMismatch: a value did not hold the built-in type asked for.
class CInvalidTypeException : public CStatusCodeException {
public:
    explicit CInvalidTypeException(const char* detail);
};

// BadInvalidArgument for the input argument at a zero-based index of a
// method call.
class CInvalidArgumentException : public CStatusCodeException {
public:
    explicit CInvalidArgumentException(uint32_t argumentIndex);
    uint32_t GetArgumentIndex() const noexcept { return m_argumentIndex; }

private:
    uint32_t m_argumentIndex;
};

// A status code with the texts of an OPC UA DiagnosticInfo: the code's
// symbolic name and description from the table, the standard's namespace URI,
// an empty locale and the thrower's additional info.
class CDiagnosticInfoException : public CStatusCodeException {
public:
    explicit CDiagnosticInfoException(uint32_t code);
    CDiagnosticInfoException(uint32_t code, const std::wstring& additionalInfo);

    const std::wstring& GetSymbolicId() const noexcept { return m_symbolicId; }
    const std::wstring& GetNamespaceUri() const noexcept { return m_namespaceUri; }
    const std::wstring& GetLocalizedText() const noexcept { return m_localizedText; }
    const std::wstring& GetLocale() const noexcept { return m_locale; }
    const std::wstring& GetAdditionalInfo() const noexcept { return m_additionalInfo; }

private:
    std::wstring m_symbolicId;
    std::wstring m_namespaceUri;
    std::wstring m_localizedText;
    std::wstring m_locale;
    std::wstring m_additionalInfo;
};

// The server's certificate was rejected while a client channel was opened;
// carries the code of the failed check and the file its copy went to in
// the rejected store (empty when none was written): the user trusts the
// server by moving that file.
class CServerUntrustedException : public CStatusCodeException {
public:
    explicit CServerUntrustedException(uint32_t code, std::wstring rejectedCopy = {});
    const std::wstring& GetRejectedCopy() const noexcept { return m_rejectedCopy; }

private:
    std::wstring m_rejectedCopy;
};

// Writes "EXCEPTION: " + the formatted text (narrow printf format with the
// Windows conventions, UTF-8) at the error level under the SDK tag, when a
// trace service exists. The format is cut to 1023 characters, the text to
// 2047 bytes. Never throws.
void TraceException(const char* format, ...) noexcept;

// Throw helpers for callers that only need the code.
[[noreturn]] void ThrowInvalidType();  // "Invalid type"
[[noreturn]] void ThrowStatusCode(uint32_t code);
[[noreturn]] void ThrowStatusCode(uint32_t code, const char* detail);
[[noreturn]] void ThrowInvalidArgument(const char* detail = nullptr);  // BadInvalidArgument
[[noreturn]] void RaiseNotImplemented();                               // BadNotImplemented

}  // namespace Opc::Ua
