/*
 * Carries an HRESULT as a C++ exception and turns it into text or a 16-bit WCode. The exception
 * stores the code, and ErrorMessage builds the text on first use from KnownErrorText or, for other
 * codes, from the number. Copying and assigning pass on the code alone, so each object makes its
 * own text.
 */
#include "platform/com/ComError.h"

#include <cstdio>

namespace com {
// Returns a string literal that the caller must not free, or an empty string, never null, for a
// code not listed. The cast makes the signed HRESULT comparable with the unsigned labels. Zero is
// listed, but other success codes such as S_FALSE are not.
const wchar_t* KnownErrorText(HRESULT hr) noexcept {
    switch (static_cast<DWORD>(hr)) {
        case 0x00000000:
            return L"The operation completed successfully.";
        case 0x80004001:
            return L"Not implemented";
        case 0x80004002:
            return L"No such interface supported";
        case 0x80004003:
            return L"Invalid pointer";
        case 0x80004004:
            return L"Operation aborted";
        case 0x80004005:
            return L"Unspecified error";
        case 0x8000FFFF:
            return L"Catastrophic failure";
        case 0x80070005:
            return L"Access is denied.";
        case 0x80070006:
            return L"The handle is invalid.";
        case 0x8007000E:
            return L"Not enough memory resources are available to complete this operation.";
        case 0x80070057:
            return L"The parameter is incorrect.";
        case 0x8007007E:
            return L"The specified module could not be found.";
        case 0x80040110:
            return L"Class does not support aggregation (or class object is remote)";
        case 0x80040111:
            return L"ClassFactory cannot supply requested class";
        case 0x80040154:
            return L"Class not registered";
        case 0x800401F0:
            return L"CoInitialize has not been called.";
        case 0x800401F3:
            return L"Invalid class string";
        case 0x800401FD:
            return L"Object is not connected to server";
        case 0x80010106:
            return L"Cannot change thread mode after it is set.";
        case 0x800401FB:
            return L"Object is not registered";
        case 0x80080005:
            return L"Server execution failed";
        case 0x80080008:
            return L"Object server is stopping when OLE service contacts it";
        case 0x80010006:
            return L"The connection terminated or is in a bogus state and cannot be used any more.";
        case 0x80010007:
            return L"The callee (server) is not available and disappeared; all connections are invalid. The call may "
                   L"have executed.";
        case 0x80010008:
            return L"The caller (client) disappeared while the callee (server) was processing a call.";
        case 0x80010104:
            return L"The method called does not exist on the server.";
        case 0x80010105:
            return L"The server threw an exception.";
        case 0x8001011F:
            return L"This operation returned because the timeout period expired.";
        case 0x80010108:
            return L"The object invoked has disconnected from its clients.";
        case 0x800706BA:
            return L"The RPC server is unavailable.";
        case 0x800706BE:
            return L"The remote procedure call failed.";
        case 0x800706BF:
            return L"The remote procedure call failed and did not execute.";
        case 0x800706F7:
            return L"The stub received bad data.";
        case 0x80020005:
            return L"Type mismatch.";
        case 0x80020008:
            return L"Bad variable type.";
        case 0x8002000A:
            return L"Out of present range.";
        case 0x8002000B:
            return L"Invalid index.";
        case 0x8002000D:
            return L"Memory is locked.";
        default:
            return L"";
    }
}
}  // namespace com

_com_error::_com_error(HRESULT hr, IErrorInfo*, bool) noexcept : m_hresult(hr) {}

// Leaves the cached text behind: it can be rebuilt from the code, and copying it could allocate
// memory and throw, which a noexcept constructor must not do.
_com_error::_com_error(const _com_error& other) noexcept : m_hresult(other.m_hresult) {}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
    m_hresult = other.m_hresult;
    // Without this, ErrorMessage would go on returning the text of the previous code.
    m_message.clear();
    return *this;
}

_com_error::~_com_error() = default;

WORD _com_error::WCode() const noexcept { return HRESULTToWCode(m_hresult); }

// The pointer refers to the cached string, so it is valid until the object is assigned to or
// destroyed.
const wchar_t* _com_error::ErrorMessage() const {
    if (m_message.empty()) {
        m_message = com::KnownErrorText(m_hresult);
        if (m_message.empty()) {
            wchar_t text[40];
            // The text needs 25 characters including the terminator, so 40 are enough. Code
            // 0x80040205 becomes "Unknown error 0x80040205".
            std::swprintf(text, 40, L"Unknown error 0x%08X", static_cast<unsigned>(m_hresult));
            m_message = text;
        }
    }
    return m_message.c_str();
}

// Codes 0x80040200 .. 0x8004FFFF of FACILITY_ITF map to WCodes from 0.
HRESULT _com_error::WCodeToHRESULT(WORD wCode) noexcept {
    // 0x80040200 + 0xFDFF is 0x8004FFFF, the last code of the range. Larger values are held at
    // that code, since 0xFE00 would already give 0x80050000 and change the facility.
    return wCode >= 0xFE00 ? static_cast<HRESULT>(0x8004FFFF) : static_cast<HRESULT>(0x80040200u + wCode);
}

// 0x80040205 gives 5. The result 0 is ambiguous: it stands for 0x80040200 and for every code
// outside the range.
WORD _com_error::HRESULTToWCode(HRESULT hr) noexcept {
    const DWORD u = static_cast<DWORD>(hr);
    return (u >= 0x80040200u && u <= 0x8004FFFFu) ? static_cast<WORD>(u - 0x80040200u) : 0;
}

// Throws for whatever code it is given, success codes included, so the caller tests for failure
// first.
void _com_issue_error(HRESULT hr) { throw _com_error(hr); }
