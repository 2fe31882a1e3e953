// What the tests of the SDK application services share: a module over the
// application skeleton that supplies what the service program's module
// supplies (the factories, the module's critical section, the startup
// trace name), and the configuration file it reads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "framework/ApplicationImpl.h"
#include "framework/TraceSrv.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"
#include "uasdk/stack/tUaConfigMgt.h"
#include "uasdk/stack/tUaModuleBase.h"

namespace Opc::Ua::Sdk::test {

// A critical section as the ATL module has one.
class ModuleCriticalSection {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class TestModule
    : public Client::tUaClientModuleBase<TestModule, utils::tApplication<TestModule, Client::IUaClientApplication>> {
public:
    explicit TestModule(const fs::path& program) { set_application_name(program.wstring()); }
    ~TestModule() override { uninitialize(); }

    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() { return Sdk::CreateConfigMgt<Client::CUaClientConfigMgt>(); }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() { return nullptr; }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() { return nullptr; }
    std::wstring GetStartupTraceName() { return startupTraceName; }

    ModuleCriticalSection m_csStaticDataInitAndTypeInfo;
    std::wstring startupTraceName;
};

// The settings a configuration file of the tests carries.
struct AppSettings {
    std::string type = "Client";
    std::string baseAddress;         // the server's own address, when set
    std::string clientDiscoveryUrl;  // the client configuration's, when set
    std::string ownStore = "[ApplicationPath]/pki/own";
    std::string stackArrayLength = "65536";
};

inline std::string AppConfigFile(const AppSettings& s) {
    std::string base = s.baseAddress.empty()
                           ? ""
                           : "<s1:BaseAddresses><s1:Address>" + s.baseAddress + "</s1:Address></s1:BaseAddresses>";
    std::string discovery = s.clientDiscoveryUrl.empty()
                                ? ""
                                : "<DiscoveryRegistration><DiscoveryUrls><Url>" + s.clientDiscoveryUrl +
                                      "</Url></DiscoveryUrls></DiscoveryRegistration>";
    return R"(<?xml version="1.0" encoding="utf-8"?>
<s3:Configuration xmlns:s3="http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd"
                  xmlns:s1="http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd">
  <s1:SecuredApplication>
    <s1:ApplicationName>AppTest</s1:ApplicationName>
    <s1:ApplicationUri>urn:pexol:AppTest</s1:ApplicationUri>
    <s1:ApplicationType>)" +
           s.type + R"(</s1:ApplicationType>
    <s1:ProductName>Pexol application test</s1:ProductName>
    <s1:ApplicationCertificate>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>)" +
           s.ownStore + R"(</s1:StorePath>
      <s1:SubjectName>AppTest</s1:SubjectName>
    </s1:ApplicationCertificate>
    <s1:TrustedCertificateStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/trusted</s1:StorePath>
    </s1:TrustedCertificateStore>
    <s1:RejectedCertificatesStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/rejected</s1:StorePath>
    </s1:RejectedCertificatesStore>
    )" + base +
           R"(
  </s1:SecuredApplication>
  <ClientConfiguration>
    <CertificateDescriptor>
      <Organization>Pexol</Organization>
      <KeyLength>1024</KeyLength>
      <SignatureAlgorithm>sha1</SignatureAlgorithm>
    </CertificateDescriptor>
    )" + discovery +
           R"(
  </ClientConfiguration>
  <StackConfiguration>
    <Serializer_MaxArrayLength>)" +
           s.stackArrayLength + R"(</Serializer_MaxArrayLength>
  </StackConfiguration>
  <Trace>
    <TraceFile>[ApplicationPath]/trace.log</TraceFile>
    <TraceEnable>true</TraceEnable>
    <TraceLevel>info</TraceLevel>
    <TraceMaxBackFiles>1</TraceMaxBackFiles>
    <MaxRecords>100000</MaxRecords>
  </Trace>
</s3:Configuration>
)";
}

// A program folder with its configuration file and the trusted store.
inline void WriteAppConfig(const ProgramFolder& folder, const AppSettings& settings) {
    fs::create_directories(folder.folder() / "pki/trusted/certs");
    fs::create_directories(folder.folder() / "pki/trusted/crl");
    folder.write_config(AppConfigFile(settings));
}

// The regular files below a folder, as paths relative to it.
inline std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace Opc::Ua::Sdk::test
