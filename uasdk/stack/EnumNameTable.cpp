/*
 * Supplies constant tables that pair the text names of enumerations and flags with their numbers.
 * Each public table joins the name of an enumeration to one of the private arrays above it. An
 * array carries no length, so a reader has to walk it until it meets the entry with a null name.
 */
#include "uasdk/stack/EnumNameTable.h"

namespace Opc::Ua::Sdk {
namespace {

// The end is marked by the null name, not by the value: 0 is also the value of "Server".
constexpr EnumNameEntry kApplicationType[] = {
    {"Server", 0}, {"Client", 1}, {"ClientAndServer", 2}, {"DiscoveryServer", 3}, {nullptr, 0},
};

// "SuppressCertificateExpired" is 0 and so adds no bit; "Offine" is how
// existing configuration files spell it.
constexpr EnumNameEntry kValidationMode[] = {
    {"SuppressCertificateExpired", 0},
    {"SuppressHostNameInvalid", 1},
    {"SuppressRevocationStatusUnknown", 2},
    {"CheckRevocationStatusOnline", 8},
    {"CheckRevocationStatusOffine", 16},
    {"UseDefaultOptions", 32},
    {nullptr, 0},
};

// Each name is a separate bit, so "error" and "warning" together make 48.
constexpr EnumNameEntry kStackTraceLevel[] = {
    {"error", 32}, {"warning", 16}, {"system", 8}, {"info", 4}, {"debug", 2}, {"content", 1}, {nullptr, 0},
};

// Plain steps from 0 to 5, not bits, unlike the stack's levels above.
constexpr EnumNameEntry kTraceLevel[] = {
    {"error", 0}, {"warning", 1}, {"info", 2}, {"calls", 3}, {"ct_dt", 4}, {"content", 5}, {nullptr, 0},
};

// The numbers run from 0 to 36 without a gap.
constexpr EnumNameEntry kUaServiceId[] = {
    {"FindServers", 0},
    {"GetEndpoints", 1},
    {"RegisterServer", 2},
    {"OpenSecureChannel", 3},
    {"CloseSecureChannel", 4},
    {"CreateSession", 5},
    {"ActivateSession", 6},
    {"CloseSession", 7},
    {"Cancel", 8},
    {"AddNodes", 9},
    {"AddReferences", 10},
    {"DeleteNodes", 11},
    {"DeleteReferences", 12},
    {"Browse", 13},
    {"BrowseNext", 14},
    {"TranslateBrowsePathsToNodeIds", 15},
    {"RegisterNodes", 16},
    {"UnregisterNodes", 17},
    {"QueryFirst", 18},
    {"QueryNext", 19},
    {"Read", 20},
    {"HistoryRead", 21},
    {"Write", 22},
    {"HistoryUpdate", 23},
    {"Call", 24},
    {"CreateMonitoredItems", 25},
    {"ModifyMonitoredItems", 26},
    {"SetMonitoringMode", 27},
    {"SetTriggering", 28},
    {"DeleteMonitoredItems", 29},
    {"CreateSubscription", 30},
    {"ModifySubscription", 31},
    {"SetPublishingMode", 32},
    {"Publish", 33},
    {"Republish", 34},
    {"TransferSubscriptions", 35},
    {"DeleteSubscriptions", 36},
    {nullptr, 0},
};

}  // namespace

// A const at namespace scope is local to its source file unless declared extern beforehand, so
// other files can reach these tables only through such a declaration.
const EnumNameTable ApplicationTypeNames = {"ApplicationType", kApplicationType};
const EnumNameTable ValidationModeNames = {"ValidationMode", kValidationMode};
const EnumNameTable StackTraceLevelNames = {"StackTraceLevel", kStackTraceLevel};
const EnumNameTable TraceLevelNames = {"trace_level", kTraceLevel};
const EnumNameTable UaServiceIdNames = {"UaServiceId", kUaServiceId};

}  // namespace Opc::Ua::Sdk
