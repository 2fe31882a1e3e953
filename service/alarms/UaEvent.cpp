/*
 * Reads one server event by name. A select clause is turned into a name, the index turns the name
 * into a position, and the position picks the value out of the notification. The typed reads and
 * the condition state go through that one lookup, and the type lookup maps the EventType into the
 * emulated model and keeps the node it finds. The creator calls get_ConditionState before the
 * event is converted; until then it does not count as a condition event.
 */
#include "service/alarms/UaEvent.h"

#include <exception>
#include <span>

#include "framework/Base64.h"
#include "framework/ServicePrint.h"
#include "service/alarms/EmulInfoModel.h"
#include "service/core/NodeText.h"
#include "service/core/ValueConversion.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;

namespace QvDAS {
namespace {

// The handler builds its ConditionId clause from the same two numbers; if they differed,
// SelectClauseName would leave that clause unnamed and the ConditionId could not be found.
constexpr uint32_t ConditionTypeId = 2782;
constexpr uint32_t AttributeNodeId = 1;

// The typed read of a scalar; throws "Invalid type" for any other value.
void ReadTyped(const CVariant& value, CNodeId& out) { out = value.GetNodeId(); }
void ReadTyped(const CVariant& value, bool& out) { out = value.GetBoolean(); }
void ReadTyped(const CVariant& value, std::wstring& out) { out = value.GetString(); }
void ReadTyped(const CVariant& value, DateTime& out) { out = value.GetDateTime(); }
void ReadTyped(const CVariant& value, CByteString& out) { out = value.GetByteString(); }
void ReadTyped(const CVariant& value, CLocalizedText& out) { out = value.GetLocalizedText(); }

}  // namespace

std::wstring SelectClauseName(const CSimpleAttributeOperand& clause) {
    if (clause.BrowsePath.empty()) {
        if (clause.TypeDefinitionId == CNodeId(0, ConditionTypeId) && clause.AttributeId == AttributeNodeId &&
            clause.IndexRange.empty())
            return L"ConditionId";
        return {};
    }
    // The type definition is not part of the name, so two Value clauses with the same path under
    // different types share one name, and the later one takes the index entry.
    if (clause.AttributeId == AttributeIds::Value)
        return JoinBrowsePath(clause.BrowsePath);
    return {};
}

CUaEvent::CUaEvent(const FieldValues& fieldValues, const SelectClauseIndex& selectClauseIndex,
                   const NamespaceTable& serverNamespaces)
    : m_fieldValues(fieldValues), m_selectClauseIndex(selectClauseIndex), m_serverNamespaces(serverNamespaces) {}

bool CUaEvent::ApplyFilter(const std::shared_ptr<INodeMgt>& /*context*/, const CEventFilter& /*filter*/,
                           CEventFieldList& /*result*/, bool /*skipWhereClause*/) {
    return true;
}

std::shared_ptr<IType> CUaEvent::get_Type() {
    if (m_type)
        return m_type;
    CNodeId eventType;
    try {
        get_EventType(eventType);
        std::shared_ptr<CEmulInfoModel> model = CEmulInfoModel::GetInstance();
        // Rewrites eventType from the server's namespace numbering to the model's, so it must come
        // before TryFindNode; the trace below then shows the mapped id.
        model->MapFromServerEventType(eventType, m_serverNamespaces);
        m_type = std::dynamic_pointer_cast<IType>(model->TryFindNode(eventType));
    } catch (const CStatusCodeException&) {
        // An EventType of a namespace the model lacks: the type stays unknown.
    } catch (const std::exception& e) {
        TraceErrorPrintf(L"CUaEvent::get_Type(): an exception was caught! (%hs)", e.what());
    } catch (...) {
        TraceErrorPrintf(L"CUaEvent::get_Type(): an exception was caught! ");
    }
    if (!m_type)
        TracePrint(L"CUaEvent::get_Type: EventType '%ls' was not found!", FormatNodeIdText(eventType).c_str());
    return m_type;
}

void CUaEvent::GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) {
    value.Clear();
    const std::wstring name = SelectClauseName(selectClause);
    if (!name.empty())
        GetFieldByName(name, value);
}

// The pointer leads into the notification's own values. With the 14 fixed clauses and only 10
// values sent, Retain at position 9 is found, while AckedState/Id at 11 gives null.
const CVariant* CUaEvent::FindField(std::wstring_view name) const {
    auto found = m_selectClauseIndex.find(name);
    // A server that sends fewer values than it was asked for leaves the
    // later fields absent.
    if (found == m_selectClauseIndex.end() || found->second >= m_fieldValues.size())
        return nullptr;
    return &m_fieldValues[found->second];
}

// True means only that the server sent a value, which may itself be empty; get_Field treats an
// empty one as absent.
bool CUaEvent::GetFieldByName(std::wstring_view name, CVariant& value) const {
    const CVariant* found = FindField(name);
    if (!found) {
        value.Clear();
        return false;
    }
    value = *found;
    return true;
}

template <class T>
bool CUaEvent::get_Field(std::wstring_view name, T& out) const {
    out = T();
    const CVariant* value = FindField(name);
    if (!value || value->IsEmpty())
        return false;
    try {
        // A failing getter throws before the assignment, so out keeps the empty value set above.
        ReadTyped(*value, out);
        return true;
    } catch (...) {
        TraceErrorPrintf(L"CUaEvent::get_Field(%ls): an exception was caught! ", std::wstring(name).c_str());
    }
    TracePrint(L"CUaEvent::get_Field(%ls) failed! (uaVal='%ls' type=%d)", std::wstring(name).c_str(),
               UaVariantToString(*value).c_str(), value->GetBuiltInType());
    return false;
}

// The template's body is visible only here. A new T needs its own ReadTyped overload, a line here
// and an extern line in the header.
template bool CUaEvent::get_Field(std::wstring_view, CNodeId&) const;
template bool CUaEvent::get_Field(std::wstring_view, bool&) const;
template bool CUaEvent::get_Field(std::wstring_view, std::wstring&) const;
template bool CUaEvent::get_Field(std::wstring_view, DateTime&) const;
template bool CUaEvent::get_Field(std::wstring_view, CByteString&) const;
template bool CUaEvent::get_Field(std::wstring_view, CLocalizedText&) const;

bool CUaEvent::get_EventIdBase64(std::wstring& out) const {
    CByteString eventId;
    if (!get_EventId(eventId))
        return false;
    out = Base64Encode(std::span<const uint8_t>(eventId.data(), eventId.size()));
    return true;
}

bool CUaEvent::get_MessageText(std::wstring& out) const {
    CLocalizedText message;
    // A Message sent as String fails this read, which is traced, and is then read as String below;
    // if that fails too, out ends up empty.
    if (get_Field(L"Message", message)) {
        out = message.GetText();
        return true;
    }
    return get_Field(L"Message", out);
}

void CUaEvent::get_ConditionState() {
    // get_Field resets its output, so an absent field gives false twice; only the present flag
    // tells it from a false the server sent.
    m_conditionState.retainPresent = get_Field(L"Retain", m_conditionState.retain);
    m_conditionState.ackedPresent = get_Field(L"AckedState/Id", m_conditionState.acked);
    m_conditionState.activePresent = get_Field(L"ActiveState/Id", m_conditionState.active);
}

std::wstring CUaEvent::ConditionState::ToText() const {
    std::wstring text;
    // Absent parts are skipped: Retain true and AckedState/Id false without ActiveState/Id give
    // "/retain=1/acked=0".
    if (retainPresent)
        text += retain ? L"/retain=1" : L"/retain=0";
    if (ackedPresent)
        text += acked ? L"/acked=1" : L"/acked=0";
    if (activePresent)
        text += active ? L"/active=1" : L"/active=0";
    return text.empty() ? L"<no condition>" : text;
}

}  // namespace QvDAS
