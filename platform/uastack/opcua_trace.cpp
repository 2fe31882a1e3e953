#include "platform/uastack/opcua_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/uastack/opcua_platform.h"

namespace {

// 0: off. Set by the proxy/stub configuration and OpcUa_Trace_ChangeTraceLevel.
std::atomic<OpcUa_UInt32> g_traceLevel{0};

}  // namespace

extern "C" {

OpcUa_StatusCode OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uTraceLevel) {
    g_traceLevel.store(uTraceLevel);
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_Trace_IsEnabled(OpcUa_UInt32 uLevel) {
    const OpcUa_UInt32 configured = g_traceLevel.load();
    if (configured == 0 || g_OpcUa_P_TraceHook == nullptr)
        return OpcUa_False;
    // The least severe level traced is the lowest bit of the setting.
    const OpcUa_UInt32 lowest = configured & (~configured + 1);
    return uLevel >= lowest ? OpcUa_True : OpcUa_False;
}

OpcUa_Void OpcUa_Trace(OpcUa_UInt32 uLevel, const OpcUa_CharA* sFormat, ...) {
    OpcUa_P_TraceHook hook = g_OpcUa_P_TraceHook;
    if (sFormat == nullptr || hook == nullptr || !OpcUa_Trace_IsEnabled(uLevel))
        return;
    try {
        va_list args;
        va_start(args, sFormat);
        va_list again;
        va_copy(again, args);
        const int needed = std::vsnprintf(nullptr, 0, sFormat, args);
        va_end(args);
        if (needed < 0) {
            va_end(again);
            return;
        }
        std::string line(static_cast<size_t>(needed) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), sFormat, again);
        va_end(again);
        line.resize(static_cast<size_t>(needed));
        if (line.empty() || line.back() != '\n')
            line.push_back('\n');
        hook(line.c_str());
    } catch (...) {
        // A trace line is never worth failing the traced operation.
    }
}

}  // extern "C"
