// The service program's module: the ATL exe module, the application
// skeleton with the SDK's client application services, and the instance
// monitor. One static object per process.
#pragma once

#include <memory>
#include <string>

#include "service/skeleton/ServiceModule.h"
#include "uasdk/stack/UaClientApplication.h"

class KorvexModule
    : public Opc::Ua::Sdk::Client::tUaClientModuleBase<
          KorvexModule, QvDAS::tModuleBase<KorvexModule, 100, Opc::Ua::Sdk::Client::IUaClientApplication>>,
      public QvDAS::tUaServiceModuleBase<KorvexModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{5DB618CA-4AA1-4FBF-8C36-5D012151ADBB}")
    static const GUID& GetLibraryId();

    KorvexModule();
    ~KorvexModule() override;

    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt();
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv();
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt();
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem();

    // False when the command line asked for work other than running (the
    // result in *pnRetCode).
    bool ParseCommandLine(LPCTSTR lpCmdLine, HRESULT* pnRetCode);
    // The process's COM security as a service has it; the result is not
    // the service's business (S_OK always).
    static HRESULT InitializeSecurity();
    HRESULT RegisterAppId(bool bService);
    HRESULT UnregisterAppId();
    HRESULT Run(int nShowCmd);
    void RunMessageLoop();

private:
    // SERVICE_AUTO_START or SERVICE_DEMAND_START for the installed service;
    // E_FAIL for any failure.
    HRESULT ChangeStartType(DWORD startType);
    HRESULT RegisterClasses();
    HRESULT UnregisterClasses();
};

KorvexModule& TheKorvexModule();

// The process exit status of a module result: 0 stays 0; any other result
// is written to stderr and gives 1 (a status keeps 8 bits only).
int ExitStatusOf(HRESULT result);
