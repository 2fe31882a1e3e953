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

// The configuration file of such a program: application name (also its
// certificate's subject; the URI is "urn:pexol:" and the name without its
// leading "Pexol"), the own,
// trusted and rejected stores under pki/ beside the program, the client
// and stack settings given (XML elements), and the trace into trace.log at
// the level given (tracing off when the level is empty).
inline std::string StandaloneClientConfiguration(const std::string& name, const std::string& productName,
                                                 const std::string& clientSettings, const std::string& stackSettings,
                                                 const std::string& traceLevel) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<s3:Configuration xmlns:s3="http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd"
                  xmlns:s1="http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd">
  <s1:SecuredApplication>
    <s1:ApplicationName>)" +
           name + "</s1:ApplicationName>\n    <s1:ApplicationUri>urn:pexol:" + name.substr(5) + R"(</s1:ApplicationUri>
    <s1:ApplicationType>Client</s1:ApplicationType>
    <s1:ProductName>)" +
           productName + R"(</s1:ProductName>
    <s1:ApplicationCertificate>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/own</s1:StorePath>
      <s1:SubjectName>)" +
           name + R"(</s1:SubjectName>
    </s1:ApplicationCertificate>
    <s1:TrustedCertificateStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/trusted</s1:StorePath>
    </s1:TrustedCertificateStore>
    <s1:RejectedCertificatesStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/rejected</s1:StorePath>
    </s1:RejectedCertificatesStore>
  </s1:SecuredApplication>
  <ClientConfiguration>
    <CertificateDescriptor><Organization>Pexol</Organization></CertificateDescriptor>
    )" + clientSettings +
           R"(
  </ClientConfiguration>
  <StackConfiguration>)" +
           stackSettings + R"(</StackConfiguration>
  <Trace>
    <TraceFile>[ApplicationPath]/trace.log</TraceFile>
    <TraceEnable>)" +
           (traceLevel.empty() ? "false" : "true") + "</TraceEnable>\n    <TraceLevel>" +
           (traceLevel.empty() ? "error" : traceLevel) + R"(</TraceLevel>
    <TraceMaxBackFiles>1</TraceMaxBackFiles>
    <MaxRecords>10000</MaxRecords>
  </Trace>
</s3:Configuration>
)";
}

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
