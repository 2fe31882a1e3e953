#pragma once
// The client application of a small program of its own (the demo, the
// client benchmarks): configuration and trace from the XML file named after
// the program, no vendor system; a thread pool and scheduler sized from the
// file's ThreadPoolSettings only when asked for (publishing needs them).

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "framework/ApplicationImpl.h"
#include "framework/TraceSrv.h"
#include "uasdk/stack/UaClientConfigMgtImpl.h"
#include "uasdk/stack/UaResourceMgt.h"
#include "uasdk/stack/tUaConfigMgt.h"
#include "uasdk/stack/tUaModuleBase.h"

namespace Opc::Ua::Sdk::Client {

class CStandaloneClientModule
    : public tUaClientModuleBase<CStandaloneClientModule,
                                 utils::tApplication<CStandaloneClientModule, IUaClientApplication>> {
public:
    // program: the path without extension; the configuration is program + ".xml".
    explicit CStandaloneClientModule(const std::filesystem::path& program, bool withResourceMgt = false)
        : m_withResourceMgt(withResourceMgt) {
        set_application_name(program.wstring());
    }
    ~CStandaloneClientModule() override { uninitialize(); }
    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() { return Sdk::CreateConfigMgt<CUaClientConfigMgt>(); }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() {
        std::shared_ptr<utils::IResourceMgt> resources;
        if (m_withResourceMgt)
            Sdk::CreateResourceMgt(resources);
        return resources;
    }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() { return nullptr; }
    std::wstring GetStartupTraceName() { return {}; }

    class CriticalSection {
    public:
        void Lock() { m_mutex.lock(); }
        void Unlock() { m_mutex.unlock(); }

    private:
        std::recursive_mutex m_mutex;
    };
    CriticalSection m_csStaticDataInitAndTypeInfo;

private:
    bool m_withResourceMgt;
};

}  // namespace Opc::Ua::Sdk::Client
