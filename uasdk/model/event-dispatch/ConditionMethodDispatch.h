// The condition types' method dispatch, written by hand because it calls
// the hand-written operations of the condition instances. The generator
// declares CallMethod and CallTypeMethod in these three classes and leaves
// their bodies to this folder, one source each:
// - CConditionType (ConditionTypeDispatch.cpp): Disable, Enable and
//   AddComment, and on the type node ConditionRefresh too;
// - CAcknowledgeableConditionType (AcknowledgeableConditionTypeDispatch.cpp):
//   Acknowledge and Confirm; every alarm type forwards its calls here
//   (ForwardCallMethodToAcknowledgeable);
// - CDialogConditionType (DialogConditionTypeDispatch.cpp): Respond.
// A name a class does not answer goes on to ConditionType's dispatch, and
// from there along the forwarders of child-operations/MethodDispatch.h.
#pragma once

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"
#include "uasdk/model/child-operations/MethodDispatch.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/DialogConditionType.h"

namespace Opc::Ua::Dispatch {

// The two inputs of AddComment, Acknowledge and Confirm, EventId and
// Comment, counted before they are read.
struct EventIdAndComment {
    explicit EventIdAndComment(const BuiltInArray<CVariant>& inputArguments)
        : eventId((RequireInputs(inputArguments, 2), inputArguments[0].GetByteString())),
          comment(inputArguments[1].GetLocalizedText()) {}
    const CByteString& eventId;
    const CLocalizedText& comment;
};

}  // namespace Opc::Ua::Dispatch
