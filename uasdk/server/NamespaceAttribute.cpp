/*
 * Answers the attribute services for the nodes of one namespace. A request may mix nodes of
 * several namespaces, so Read and Write walk the whole item list, take the items whose NodeId
 * carries their own namespace index and leave the other result slots as they are. Request item i
 * belongs to response slot i throughout. Each item is handled in its own try block, so a failed
 * range, lookup or access costs that item alone and the loop goes on.
 */
#include <string>

#include "framework/Trace.h"
#include "uasdk/base/NumericRange.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/server/NamespaceHandlers.h"
#include "uasdk/server/NamespaceRoot.h"
#include "uasdk/server/ServiceItems.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {

// Only the binary encoding of namespace 0 is served; an empty name takes the
// default.
void CheckDataEncoding(const CQualifiedName& encoding) {
    // With an empty name the namespace index is not looked at.
    if (encoding.GetName().empty())
        return;
    if (encoding.GetNamespaceIndex() != 0 || encoding.GetName() != L"Default Binary")
        throw CStatusCodeException(StatusCodes::BadDataEncodingUnsupported);
}

// The Value of a Variable, or the given status: ranges address array values only.
std::shared_ptr<IVariable> RangeTarget(const std::shared_ptr<INode>& node, uint32_t attributeId, uint32_t status) {
    // The cast is tried for the Value attribute only, so a range on the DisplayName of a Variable
    // fails just like a range on an Object.
    auto variable = attributeId == AttributeIds::Value ? std::dynamic_pointer_cast<IVariable>(node) : nullptr;
    if (!variable)
        throw CStatusCodeException(status);
    return variable;
}

}  // namespace

void CNamespace_Attribute::Read(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_Attribute::Read", utils::TraceTagSdk);
    const auto& request = ContextMessage<CReadRequest>(context->get_Request());
    auto& response = ContextMessage<CReadResponse>(context->get_Response());
    // The loop is bounded by Results but indexes NodesToRead, so it relies on the two counts
    // agreeing.
    CheckResultCount(static_cast<size_t>(request.NodesToRead.size()), static_cast<size_t>(response.Results.size()));
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    for (size_t i = 0; i < response.Results.size(); ++i) {
        const CReadValueId& item = request.NodesToRead[i];
        if (item.NodeId.GetNamespaceIndex() != ownIndex)
            continue;
        CDataValue& result = response.Results[i];
        try {
            // The encoding is judged first: an item with both an unsupported encoding and an
            // unknown NodeId reports the encoding.
            CheckDataEncoding(item.DataEncoding);
            const CNumericRange range(item.IndexRange);
            const auto node = Namespace()->FindNode(item.NodeId);
            // A range without dimensions stands for the whole attribute and works for every node
            // class; a range with dimensions needs the Value of a Variable.
            if (range.GetDimensionCount() == 0)
                node->ReadAttribute(item.AttributeId, request.TimestampsToReturn, result);
            else
                RangeTarget(node, item.AttributeId, StatusCodes::BadIndexRangeNoData)
                    ->ReadValue(range, request.TimestampsToReturn, result);
        } catch (const CStatusCodeException& e) {
            // Only the status is replaced; whatever the read had already put into the result
            // stays.
            result.StatusCode = e.GetStatusCode();
        }
    }
}

void CNamespace_Attribute::Write(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_Attribute::Write", utils::TraceTagSdk);
    const auto& request = ContextMessage<CWriteRequest>(context->get_Request());
    auto& response = ContextMessage<CWriteResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.NodesToWrite.size()), static_cast<size_t>(response.Results.size()));
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    for (size_t i = 0; i < response.Results.size(); ++i) {
        const CWriteValue& item = request.NodesToWrite[i];
        if (item.NodeId.GetNamespaceIndex() != ownIndex)
            continue;
        try {
            const CNumericRange range(item.IndexRange);
            const auto node = Namespace()->FindNode(item.NodeId);
            // A status that is returned and one that is thrown end up in the same slot. A range on
            // a wrong target gives BadIndexRangeInvalid here, where Read gives
            // BadIndexRangeNoData.
            if (range.GetDimensionCount() == 0)
                response.Results[i] = node->WriteAttribute(item.AttributeId, item.Value);
            else
                response.Results[i] = RangeTarget(node, item.AttributeId, StatusCodes::BadIndexRangeInvalid)
                                          ->WriteValue(range, item.Value);
        } catch (const CStatusCodeException& e) {
            response.Results[i] = e.GetStatusCode();
        }
    }
}

void CNamespace_Attribute::HistoryRead(const std::shared_ptr<IServiceContext>&) {}

void CNamespace_Attribute::HistoryUpdate(const std::shared_ptr<IServiceContext>&) {}

}  // namespace Opc::Ua::Sdk::Server
