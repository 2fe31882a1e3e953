#include "uasdk/model/instances/BaseEvent.h"

#include "uasdk/encoding/generated/EventFilter.h"

namespace Opc::Ua {

CBaseEvent::CBaseEvent(const CAddNodesItem& item) : CBaseEventGenerated(item) {}

CBaseEvent::~CBaseEvent() = default;

bool CBaseEvent::ApplyFilter(const std::shared_ptr<INodeMgt>& context, const CEventFilter& filter,
                             CEventFieldList& result, bool skipWhereClause) {
    NodeMutexGuard guard(this);
    std::shared_ptr<IEvent> self = SharedFromThisAs<CBaseEvent>();
    return filter.Evaluate(context, self, result, skipWhereClause);
}

std::shared_ptr<IType> CBaseEvent::get_Type() { return GetTypeDefinition(); }

void CBaseEvent::GetFieldValue(const CSimpleAttributeOperand&, CVariant&) {}

bool CBaseEvent::IsReportable() { return true; }

std::shared_ptr<INode> CBaseEvent::GetSourceObject() const { return m_sourceObject; }

}  // namespace Opc::Ua
