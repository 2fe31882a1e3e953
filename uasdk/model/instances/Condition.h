// CCondition: the node of a ConditionType instance, an event that keeps
// state. It stays in the address space, can be enabled and disabled,
// carries a comment, a quality and a retain flag, and is reported again
// when its state changes while it is retained.
//
// Every operation holds the node's recursive mutex while it works and they
// call each other under it; an operation that reports releases its own
// lock first, so the report and the source's observers run without it
// (unless an outer caller still holds it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/model/generated/events/ConditionType.h"

namespace Opc::Ua {

class CByteString;
class CLocalizedText;
class CNodeId;
class INode;

class CCondition : public CConditionGenerated {
public:
    explicit CCondition(const CAddNodesItem& item);
    ~CCondition() override;

    // The event's own set-up, then the condition's mandatory children in
    // their order, each made read-only for clients and given its start:
    // the class, the name, a null BranchId, not retained, enabled (only
    // Disable executable), Good quality, LastSeverity 0, an empty comment.
    // A missing child stops it with BadDataUnavailable "CCondition missing
    // <child>"; what it did before stays done.
    virtual void Initialize(const std::shared_ptr<INode>& source, uint16_t severity,
                            const std::shared_ptr<INode>& conditionClass);
    using CBaseEvent::Initialize;

    // The class node's NodeId and display name; without a node those of
    // BaseConditionClassType when that type is made (it is never made
    // here), else nothing changes.
    virtual void SetConditionClass(const std::shared_ptr<INode>& classNode);
    virtual void SetConditionClassId(const CNodeId& nodeId);
    virtual void SetConditionClassName(const CLocalizedText& text);
    virtual void SetConditionName(const std::wstring& text);
    virtual void SetBranchId(const CNodeId& nodeId);

    virtual bool GetRetainValue();
    virtual void SetRetainValue(bool retain);

    // The state of EnabledState; BadArgumentsMissing without the child.
    virtual bool GetEnabledStateValue();
    // Shows the state (rewritten also when it does not change), clears
    // Retain when disabling and lets only the opposite method execute.
    // Reports nothing; report is for the alarms. BadDataUnavailable
    // "CCondition missing EnabledState" without the child.
    virtual void SetEnabledState(bool enabled, bool report);

    // The Quality status code; "Invalid type" unless a scalar UInt32.
    virtual uint32_t GetQualityValue();
    // Writes Quality with its SourceTimestamp; with report, a retained
    // condition is reported.
    virtual void SetQualityValue(uint32_t statusCode, bool report);
    // "Invalid type" unless a scalar UInt16.
    virtual uint16_t GetLastSeverityValue();
    // Writes LastSeverity with its SourceTimestamp; never reports.
    virtual void SetLastSeverityValue(uint16_t severity);

    // A comment without text becomes the empty text, whatever its locale.
    // ClientUserId becomes the user of the session the thread serves, or
    // empty outside a session and for an anonymous one. With report, a
    // retained condition is reported.
    virtual void SetComment(const CLocalizedText& comment, bool report);
    virtual void SetClientUserId(const std::wstring& text);

    // The texts of EnabledState's two states; a derived class may show
    // others.
    virtual const CLocalizedText* TextEnabled();
    virtual const CLocalizedText* TextDisabled();

    virtual void Disable();
    virtual void Enable();

    // The AddComment method: eventId must be the condition's current
    // EventId (else BadInvalidArgument for argument 0, nothing changed);
    // the comment is stored, also an empty one, and the condition reported.
    virtual void OnAddCommentCall(const CByteString& eventId, const CLocalizedText& comment);
    // The dialog conditions' Respond. A dialog condition takes no
    // response: BadNotImplemented.
    virtual void OnRespondCall(int32_t selectedResponse);

    // A changed severity of a retained condition, with report, keeps the
    // one before as LastSeverity and reports; an unchanged one does
    // nothing.
    void SetSeverityValue(uint16_t severity, bool report) override;
    // A disabled condition is not reported: the state of EnabledState.
    bool IsReportable() override;
    // The event's field read under the node mutex; a field that cannot be
    // read leaves value as it was.
    void GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) override;
};

}  // namespace Opc::Ua
