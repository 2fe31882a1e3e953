#pragma once

#include <cstdint>

namespace Opc::Ua::Sdk {

// The names of one enumeration's values as configuration files write them.
// Entries end with one whose name is null.
struct EnumNameEntry {
    const char* name;
    int32_t value;
};

struct EnumNameTable {
    const char* type_name;
    const EnumNameEntry* entries;
};

// The tables the configuration keys use.
extern const EnumNameTable ApplicationTypeNames;  // "ApplicationType": Server 0 .. DiscoveryServer 3
extern const EnumNameTable ValidationModeNames;   // "ValidationMode": option bits
extern const EnumNameTable StackTraceLevelNames;  // "StackTraceLevel": the stack's trace bits
extern const EnumNameTable TraceLevelNames;       // "trace_level": error 0 .. content 5
extern const EnumNameTable UaServiceIdNames;      // "UaServiceId": FindServers 0 .. DeleteSubscriptions 36

}  // namespace Opc::Ua::Sdk
