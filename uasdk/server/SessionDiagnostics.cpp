/*
 * Updates a session's two diagnostics records under a lock. Most setters go through a private Set
 * template that takes the record's mutex, stores the value and ORs the field's bit into m_changed.
 * The request counter and the user id need more than a plain assignment and follow the same steps
 * by hand. The getters take the same mutex, so they never run halfway through an update. Each
 * record has its own lock and its own bits.
 */
#include "uasdk/server/SessionDiagnostics.h"

namespace Opc::Ua::Sdk::Server {

CSessionDiagnosticsDataTypeEx::~CSessionDiagnosticsDataTypeEx() = default;

// The value is stored before the bit is set, so an assignment that throws leaves m_changed as it
// was. The bit follows the field's place in the structure, counted from 0: EndpointUrl is the
// fifth field, so 1 << 4 = 0x10.
template <class Field, class Value>
void CSessionDiagnosticsDataTypeEx::Set(Field& field, const Value& value, uint64_t bit) {
    std::lock_guard lock(m_mutex);
    field = value;
    m_changed |= bit;
}

void CSessionDiagnosticsDataTypeEx::SetSessionId(const CNodeId& sessionId) { Set(SessionId, sessionId, 0x1); }
void CSessionDiagnosticsDataTypeEx::SetSessionName(const std::wstring& sessionName) {
    Set(SessionName, sessionName, 0x2);
}
void CSessionDiagnosticsDataTypeEx::SetClientDescription(const CApplicationDescription& clientDescription) {
    Set(ClientDescription, clientDescription, 0x4);
}
void CSessionDiagnosticsDataTypeEx::SetServerUri(const std::wstring& serverUri) { Set(ServerUri, serverUri, 0x8); }
void CSessionDiagnosticsDataTypeEx::SetEndpointUrl(const std::wstring& endpointUrl) {
    Set(EndpointUrl, endpointUrl, 0x10);
}
void CSessionDiagnosticsDataTypeEx::SetLocaleIds(const BuiltInArray<std::wstring>& localeIds) {
    Set(LocaleIds, localeIds, 0x20);
}
void CSessionDiagnosticsDataTypeEx::SetActualSessionTimeout(double timeout) {
    Set(ActualSessionTimeout, timeout, 0x40);
}
void CSessionDiagnosticsDataTypeEx::SetMaxResponseMessageSize(uint32_t size) {
    Set(MaxResponseMessageSize, size, 0x80);
}
void CSessionDiagnosticsDataTypeEx::SetClientConnectionTime(DateTime time) { Set(ClientConnectionTime, time, 0x100); }
void CSessionDiagnosticsDataTypeEx::SetClientLastContactTime(DateTime time) { Set(ClientLastContactTime, time, 0x200); }

// The increment reads and then writes the counter, so without the lock two concurrent requests
// could count as one. The bit 0x2000 is 1 << 13; 0x400 to 0x1000 have no setter here.
void CSessionDiagnosticsDataTypeEx::CountRequest() {
    std::lock_guard lock(m_mutex);
    ++TotalRequestCount.TotalCount;
    m_changed |= 0x2000;
}

uint64_t CSessionDiagnosticsDataTypeEx::get_ChangedFields() const {
    std::lock_guard lock(m_mutex);
    return m_changed;
}

CSessionSecurityDiagnosticsDataTypeEx::~CSessionSecurityDiagnosticsDataTypeEx() = default;

template <class Field, class Value>
void CSessionSecurityDiagnosticsDataTypeEx::Set(Field& field, const Value& value, uint32_t bit) {
    std::lock_guard lock(m_mutex);
    field = value;
    m_changed |= bit;
}

void CSessionSecurityDiagnosticsDataTypeEx::SetSessionId(const CNodeId& sessionId) { Set(SessionId, sessionId, 0x1); }

// Both fields change under one lock, and their bits combine to 0x6. Repeated ids are kept: alice,
// bob, alice leaves three history entries in that order.
void CSessionSecurityDiagnosticsDataTypeEx::SetClientUserIdOfSession(const std::wstring& userId) {
    std::lock_guard lock(m_mutex);
    ClientUserIdOfSession = userId;
    ClientUserIdHistory.push_back(userId);
    m_changed |= 0x2 | 0x4;
}

void CSessionSecurityDiagnosticsDataTypeEx::SetAuthenticationMechanism(const std::wstring& mechanism) {
    Set(AuthenticationMechanism, mechanism, 0x8);
}
void CSessionSecurityDiagnosticsDataTypeEx::SetEncoding(const std::wstring& encoding) { Set(Encoding, encoding, 0x10); }
void CSessionSecurityDiagnosticsDataTypeEx::SetTransportProtocol(const std::wstring& protocol) {
    Set(TransportProtocol, protocol, 0x20);
}
void CSessionSecurityDiagnosticsDataTypeEx::SetSecurityMode(int32_t securityMode) {
    Set(SecurityMode, securityMode, 0x40);
}
void CSessionSecurityDiagnosticsDataTypeEx::SetSecurityPolicyUri(const std::wstring& policyUri) {
    Set(SecurityPolicyUri, policyUri, 0x80);
}
void CSessionSecurityDiagnosticsDataTypeEx::SetClientCertificate(const CByteString& certificate) {
    Set(ClientCertificate, certificate, 0x100);
}

uint32_t CSessionSecurityDiagnosticsDataTypeEx::get_ChangedFields() const {
    std::lock_guard lock(m_mutex);
    return m_changed;
}

// The returned array is built before the lock is released, because locals are destroyed only after
// the return value is made.
BuiltInArray<std::wstring> CSessionSecurityDiagnosticsDataTypeEx::get_ClientUserIdHistory() const {
    std::lock_guard lock(m_mutex);
    return ClientUserIdHistory;
}

}  // namespace Opc::Ua::Sdk::Server
