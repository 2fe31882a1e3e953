#include "uasdk/model/instances/SamplingIntervalDiagnostics.h"

namespace Opc::Ua {

CSamplingIntervalDiagnostics::CSamplingIntervalDiagnostics(const CAddNodesItem& item)
    : CSamplingIntervalDiagnosticsGenerated(item) {}

CSamplingIntervalDiagnostics::~CSamplingIntervalDiagnostics() = default;

}  // namespace Opc::Ua
