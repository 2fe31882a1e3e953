// One service call's messages over a session's browse continuation points,
// as a front end hands them to the namespaces' handlers; a BrowseNext names
// its points through the request's identifiers.
#pragma once

#include <memory>
#include <utility>

#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/server/ContinuationPoint.h"
#include "uasdk/server/ServiceContext.h"

namespace Opc::Ua::test {

// Adapts one request and response pair and a session's point store to the interface a namespace
// handler works on. The handler takes the messages from the two getters and reaches the store
// through the four point methods, all of which pass the Browse kind. The messages are held by
// reference, so both must outlive the context, while the store is shared.
class ServiceCallContext : public Sdk::Server::IServiceContext {
public:
    ServiceCallContext(IEncodeable& request, IEncodeable& response,
                       std::shared_ptr<Sdk::Server::IContinuationPointMgt> points)
        : m_request(request), m_response(response), m_points(std::move(points)) {
        // Any other request leaves m_identifiers null, and GetContinuationPoint then gives null
        // for every index.
        if (auto* next = dynamic_cast<CBrowseNextRequest*>(&request))
            m_identifiers = &next->ContinuationPoints;
    }
    IEncodeable& get_Request() override { return m_request; }
    IEncodeable& get_Response() override { return m_response; }
    std::shared_ptr<Sdk::Server::CContinuationPointImpl> AddContinuationPoint(int64_t timestamp) override {
        return m_points->AddContinuationPoint(Sdk::Server::ContinuationPointKind_Browse, timestamp);
    }
    std::shared_ptr<Sdk::Server::CContinuationPointImpl> GetContinuationPoint(uint32_t index) override {
        // A request naming one point answers index 0 from the store and index 1 with null, so the
        // array is not read past its end.
        if (m_identifiers == nullptr || index >= m_identifiers->size())
            return {};
        return m_points->GetContinuationPoint(Sdk::Server::ContinuationPointKind_Browse, (*m_identifiers)[index]);
    }
    void RenewContinuationPoint(const CByteString& identifier, int64_t timestamp) override {
        m_points->RenewContinuationPoint(Sdk::Server::ContinuationPointKind_Browse, identifier, timestamp);
    }
    void RemoveContinuationPoint(const CByteString& identifier) override {
        m_points->RemoveContinuationPoint(Sdk::Server::ContinuationPointKind_Browse, identifier);
    }

private:
    IEncodeable& m_request;
    IEncodeable& m_response;
    std::shared_ptr<Sdk::Server::IContinuationPointMgt> m_points;
    const BuiltInArray<CByteString>* m_identifiers = nullptr;
};

}  // namespace Opc::Ua::test
