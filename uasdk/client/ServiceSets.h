// The attribute, view and method service sets of a client session. Each
// holds its session weakly; every call goes through the session's
// invocation.
#pragma once

#include <memory>

#include "framework/SharedObject.h"
#include "uasdk/client/Session.h"

namespace Opc::Ua::Sdk::Client {

class CClientSession;

template <class I, class C>
class CClientServiceImpl : public I, public utils::tshared_object<C> {
public:
    explicit CClientServiceImpl(const std::shared_ptr<CClientSession>& session) : m_session(session) {}

protected:
    // BadInternalError when the session is gone.
    std::shared_ptr<CClientSession> LockSession();
    template <class Req, class Resp>
    std::shared_ptr<Resp> Invoke(Req& request);
    std::shared_ptr<OperationLimits> GetOperationLimits();

private:
    std::weak_ptr<CClientSession> m_session;
};

class CSvcSetAttribute : public CClientServiceImpl<ISvcSetAttribute, CSvcSetAttribute> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    CDataValue ReadValue(const CReadValueId& nodeToRead, int32_t timestampsToReturn, double maxAge) override;
    std::shared_ptr<CReadResponse> Read(CReadRequest& request) override;
    CHistoryReadResult HistoryReadValue(const std::shared_ptr<IEncodeable>& historyReadDetails,
                                        const CHistoryReadValueId& nodeToRead, int32_t timestampsToReturn,
                                        bool releaseContinuationPoints) override;
    std::shared_ptr<CHistoryReadResponse> HistoryRead(CHistoryReadRequest& request) override;
    void WriteValue(const CWriteValue& nodeToWrite) override;
    std::shared_ptr<CWriteResponse> Write(CWriteRequest& request) override;
    CHistoryUpdateResult HistoryUpdateValue(const std::shared_ptr<IEncodeable>& historyUpdateDetails) override;
    std::shared_ptr<CHistoryUpdateResponse> HistoryUpdate(CHistoryUpdateRequest& request) override;
};

class CSvcSetView : public CClientServiceImpl<ISvcSetView, CSvcSetView> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    CBrowseResult BrowseNode(const CBrowseDescription& nodeToBrowse) override;
    std::shared_ptr<CBrowseResponse> Browse(CBrowseRequest& request) override;
    CBrowseResult BrowseNextPoint(const CByteString& continuationPoint, bool releaseContinuationPoints) override;
    std::shared_ptr<CBrowseNextResponse> BrowseNext(CBrowseNextRequest& request) override;
    std::shared_ptr<CTranslateBrowsePathsToNodeIdsResponse> TranslateBrowsePathsToNodeIds(
        CTranslateBrowsePathsToNodeIdsRequest& request) override;
    CBrowsePathResult TranslateBrowsePath(const CBrowsePath& browsePath) override;
    std::shared_ptr<CRegisterNodesResponse> RegisterNodes(CRegisterNodesRequest& request) override;
    CNodeId RegisterNode(const CNodeId& nodeToRegister) override;
    std::shared_ptr<CUnregisterNodesResponse> UnregisterNodes(CUnregisterNodesRequest& request) override;
    void UnregisterNode(const CNodeId& nodeToUnregister) override;

private:
    // Follows the path with one Browse per element, for a server that
    // could not translate it.
    CBrowsePathResult ResolveBrowsePath(const CBrowsePath& browsePath);
};

class CSvcSetMethod : public CClientServiceImpl<ISvcSetMethod, CSvcSetMethod> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    CCallMethodResult CallMethod(const CCallMethodRequest& methodToCall) override;
    std::shared_ptr<CCallResponse> Call(CCallRequest& request) override;
};

}  // namespace Opc::Ua::Sdk::Client
