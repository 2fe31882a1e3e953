/*
 * Keeps the standard fields of an event in child variables and publishes the event to the
 * observers of its source. Initialize has to come first: it checks the children, withdraws client
 * write access and keeps the source, which ReportEvent later uses as the notifier. Setters may
 * call one another, as SetTimeValue calls SetReceiveTimeValue, because the node's mutex is
 * recursive. A report stamps a new EventId and new times under that mutex, gives up its own hold
 * and passes the event on; ApplyFilter and GetFieldValue are the way back, by which a filter reads
 * the fields.
 */
#include "uasdk/model/instances/BaseEvent.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/Trace.h"
#include "platform/com/Guid.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/server/MonitoredEventItemParam.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

constexpr uint8_t BaseEventCurrentWrite = 0x02;
constexpr uint32_t ConditionTypeId = 2782;
constexpr uint32_t GeneratesEventId = 41;
constexpr uint16_t LeastSeverity = 1;
constexpr uint16_t GreatestSeverity = 1000;

// The ConditionId clause: the node of the condition itself.
bool NamesConditionId(const CSimpleAttributeOperand& clause) {
    // All four parts have to match. An empty path with the NodeId attribute but another type
    // definition is not this clause, and GetFieldValue then leaves its output untouched.
    return clause.BrowsePath.empty() && clause.TypeDefinitionId == CNodeId(0, ConditionTypeId) &&
           clause.AttributeId == AttributeIds::NodeId && clause.IndexRange.empty();
}

}  // namespace

CBaseEvent::CBaseEvent(const CAddNodesItem& item) : CBaseEventGenerated(item) {}

CBaseEvent::~CBaseEvent() = default;

bool CBaseEvent::ApplyFilter(const std::shared_ptr<INodeMgt>& context, const CEventFilter& filter,
                             CEventFieldList& result, bool skipWhereClause) {
    NodeMutexGuard guard(this);
    // The filter takes the event as a shared IEvent, so the event has to be owned by a shared_ptr
    // by the time it is filtered.
    std::shared_ptr<IEvent> self = SharedFromThisAs<CBaseEvent>();
    return filter.Evaluate(context, self, result, skipWhereClause);
}

std::shared_ptr<IType> CBaseEvent::get_Type() { return GetTypeDefinition(); }

void CBaseEvent::GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) {
    // Without a path there is no child to walk to, so ConditionId is the one field answered here;
    // other attributes of the event node itself give nothing.
    if (selectClause.BrowsePath.empty()) {
        if (NamesConditionId(selectClause))
            value.SetNodeId(get_NodeId());
        return;
    }
    std::shared_ptr<INode> node = SharedFromThisAs<INode>();
    // Each step looks up a child of the node reached before it: the path EnabledState, Id goes
    // from the event to EnabledState and from there to Id. Only the name part of a step is used. A
    // node that is not an IInstance has no children to offer and ends the walk.
    for (const CQualifiedName& name : selectClause.BrowsePath) {
        const auto instance = std::dynamic_pointer_cast<IInstance>(node);
        node = instance ? instance->GetChild(name.GetName()) : nullptr;
        if (!node)
            return;
    }
    // The index range is not applied: the fields are scalars.
    CDataValue read;
    node->ReadAttribute(selectClause.AttributeId, TimestampsToReturn_Neither, read);
    if (read.StatusCode.IsGood())
        value = read.Value;
}

void CBaseEvent::Initialize(const std::shared_ptr<INode>& source, uint16_t severity) {
    NodeMutexGuard guard(this);
    // Taken once at the start, so Time and ReceiveTime both show when the initialisation began.
    const DateTime now = NodeCore::Now();

    RequireChild(m_EventId, "CBaseEvent", "EventId");
    MakeReadOnly(m_EventId);

    RequireChild(m_EventType, "CBaseEvent", "EventType");
    MakeReadOnly(m_EventType);
    const std::shared_ptr<IType> type = GetTypeDefinition();
    // An event without a type definition gets a null NodeId here, and the reference at the end is
    // then left out.
    SetEventTypeValue(type ? type->get_NodeId() : CNodeId());

    // This step also writes SourceName, ahead of the check for that child. If the child is
    // missing, the write is only traced and the RequireChild that follows raises the error.
    CheckMandatoryChildren(source);

    RequireChild(m_SourceName, "CBaseEvent", "SourceName");
    MakeReadOnly(m_SourceName);

    RequireChild(m_Time, "CBaseEvent", "Time");
    MakeReadOnly(m_Time);
    // Fills ReceiveTime as well, before that child has been checked; a missing one shows up at the
    // next RequireChild.
    SetTimeValue(now);

    RequireChild(m_ReceiveTime, "CBaseEvent", "ReceiveTime");
    MakeReadOnly(m_ReceiveTime);

    // LocalTime is optional: there is no RequireChild for it, and MakeReadOnly passes over a null
    // child.
    MakeReadOnly(m_LocalTime);

    RequireChild(m_Message, "CBaseEvent", "Message");
    MakeReadOnly(m_Message);
    // The empty text is deliberate input: SetMessageValue replaces it with the browse name.
    SetMessageValue(CLocalizedText());

    RequireChild(m_Severity, "CBaseEvent", "Severity");
    MakeReadOnly(m_Severity);
    // The call is virtual, so for a condition it runs the CCondition override, which first
    // compares with the stored severity. No report is wanted while the node is still being set up.
    SetSeverityValue(severity, false);

    // Without a type there is nothing the source could be said to generate.
    if (source && type) {
        const CNodeId generatesEvent(0, GeneratesEventId);
        const CExpandedNodeId eventType(type->get_NodeId());
        // Several events of one type on the same source share a single reference; without this
        // test every Initialize would ask for another.
        if (!source->HasReference(generatesEvent, false, eventType))
            source->AddReference(generatesEvent, false, eventType);
    }
}

void CBaseEvent::CheckMandatoryChildren(const std::shared_ptr<INode>& source) {
    NodeMutexGuard guard(this);
    RequireChild(m_SourceNode, "CBaseEvent", "SourceNode");
    // A null source is stored too. ReportEvent then finds no notifier and does nothing, while
    // SourceNode and SourceName keep the values they had.
    m_sourceObject = source;
    SetSourceFromNode(source);
    MakeReadOnly(m_SourceNode);
}

void CBaseEvent::RequireChild(const std::shared_ptr<CBaseVariable>& child, const char* className,
                              const char* childName) {
    // The class name is a parameter because derived classes check their own children through this
    // helper, as in "CCondition missing Comment".
    if (!child)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, (std::string(className) + " missing " + childName).c_str());
}

void CBaseEvent::MakeReadOnly(const std::shared_ptr<CBaseVariable>& child) {
    if (child)
        ClearAccessLevelBits(child, BaseEventCurrentWrite);
}

CLocalizedText CBaseEvent::BrowseNameText() const { return CLocalizedText(L"", get_BrowseName().GetName()); }

// For example 0 is stored as 1, 500 stays 500 and 1500 becomes 1000.
uint16_t CBaseEvent::ClampSeverity(uint16_t severity) { return std::clamp(severity, LeastSeverity, GreatestSeverity); }

CByteString CBaseEvent::GetEventIdValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<CByteString>(m_EventId);
}

void CBaseEvent::NewEventId() {
    NodeMutexGuard guard(this);
    // A failed generator leaves the zero GUID; an EventId is owed either way.
    GUID uuid{};
    static_cast<void>(CoCreateGuid(&uuid));
    // The id is the 16 bytes of the GUID in memory order, not its text form.
    // CCondition::OnAddCommentCall compares a client's id with exactly these bytes.
    CByteString eventId(sizeof(uuid));
    std::memcpy(eventId.Data(), &uuid, sizeof(uuid));
    SetChildValue(m_EventId, eventId);
}

CNodeId CBaseEvent::GetEventTypeValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<CNodeId>(m_EventType);
}

void CBaseEvent::SetEventTypeValue(const CNodeId& eventType) {
    NodeMutexGuard guard(this);
    SetChildValue(m_EventType, eventType);
}

std::shared_ptr<INode> CBaseEvent::GetSourceObject() const {
    NodeMutexGuard guard(this);
    return m_sourceObject;
}

void CBaseEvent::SetSourceFromNode(const std::shared_ptr<INode>& node) {
    if (!node)
        return;
    // One hold of the mutex covers both writes, so a reader that holds it as well sees a node id
    // and a name that belong together.
    NodeMutexGuard guard(this);
    SetSourceNodeValue(node->get_NodeId());
    SetSourceNameValue(node->get_BrowseName().GetName());
}

CNodeId CBaseEvent::GetSourceNodeValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<CNodeId>(m_SourceNode);
}

void CBaseEvent::SetSourceNodeValue(const CNodeId& sourceNode) {
    NodeMutexGuard guard(this);
    SetChildValue(m_SourceNode, sourceNode);
}

std::wstring CBaseEvent::GetSourceNameValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<std::wstring>(m_SourceName);
}

void CBaseEvent::SetSourceNameValue(const std::wstring& sourceName) {
    NodeMutexGuard guard(this);
    SetChildValue(m_SourceName, sourceName);
}

DateTime CBaseEvent::GetTimeValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<DateTime>(m_Time);
}

void CBaseEvent::SetTimeValue(DateTime time) {
    NodeMutexGuard guard(this);
    SetChildValue(m_Time, time);
    SetReceiveTimeValue(time);
}

DateTime CBaseEvent::GetReceiveTimeValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<DateTime>(m_ReceiveTime);
}

void CBaseEvent::SetReceiveTimeValue(DateTime time) {
    NodeMutexGuard guard(this);
    SetChildValue(m_ReceiveTime, time);
}

CTimeZoneDataType CBaseEvent::GetLocalTimeValue() {
    NodeMutexGuard guard(this);
    const CVariant value = GetVariableValue(m_LocalTime);
    // Only the outer shape is checked here. A scalar ExtensionObject passes whatever its body is;
    // a body of another type, or none, fails the cast below and yields the default.
    if (!TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Scalar))
        ThrowInvalidType();
    const auto body = std::dynamic_pointer_cast<const CTimeZoneDataType>(value.GetExtensionObject().GetEncodeable());
    return body ? *body : CTimeZoneDataType();
}

void CBaseEvent::SetLocalTimeValue(const CTimeZoneDataType& timeZone) {
    NodeMutexGuard guard(this);
    if (!m_LocalTime) {
        utils::TraceInfo(L"_setValue: empty variable ptr.");
        return;
    }
    const auto localTime = std::dynamic_pointer_cast<CEncodeableVariable<CTimeZoneDataType>>(m_LocalTime);
    if (!localTime)
        ThrowInvalidType();
    // The structure is changed member by member in one update scope, which closes when the
    // function returns, still under the mutex.
    auto scope = localTime->BeginValueUpdate();
    scope.Value().Offset = timeZone.Offset;
    scope.Value().DaylightSavingInOffset = timeZone.DaylightSavingInOffset;
    scope.SetStatusCode(OpcUa_Good);
}

CLocalizedText CBaseEvent::GetMessageValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<CLocalizedText>(m_Message);
}

void CBaseEvent::SetMessageValue(const CLocalizedText& message) {
    NodeMutexGuard guard(this);
    // A locale alone counts as given: a message with locale "en" and no text is stored as it is,
    // and only one with both parts empty is replaced.
    const bool given = !message.GetLocale().empty() || !message.GetText().empty();
    SetChildValue(m_Message, given ? message : BrowseNameText());
}

uint16_t CBaseEvent::GetSeverityValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<uint16_t>(m_Severity);
}

void CBaseEvent::SetSeverityValue(uint16_t severity, bool report) {
    NodeMutexGuard guard(this);
    SetChildValue(m_Severity, ClampSeverity(severity));
    // CCondition calls this with report false and reports by itself after unlocking, so its
    // observers are not called under this guard.
    if (report)
        ReportEvent();
}

void CBaseEvent::ReportEvent() {
    // All tests come before the first write, so an event that does not go out keeps its EventId
    // and its times.
    const auto notifier = std::dynamic_pointer_cast<utils::INotifier>(SourceObject());
    if (!notifier || !notifier->can_notify() || !IsReportable())
        return;

    NodeMutexGuard guard(this);
    // Covers an empty Message that did not come through SetMessageValue, which would have put the
    // browse name in. The update scope is closed before the EventId and times are written.
    if (const auto message = std::dynamic_pointer_cast<CSimpleVariable<CLocalizedText>>(m_Message)) {
        auto scope = message->BeginValueUpdate();
        if (scope.CurrentValue().GetLocale().empty() && scope.CurrentValue().GetText().empty())
            scope.Value().SetText(get_BrowseName().GetName());
    }
    const DateTime now = NodeCore::Now();
    NewEventId();
    SetTimeValue(now);
    // This releases only the hold taken above. A caller that already holds the recursive mutex
    // still holds it during notify, so callers that must not do so unlock before they report.
    guard.unlock();

    // The live event is handed over, not a copy of its field values.
    const Sdk::Server::CMonitoredEventItemParam param({}, SharedFromThisAs<CBaseEvent>(), 0);
    notifier->notify(param);
}

bool CBaseEvent::IsReportable() { return true; }

std::shared_ptr<INode> CBaseEvent::SourceObject() const { return m_sourceObject; }

}  // namespace Opc::Ua
