// CProgressEvent: the node of a ProgressEventType instance, an event whose
// Progress field tells how far a long-running operation has come.
#pragma once

#include <cstdint>

#include "uasdk/model/generated/events/ProgressEventType.h"

namespace Opc::Ua {

class CProgressEvent : public CProgressEventGenerated {
public:
    explicit CProgressEvent(const CAddNodesItem& item);
    ~CProgressEvent() override;

    // BadArgumentsMissing without a Progress field, "Invalid type" when it
    // holds another type.
    virtual uint16_t GetProgress();
    // Writes Progress (traced and skipped without the field) and, when
    // asked, reports the event with it, outside the event's mutex.
    virtual void SetProgress(uint16_t progress, bool report);
};

}  // namespace Opc::Ua
