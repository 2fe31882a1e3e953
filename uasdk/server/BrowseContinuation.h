// The state of a browse that did not fit its maximum, kept as a
// continuation point's payload: own copies of the view and the browse
// description (the request that began it is gone when it continues) and
// the browse handler, which remembers how far it got.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/ViewDescription.h"
#include "uasdk/server/BrowseHandler.h"
#include "uasdk/server/ContinuationPoint.h"

namespace Opc::Ua::Sdk::Server {

class CBrowseContinuationPointHandler : public IContinuationPointHandler {
public:
    CBrowseContinuationPointHandler(std::weak_ptr<INodeMgt> ns, uint16_t namespaceIndex, const CViewDescription& view,
                                    const CBrowseDescription& description, uint32_t maxReferences, uint32_t visited);

    uint16_t get_NamespaceIndex() const { return m_namespaceIndex; }
    // The next references into the result; true when the browse is done.
    // Callers serialize on the continuation point's use lock.
    bool Continue(CBrowseResult& result);

private:
    uint16_t m_namespaceIndex;
    CViewDescription m_view;
    CBrowseDescription m_description;
    CBrowseHandler m_handler;
};

}  // namespace Opc::Ua::Sdk::Server
