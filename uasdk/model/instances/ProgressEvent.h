// CProgressEvent: the node of a ProgressEventType instance. What the generated
// class CProgressEventGenerated lacks, its event fields and reporting, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/events/ProgressEventType.h"

namespace Opc::Ua {

class CProgressEvent : public CProgressEventGenerated {
public:
    explicit CProgressEvent(const CAddNodesItem& item);
    ~CProgressEvent() override;
};

}  // namespace Opc::Ua
