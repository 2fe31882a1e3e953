/*
 * Adds to the base event an enabled state, a Retain flag, a comment with its author, a quality and
 * the previous severity. Initialize runs the base set-up first and leaves the condition enabled
 * and not retained. After that the quality, comment and severity setters share one path: write
 * under the mutex, stop unless a report is asked for and Retain is set, unlock, then call
 * ReportEvent, which asks IsReportable for the enabled state. The Enable and Disable methods go
 * through SetEnabledState, which also switches which of the two can be called.
 */
#include "uasdk/model/instances/Condition.h"

#include <string>

#include "framework/Trace.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/model/generated/events/BaseConditionClassType.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/SessionSec.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// Positions in ConditionStateTexts.
constexpr int DisabledText = 3;
constexpr int EnabledText = 4;
const wchar_t* const AnonymousIdentity = L"Anonymous";

[[noreturn]] void ThrowMissing(const char* what) {
    ThrowStatusCode(StatusCodes::BadDataUnavailable, (std::string("CCondition missing ") + what).c_str());
}

// The counterpart of RequireChild for methods, which are not variables; the error reads, for
// example, "CCondition missing Enable method".
void RequireMethod(const std::shared_ptr<CMethod>& method, const char* name) {
    if (!method)
        ThrowMissing((std::string(name) + " method").c_str());
}

// Unlike Initialize, a later state change does not insist on the method and passes over a missing
// one.
void SetExecutable(const std::shared_ptr<CMethod>& method, bool executable) {
    if (method)
        method->set_Executable(executable);
}

// Like the typed setters, a condition variable that is not made is traced
// and passed over.
void WriteConditionVariable(const std::shared_ptr<CConditionVariable>& variable, const CVariant& value) {
    if (!variable) {
        utils::TraceInfo(L"_setValue: empty variable ptr.");
        return;
    }
    variable->SetValueAndSourceTimestamp(value);
}

// The user the calling thread acts for, as a comment's author: empty
// outside a session and for every anonymous one, however it calls itself.
std::wstring CurrentUserName() {
    const std::shared_ptr<Sdk::Server::ISessionSec> session = Sdk::Server::ISessionSec::GetCurrent();
    if (!session)
        return {};
    const Sdk::Server::SessionIdentity identity = session->GetUserIdentity();
    // An identity without a kind counts as anonymous too, so its user name is not recorded even
    // when it has one.
    if (identity.Kind.empty() || identity.Kind == AnonymousIdentity || identity.UserName.empty() ||
        identity.UserName == AnonymousIdentity)
        return {};
    return identity.UserName;
}

}  // namespace

CCondition::CCondition(const CAddNodesItem& item) : CConditionGenerated(item) {}

CCondition::~CCondition() = default;

void CCondition::Initialize(const std::shared_ptr<INode>& source, uint16_t severity,
                            const std::shared_ptr<INode>& conditionClass) {
    NodeMutexGuard guard(this);
    // The base part sets the severity through the virtual SetSeverityValue, so the override below
    // runs. With report false it returns before it reads or writes LastSeverity, which has not
    // been checked yet.
    CBaseEvent::Initialize(source, severity);

    RequireChild(m_ConditionClassId, "CCondition", "ConditionClassId");
    MakeReadOnly(m_ConditionClassId);

    RequireChild(m_ConditionClassName, "CCondition", "ConditionClassName");
    MakeReadOnly(m_ConditionClassName);
    SetConditionClass(conditionClass);

    RequireChild(m_ConditionName, "CCondition", "ConditionName");
    MakeReadOnly(m_ConditionName);
    SetConditionName(get_DisplayName().GetText());

    RequireChild(m_BranchId, "CCondition", "BranchId");
    MakeReadOnly(m_BranchId);
    // In OPC UA a null BranchId stands for the current state of the condition rather than a branch
    // of it.
    SetBranchId(CNodeId());

    RequireChild(m_Retain, "CCondition", "Retain");
    MakeReadOnly(m_Retain);
    // Has to precede SetQualityValue below, which asks for a report and is held back only by
    // Retain being false.
    SetRetainValue(false);

    RequireChild(m_EnabledState, "CCondition", "EnabledState");
    MakeReadOnly(m_EnabledState);
    // The condition starts enabled, so Enable is made non-executable and Disable executable, the
    // same pairing that SetEnabledState keeps up.
    m_EnabledState->Initialize(true, *TextEnabled(), *TextDisabled());

    RequireMethod(m_Enable, "Enable");
    m_Enable->set_Executable(false);
    RequireMethod(m_Disable, "Disable");
    m_Disable->set_Executable(true);

    RequireChild(m_Quality, "CCondition", "Quality");
    MakeReadOnly(m_Quality);
    // Not retained yet: nothing is reported.
    SetQualityValue(0, true);
    m_Quality->MakeSourceTimestampReadOnly();

    RequireChild(m_LastSeverity, "CCondition", "LastSeverity");
    MakeReadOnly(m_LastSeverity);
    // Stored severities lie within 1..1000 and this setter does not clamp, so 0 cannot be mistaken
    // for an earlier severity.
    SetLastSeverityValue(0);
    m_LastSeverity->MakeSourceTimestampReadOnly();

    RequireChild(m_Comment, "CCondition", "Comment");
    MakeReadOnly(m_Comment);
    // Writes ClientUserId as well, before that child is checked; if it is missing, the
    // RequireChild below raises the error.
    SetComment(CLocalizedText(), false);
    m_Comment->MakeSourceTimestampReadOnly();

    RequireChild(m_ClientUserId, "CCondition", "ClientUserId");
    MakeReadOnly(m_ClientUserId);

    RequireMethod(m_AddComment, "AddComment");
    m_AddComment->MakeArgumentsReadOnly();
}

void CCondition::SetConditionClass(const std::shared_ptr<INode>& classNode) {
    // Only read: a condition does not make types.
    const std::shared_ptr<INode> shown =
        classNode ? classNode : std::static_pointer_cast<INode>(CBaseConditionClassType::CurrentInstance());
    // With neither a given class nor a base class node to fall back on, both class fields stay as
    // they are.
    if (!shown)
        return;
    NodeMutexGuard guard(this);
    SetConditionClassId(shown->get_NodeId());
    SetConditionClassName(shown->get_DisplayName());
}

void CCondition::SetConditionClassId(const CNodeId& nodeId) {
    NodeMutexGuard guard(this);
    SetChildValue(m_ConditionClassId, nodeId);
}

void CCondition::SetConditionClassName(const CLocalizedText& text) {
    NodeMutexGuard guard(this);
    SetChildValue(m_ConditionClassName, text);
}

void CCondition::SetConditionName(const std::wstring& text) {
    NodeMutexGuard guard(this);
    SetChildValue(m_ConditionName, text);
}

void CCondition::SetBranchId(const CNodeId& nodeId) {
    NodeMutexGuard guard(this);
    SetChildValue(m_BranchId, nodeId);
}

bool CCondition::GetRetainValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<bool>(m_Retain);
}

void CCondition::SetRetainValue(bool retain) {
    NodeMutexGuard guard(this);
    SetChildValue(m_Retain, retain);
}

bool CCondition::GetEnabledStateValue() {
    NodeMutexGuard guard(this);
    if (!m_EnabledState)
        ThrowStatusCode(StatusCodes::BadArgumentsMissing);
    return m_EnabledState->GetState();
}

// The second parameter is unnamed because nothing is reported at this level; it is there for
// overriding classes.
void CCondition::SetEnabledState(bool enabled, bool) {
    NodeMutexGuard guard(this);
    if (!m_EnabledState)
        ThrowMissing("EnabledState");
    m_EnabledState->SetState(enabled ? *TextEnabled() : *TextDisabled(), enabled);
    // Disabling drops Retain, but enabling does not bring it back: that is left to a derived class
    // that knows its own state.
    if (!enabled)
        SetRetainValue(false);
    SetExecutable(m_Enable, !enabled);
    SetExecutable(m_Disable, enabled);
}

uint32_t CCondition::GetQualityValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<uint32_t>(m_Quality);
}

void CCondition::SetQualityValue(uint32_t statusCode, bool report) {
    NodeMutexGuard guard(this);
    CVariant quality;
    quality.SetUInt32(statusCode);
    WriteConditionVariable(m_Quality, quality);
    if (!report || !GetRetainValue())
        return;
    guard.unlock();
    ReportEvent();
}

uint16_t CCondition::GetLastSeverityValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<uint16_t>(m_LastSeverity);
}

void CCondition::SetLastSeverityValue(uint16_t severity) {
    NodeMutexGuard guard(this);
    CVariant lastSeverity;
    lastSeverity.SetUInt16(severity);
    WriteConditionVariable(m_LastSeverity, lastSeverity);
}

void CCondition::SetComment(const CLocalizedText& comment, bool report) {
    NodeMutexGuard guard(this);
    CVariant text;
    // A comment without text loses its locale too, so "en" with no text is stored as wholly empty.
    // SetMessageValue differs here, as it keeps such a value.
    text.SetLocalizedText(comment.GetText().empty() ? CLocalizedText() : comment);
    WriteConditionVariable(m_Comment, text);
    // The author is rewritten with every comment, reported or not. A comment from an anonymous
    // user or from outside a session therefore clears the previous name.
    SetClientUserId(CurrentUserName());
    if (!report || !GetRetainValue())
        return;
    guard.unlock();
    ReportEvent();
}

void CCondition::SetClientUserId(const std::wstring& text) {
    NodeMutexGuard guard(this);
    SetChildValue(m_ClientUserId, text);
}

const CLocalizedText* CCondition::TextEnabled() { return &ConditionStateTexts[EnabledText]; }

const CLocalizedText* CCondition::TextDisabled() { return &ConditionStateTexts[DisabledText]; }

// No lock of their own: an alarm enabled again reports, and does so
// without it.
void CCondition::Disable() { SetEnabledState(false, true); }

void CCondition::Enable() { SetEnabledState(true, true); }

void CCondition::OnAddCommentCall(const CByteString& eventId, const CLocalizedText& comment) {
    NodeMutexGuard guard(this);
    // Only the event's present EventId is accepted. Each report creates a new one, so a client
    // quoting an earlier notification is refused, with index 0 pointing at the first argument.
    if (!(eventId == GetEventIdValue()))
        throw CInvalidArgumentException(0);
    // With report false the comment is not reported twice. The report below does not ask for
    // Retain, so a comment on a condition that is not retained goes out too, provided it is
    // enabled.
    SetComment(comment, false);
    guard.unlock();
    ReportEvent();
}

void CCondition::OnRespondCall(int32_t) { RaiseNotImplemented(); }

void CCondition::SetSeverityValue(uint16_t severity, bool report) {
    NodeMutexGuard guard(this);
    const uint16_t previous = GetSeverityValue();
    // The comparison uses the clamped value: with 1000 stored, a request for 1500 changes nothing
    // and reports nothing.
    if (ClampSeverity(severity) == previous)
        return;
    CBaseEvent::SetSeverityValue(severity, false);
    // LastSeverity moves only with a change that is about to be reported. Going from 200 to 500
    // stores 500 either way, but LastSeverity becomes 200 only when the report is wanted and the
    // condition is retained.
    if (!report || !GetRetainValue())
        return;
    // An equal value is not written again, which leaves its source timestamp alone. After a
    // reported 200 to 500, an unreported return to 200 and a reported 700, LastSeverity already
    // holds 200.
    if (GetLastSeverityValue() != previous)
        SetLastSeverityValue(previous);
    guard.unlock();
    ReportEvent();
}

// Raises BadArgumentsMissing when EnabledState is not made; ReportEvent lets that through before
// it has stamped anything.
bool CCondition::IsReportable() { return GetEnabledStateValue(); }

void CCondition::GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) {
    // Locks by itself, so a direct call is covered as well; under ApplyFilter this is a nested
    // hold.
    NodeMutexGuard guard(this);
    try {
        CBaseEvent::GetFieldValue(selectClause, value);
    } catch (const CStatusCodeException&) {
        // A field that cannot be read is left out of the notification.
    }
}

}  // namespace Opc::Ua
