// The tag browser's module: the ATL exe module, the application skeleton
// with the SDK's client application services, and the instance monitor
// that the browser objects count themselves in. One static object per
// process.
#pragma once

#include <memory>
#include <string>

#include "browser/QVOpcUaBrowser.h"
#include "service/skeleton/ServiceModule.h"
#include "uasdk/stack/UaClientApplication.h"

class COpcUaConnectionCfgModule
    : public Opc::Ua::Sdk::Client::tUaClientModuleBase<
          COpcUaConnectionCfgModule,
          QvDAS::tModuleBase<COpcUaConnectionCfgModule, 100, Opc::Ua::Sdk::Client::IUaClientApplication>>,
      public QvDAS::tUaServiceModuleBase<COpcUaConnectionCfgModule>,
      public QvUaBrowser::IInstanceCounter {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{4FB72ED2-FF8C-4A2A-9C66-7430154466C2}")

    COpcUaConnectionCfgModule();
    ~COpcUaConnectionCfgModule() override;

    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt();
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv();
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt();
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem();

    // False when the command line asked for work other than running (the
    // result in *pnRetCode).
    bool ParseCommandLine(LPCTSTR lpCmdLine, HRESULT* pnRetCode);
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);
    HRESULT Run(int nShowCmd);
    void RunMessageLoop();

    void IncrementInstanceCount() override { tUaServiceModuleBase::IncrementInstanceCount(); }
    void DecrementInstanceCount() override { tUaServiceModuleBase::DecrementInstanceCount(); }

private:
    // The interface library beside the program registers the interfaces'
    // proxies and stubs and the type library.
    HRESULT RegisterInterfaces(bool bRegister);
};

// The process exit status of a module result: 0 stays 0; any other result
// is written to stderr and gives 1 (a status keeps 8 bits only).
int BrennicExitStatus(HRESULT result);
