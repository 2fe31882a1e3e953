// CUaEvent: one event a server published for an event monitored item, as
// the field values of its notification in select-clause order. It lets the
// local filter test read the event through IEvent and the alarm conversion
// read its fields by name, typed. It refers to the values, the item's
// select-clause index and the session's namespace table and copies none of
// them: all three must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/SharedObject.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/Variant.h"
#include "uasdk/nodes/IEvent.h"

namespace QvDAS {

// Select-clause name ("ConditionId" or the joined browse path) to the
// position of its value in an event's field values. Found by a name's view:
// an event's fields are read many times a second, by names written once.
using SelectClauseIndex = std::map<std::wstring, uint32_t, std::less<>>;

class CUaEvent : public utils::tshared_object<CUaEvent>, public Opc::Ua::IEvent {
public:
    using FieldValues = Opc::Ua::BuiltInArray<Opc::Ua::CVariant>;
    using NamespaceTable = Opc::Ua::BuiltInArray<std::wstring>;

    // What the event's own fields say of its condition; a field that is
    // absent or not a Boolean leaves its pair false.
    struct ConditionState {
        bool retain = false;
        bool retainPresent = false;
        bool ackedPresent = false;
        bool acked = false;
        bool activePresent = false;
        bool active = false;

        // "/retain=1/acked=0/active=1" for the parts present, else
        // "<no condition>".
        std::wstring ToText() const;
    };

    CUaEvent(const FieldValues& fieldValues, const SelectClauseIndex& selectClauseIndex,
             const NamespaceTable& serverNamespaces);

    // The service filters received events with the event handler's compiled
    // filters, never through this: true, and nothing else.
    bool ApplyFilter(const std::shared_ptr<Opc::Ua::INodeMgt>& context, const Opc::Ua::CEventFilter& filter,
                     Opc::Ua::CEventFieldList& result, bool skipWhereClause) override;
    // The event type's node in the emulated model; empty, traced, when the
    // model does not know it. Only a found type is kept.
    std::shared_ptr<Opc::Ua::IType> get_Type() override;
    // Clears value, then the field of a ConditionId or a Value clause; any
    // other clause leaves it empty.
    void GetFieldValue(const Opc::Ua::CSimpleAttributeOperand& selectClause, Opc::Ua::CVariant& value) override;

    // A copy of the named field; false and empty for a field that was not
    // selected or that the server left out.
    bool GetFieldByName(std::wstring_view name, Opc::Ua::CVariant& value) const;
    // The named field where it stands, no copy; null where
    // GetFieldByName gives false.
    const Opc::Ua::CVariant* FindField(std::wstring_view name) const;
    // The named field as a scalar of T's built-in type; out is T's empty
    // value first. False for an absent field, and, traced, for another type.
    template <class T>
    bool get_Field(std::wstring_view name, T& out) const;

    bool get_ConditionId(Opc::Ua::CNodeId& out) const { return get_Field(L"ConditionId", out); }
    bool get_EventType(Opc::Ua::CNodeId& out) const { return get_Field(L"EventType", out); }
    bool get_EventId(Opc::Ua::CByteString& out) const { return get_Field(L"EventId", out); }
    bool get_Time(Opc::Ua::DateTime& out) const { return get_Field(L"Time", out); }
    // The EventId in base64, the text the host sends back to acknowledge;
    // out is untouched when there is none.
    bool get_EventIdBase64(std::wstring& out) const;
    // The Message's text, sent as LocalizedText or as String.
    bool get_MessageText(std::wstring& out) const;

    // Reads the condition state from the fields; called once by the creator.
    void get_ConditionState();
    const ConditionState& GetConditionState() const { return m_conditionState; }
    // Whether the event belongs to a condition: it carries a Boolean Retain.
    bool IsConditionEvent() const { return m_conditionState.retainPresent; }

private:
    const FieldValues& m_fieldValues;
    const SelectClauseIndex& m_selectClauseIndex;
    const NamespaceTable& m_serverNamespaces;
    ConditionState m_conditionState;
    std::shared_ptr<Opc::Ua::IType> m_type;
};

extern template bool CUaEvent::get_Field(std::wstring_view, Opc::Ua::CNodeId&) const;
extern template bool CUaEvent::get_Field(std::wstring_view, bool&) const;
extern template bool CUaEvent::get_Field(std::wstring_view, std::wstring&) const;
extern template bool CUaEvent::get_Field(std::wstring_view, Opc::Ua::DateTime&) const;
extern template bool CUaEvent::get_Field(std::wstring_view, Opc::Ua::CByteString&) const;
extern template bool CUaEvent::get_Field(std::wstring_view, Opc::Ua::CLocalizedText&) const;

// The select-clause name of a clause: "ConditionId" for the ConditionId
// form, the joined browse path for a Value clause, empty for any other.
std::wstring SelectClauseName(const Opc::Ua::CSimpleAttributeOperand& clause);

}  // namespace QvDAS
