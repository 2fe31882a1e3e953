/*
 * Keeps an unfinished browse runnable after its first request has ended. The constructor seeds the
 * handler with the count already visited, and each Continue lends it a result for one run.
 */
#include "uasdk/server/BrowseContinuation.h"

#include "uasdk/encoding/generated/BrowseResult.h"

namespace Opc::Ua::Sdk::Server {

// The handler is given the addresses of the member copies, not of the arguments, so m_view and
// m_description must stay declared ahead of m_handler.
CBrowseContinuationPointHandler::CBrowseContinuationPointHandler(std::weak_ptr<INodeMgt> ns, uint16_t namespaceIndex,
                                                                 const CViewDescription& view,
                                                                 const CBrowseDescription& description,
                                                                 uint32_t maxReferences, uint32_t visited)
    : m_namespaceIndex(namespaceIndex),
      m_view(view),
      m_description(description),
      m_handler(std::move(ns), &m_view, &m_description, nullptr, maxReferences, false) {
    m_handler.set_VisitedCount(visited);
}

bool CBrowseContinuationPointHandler::Continue(CBrowseResult& result) {
    m_handler.set_Result(&result);
    m_handler.Browse();
    m_handler.set_Result(nullptr);
    return m_handler.get_Finished();
}

}  // namespace Opc::Ua::Sdk::Server
