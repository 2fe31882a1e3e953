/*
 * Reads and writes the event's Progress field under the node's mutex, reporting the event after a
 * write on request.
 */
#include "uasdk/model/instances/ProgressEvent.h"

#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua {

CProgressEvent::CProgressEvent(const CAddNodesItem& item) : CProgressEventGenerated(item) {}

CProgressEvent::~CProgressEvent() = default;

uint16_t CProgressEvent::GetProgress() {
    NodeMutexGuard guard(this);
    return GetVariableValue<uint16_t>(m_Progress);
}

void CProgressEvent::SetProgress(uint16_t progress, bool report) {
    NodeMutexGuard guard(this);
    SetChildValue(m_Progress, progress);
    if (!report)
        return;
    // Progress is already stored here, and ReportEvent must run without this guard held.
    guard.unlock();
    ReportEvent();
}

}  // namespace Opc::Ua
