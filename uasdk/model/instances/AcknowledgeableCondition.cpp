/*
 * Keeps a condition's acknowledged and confirmed states in step with the Executable flags of the
 * two methods that change them. Initialize has to run first, since it checks the children and sets
 * the starting states. A client call then takes the node lock, changes the state silently, stores
 * the comment, releases the lock and reports, so that one event carries both changes. The state
 * setters follow the same pattern when asked to report, and nest their locks inside the caller's.
 */
#include "uasdk/model/instances/AcknowledgeableCondition.h"

#include "uasdk/base/BuiltInType.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// Positions in ConditionStateTexts.
constexpr int AcknowledgedText = 0;
constexpr int ConfirmedText = 2;
constexpr int UnacknowledgedText = 7;
constexpr int UnconfirmedText = 8;

}  // namespace

CAcknowledgeableCondition::CAcknowledgeableCondition(const CAddNodesItem& item)
    : CAcknowledgeableConditionGenerated(item) {}

CAcknowledgeableCondition::~CAcknowledgeableCondition() = default;

void CAcknowledgeableCondition::Initialize(const std::shared_ptr<INode>& source, uint16_t severity,
                                           const std::shared_ptr<INode>& conditionClass) {
    NodeMutexGuard guard(this);
    CCondition::Initialize(source, severity, conditionClass);

    if (!m_AckedState)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CAcknowledgeableCondition missing AckedState");
    MakeReadOnly(m_AckedState);
    m_AckedState->Initialize(true, *TextAcknowledged(), *TextUnacknowledged());

    if (!m_Acknowledge)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CAcknowledgeableCondition missing Acknowledge method");
    m_Acknowledge->MakeArgumentsReadOnly();
    m_Acknowledge->set_Executable(false);

    if (m_ConfirmedState) {
        MakeReadOnly(m_ConfirmedState);
        m_ConfirmedState->Initialize(false, *TextConfirmed(), *TextUnconfirmed());
    }
    if (m_Confirm) {
        m_Confirm->MakeArgumentsReadOnly();
        m_Confirm->set_Executable(false);
    }
}

// An already acknowledged condition is not refused: with the current EventId the state stays as it
// is, but a given comment is stored and an event still goes out.
void CAcknowledgeableCondition::OnAcknowledgeCall(const CByteString& eventId, const CLocalizedText& comment) {
    NodeMutexGuard guard(this);
    if (!(eventId == GetEventIdValue()))
        throw CInvalidArgumentException(0);
    // Silent on purpose. Reporting from inside would come before the comment is stored, and with
    // this guard still holding the node.
    SetAckedState(true, false);
    if (IsGiven(comment))
        SetComment(comment, false);
    guard.unlock();
    ReportEvent();
}

void CAcknowledgeableCondition::OnConfirmCall(const CByteString&, const CLocalizedText& comment) {
    NodeMutexGuard guard(this);
    if (!m_ConfirmedState)
        RaiseNotImplemented();
    // Unlike Acknowledge, a repeated call is refused before the comment is touched, so the one
    // stored earlier survives.
    if (GetConfirmedStateValue())
        ThrowStatusCode(StatusCodes::BadInvalidState);
    SetConfirmedState(true, false);
    if (IsGiven(comment))
        SetComment(comment, false);
    guard.unlock();
    ReportEvent();
}

// The element type is tested before the array shape, and the order decides the outcome: an Int32
// array reads as false, while a Boolean array throws.
bool CAcknowledgeableCondition::TwoStateValue(const std::shared_ptr<CTwoStateVariable>& variable) {
    if (!variable)
        return false;
    const CVariant id = variable->GetId();
    if (id.GetBuiltInType() != BuiltInType_Boolean)
        return false;
    if (id.GetArrayType() != ArrayKind_Scalar)
        ThrowInvalidType();
    return id.GetBoolean();
}

// Either part is enough: a locale of "en" with an empty text counts as given and replaces the
// stored comment.
bool CAcknowledgeableCondition::IsGiven(const CLocalizedText& comment) {
    return !comment.GetLocale().empty() || !comment.GetText().empty();
}

bool CAcknowledgeableCondition::GetAckedStateValue() {
    NodeMutexGuard guard(this);
    return TwoStateValue(m_AckedState);
}

// The acked value doubles as Confirm's flag: acknowledging opens Confirm, unacknowledging closes
// it.
void CAcknowledgeableCondition::SetAckedState(bool acked, bool report) { ApplyAckedState(acked, report, acked); }

void CAcknowledgeableCondition::ApplyAckedState(bool acked, bool report, bool confirmExecutable) {
    NodeMutexGuard guard(this);
    if (!m_AckedState)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CAcknowledgeableCondition missing AckedStat");
    // An unchanged state leaves the flags alone too. Initialize starts out acknowledged, so a
    // first call with true ends here and Confirm stays not executable.
    if (GetAckedStateValue() == acked)
        return;
    m_AckedState->SetState(acked ? *TextAcknowledged() : *TextUnacknowledged(), acked);
    if (m_Acknowledge)
        m_Acknowledge->set_Executable(!acked);
    if (m_Confirm)
        m_Confirm->set_Executable(confirmExecutable);
    if (!report)
        return;
    guard.unlock();
    ReportEvent();
}

bool CAcknowledgeableCondition::GetConfirmedStateValue() {
    NodeMutexGuard guard(this);
    return TwoStateValue(m_ConfirmedState);
}

void CAcknowledgeableCondition::SetConfirmedState(bool confirmed, bool report) {
    NodeMutexGuard guard(this);
    if (!m_ConfirmedState)
        return;
    m_ConfirmedState->SetState(confirmed ? *TextConfirmed() : *TextUnconfirmed(), confirmed);
    // Confirming comes after acknowledging: an unacknowledged condition,
    // such as an alarm that has just become active, is not confirmed yet.
    if (m_Confirm)
        m_Confirm->set_Executable(!confirmed && GetAckedStateValue());
    if (!report)
        return;
    guard.unlock();
    ReportEvent();
}

const CLocalizedText* CAcknowledgeableCondition::TextAcknowledged() { return &ConditionStateTexts[AcknowledgedText]; }

const CLocalizedText* CAcknowledgeableCondition::TextUnacknowledged() {
    return &ConditionStateTexts[UnacknowledgedText];
}

const CLocalizedText* CAcknowledgeableCondition::TextConfirmed() { return &ConditionStateTexts[ConfirmedText]; }

const CLocalizedText* CAcknowledgeableCondition::TextUnconfirmed() { return &ConditionStateTexts[UnconfirmedText]; }

void CAcknowledgeableCondition::SetSeverityValue(uint16_t severity, bool report) {
    bool unacknowledge = false;
    {
        NodeMutexGuard guard(this);
        // Only decided here and acted on after the block. A silent severity change, or one on an
        // unacknowledged condition, leaves the acknowledgement as it is.
        unacknowledge = report && m_AckedState && m_AckedState->GetState();
    }
    // Both report on their own, so neither runs under this lock.
    if (unacknowledge)
        SetAckedState(false, true);
    CCondition::SetSeverityValue(severity, report);
}

}  // namespace Opc::Ua
