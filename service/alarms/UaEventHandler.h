// CUaEventHandler: everything filter-related of one OPC UA subscription's
// event monitored items. From a host monitored item it makes the select
// clauses of the event filter, the item's select-clause index, one compiled
// filter per host filter (in the emulated model's numbering, for the local
// test of each received event) and the where clause sent to the server (the
// Or of the compiled filters, in the session's numbering).
//
// It keeps no filter state of its own; filter building and the local test
// run under the event subscription's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/alarms/UaEvent.h"
#include "service/core/texts/Telegram.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/ContentFilter.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"

namespace QvDAS {

// Host filter key to its compiled filter.
using CompiledFilters = std::map<uint32_t, Opc::Ua::CContentFilter>;

class CUaEventHandler {
public:
    using NamespaceTable = Opc::Ua::BuiltInArray<std::wstring>;
    using SelectClauses = Opc::Ua::CEncodeableArray<Opc::Ua::CSimpleAttributeOperand>;
    // Conditions of one field by their condition-map key.
    using FieldConditions = std::map<uint32_t, std::shared_ptr<OPCUAQDX::FilterCondition>>;

    explicit CUaEventHandler(const NamespaceTable& serverNamespaces);

    // The fourteen fixed clauses, then one per attribute-mapping field not
    // yet selected; traces the mapping.
    void SetSelectClauses(const OPCUAQDX::MonitoredItem& monitoredItem, Opc::Ua::CEventFilter& eventFilter);
    // One compiled filter for every host filter of the item, possibly empty.
    // A host operator without an OPC UA form throws std::exception.
    void ConvertFilters(const OPCUAQDX::MonitoredItem& monitoredItem, CompiledFilters& compiledFilters);
    static void IndexSelectClauses(const SelectClauses& selectClauses, SelectClauseIndex& selectClauseIndex);
    // The Or of the compiled filters, event types in the session's numbering.
    void BuildWhereClause(const CompiledFilters& compiledFilters, Opc::Ua::CEventFilter& eventFilter);
    static void TraceWhereClause(const Opc::Ua::CContentFilter& contentFilter);
    static void TraceAttributeMapping(const OPCUAQDX::AttributeMapping& attributeMapping);
    // The local test of a received event against one compiled filter; the
    // evaluation's exceptions pass to the caller.
    static bool MatchesFilter(const std::shared_ptr<CUaEvent>& event, const Opc::Ua::CContentFilter& compiledFilter);

    static int32_t ConvertFilterOperator(uint32_t hostOperator);
    static std::wstring FilterOperatorName(int32_t filterOperator);

    // The conversion's steps.
    static void ConvertFilterGroup(const OPCUAQDX::MonitoredItemFilter& hostFilter,
                                   Opc::Ua::CContentFilter& compiledFilter);
    static void ConvertFilterCondition(const FieldConditions& conditions, int32_t joinOperator,
                                       Opc::Ua::CContentFilter& fieldFilter);
    static Opc::Ua::CVariant MakeLiteral(const OPCUAQDX::FilterCondition& condition);
    // Two numbers separated by a comma anywhere in the text; 0, 0 and false
    // when there are none.
    static bool ParseRange(const std::wstring& text, uint16_t& low, uint16_t& high);
    // And(F1, And(F2, ... And(Fn-1, Fn))); one filter is copied unchanged.
    static void JoinSubFilters(const std::vector<Opc::Ua::CContentFilter>& fieldFilters,
                               Opc::Ua::CContentFilter& compiledFilter);
    // The element with its element operands moved up by offset.
    static Opc::Ua::CContentFilterElement RebaseElement(const Opc::Ua::CContentFilterElement& element, uint32_t offset);

private:
    const NamespaceTable& m_serverNamespaces;
};

}  // namespace QvDAS
