#include "uasdk/model/instances/ProgressEvent.h"

namespace Opc::Ua {

CProgressEvent::CProgressEvent(const CAddNodesItem& item) : CProgressEventGenerated(item) {}

CProgressEvent::~CProgressEvent() = default;

}  // namespace Opc::Ua
