// The process-wide constants: fixed URIs and names that several parts of the
// SDK compare against, a few null values, the condition-state texts and the
// local time zone of the moment the process started.
//
// All are built before any other static object of the program (they are
// initialised first), so static objects elsewhere may read them while they
// are built themselves. None changes afterwards.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "uasdk/base/Guid.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/encoding/generated/TimeZoneDataType.h"

namespace Opc::Ua {

extern const std::wstring TransportProfileUaTcp;
extern const std::wstring TransportProfileHttps;
// Compared with URIs that the reader has lower-cased first, as are the other
// "Lower" constants.
extern const std::wstring TransportProfileUaTcpLower;
extern const std::wstring SchemeOpcTcp;
extern const std::wstring SchemeHttps;
extern const std::wstring SecurityPolicyBasic128Rsa15;
extern const std::wstring SecurityPolicyNoneLower;
extern const std::wstring SecurityPolicyBasic128Rsa15Lower;
extern const std::wstring SecurityPolicyBasic256Lower;
extern const std::wstring SecurityPolicyBasic256Sha256Lower;
extern const std::wstring AlgorithmRsa15;
extern const std::wstring AlgorithmRsaOaep;
extern const std::wstring AlgorithmRsaSha1;
extern const std::wstring AlgorithmRsaSha256;
extern const std::wstring StoreTypeDirectory;
extern const std::wstring StoreTypeWindows;
extern const std::wstring UaNamespaceUriLower;
extern const CQualifiedName DefaultBinaryName;

extern const CNodeId NullNodeId;
// ConditionType, ns=0;i=2782.
extern const CNodeId ConditionTypeNodeId;
extern const CGuid NullGuid;

// "Acknowledged", "Active", "Confirmed", "Disabled", "Enabled", "Inactive",
// "Suppressed", "Unacknowledged", "Unconfirmed", "Unsuppressed", locale "en".
inline constexpr int ConditionStateTextCount = 10;
extern const CLocalizedText ConditionStateTexts[ConditionStateTextCount];

// The time zone when the process started. Every default-constructed
// CTimeZoneDataType copies it; a later change of the machine's zone or of
// daylight saving time is not seen until the process restarts.
extern const CTimeZoneDataType LocalTimeZone;

// The local time zone at the given time: local time minus UTC in minutes,
// and whether daylight saving time is in effect locally.
void ComputeTimeZone(std::time_t now, int16_t& offset, bool& daylightSavingInOffset);

// The default of a CTimeZoneDataType: computed from the current time for
// LocalTimeZone itself, copied from LocalTimeZone for every other object.
void DefaultTimeZone(CTimeZoneDataType& zone);

}  // namespace Opc::Ua
