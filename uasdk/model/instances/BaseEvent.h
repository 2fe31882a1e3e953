// CBaseEvent: the node of a BaseEventType instance, and the event the
// content-filter evaluation sees (IEvent). It checks and protects its
// standard fields, reads and writes them, and reports itself to the
// observers of its source node, once per occurrence with a fresh EventId
// and fresh times.
//
// Every operation holds the event's own recursive mutex while it works,
// except SourceObject and GetFieldValue (the filter evaluation reaches the
// latter through ApplyFilter, which holds it for the whole evaluation).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/base/ByteString.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/generated/TimeZoneDataType.h"
#include "uasdk/model/generated/events/BaseEventType.h"
#include "uasdk/nodes/IEvent.h"

namespace Opc::Ua {

class CBaseEvent : public CBaseEventGenerated, public IEvent {
public:
    explicit CBaseEvent(const CAddNodesItem& item);
    ~CBaseEvent() override;

    // The event filter's evaluation of this event, under the event's own
    // mutex for the whole evaluation.
    bool ApplyFilter(const std::shared_ptr<INodeMgt>& context, const CEventFilter& filter, CEventFieldList& result,
                     bool skipWhereClause) override;
    // The most derived class's type definition.
    std::shared_ptr<IType> get_Type() override;
    // The ConditionId form answers the event's own NodeId; a browse path is
    // walked by name from the event and the attribute of its last node
    // read. value stays as it was when no field is found or the read is
    // not Good.
    void GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) override;

    // Checks the mandatory fields in their order and makes them read-only
    // for clients, stamps the times, gives Message its default, and, with
    // a source, takes the source's name and ties the source to the event
    // type by one GeneratesEvent reference. A missing field stops it with
    // BadDataUnavailable "CBaseEvent missing <field>"; what it did before
    // stays done.
    virtual void Initialize(const std::shared_ptr<INode>& source, uint16_t severity);

    // The getters raise BadArgumentsMissing when the field is not made and
    // "Invalid type" when it holds another type; the setters trace and
    // write nothing when it is not made.
    virtual CByteString GetEventIdValue();
    // A fresh random UUID as the EventId.
    virtual void NewEventId();
    virtual CNodeId GetEventTypeValue();
    virtual void SetEventTypeValue(const CNodeId& eventType);
    // The node the event is about; empty until it is initialised with one.
    virtual std::shared_ptr<INode> GetSourceObject() const;
    // SourceNode and SourceName from the node; nothing for no node.
    virtual void SetSourceFromNode(const std::shared_ptr<INode>& node);
    virtual CNodeId GetSourceNodeValue();
    virtual void SetSourceNodeValue(const CNodeId& sourceNode);
    virtual std::wstring GetSourceNameValue();
    virtual void SetSourceNameValue(const std::wstring& sourceName);
    virtual DateTime GetTimeValue();
    // Time and ReceiveTime alike.
    virtual void SetTimeValue(DateTime time);
    virtual DateTime GetReceiveTimeValue();
    virtual void SetReceiveTimeValue(DateTime time);
    // A LocalTime without a time-zone body answers the default (UTC).
    virtual CTimeZoneDataType GetLocalTimeValue();
    virtual void SetLocalTimeValue(const CTimeZoneDataType& timeZone);
    virtual CLocalizedText GetMessageValue();
    // A message with neither locale nor text becomes the event's browse
    // name without a locale, so a report never goes out without a text.
    virtual void SetMessageValue(const CLocalizedText& message);
    virtual uint16_t GetSeverityValue();
    // Stored clamped to 1..1000; report reports the event at once, still
    // holding the event's mutex.
    virtual void SetSeverityValue(uint16_t severity, bool report);
    // Gives the event a new EventId and the present as Time and
    // ReceiveTime, then hands it (id 3004) to the observers of its source,
    // on this thread and without the event's mutex. Nothing happens
    // without a source that can notify, or for an event not reportable.
    virtual void ReportEvent();
    // Whether reporting the event goes ahead: always for an event; the
    // conditions answer by their state.
    virtual bool IsReportable();
    // GetSourceObject without the mutex, for the report's first look.
    virtual std::shared_ptr<INode> SourceObject() const;

protected:
    // The fourth step of Initialize: SourceNode must exist; the source is
    // kept and, when there is one, named in SourceNode and SourceName.
    void CheckMandatoryChildren(const std::shared_ptr<INode>& source);
    // BadDataUnavailable "<className> missing <childName>" unless the
    // mandatory child is made.
    static void RequireChild(const std::shared_ptr<CBaseVariable>& child, const char* className, const char* childName);
    // Clients keep reading the child but can no longer write it.
    static void MakeReadOnly(const std::shared_ptr<CBaseVariable>& child);
    // The name part of the event's browse name, as a text without locale.
    CLocalizedText BrowseNameText() const;
    // A severity as it is stored: within 1..1000.
    static uint16_t ClampSeverity(uint16_t severity);

    std::shared_ptr<INode> m_sourceObject;
};

}  // namespace Opc::Ua
