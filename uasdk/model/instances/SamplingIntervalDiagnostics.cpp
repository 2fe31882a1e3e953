#include "uasdk/model/instances/SamplingIntervalDiagnostics.h"

#include "uasdk/encoding/generated/SamplingIntervalDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSamplingIntervalDiagnostics::CSamplingIntervalDiagnostics(const CAddNodesItem& item)
    : CSamplingIntervalDiagnosticsGenerated(item) {}

CSamplingIntervalDiagnostics::~CSamplingIntervalDiagnostics() = default;

CVariant CSamplingIntervalDiagnostics::GetValue() {
    return StructMembers::Assemble<CSamplingIntervalDiagnosticsDataType>(
        *this, "CSamplingIntervalDiagnostics",
        [this](StructMembers::Reader& read, CSamplingIntervalDiagnosticsDataType& value) {
            PEXOL_SAME_NAMED_MEMBER(read, value, SamplingInterval);
            // The variable type names the three counts apart from the structure;
            // matched by name alone they would stay 0 and contradict the children.
            read(get_SampledMonitoredItemsCount(), "SampledMonitoredItemsCount", value.MonitoredItemCount);
            read(get_MaxSampledMonitoredItemsCount(), "MaxSampledMonitoredItemsCount", value.MaxMonitoredItemCount);
            read(get_DisabledMonitoredItemsSamplingCount(), "DisabledMonitoredItemsSamplingCount",
                 value.DisabledMonitoredItemCount);
        });
}

}  // namespace Opc::Ua
