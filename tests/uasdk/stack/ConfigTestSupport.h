/*
 * Gives the configuration tests a program folder on disk, an application double that points at it,
 * and two configuration texts to write or alter. ProgramFolder supplies the program path,
 * ApplicationFor() turns that path into the application's name, and the configuration management
 * derives the file's place from the name. Tests get a variant by passing one of the texts through
 * Replace() and writing the result before the configuration is initialised. kCompleteFile fills
 * every section, while kMandatoryOnlyFile shows what is left to the defaults.
 */
#pragma once
// Fixtures of the configuration tests: a folder for a program and its
// configuration file, an application that names that program, and a
// complete configuration file in the client form.

#include "framework/Application.h"
#include "framework/ConfigMgt.h"
#include "framework/ITraceSrv.h"
#include "framework/ResourceMgt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace Opc::Ua::Sdk::test {

namespace fs = std::filesystem;

// A fresh folder that holds one program and its configuration file.
class ProgramFolder {
public:
    // The subfolder must be relative: joined to an absolute path, operator/ would give that path
    // alone, outside the root that the destructor removes.
    explicit ProgramFolder(const std::string& subfolder = "") {
        std::string pattern = (fs::temp_directory_path() / "pexol-config-XXXXXX").string();
        // mkdtemp creates the folder and overwrites the six X in place, so it needs a writable
        // buffer; the unique name keeps tests running side by side apart.
        m_root = ::mkdtemp(pattern.data());
        m_folder = subfolder.empty() ? m_root : m_root / subfolder;
        // Creates the subfolder with any levels in between; without a subfolder the root is
        // already there and nothing happens.
        fs::create_directories(m_folder);
    }
    ~ProgramFolder() {
        // The overload with an error code reports failure without throwing. An exception leaving a
        // destructor would end the whole test program, and a test may have removed parts of the
        // folder itself.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // Not copyable, because the first copy to be destroyed would delete the folder under the
    // other.
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const fs::path& folder() const { return m_folder; }
    // A path only; no program file is created there.
    fs::path program() const { return m_folder / "prog"; }
    // Must stay the program's path plus ".xml", the name under which the configuration management
    // looks for its file.
    fs::path config() const { return m_folder / "prog.xml"; }

    // Replaces the earlier content. The temporary stream closes at the end of the statement, so
    // the text is in the file when the method returns, and binary mode keeps its bytes unchanged.
    void write_config(const std::string& text) const { std::ofstream(config(), std::ios::binary) << text; }
    // Moves the file's modification time by whole seconds.
    void touch_config(int seconds) const {
        // Counts from the file's present modification time, which the latest write has set, so
        // call it after write_config(). A test that writes twice within a second can push the
        // second write clearly past the first: plus 2 the first time, then plus 4. The file must
        // exist, or last_write_time throws.
        fs::last_write_time(config(), fs::last_write_time(config()) + std::chrono::seconds(seconds));
    }

private:
    // The folder to delete; m_folder is either the same or lies below it.
    fs::path m_root;
    fs::path m_folder;
};

// An application that only names its program and hands out the components
// a test gives it.
class ApplicationDouble : public utils::IApplication {
public:
    explicit ApplicationDouble(std::wstring name) : m_name(std::move(name)) {}
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    // Stays inactive, since the double has no life cycle of its own.
    int32_t get_state() override { return utils::fwk_state_inactive; }
    std::shared_ptr<utils::IConfigMgt> GetConfigMgt() override { return config; }
    // No trace service comes from the application; a test that wants trace lines installs one
    // globally.
    std::shared_ptr<utils::ITraceSrv> GetTraceSrv() override { return nullptr; }
    std::shared_ptr<utils::IVendorSystem> GetVendorSystem() override { return nullptr; }
    std::shared_ptr<utils::IResourceMgt> GetResourceMgt() override { return resources; }
    void activate() override {}
    void deactivate() override {}
    // Gives the full program path and not a bare name, because the path placeholders and the
    // configuration file's place follow from it.
    void GetApplicationName(std::wstring& name) override { name = m_name; }

    // Null until a test assigns it, as is the resource management below; ApplicationFor() sets
    // neither.
    std::shared_ptr<utils::IConfigMgt> config;
    std::shared_ptr<utils::IResourceMgt> resources;

private:
    std::wstring m_name;
};

inline std::shared_ptr<ApplicationDouble> ApplicationFor(const fs::path& program) {
    return std::make_shared<ApplicationDouble>(program.wstring());
}

// Replaces the first occurrence of `from`, which must be there.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The match is exact, blanks and line breaks included, and later occurrences stay. In the
    // complete file "<TraceLevel>" occurs twice, so `from` should include the value to pick the
    // right one.
    const size_t at = text.find(from);
    // EXPECT and not ASSERT, since an ASSERT can be used only in a function returning void. The
    // test is marked as failed and goes on with the unchanged text.
    EXPECT_NE(at, std::string::npos) << "fixture lacks " << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

inline std::string HostName() {
    // Filled with zeros, and one byte less than its size is offered to gethostname, so the text
    // ends in a zero even if a long name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// A client-form file that uses every section.
inline const std::string kCompleteFile = R"(<?xml version="1.0" encoding="utf-8"?>
<s3:Configuration xmlns:s3="http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd"
                  xmlns:s1="http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd">
  <s1:SecuredApplication>
    <s1:ApplicationName>Korvex</s1:ApplicationName>
    <s1:ApplicationUri>urn:[HostName]:Korvex</s1:ApplicationUri>
    <s1:ApplicationType>Client</s1:ApplicationType>
    <s1:ProductName>Pexol Korvex</s1:ProductName>
    <s1:ConfigurationMode>file</s1:ConfigurationMode>
    <s1:LastExportTime>2024-01-01</s1:LastExportTime>
    <s1:ApplicationCertificate>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/own</s1:StorePath>
      <s1:SubjectName>CN=[ModuleName]</s1:SubjectName>
      <s1:ValidationOptions>SuppressHostNameInvalid, CheckRevocationStatusOnline</s1:ValidationOptions>
    </s1:ApplicationCertificate>
    <s1:TrustedCertificateStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>[ApplicationPath]/pki/trusted</s1:StorePath>
    </s1:TrustedCertificateStore>
    <s1:TrustedCertificates><s1:Certificates>
      <s1:CertificateIdentifier>
        <s1:StoreType>Directory</s1:StoreType>
        <s1:SubjectName>CN=One</s1:SubjectName>
        <s1:RawData>AQID</s1:RawData>
      </s1:CertificateIdentifier>
      <s1:CertificateIdentifier>
        <s1:SubjectName>CN=Two</s1:SubjectName>
        <s1:ValidationOptions>SuppressCertificateExpired</s1:ValidationOptions>
      </s1:CertificateIdentifier>
    </s1:Certificates></s1:TrustedCertificates>
    <s1:IssuerCertificateStore>
      <s1:StorePath>[ApplicationPath]/pki/issuers</s1:StorePath>
    </s1:IssuerCertificateStore>
    <s1:RejectedCertificatesStore>
      <s1:StorePath>[ApplicationPath]/pki/rejected</s1:StorePath>
    </s1:RejectedCertificatesStore>
    <s1:BaseAddresses><s1:Address>opc.tcp://[HostName]:4841</s1:Address></s1:BaseAddresses>
    <s1:SecurityProfileUris>
      <s1:SecurityProfile>
        <s1:ProfileUri>http://opcfoundation.org/UA/SecurityPolicy#None</s1:ProfileUri>
        <s1:Enabled>true</s1:Enabled>
      </s1:SecurityProfile>
    </s1:SecurityProfileUris>
  </s1:SecuredApplication>
  <ClientConfiguration>
    <CertificateDescriptor>
      <Organization>Pexol</Organization>
      <Domain>[HostName].example</Domain>
      <KeyLength>2048</KeyLength>
    </CertificateDescriptor>
    <AvailableLocaleIds><Locale>de-DE</Locale><Locale>en-US</Locale></AvailableLocaleIds>
    <ThreadPoolSettings><MinSize>3</MinSize><MaxSize>12</MaxSize></ThreadPoolSettings>
    <CltMaxNodesPerRead>1000</CltMaxNodesPerRead>
    <CltMaxMonitoredItemsPerCall>500</CltMaxMonitoredItemsPerCall>
    <SessionTimeout>1200000</SessionTimeout>
    <DiscoveryRegistration><DiscoveryUrls><Url>opc.tcp://localhost:4840</Url></DiscoveryUrls></DiscoveryRegistration>
    <CltDefaultTimeoutHint>10000</CltDefaultTimeoutHint>
    <ReadTimeoutHint>-1</ReadTimeoutHint>
    <WriteTimeoutHint>soon</WriteTimeoutHint>
    <DeleteSubscriptionsTimeoutHint>7000</DeleteSubscriptionsTimeoutHint>
  </ClientConfiguration>
  <StackConfiguration>
    <TraceLevel>error|warning|system</TraceLevel>
    <Serializer_MaxRecursionDepth>50</Serializer_MaxRecursionDepth>
    <TcpListener_ClientThreadsEnabled>true</TcpListener_ClientThreadsEnabled>
  </StackConfiguration>
  <Trace>
    <TraceFile>[ApplicationPath]/[ModuleName].log</TraceFile>
    <TraceEnable>true</TraceEnable>
    <TraceLevel>info</TraceLevel>
    <TraceMessage>Read</TraceMessage>
    <TraceMessage>Write</TraceMessage>
    <TraceMessage>Nothing</TraceMessage>
    <TraceMaxBackFiles>3</TraceMaxBackFiles>
    <MaxRecords>5000</MaxRecords>
  </Trace>
</s3:Configuration>
)";

// The same file with only its mandatory keys.
inline const std::string kMandatoryOnlyFile = R"(<?xml version="1.0" encoding="utf-8"?>
<s3:Configuration xmlns:s3="http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd"
                  xmlns:s1="http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd">
  <s1:SecuredApplication>
    <s1:ApplicationName>Korvex</s1:ApplicationName>
    <s1:ApplicationUri>urn:korvex</s1:ApplicationUri>
    <s1:ApplicationType>Client</s1:ApplicationType>
    <s1:ProductName>Korvex</s1:ProductName>
    <s1:ApplicationCertificate>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>own</s1:StorePath>
    </s1:ApplicationCertificate>
    <s1:TrustedCertificateStore>
      <s1:StoreType>Directory</s1:StoreType>
      <s1:StorePath>trusted</s1:StorePath>
    </s1:TrustedCertificateStore>
  </s1:SecuredApplication>
  <Trace>
    <TraceFile>trace.txt</TraceFile>
    <TraceEnable>false</TraceEnable>
    <TraceLevel>error</TraceLevel>
    <TraceMaxBackFiles>1</TraceMaxBackFiles>
    <MaxRecords>100</MaxRecords>
  </Trace>
</s3:Configuration>
)";

}  // namespace Opc::Ua::Sdk::test
