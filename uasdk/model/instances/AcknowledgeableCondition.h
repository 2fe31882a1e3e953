// CAcknowledgeableCondition: the node of an AcknowledgeableConditionType
// instance, a condition an operator acknowledges and, where it has a
// ConfirmedState, confirms. The Executable flags of Acknowledge and Confirm
// show what a client may call in the current state.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"

namespace Opc::Ua {

class CAcknowledgeableCondition : public CAcknowledgeableConditionGenerated {
public:
    explicit CAcknowledgeableCondition(const CAddNodesItem& item);
    ~CAcknowledgeableCondition() override;

    // The condition's set-up, then acknowledged (only a later
    // unacknowledgement makes Acknowledge executable), unconfirmed where
    // ConfirmedState exists, and both methods not executable.
    // BadDataUnavailable "CAcknowledgeableCondition missing AckedState" or
    // "... missing Acknowledge method".
    void Initialize(const std::shared_ptr<INode>& source, uint16_t severity,
                    const std::shared_ptr<INode>& conditionClass) override;
    using CCondition::Initialize;

    // eventId must be the current EventId (else BadInvalidArgument for
    // argument 0, nothing changed). Acknowledges, keeps a comment that has
    // a locale or a text, and reports.
    virtual void OnAcknowledgeCall(const CByteString& eventId, const CLocalizedText& comment);
    // The EventId is not compared. BadNotImplemented without ConfirmedState,
    // BadInvalidState when already confirmed; otherwise confirms, keeps a
    // comment that has a locale or a text, and reports.
    virtual void OnConfirmCall(const CByteString& eventId, const CLocalizedText& comment);

    // False without the child or for an Id that is no Boolean; "Invalid
    // type" for a Boolean array.
    virtual bool GetAckedStateValue();
    // Nothing when the state does not change. Otherwise shows it, lets
    // Acknowledge execute while unacknowledged and Confirm once
    // acknowledged, and with report reports.
    virtual void SetAckedState(bool acked, bool report);
    virtual bool GetConfirmedStateValue();
    // Nothing without ConfirmedState; shows the state even when it does not
    // change, lets Confirm execute while unconfirmed and acknowledged, and
    // with report reports.
    virtual void SetConfirmedState(bool confirmed, bool report);

    virtual const CLocalizedText* TextAcknowledged();
    virtual const CLocalizedText* TextUnacknowledged();
    virtual const CLocalizedText* TextConfirmed();
    virtual const CLocalizedText* TextUnconfirmed();

    // With report, an acknowledged condition first becomes unacknowledged
    // (and is reported for that); then the condition's severity change.
    void SetSeverityValue(uint16_t severity, bool report) override;

protected:
    // SetAckedState with the Executable flag Confirm gets when the
    // condition is acknowledged.
    void ApplyAckedState(bool acked, bool report, bool confirmExecutable);
    // A two-state variable's Boolean as the getters read it.
    static bool TwoStateValue(const std::shared_ptr<CTwoStateVariable>& variable);
    // A comment given with a call is kept only when it says something.
    static bool IsGiven(const CLocalizedText& comment);
};

}  // namespace Opc::Ua
