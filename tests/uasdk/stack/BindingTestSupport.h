// What the stack-binding tests share: a temporary folder, a trace file
// written by a real trace service, secured-application settings over
// Directory stores in that folder, and an own certificate in them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/Trace.h"
#include "framework/TraceCfg.h"
#include "framework/TraceSrv.h"
#include "tests/support/TraceAssert.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/SecuredApplication.h"

namespace pexol::test::binding {

namespace fs = std::filesystem;

// Every test works in a fresh directory of its own under the system's temporary path, and the
// other helpers build on it: the trace log lies directly in it and the certificate stores below
// its pki folder. The folder must outlive whatever uses it, since the trace and the settings keep
// only paths. Settings come first from SecuredApplicationIn; CreateOwnCertificate then needs them
// to fill the own store. SdkTypeTable depends on none of this.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "pexol-binding-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    std::wstring wide(const std::string& sub) const { return (path_ / sub).wstring(); }

private:
    fs::path path_;
};

// A trace service writing everything into <folder>/trace.log while it lives.
class TraceToFile {
public:
    explicit TraceToFile(const fs::path& folder) : file_(folder / "trace.log") {
        service_ = utils::CTraceSrv::create();
        utils::ITraceCfg settings;
        settings.TraceFile = file_.wstring();
        settings.TraceEnable = true;
        settings.TraceLevel = 5;
        settings.MaxRecords = 100000;
        // Configured before it is installed, so no record meets a service without a file.
        service_->configure(L"binding-test", settings);
        utils::set_trace_service(service_);
    }
    // Installs an empty service, not the one that was there before, so two of these must not
    // overlap.
    ~TraceToFile() { utils::set_trace_service({}); }
    TraceToFile(const TraceToFile&) = delete;
    TraceToFile& operator=(const TraceToFile&) = delete;
    std::wstring text() const { return ReadTraceFile(file_); }
    const fs::path& file() const { return file_; }

private:
    fs::path file_;
    std::shared_ptr<utils::ITraceSrv> service_;
};

// Directory stores under <folder>/pki: own, trusted, issuers, rejected.
inline Opc::Ua::CSecuredApplication SecuredApplicationIn(const TempFolder& folder,
                                                         const std::wstring& name = L"BindingTest") {
    Opc::Ua::CSecuredApplication secured;
    secured.ApplicationName = name;
    secured.ApplicationUri = L"urn:pexol:" + name;
    secured.ApplicationType = 1;
    secured.ProductName = L"Pexol binding test";
    secured.ApplicationCertificate.StoreType = L"Directory";
    secured.ApplicationCertificate.StorePath = folder.wide("pki/own");
    secured.ApplicationCertificate.SubjectName = name;
    secured.TrustedCertificateStore.StoreType = L"Directory";
    secured.TrustedCertificateStore.StorePath = folder.wide("pki/trusted");
    secured.IssuerCertificateStore.StoreType = L"Directory";
    secured.RejectedCertificatesStore.StoreType = L"Directory";
    secured.RejectedCertificatesStore.StorePath = folder.wide("pki/rejected");
    fs::create_directories(folder.path() / "pki/trusted/certs");
    fs::create_directories(folder.path() / "pki/trusted/crl");
    return secured;
}

// The SDK's service and data-type records as one table, as the
// application's start-up registers them.
inline const Opc::Ua::EncodeableTypeDescriptor* const* SdkTypeTable() {
    using Opc::Ua::EncodeableTypeDescriptor;
    static const std::vector<const EncodeableTypeDescriptor*> merged = [] {
        std::vector<const EncodeableTypeDescriptor*> table;
        // Both source tables end with a null entry, which is not copied: {A, B, null} and {C,
        // null} give {A, B, C, null}. A null left in the middle would hide the data types from a
        // reader.
        for (auto entry = Opc::Ua::ServiceTypeTable; *entry != nullptr; ++entry)
            table.push_back(*entry);
        for (auto entry = Opc::Ua::DataTypeTable; *entry != nullptr; ++entry)
            table.push_back(*entry);
        table.push_back(nullptr);
        return table;
    }();
    // The pointer stays valid for the whole run because the vector is static and const.
    return merged.data();
}

// Makes the own certificate of the settings in their own store.
inline void CreateOwnCertificate(const Opc::Ua::CSecuredApplication& secured) {
    Opc::Ua::CPkiProvider provider(secured);
    Opc::Ua::Sdk::CertificateDescriptor descriptor;
    descriptor.Domain.clear();
    descriptor.KeyLength = 2048;
    provider.CreateSelfSignedCertificate(descriptor);
    // A failed ASSERT only leaves this function; the calling test goes on.
    ASSERT_FALSE(provider.get_ApplicationCertificate().empty());
}

inline size_t FilesIn(const fs::path& folder) {
    std::error_code error;
    size_t count = 0;
    // A folder that cannot be opened gives an end iterator and so a count of 0. Subfolders are
    // searched but not counted themselves.
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

}  // namespace pexol::test::binding
