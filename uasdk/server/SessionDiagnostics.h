// A session's diagnostics records: the standard structures, written only
// through setters that take the record's own lock and mark the field as
// changed. A new record reports every field as changed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "uasdk/encoding/generated/SessionDiagnosticsDataType.h"
#include "uasdk/encoding/generated/SessionSecurityDiagnosticsDataType.h"

namespace Opc::Ua::Sdk::Server {

class CSessionDiagnosticsDataTypeEx : public CSessionDiagnosticsDataType {
public:
    CSessionDiagnosticsDataTypeEx() = default;
    ~CSessionDiagnosticsDataTypeEx() override;

    void SetSessionId(const CNodeId& sessionId);
    void SetSessionName(const std::wstring& sessionName);
    void SetClientDescription(const CApplicationDescription& clientDescription);
    void SetServerUri(const std::wstring& serverUri);
    void SetEndpointUrl(const std::wstring& endpointUrl);
    void SetLocaleIds(const BuiltInArray<std::wstring>& localeIds);
    void SetActualSessionTimeout(double timeout);
    void SetMaxResponseMessageSize(uint32_t size);
    void SetClientConnectionTime(DateTime time);
    void SetClientLastContactTime(DateTime time);
    // One more request in TotalRequestCount.
    void CountRequest();

    // Bit n for the n-th field of the structure.
    uint64_t get_ChangedFields() const;

private:
    template <class Field, class Value>
    void Set(Field& field, const Value& value, uint64_t bit);

    mutable std::recursive_mutex m_mutex;
    uint64_t m_changed = ~uint64_t{0};
};

class CSessionSecurityDiagnosticsDataTypeEx : public CSessionSecurityDiagnosticsDataType {
public:
    CSessionSecurityDiagnosticsDataTypeEx() = default;
    ~CSessionSecurityDiagnosticsDataTypeEx() override;

    void SetSessionId(const CNodeId& sessionId);
    // Also appended to ClientUserIdHistory, every time.
    void SetClientUserIdOfSession(const std::wstring& userId);
    void SetAuthenticationMechanism(const std::wstring& mechanism);
    void SetEncoding(const std::wstring& encoding);
    void SetTransportProtocol(const std::wstring& protocol);
    void SetSecurityMode(int32_t securityMode);
    void SetSecurityPolicyUri(const std::wstring& policyUri);
    void SetClientCertificate(const CByteString& certificate);

    uint32_t get_ChangedFields() const;
    BuiltInArray<std::wstring> get_ClientUserIdHistory() const;

private:
    template <class Field, class Value>
    void Set(Field& field, const Value& value, uint32_t bit);

    mutable std::recursive_mutex m_mutex;
    uint32_t m_changed = ~uint32_t{0};
};

}  // namespace Opc::Ua::Sdk::Server
