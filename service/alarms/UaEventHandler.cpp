#include "service/alarms/UaEventHandler.h"

#include <array>
#include <atomic>
#include <cwchar>
#include <functional>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>

#include "framework/Base64.h"
#include "framework/ServicePrint.h"
#include "platform/winapi/Time.h"
#include "service/alarms/EmulInfoModel.h"
#include "service/core/NodeText.h"
#include "service/core/ValueConversion.h"
#include "service/texts/TagMapper.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/encoding/generated/ElementOperand.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/LiteralOperand.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;

namespace QvDAS {
namespace {

constexpr uint32_t BaseEventTypeId = 2041;
constexpr uint32_t ConditionTypeId = 2782;
constexpr uint32_t RefreshStartEventTypeId = 2787;
constexpr uint32_t RefreshEndEventTypeId = 2788;
constexpr uint32_t EventQueueOverflowEventTypeId = 3035;
constexpr uint32_t AttributeNodeId = 1;
constexpr uint32_t HostNotEqual = 1;
constexpr uint32_t HostLike = 6;
constexpr uint32_t HostRange = 7;
// A range text is a short pair of numbers; a longer one is cut before the
// regular expression sees it.
constexpr size_t MaxRangeText = 256;

const wchar_t* const FixedSelectClauses[] = {
    L"EventId",
    L"EventType",
    L"SourceName",
    L"Time",
    L"Message",
    L"Severity",
    nullptr /* ConditionId */,
    L"ConditionName",
    L"BranchId",
    L"Retain",
    L"EnabledState/Id",
    L"AckedState/Id",
    L"ActiveState/Id",
    L"ConfirmedState/Id",
};

// The fields a host filter may test, in the order their filters are joined.
const wchar_t* const FilterFields[] = {L"EventType", L"SourceName", L"ConditionName", L"Severity"};

CSimpleAttributeOperand ValueClause(const std::wstring& path, bool splitPath) {
    CSimpleAttributeOperand clause;
    clause.TypeDefinitionId = CNodeId(0, BaseEventTypeId);
    if (!splitPath) {
        clause.BrowsePath.push_back(CQualifiedName(0, path));
    } else {
        size_t start = 0;
        for (;;) {
            const size_t slash = path.find(L'/', start);
            clause.BrowsePath.push_back(CQualifiedName(0, path.substr(start, slash - start)));
            if (slash == std::wstring::npos)
                break;
            start = slash + 1;
        }
    }
    clause.AttributeId = AttributeIds::Value;
    return clause;
}

CSimpleAttributeOperand ConditionIdClause() {
    CSimpleAttributeOperand clause;
    clause.TypeDefinitionId = CNodeId(0, ConditionTypeId);
    clause.AttributeId = AttributeNodeId;
    return clause;
}

CExtensionObject Operand(const std::shared_ptr<IEncodeable>& body) {
    CExtensionObject operand;
    operand.SetEncodeable(body);
    return operand;
}

CExtensionObject ElementOperand(uint32_t index) {
    auto body = std::make_shared<CElementOperand>();
    body->Index = index;
    return Operand(body);
}

CExtensionObject LiteralOperand(const CVariant& value) {
    auto body = std::make_shared<CLiteralOperand>();
    body->Value = value;
    return Operand(body);
}

CExtensionObject NodeIdLiteral(const CNodeId& nodeId) {
    CVariant value;
    value.SetNodeId(nodeId);
    return LiteralOperand(value);
}

template <class T>
std::shared_ptr<T> OperandAs(const CExtensionObject& operand) {
    try {
        return std::dynamic_pointer_cast<T>(operand.GetEncodeable());
    } catch (const CStatusCodeException&) {
        return {};  // an operand still in its encoded form is of no kind we build
    }
}

CContentFilterElement Element(int32_t filterOperator, std::initializer_list<CExtensionObject> operands) {
    CContentFilterElement element;
    element.FilterOperator = filterOperator;
    for (const CExtensionObject& operand : operands)
        element.FilterOperands.push_back(operand);
    return element;
}

CContentFilterElement JoinElement(int32_t joinOperator, uint32_t first, uint32_t second) {
    return Element(joinOperator, {ElementOperand(first), ElementOperand(second)});
}

// One element: events of that standard type and its subtypes.
CContentFilter OfTypeFilter(uint32_t typeId) {
    CContentFilter f;
    f.Elements.push_back(Element(FilterOperator_OfType, {NodeIdLiteral(CNodeId(0, typeId))}));
    return f;
}

// An empty compiled filter matches every event; in a where clause it
// stands as the one element that says so, so that the join elements
// around it keep pointing at whole filters.
const CContentFilter& StandInForEmpty(const CContentFilter& filter) {
    static const CContentFilter everyEvent = OfTypeFilter(BaseEventTypeId);
    return filter.Elements.empty() ? everyEvent : filter;
}

// join(F1, join(F2, ... join(Fn-1, Fn))) of the sources, each element
// rebased and passed through adjust.
void JoinFilters(const std::vector<const CContentFilter*>& sources, int32_t joinOperator, CContentFilter& target,
                 const std::function<void(CContentFilterElement&)>& adjust) {
    target.Elements.clear();
    size_t remaining = sources.size();
    uint32_t idx = 0;
    for (const CContentFilter* source : sources) {
        const auto size = static_cast<uint32_t>(source->Elements.size());
        if (remaining >= 2) {
            target.Elements.push_back(JoinElement(joinOperator, idx + 1, idx + size + 1));
            ++idx;
        }
        for (const CContentFilterElement& element : source->Elements) {
            target.Elements.push_back(CUaEventHandler::RebaseElement(element, idx));
            if (adjust)
                adjust(target.Elements.back());
        }
        idx += size;
        --remaining;
    }
}

std::wstring ElementToText(const CContentFilterElement& element) {
    std::shared_ptr<CSimpleAttributeOperand> field;
    if (!element.FilterOperands.empty())
        field = OperandAs<CSimpleAttributeOperand>(element.FilterOperands[0]);
    if (!field)
        return L"???";
    std::wstring text =
        JoinBrowsePath(field->BrowsePath) + L" " + CUaEventHandler::FilterOperatorName(element.FilterOperator);
    for (size_t i = 1; i < element.FilterOperands.size(); ++i)
        if (auto literal = OperandAs<CLiteralOperand>(element.FilterOperands[i]))
            text += L" " + UaVariantToString(literal->Value);
    return text;
}

// The mapping's fields PV2 to PV10, delivered as process texts 1 to 9.
std::array<const std::wstring*, 9> MappedFields(const OPCUAQDX::AttributeMapping& m) {
    return {&m.PV2, &m.PV3, &m.PV4, &m.PV5, &m.PV6, &m.PV7, &m.PV8, &m.PV9, &m.PV10};
}

// Bits of an alarm's dwFlags, from the event's condition state.
constexpr uint32_t FlagStateShown = 0x1;
constexpr uint32_t FlagInactive = 0x2;
constexpr uint32_t FlagActiveUnacked = 0x4;
constexpr uint32_t FlagNoCondition = 0x10;
constexpr uint32_t FlagUnacked = 0x20;

// The BranchId an event names; the null NodeId for the condition's own
// events, for events without the field and for a value of another type.
CNodeId BranchIdOf(const CUaEvent& event) {
    const CVariant* branch = event.FindField(L"BranchId");
    if (branch && branch->GetBuiltInType() == BuiltInType_NodeId && branch->GetArrayType() == 0)
        return branch->GetNodeId();
    return {};
}

std::wstring Hex4(uint32_t value) {
    wchar_t text[16];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04x", value);
    return text;
}

}  // namespace

CUaEventHandler::CUaEventHandler(const NamespaceTable& serverNamespaces) : m_serverNamespaces(serverNamespaces) {}

void CUaEventHandler::SetSelectClauses(const OPCUAQDX::MonitoredItem& monitoredItem, CEventFilter& eventFilter) {
    SelectClauses& clauses = eventFilter.SelectClauses;
    clauses.clear();
    for (const wchar_t* name : FixedSelectClauses)
        clauses.push_back(name ? ValueClause(name, true) : ConditionIdClause());
    SelectClauseIndex selected;
    IndexSelectClauses(clauses, selected);
    const OPCUAQDX::AttributeMapping empty;
    const OPCUAQDX::AttributeMapping& mapping = monitoredItem.Mapping ? *monitoredItem.Mapping : empty;
    for (const std::wstring* name : MappedFields(mapping)) {
        if (name->empty() || selected.count(*name))
            continue;
        selected[*name] = static_cast<uint32_t>(clauses.size());
        clauses.push_back(ValueClause(*name, true));
    }
    TraceAttributeMapping(mapping);
}

void CUaEventHandler::IndexSelectClauses(const SelectClauses& selectClauses, SelectClauseIndex& selectClauseIndex) {
    for (int32_t i = 0; i < selectClauses.size(); ++i) {
        const std::wstring name = SelectClauseName(selectClauses[i]);
        if (!name.empty())
            selectClauseIndex[name] = static_cast<uint32_t>(i);
    }
}

void CUaEventHandler::TraceAttributeMapping(const OPCUAQDX::AttributeMapping& m) {
    TracePrint(L". AttributeMapping: name=%ls", m.Name.c_str());
    TracePrint(L"      PV2=%ls", m.PV2.c_str());
    TracePrint(L"      PV3=%ls", m.PV3.c_str());
    TracePrint(L"      PV4=%ls", m.PV4.c_str());
    TracePrint(L"      PV5=%ls", m.PV5.c_str());
    TracePrint(L"      PV6=%ls", m.PV6.c_str());
    TracePrint(L"      PV7=%ls", m.PV7.c_str());
    TracePrint(L"      PV8=%ls", m.PV8.c_str());
    TracePrint(L"      PV9=%ls", m.PV9.c_str());
    TracePrint(L"     PV10=%ls", m.PV10.c_str());
}

void CUaEventHandler::ConvertFilters(const OPCUAQDX::MonitoredItem& monitoredItem, CompiledFilters& compiledFilters) {
    for (const auto& [key, hostFilter] : monitoredItem.Filters) {
        CContentFilter& compiled = compiledFilters[key];
        compiled = CContentFilter();
        if (hostFilter)
            ConvertFilterGroup(*hostFilter, compiled);
    }
}

void CUaEventHandler::ConvertFilterGroup(const OPCUAQDX::MonitoredItemFilter& hostFilter,
                                         CContentFilter& compiledFilter) {
    std::vector<CContentFilter> fieldFilters;
    for (const wchar_t* field : FilterFields) {
        FieldConditions conditions;
        for (const auto& [key, condition] : hostFilter.Conditions)
            if (condition && condition->FieldName == field)
                conditions[key] = condition;
        if (conditions.empty())
            continue;
        fieldFilters.emplace_back();
        ConvertFilterCondition(conditions, FilterOperator_Or, fieldFilters.back());
    }
    JoinSubFilters(fieldFilters, compiledFilter);
}

void CUaEventHandler::ConvertFilterCondition(const FieldConditions& conditions, int32_t joinOperator,
                                             CContentFilter& fieldFilter) {
    fieldFilter.Elements.clear();
    size_t left = conditions.size();
    for (const auto& [key, condition] : conditions) {
        const bool negated = condition->Operator == HostNotEqual;
        auto idx = static_cast<uint32_t>(fieldFilter.Elements.size());
        if (--left > 0) {
            fieldFilter.Elements.push_back(JoinElement(joinOperator, idx + 1, idx + (negated ? 3 : 2)));
            ++idx;
        }
        if (negated)
            fieldFilter.Elements.push_back(Element(FilterOperator_Not, {ElementOperand(idx + 1)}));

        if (condition->FieldName == L"EventType") {
            CNodeId eventType;
            CEmulInfoModel::GetInstance()->get_EventTypeNodeId(condition->Value, eventType);
            fieldFilter.Elements.push_back(Element(FilterOperator_OfType, {NodeIdLiteral(eventType)}));
            continue;
        }
        std::shared_ptr<IEncodeable> field =
            std::make_shared<CSimpleAttributeOperand>(ValueClause(condition->FieldName, false));
        if (condition->Operator == HostRange) {
            uint16_t low = 0;
            uint16_t high = 0;
            if (!ParseRange(condition->Value, low, high))
                TraceErrorPrintf(L"CUaEventHandler: invalid %ls range: %ls", condition->FieldName.c_str(),
                                 condition->Value.c_str());
            CVariant lowValue;
            lowValue.SetUInt16(low);
            CVariant highValue;
            highValue.SetUInt16(high);
            fieldFilter.Elements.push_back(
                Element(FilterOperator_Between, {Operand(field), LiteralOperand(lowValue), LiteralOperand(highValue)}));
            continue;
        }
        const int32_t filterOperator = negated ? FilterOperator_Equals : ConvertFilterOperator(condition->Operator);
        fieldFilter.Elements.push_back(
            Element(filterOperator, {Operand(field), LiteralOperand(MakeLiteral(*condition))}));
    }
}

CVariant CUaEventHandler::MakeLiteral(const OPCUAQDX::FilterCondition& condition) {
    CVariant literal;
    literal.SetString(condition.Value);
    if (condition.FieldName == L"Severity" && condition.Operator != HostRange) {
        const long long number = std::wcstoll(condition.Value.c_str(), nullptr, 10);
        literal.SetUInt16(static_cast<uint16_t>(number));
    } else if (condition.Operator == HostLike) {
        literal.SetString(L"%" + condition.Value + L"%");
    }
    return literal;
}

bool CUaEventHandler::ParseRange(const std::wstring& text, uint16_t& low, uint16_t& high) {
    low = 0;
    high = 0;
    static const std::wregex range(L"\\s*(\\d+)\\s*,\\s*(\\d+)", std::regex::ECMAScript);
    const std::wstring capped = text.substr(0, MaxRangeText);
    std::wsmatch match;
    if (!std::regex_search(capped, match, range))
        return false;
    // Truncated to 16 bits, as the host's own numbers are.
    auto truncated = [](const std::wstring& digits) {
        uint16_t value = 0;
        for (const wchar_t digit : digits)
            value = static_cast<uint16_t>(value * 10 + static_cast<uint16_t>(digit - L'0'));
        return value;
    };
    low = truncated(match[1].str());
    high = truncated(match[2].str());
    return true;
}

void CUaEventHandler::JoinSubFilters(const std::vector<CContentFilter>& fieldFilters, CContentFilter& compiledFilter) {
    std::vector<const CContentFilter*> sources;
    for (const CContentFilter& filter : fieldFilters)
        sources.push_back(&filter);
    JoinFilters(sources, FilterOperator_And, compiledFilter, nullptr);
}

CContentFilterElement CUaEventHandler::RebaseElement(const CContentFilterElement& element, uint32_t offset) {
    const int32_t op = element.FilterOperator;
    if (op != FilterOperator_And && op != FilterOperator_Or && op != FilterOperator_Not)
        return element;
    // The operands' bodies are shared with the source filter: new ones
    // keep the compiled filter as it was.
    CContentFilterElement rebased;
    rebased.FilterOperator = op;
    for (const CExtensionObject& operand : element.FilterOperands) {
        auto index = OperandAs<CElementOperand>(operand);
        rebased.FilterOperands.push_back(index ? ElementOperand(index->Index + offset) : operand);
    }
    return rebased;
}

void CUaEventHandler::BuildWhereClause(const CompiledFilters& compiledFilters, CEventFilter& eventFilter) {
    std::vector<const CContentFilter*> sources;
    for (const auto& [key, filter] : compiledFilters)
        sources.push_back(&StandInForEmpty(filter));
    std::shared_ptr<CEmulInfoModel> model = CEmulInfoModel::GetInstance();
    JoinFilters(sources, FilterOperator_Or, eventFilter.WhereClause, [&](CContentFilterElement& element) {
        if (element.FilterOperator != FilterOperator_OfType || element.FilterOperands.empty())
            return;
        auto literal = OperandAs<CLiteralOperand>(element.FilterOperands[0]);
        if (!literal || literal->Value.GetBuiltInType() != BuiltInType_NodeId || literal->Value.GetArrayType() != 0)
            return;
        CNodeId eventType = literal->Value.GetNodeId();
        // An unknown type name left the null NodeId: it matches no event in
        // any numbering.
        if (eventType.IsNull())
            return;
        try {
            model->mapToServerEventType(eventType, m_serverNamespaces);
        } catch (const CStatusCodeException& e) {
            TraceErrorPrintf(L"CUaEventHandler::BuildWhereClause: cannot map '%ls' (0x%08x)",
                             FormatNodeIdText(eventType).c_str(), e.GetStatusCode());
            return;
        }
        element.FilterOperands[0] = NodeIdLiteral(eventType);
    });
    // A server that applies the where clause to every event would keep back
    // the start and end of a refresh and the news of its own lost events,
    // which no host filter asks for: the service needs them whatever the
    // host filters. An empty where clause already lets everything through.
    if (eventFilter.WhereClause.Elements.empty())
        return;
    const CContentFilter hostFilters = eventFilter.WhereClause;
    const CContentFilter start = OfTypeFilter(RefreshStartEventTypeId);
    const CContentFilter end = OfTypeFilter(RefreshEndEventTypeId);
    const CContentFilter overflow = OfTypeFilter(EventQueueOverflowEventTypeId);
    JoinFilters({&hostFilters, &start, &end, &overflow}, FilterOperator_Or, eventFilter.WhereClause, nullptr);
}

CContentFilter CUaEventHandler::RefreshMarkersOnly() {
    const CContentFilter start = OfTypeFilter(RefreshStartEventTypeId);
    const CContentFilter end = OfTypeFilter(RefreshEndEventTypeId);
    CContentFilter markers;
    JoinFilters({&start, &end}, FilterOperator_Or, markers, nullptr);
    return markers;
}

void CUaEventHandler::TraceWhereClause(const CContentFilter& contentFilter) {
    if (contentFilter.Elements.empty()) {
        TracePrint(L"<empty>");
        return;
    }
    for (int32_t i = 0; i < contentFilter.Elements.size(); ++i) {
        const CContentFilterElement& element = contentFilter.Elements[i];
        const int position = i;
        auto indexAt = [&](size_t at) -> unsigned {
            auto operand =
                at < element.FilterOperands.size() ? OperandAs<CElementOperand>(element.FilterOperands[at]) : nullptr;
            return operand ? operand->Index : 0;
        };
        switch (element.FilterOperator) {
            case FilterOperator_And:
            case FilterOperator_Or:
                TracePrint(L"elem#%d: %ls <elem#%u> <elem#%u>", position,
                           FilterOperatorName(element.FilterOperator).c_str(), indexAt(0), indexAt(1));
                break;
            case FilterOperator_Not:
                TracePrint(L"elem#%d: NOT <elem#%u>", position, indexAt(0));
                break;
            case FilterOperator_OfType: {
                std::wstring type;
                auto literal =
                    element.FilterOperands.empty() ? nullptr : OperandAs<CLiteralOperand>(element.FilterOperands[0]);
                if (literal && literal->Value.GetBuiltInType() == BuiltInType_NodeId &&
                    literal->Value.GetArrayType() == 0)
                    type = FormatNodeIdText(literal->Value.GetNodeId());
                TracePrint(L"elem#%d: OfType <%ls>", position, type.c_str());
                break;
            }
            default:
                TracePrint(L"elem#%d: %ls", position, ElementToText(element).c_str());
        }
    }
}

bool CUaEventHandler::MatchesFilter(const std::shared_ptr<CUaEvent>& event, const CContentFilter& compiledFilter) {
    return compiledFilter.Evaluate(CEmulInfoModel::GetInstance(), event);
}

int32_t CUaEventHandler::ConvertFilterOperator(uint32_t hostOperator) {
    switch (hostOperator) {
        case 0:
            return FilterOperator_Equals;
        case 2:
            return FilterOperator_GreaterThan;
        case 3:
            return FilterOperator_LessThan;
        case 4:
            return FilterOperator_GreaterThanOrEqual;
        case 5:
            return FilterOperator_LessThanOrEqual;
        case 6:
            return FilterOperator_Like;
        case 7:
            return FilterOperator_Between;
        default:
            throw std::runtime_error("cannot convert Pexol filter operator #" +
                                     std::to_string(static_cast<int32_t>(hostOperator)) + " to OPC UA");
    }
}

std::wstring CUaEventHandler::FilterOperatorName(int32_t filterOperator) {
    static const wchar_t* const names[] = {
        L"=",      L"",    L">",  L"<",    L">=",     L"<=",     L"Like",      L"Not",        L"Between",
        L"InList", L"And", L"Or", L"Cast", L"InView", L"OfType", L"RelatedTo", L"BitwiseAnd", L"BitwiseOr",
    };
    if (filterOperator < 0 || filterOperator > FilterOperator_BitwiseOr || filterOperator == FilterOperator_IsNull)
        return L"<UaOperator#" + std::to_wstring(filterOperator) + L">";
    return names[filterOperator];
}

ConditionStateBits ConditionStateBits::FromState(const CUaEvent::ConditionState& state) {
    uint32_t bits = 0;
    bits |= state.retainPresent ? RetainPresent : 0;
    bits |= state.ackedPresent ? AckedPresent : 0;
    bits |= state.activePresent ? ActivePresent : 0;
    bits |= state.retain ? Retain : 0;
    bits |= state.active ? Active : 0;
    bits |= state.acked ? Acked : 0;
    return ConditionStateBits(bits);
}

std::wstring ConditionStateBits::ToText() const {
    CUaEvent::ConditionState state;
    state.retainPresent = HasRetain();
    state.retain = IsRetain();
    state.ackedPresent = HasAcked();
    state.acked = IsAcked();
    state.activePresent = HasActive();
    state.active = IsActive();
    return state.ToText();
}

bool CUaEventHandler::UaEventToPexol(const std::shared_ptr<CUaEvent>& event,
                                     const OPCUAQDX::AttributeMapping& attributeMapping,
                                     const std::shared_ptr<OPCUAQDX::Alarm>& alarm) {
    // The host's list holds one row per condition and shows its current
    // state. A branch is a former state the server keeps apart to be
    // acknowledged or confirmed on its own: shown, its events would take the
    // condition's row and the acknowledgement sent through it, and,
    // remembered, make the condition's next event compare with a state the
    // condition no longer has.
    if (IsBranchEvent(*event)) {
        PassOverBranch(*event);
        return false;
    }
    if (!event->IsConditionEvent())
        return UaRefreshEventToPexol(event, attributeMapping, alarm);
    CNodeId conditionId;
    event->get_ConditionId(conditionId);
    // One look-up for the state before and the state now. Remembered
    // whatever the outcome, so the next event is compared with this one
    // even when this one is dropped.
    const auto [entry, added] = m_conditionStates.try_emplace(conditionId);
    RememberedCondition& remembered = entry->second;
    const ConditionStateBits old = remembered.bits;
    remembered.bits = ConditionStateBits::FromState(event->GetConditionState());
    CByteString eventId = HostEventId(event);
    if (added) {
        remembered.eventId = std::move(eventId);
        return UaRefreshEventToPexol(event, attributeMapping, alarm);
    }

    uint32_t state = GetPexolAlarmState(event, old);
    // The server moved the condition on to a new event without a change
    // the host would see (a limit alarm escalating before it was
    // acknowledged, a new severity or message): only the newest event can
    // be acknowledged, so the host's row takes it.
    if (state == HostAlarmNoChange && !eventId.empty() && !(eventId == remembered.eventId))
        state = NewEventOfUnchangedState(event->GetConditionState());
    if (state == HostAlarmOwnState) {
        GetRefreshAlarmState(event, alarm);
    } else {
        FillAlarmHeader(event, alarm);
        alarm->dwState |= state;
        if (state == HostAlarmNoChange) {
            if (TracePrintListens()) {
                TracePrint(L"GetPexolAlarmState: cannot map OPC UA event to an alarm state change ");
                TracePrint(L"    . old condition state: %ls", old.ToText().c_str());
                TracePrint(L"    . new condition state: %ls", event->GetConditionState().ToText().c_str());
                TracePrint(L"UaEventToPexol: event was ignored! (condId='%ls')", FormatNodeIdText(conditionId).c_str());
            }
            return false;
        }
    }
    remembered.eventId = std::move(eventId);
    FillProcessValues(event, attributeMapping, alarm);
    TraceAlarm(L"UaEventToPexol", event, *alarm);
    return true;
}

bool CUaEventHandler::IsBranchEvent(const CUaEvent& event) { return !BranchIdOf(event).IsNull(); }

void CUaEventHandler::PassOverBranch(const CUaEvent& event) {
    // One line per event, in korvex's trace where the refreshes' and
    // acknowledges' lines are, where a dropped event of the condition
    // itself takes four: it tells why an acknowledgement made at another
    // station never reached the host. Branches come with the alarm's own
    // changes (one for each activation gone unacknowledged, then its
    // acknowledgement and confirmation), so their lines never outnumber the
    // changes'.
    CNodeId conditionId;
    event.get_ConditionId(conditionId);
    TraceInfoPrintf(
        L"UaEventToPexol: event of a branch passed over, the host shows the condition only (condId='%ls' "
        L"branchId='%ls' %ls)",
        FormatNodeIdText(conditionId).c_str(), FormatNodeIdText(BranchIdOf(event)).c_str(),
        event.GetConditionState().ToText().c_str());
}

uint32_t CUaEventHandler::NewEventOfUnchangedState(const CUaEvent::ConditionState& now) {
    const bool active = now.activePresent && now.active;
    const bool acknowledged = !now.ackedPresent || now.acked;
    // Active and still to be acknowledged: it comes again, as a new
    // activation does, and wants the acknowledgement of its new event.
    if (active && !acknowledged)
        return HostAlarmCameIn;
    // Active and acknowledged, or gone and still to be acknowledged: its
    // row's texts and event change, its state stays as shown.
    if (active || !acknowledged)
        return HostAlarmOwnState;
    // Gone and acknowledged: nothing is left to do with it.
    return HostAlarmNoChange;
}

bool CUaEventHandler::UaRefreshEventToPexol(const std::shared_ptr<CUaEvent>& event,
                                            const OPCUAQDX::AttributeMapping& attributeMapping,
                                            const std::shared_ptr<OPCUAQDX::Alarm>& alarm) {
    GetRefreshAlarmState(event, alarm);
    FillProcessValues(event, attributeMapping, alarm);
    TraceAlarm(L"UaRefreshEventToPexol", event, *alarm);
    return true;
}

void CUaEventHandler::RememberConditionState(const std::shared_ptr<CUaEvent>& event) {
    CNodeId conditionId;
    event->get_ConditionId(conditionId);
    m_conditionStates[conditionId] = {ConditionStateBits::FromState(event->GetConditionState()), HostEventId(event)};
}

bool CUaEventHandler::FindConditionState(const CNodeId& conditionId, ConditionStateBits& bits) const {
    auto found = m_conditionStates.find(conditionId);
    if (found == m_conditionStates.end())
        return false;
    bits = found->second.bits;
    return true;
}

CByteString CUaEventHandler::HeldEventId(const CNodeId& conditionId) const {
    auto found = m_conditionStates.find(conditionId);
    return found == m_conditionStates.end() ? CByteString() : found->second.eventId;
}

CByteString CUaEventHandler::HostEventId(const std::shared_ptr<CUaEvent>& event) {
    CByteString eventId;
    if (!event->get_EventId(eventId) || eventId.size() > MaxEventIdBytes)
        return {};
    return eventId;
}

bool CUaEventHandler::IsConditionKnown(const CNodeId& conditionId) const {
    return m_conditionStates.count(conditionId) != 0;
}

void CUaEventHandler::ClearConditionStates() { m_conditionStates.clear(); }

uint32_t CUaEventHandler::GetPexolAlarmState(const std::shared_ptr<CUaEvent>& event, ConditionStateBits old) {
    const CUaEvent::ConditionState& now = event->GetConditionState();
    const bool newlyAcked = now.ackedPresent && !old.IsAcked() && now.acked;
    // An escalation (a limit alarm from High to HighHigh) asks for a new
    // acknowledgement of a condition whose active state did not change.
    const bool ackedNoMore = now.ackedPresent && old.IsAcked() && !now.acked;
    uint32_t state = HostAlarmNoChange;
    if (now.activePresent) {
        // A change names one step; the host keeps the rest of the row's
        // state: going out keeps its acknowledgement, coming in wants a new
        // one. An event that also changed the acknowledgement otherwise
        // (a server that acknowledges a condition as it goes out, keeping
        // the activation to acknowledge in a branch) is sent by its own
        // state, which names both: the row then shows what the condition
        // shows, as a refresh would.
        const bool ackedAsBefore = !now.ackedPresent || now.acked == old.IsAcked();
        if (old.IsActive() && !now.active)
            state = ackedAsBefore ? HostAlarmWentOut : HostAlarmOwnState;
        else if (!old.IsActive() && now.active)
            state = now.ackedPresent && now.acked ? HostAlarmOwnState : HostAlarmCameIn;
        else if (newlyAcked)
            state = HostAlarmAcknowledged;
        else if (ackedNoMore)
            state = now.active ? HostAlarmCameIn : HostAlarmOwnState;
    } else {
        state = newlyAcked ? HostAlarmAcknowledged : HostAlarmCameIn;
    }
    return state;
}

bool CUaEventHandler::GetRefreshAlarmState(const std::shared_ptr<CUaEvent>& event,
                                           const std::shared_ptr<OPCUAQDX::Alarm>& alarm) {
    FillAlarmHeader(event, alarm);
    const CUaEvent::ConditionState& state = event->GetConditionState();
    // The mark of a Time that is no time stays: without it the host would
    // show the empty time as the alarm's.
    const uint32_t timeFailed = alarm->dwState & HostAlarmTimeFailed;
    alarm->dwState = state.activePresent && !state.active ? HostAlarmWentOut : HostAlarmCameIn;
    if (state.ackedPresent && state.acked && state.retain)
        alarm->dwState = HostAlarmAcknowledged;
    alarm->dwState |= HostAlarmOwnState | timeFailed;
    SetAlarmFlags(event, alarm);
    return true;
}

void CUaEventHandler::FillAlarmHeader(const std::shared_ptr<CUaEvent>& event,
                                      const std::shared_ptr<OPCUAQDX::Alarm>& alarm) {
    alarm->dwState = 0;
    alarm->dwFlags = 0;
    alarm->Value64 = 0;
    alarm->dwAckType = 0;
    CByteString eventIdBytes;
    if (event->get_EventId(eventIdBytes)) {
        if (eventIdBytes.size() <= MaxEventIdBytes)
            alarm->EventId = Base64Encode(std::span<const uint8_t>(eventIdBytes.data(), eventIdBytes.size()));
        else
            RefuseEventId(eventIdBytes.size());
    }
    CNodeId conditionId;
    if (event->get_ConditionId(conditionId))
        alarm->Instance = QvTagMapper::Encode(conditionId, true);
    // A Time that is missing, empty, of another type or one the conversion
    // refuses (before 1970, beyond FILETIME's years) is marked: the host
    // then shows no time rather than the empty one as the alarm's.
    DateTime time;
    SYSTEMTIME systemTime{};
    bool converted = false;
    if (event->get_Time(time)) {
        // A Time before 1970 stays negative and fails the conversion.
        const FILETIME fileTime = winapi::UInt64ToFileTime(static_cast<uint64_t>(DateTimeToFileTime(time)));
        converted = FileTimeToSystemTime(&fileTime, &systemTime) != FALSE;
    }
    if (converted)
        alarm->Time = systemTime;
    else
        alarm->dwState |= HostAlarmTimeFailed;
    std::wstring message;
    event->get_MessageText(message);
    alarm->ProcessTexts.push_back(MakeProcessText(0, message));
}

void CUaEventHandler::FillProcessValues(const std::shared_ptr<CUaEvent>& event,
                                        const OPCUAQDX::AttributeMapping& attributeMapping,
                                        const std::shared_ptr<OPCUAQDX::Alarm>& alarm) {
    uint16_t index = 1;
    for (const std::wstring* name : MappedFields(attributeMapping)) {
        const std::wstring text = GetFieldText(event, *name);
        if (!text.empty())
            alarm->ProcessTexts.push_back(MakeProcessText(index, text));
        ++index;
    }
}

std::wstring CUaEventHandler::GetFieldText(const std::shared_ptr<CUaEvent>& event, const std::wstring& name) {
    if (name.empty())
        return {};
    CVariant value;
    event->GetFieldByName(name, value);
    if (name == L"EventType") {
        if (std::shared_ptr<IType> type = event->get_Type())
            return type->get_BrowseName().GetName();
    }
    return UaVariantToString(value);
}

void CUaEventHandler::SetAlarmFlags(const std::shared_ptr<CUaEvent>& event,
                                    const std::shared_ptr<OPCUAQDX::Alarm>& alarm) {
    const CUaEvent::ConditionState& state = event->GetConditionState();
    // An absent acked state reads as not acked.
    uint32_t flags = FlagStateShown;
    if (state.activePresent) {
        flags |= state.active ? 0 : FlagInactive;
        flags |= state.acked ? 0 : FlagActiveUnacked;
    } else if (state.ackedPresent) {
        flags |= state.acked ? 0 : FlagUnacked;
    } else {
        flags |= FlagNoCondition;
    }
    alarm->dwFlags |= flags;
    alarm->Value64 = 0;
}

void CUaEventHandler::TraceAlarm(const wchar_t* label, const std::shared_ptr<CUaEvent>& event,
                                 const OPCUAQDX::Alarm& alarm) {
    if (!TracePrintListens())
        return;
    std::wstring line =
        std::wstring(label) + L": " + event->GetConditionState().ToText() + L" ==> dwState=0x" + Hex4(alarm.dwState);
    if (alarm.dwFlags != 0)
        line += L" dwFlags=0x" + Hex4(alarm.dwFlags);
    if (alarm.dwAckType != 0)
        line += L" dwAckType=0x" + Hex4(alarm.dwAckType);
    line += L" instance='" + alarm.Instance + L"'";
    TracePrint(L"%ls", line.c_str());
}

std::shared_ptr<OPCUAQDX::AlarmProcessText> CUaEventHandler::MakeProcessText(uint16_t index, const std::wstring& text) {
    auto processText = std::make_shared<OPCUAQDX::AlarmProcessText>();
    processText->Index = index;
    processText->Text = CutToHostText(text);
    return processText;
}

std::wstring CUaEventHandler::CutToHostText(const std::wstring& text) {
    size_t units = 0;
    size_t end = 0;
    for (; end < text.size(); ++end) {
        // Counted as UTF-16, as the host counts: a character beyond the
        // Basic Multilingual Plane takes two units and is never split.
        const size_t width = static_cast<uint32_t>(text[end]) > 0xFFFF ? 2 : 1;
        if (units + width > MaxHostTextLength)
            break;
        units += width;
    }
    return end == text.size() ? text : text.substr(0, end);
}

void CUaEventHandler::RefuseEventId(size_t length) {
    // Once per process: a server that sends such ids sends them with every
    // event.
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    TraceWarning(
        L"CUaEventHandler: an EventId of %lu bytes is longer than %lu bytes and is not passed on; such "
        L"events reach the host without one and cannot be acknowledged through them (said once)",
        static_cast<unsigned long>(length), static_cast<unsigned long>(MaxEventIdBytes));
}

}  // namespace QvDAS
