// CSamplingIntervalDiagnostics: the node of a SamplingIntervalDiagnosticsType instance. Its value is a
// SamplingIntervalDiagnosticsDataType that every read assembles anew from the children, so the children are the only
// place where the data lives; the value itself is never written (BadNotImplemented). The three counts come from the
// children the variable type names SampledMonitoredItemsCount, MaxSampledMonitoredItemsCount and
// DisabledMonitoredItemsSamplingCount.
#pragma once

#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsType.h"

namespace Opc::Ua {

class CSamplingIntervalDiagnostics : public CSamplingIntervalDiagnosticsGenerated {
public:
    explicit CSamplingIntervalDiagnostics(const CAddNodesItem& item);
    ~CSamplingIntervalDiagnostics() override;

    // A new SamplingIntervalDiagnosticsDataType from the children, under this variable's lock and each simple child's
    // own. A missing child is BadDataUnavailable "CSamplingIntervalDiagnostics missing <child>"; a child of another
    // kind or holding another structure "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
