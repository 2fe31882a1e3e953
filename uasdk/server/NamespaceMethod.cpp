/*
 * Dispatches the Call service to the Method nodes of one namespace. Call picks the items whose
 * MethodId belongs here and writes each outcome into the result slot of the same index; CallMethod
 * finds the node and lets it do the work. Items of other namespaces keep their results untouched.
 */
#include "framework/Trace.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/server/NamespaceHandlers.h"
#include "uasdk/server/NamespaceRoot.h"
#include "uasdk/server/ServiceItems.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

void CNamespace_Method::Call(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_Method::Call", utils::TraceTagSdk);
    const auto& request = ContextMessage<CCallRequest>(context->get_Request());
    auto& response = ContextMessage<CCallResponse>(context->get_Response());
    // The loop is bounded by the request but writes to Results[i], so the counts have to agree.
    CheckResultCount(static_cast<size_t>(request.MethodsToCall.size()), static_cast<size_t>(response.Results.size()));
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    for (size_t i = 0; i < static_cast<size_t>(request.MethodsToCall.size()); ++i) {
        const CCallMethodRequest& item = request.MethodsToCall[i];
        // The ObjectId's namespace is the method's business, not the dispatch's.
        if (item.ObjectId.IsNull() || item.MethodId.IsNull() || item.MethodId.GetNamespaceIndex() != ownIndex)
            continue;
        try {
            CallMethod(context, item, response.Results[i]);
        } catch (const CStatusCodeException& e) {
            // Only the status is set; other fields the method filled in before it threw stay.
            response.Results[i].StatusCode = e.GetStatusCode();
        }
    }
}

void CNamespace_Method::CallMethod(const std::shared_ptr<IServiceContext>&, const CCallMethodRequest& item,
                                   CCallMethodResult& result) {
    // The shared pointer keeps the namespace alive while the method runs and is also handed to the
    // method as its node management.
    const auto ns = Namespace()->SharedFromThis<INodeMgt>();
    const auto method = std::dynamic_pointer_cast<IMethod>(ns->FindNode(item.MethodId));
    // A NodeId that leads to an Object or a Variable ends here as well, since the cast then gives
    // an empty pointer.
    if (!method)
        throw CStatusCodeException(StatusCodes::BadMethodInvalid);
    method->Call(ns, item, result);
}

}  // namespace Opc::Ua::Sdk::Server
