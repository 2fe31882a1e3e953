#pragma once

#include <cstdint>
#include <string>

namespace utils {

// Message kinds of the trace mask: bit n of ITraceCfg::TraceMessage stands
// for the OPC UA service n below; bit 63 (faults) is always set.
enum class UaServiceId : int32_t {
    FindServers = 0,
    GetEndpoints = 1,
    RegisterServer = 2,
    OpenSecureChannel = 3,
    CloseSecureChannel = 4,
    CreateSession = 5,
    ActivateSession = 6,
    CloseSession = 7,
    Cancel = 8,
    AddNodes = 9,
    AddReferences = 10,
    DeleteNodes = 11,
    DeleteReferences = 12,
    Browse = 13,
    BrowseNext = 14,
    TranslateBrowsePathsToNodeIds = 15,
    RegisterNodes = 16,
    UnregisterNodes = 17,
    QueryFirst = 18,
    QueryNext = 19,
    Read = 20,
    HistoryRead = 21,
    Write = 22,
    HistoryUpdate = 23,
    Call = 24,
    CreateMonitoredItems = 25,
    ModifyMonitoredItems = 26,
    SetMonitoringMode = 27,
    SetTriggering = 28,
    DeleteMonitoredItems = 29,
    CreateSubscription = 30,
    ModifySubscription = 31,
    SetPublishingMode = 32,
    Publish = 33,
    Republish = 34,
    TransferSubscriptions = 35,
    DeleteSubscriptions = 36,
};

inline constexpr uint64_t TraceMaskAlways = uint64_t{1} << 63;

// The trace settings the configuration manager hands to the trace service.
struct ITraceCfg {
    std::wstring TraceFile;  // full path; empty: no trace is written
    bool TraceEnable = false;
    int32_t TraceLevel = 0;  // highest level written (trace_level)
    uint64_t TraceMessage = TraceMaskAlways;
    int32_t TraceMaxBackFiles = 0;
    int32_t MaxRecords = 0;  // a file holds MaxRecords + 1 records
};

}  // namespace utils
