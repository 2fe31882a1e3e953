// The browser class: the channel's connection dialogs find servers behind
// a discovery URL, list a server's endpoints, get connection-parameter
// objects and ask for the folder of the certificate store. Every result
// crosses to the dialogs' process as automation data; every method but the
// last also returns a trace-information VARIANT for the dialogs' log.
#pragma once

#include "browser/BrennicLib.h"
#include "platform/atl/ComObject.h"
#include "platform/atl/ConnectionPoints.h"

namespace QvUaBrowser {

class QVOpcUaBrowser : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                       public ATL::CComCoClass<QVOpcUaBrowser, &Brennic::CLSID_COpcUaBrowser>,
                       public ICOpcUaBrowser,
                       public ISupportErrorInfo,
                       public ATL::IConnectionPointContainerImpl<QVOpcUaBrowser>,
                       public ATL::IConnectionPointImpl<QVOpcUaBrowser, &Brennic::DIID__ICOpcUaBrowserEvents> {
public:
    QVOpcUaBrowser();
    ~QVOpcUaBrowser();

    DECLARE_REGISTRY_RESOURCEID(102)

    BEGIN_COM_MAP(QVOpcUaBrowser)
    COM_INTERFACE_ENTRY(ICOpcUaBrowser)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(QVOpcUaBrowser)
    CONNECTION_POINT_ENTRY(Brennic::DIID__ICOpcUaBrowserEvents)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(GetOPCServer)(BSTR bstrServerUrl, VARIANT* pstOpcServerData, VARIANT* pstOpcTraceInfo) override;
    STDMETHOD(GetOPCServerEndPoints)
    (BSTR bstrServerUrl, VARIANT* pstOpcServerEndPoints, VARIANT* pstOpcTraceInfo) override;
    STDMETHOD(CreateConnectionParam)
    (BSTR bstrConnectionName, IOPCUaConnectionParam** ppConnectionParam, VARIANT* pstOpcTraceInfo) override;
    STDMETHOD(GetPKICertificatePath)(VARIANT* pvarPKICertificatePath) override;
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;
};

// The instance monitor the browser objects count themselves in; the
// program sets it at start (none: objects are not counted).
class IInstanceCounter {
public:
    virtual void IncrementInstanceCount() = 0;
    virtual void DecrementInstanceCount() = 0;

protected:
    ~IInstanceCounter() = default;
};
void SetInstanceCounter(IInstanceCounter* counter);
// The counter set at start, or null.
IInstanceCounter* GetInstanceCounter();

}  // namespace QvUaBrowser
