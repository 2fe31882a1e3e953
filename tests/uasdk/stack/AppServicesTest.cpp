// The SDK application services of the module bases: the stack application
// on demand, the certificate commands, the discovery server's default URL
// and the process-wide type list.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "TempRoot.h"
#include "TraceAssert.h"
#include "framework/Trace.h"
#include "tests/uasdk/stack/AppServicesTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/stack/DiscoveryServer.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackModule.h"

namespace Opc::Ua::Sdk::test {
namespace {

constexpr uint32_t kBadInternalError = 0x80020000u;
constexpr uint32_t kBadInvalidState = 0x80AF0000u;

class AppServicesTest : public ::testing::Test {
protected:
    // The trace service is set for the whole process, so it is cleared here to keep one test's
    // service from reaching the next.
    ~AppServicesTest() override { utils::set_trace_service(nullptr); }

    // A module over a fresh program folder with the given settings.
    std::unique_ptr<TestModule> Module(const AppSettings& settings = {}) {
        // The file has to exist before the module reads it. Constructing the module only sets its
        // name; the commands or initialize do the reading.
        WriteAppConfig(folder_, settings);
        return std::make_unique<TestModule>(folder_.program());
    }
    fs::path Pki() const { return folder_.folder() / "pki"; }
    fs::path UserStore() const { return fs::path(root_.path()) / "certstores/user/UA Applications"; }

    // Declared first, so it is constructed before the program folder and destroyed after it.
    TempRoot root_;
    ProgramFolder folder_;
};

// The certificate's key size, signature hash and subjectAltName URI.
struct CertificateFacts {
    // Zero or empty means that the fact could not be read, which makes the comparisons in the
    // tests fail rather than crash.
    int keyBits = 0;
    int hashNid = 0;
    std::string uri;
};

CertificateFacts FactsOf(const fs::path& der) {
    CertificateFacts facts;
    std::ifstream in(der, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // d2i_X509 advances the pointer it is given, so it gets this separate one and not the buffer's
    // own.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(bytes.size()));
    if (certificate == nullptr)
        return facts;
    // The key is borrowed from the certificate and must not be freed; it is valid until X509_free
    // below.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    facts.keyBits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
    int publicKeyNid = 0;
    X509_get_signature_info(certificate, &facts.hashNid, &publicKeyNid, nullptr, nullptr);
    // This call returns a decoded copy that the function owns, or null when the extension is
    // missing. The loop skips null, and GENERAL_NAMES_free accepts it.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The text is copied by its stored length, because an ASN.1 string need not end in a zero
        // byte. With several URIs the last one would be kept.
        if (name->type == GEN_URI)
            facts.uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
                             ASN1_STRING_length(name->d.uniformResourceIdentifier));
    }
    GENERAL_NAMES_free(names);
    X509_free(certificate);
    return facts;
}

TEST_F(AppServicesTest, CreateCertificateMakesOneStrongCertificateAndReportsSuccessTwice) {
    auto module = Module();
    EXPECT_EQ(module->CreateCertificate(), 0u);
    // FilesBelow sorts its result, so the entry under certs comes before the one under private and
    // the indexes below are fixed.
    const std::vector<std::string> first = FilesBelow(Pki() / "own");
    ASSERT_EQ(first.size(), 2u) << "a certificate and its key";
    EXPECT_EQ(first[0].rfind("certs/", 0), 0u);
    EXPECT_EQ(first[1].rfind("private/", 0), 0u);
    const CertificateFacts facts = FactsOf(Pki() / "own" / first[0]);
    // The configured size and hash are weaker than what is accepted: 1024 bits and sha1 are raised
    // to at least 2048 bits and SHA-256.
    EXPECT_GE(facts.keyBits, 2048) << "the settings ask for 1024";
    EXPECT_EQ(facts.hashNid, NID_sha256) << "the settings ask for sha1";
    EXPECT_EQ(facts.uri, "urn:pexol:AppTest");
    // The copy in the user's "UA Applications" store.
    EXPECT_EQ(FilesBelow(UserStore()).size(), 1u);

    EXPECT_EQ(module->CreateCertificate(), 0u);
    // The second run must find the existing certificate and report success without adding or
    // renaming a file.
    EXPECT_EQ(FilesBelow(Pki() / "own"), first);
    // The command works on a module that was never initialized and must leave it in that state.
    EXPECT_EQ(module->get_state(), utils::fwk_state_uninitialized);
    EXPECT_FALSE(module->GetConfigMgt()) << "the command releases the configuration management";
}

TEST_F(AppServicesTest, CreateCertificateReportsAStoreThatCannotBeWritten) {
    // A regular file in place of a folder makes creating the store fail for any account, while
    // removed write permission would not stop a privileged one.
    std::ofstream(folder_.folder() / "blocker") << "a file where the store's folder should be";
    AppSettings settings;
    settings.ownStore = "[ApplicationPath]/blocker/own";
    auto module = Module(settings);
    const uint32_t result = module->CreateCertificate();
    // The top bit marks a bad OPC UA status. The exact code is left open, and the value is printed
    // in case of failure.
    EXPECT_NE(result & 0x80000000u, 0u) << std::hex << result;
    EXPECT_FALSE(module->GetConfigMgt());
}

TEST_F(AppServicesTest, CreateCertificateWritesTheStartupTrace) {
    auto module = Module();
    // Must be set before the command runs, since the module hands it out through
    // GetStartupTraceName.
    module->startupTraceName = (folder_.folder() / "startup.log").wstring();
    EXPECT_EQ(module->CreateCertificate(), 0u);
    const std::wstring text = pexol::test::ReadTraceFile(folder_.folder() / "startup.log");
    EXPECT_NE(text.find(L"IUaApplication::CreateCertificate"), std::wstring::npos) << text;
}

TEST_F(AppServicesTest, DeleteCertificateDeletesOnlyWhenTheCommandAsks) {
    auto module = Module();
    ASSERT_EQ(module->CreateCertificate(), 0u);
    // The content is no certificate and need not be one: the file only has to still be there after
    // the deletion.
    std::ofstream(Pki() / "trusted/certs/peer.der") << "a trusted peer";
    // Both listings are taken before the first call, so that the call without the flag can be
    // shown to change nothing while still reporting success.
    const std::vector<std::string> stores = FilesBelow(Pki());
    const std::vector<std::string> user = FilesBelow(UserStore());
    ASSERT_EQ(user.size(), 1u);

    EXPECT_EQ(module->DeleteCertificate(), 0u);
    EXPECT_EQ(FilesBelow(Pki()), stores);
    EXPECT_EQ(FilesBelow(UserStore()), user);

    // With the flag, the application's own store, including the key, and the user's copy are
    // emptied.
    EXPECT_EQ(module->DeleteCertificate(true), 0u);
    EXPECT_TRUE(FilesBelow(Pki() / "own").empty());
    EXPECT_TRUE(FilesBelow(UserStore()).empty());
    EXPECT_EQ(FilesBelow(Pki() / "trusted"), std::vector<std::string>{"certs/peer.der"}) << "trust lists stay";
    // Nothing left to delete is no failure.
    EXPECT_EQ(module->DeleteCertificate(true), 0u);
    EXPECT_FALSE(module->GetConfigMgt());
}

// ALLUSERSPROFILE pointing at a folder of the test for one test.
class AllUsersProfile {
public:
    AllUsersProfile() {
        // The discovery server's trust-list path is lower-cased when it is
        // read, so the whole folder must be written in lower case.
        fs::path base = fs::temp_directory_path();
        // Some systems have a temporary folder with capitals in its path. The shorter fallback
        // avoids them.
        const std::string text = base.string();
        if (std::any_of(text.begin(), text.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
            base = "/tmp";
        // The process id separates test runs in parallel and the counter separates objects within
        // one run. It is raised before use, so the first folder ends in 1.
        path_ = base / ("pexol-lds-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
        fs::create_directories(path_);
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        const char* old = std::getenv("ALLUSERSPROFILE");
        if (old != nullptr)
            old_ = old;
        // Tells a variable that was unset from one that was set to an empty text, so that the
        // destructor restores exactly the earlier state.
        had_ = old != nullptr;
        ::setenv("ALLUSERSPROFILE", path_.c_str(), 1);
    }
    ~AllUsersProfile() {
        if (had_)
            ::setenv("ALLUSERSPROFILE", old_.c_str(), 1);
        else
            ::unsetenv("ALLUSERSPROFILE");
        // The overload with an error code does not throw for a failed removal, which matters in a
        // destructor.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
    std::string old_;
    bool had_ = false;
};

TEST_F(AppServicesTest, CreateCertificateCopiesTheCertificateIntoTheDiscoveryServersTrustList) {
    // Comes before the module, so the variable is in place when the command looks for the
    // discovery server and is restored only after the module is gone.
    AllUsersProfile profile;
    const fs::path trustList = profile.path() / "lds/pki/trusted";
    fs::create_directories(profile.path() / "OPC Foundation/UA/Discovery");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the command reads it.
    std::ofstream(profile.path() / "OPC Foundation/UA/Discovery/ualds.ini")
        << "[PKI]\nTrustListPath=" << (trustList / "certs").string() << "\n";
    auto module = Module();
    EXPECT_EQ(module->CreateCertificate(), 0u);
    EXPECT_EQ(FilesBelow(trustList).size(), 1u);
}

TEST_F(AppServicesTest, CreateCertificateWithoutADiscoveryServerWritesNoTrustList) {
    AllUsersProfile profile;
    auto module = Module();
    EXPECT_EQ(module->CreateCertificate(), 0u);
    EXPECT_EQ(FilesBelow(Pki() / "own").size(), 2u);
    // An empty profile folder holds no discovery server settings. The command must still succeed
    // and must not create a trust list there.
    EXPECT_TRUE(FilesBelow(profile.path()).empty());
}

TEST_F(AppServicesTest, GetStackWaitsForTheConfigurationThenGivesOneStackApplication) {
    AppSettings settings;
    // Differs from the default of 65536, so finding 4321 in the stack proves that it came from
    // this file.
    settings.stackArrayLength = "4321";
    auto module = Module(settings);
    // The stack needs an own certificate; without one GetStack would stay empty even after
    // initialize.
    ASSERT_EQ(module->CreateCertificate(), 0u);
    EXPECT_THROW(Client::GetClientApplication(), std::runtime_error);
    EXPECT_FALSE(module->GetStack()) << "no configuration management yet";
    // Caught by hand because the test also checks the status code, which EXPECT_THROW does not
    // give access to.
    try {
        module->RegisterEncodeableTypes(L"urn:pexol:types", nullptr, nullptr);
        FAIL() << "registered without a stack";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), kBadInvalidState);
    }

    module->initialize();
    EXPECT_EQ(Client::GetClientApplication().get(), static_cast<Client::IUaClientApplication*>(module.get()));
    EXPECT_TRUE(module->GetClientConfigMgt());
    std::weak_ptr<IStack> released;
    {
        // The block ends the test's strong references to the stack. Otherwise the weak pointer
        // could not expire with uninitialize below.
        const std::shared_ptr<IStack> stack = module->GetStack();
        ASSERT_TRUE(stack);
        // A second call must return the same object and not build another stack.
        EXPECT_EQ(module->GetStack(), stack);
        auto application = std::dynamic_pointer_cast<CStackApplication>(stack);
        ASSERT_TRUE(application);
        EXPECT_EQ(application->GetStackModule()->GetProxyStubConfiguration().iSerializer_MaxArrayLength, 4321)
            << "the stack settings come through the application";
        EXPECT_FALSE(application->get_PkiProvider()->get_ApplicationCertificate().empty());
        EXPECT_NO_THROW(module->RegisterEncodeableTypes(L"urn:pexol:types", nullptr, nullptr));
        EXPECT_EQ(application->GetStackModule()->GetRegistrationCount(), 2u);
        released = stack;
    }
    module->uninitialize();
    EXPECT_TRUE(released.expired()) << "released with the application";
    EXPECT_FALSE(module->GetStack());
    EXPECT_THROW(Client::GetClientApplication(), std::runtime_error);
}

TEST_F(AppServicesTest, GetStackStaysEmptyWithoutAnOwnCertificate) {
    auto module = Module();
    // Initialization passes without a certificate. Only the stack is missing, and asking for it
    // returns null instead of throwing.
    module->initialize();
    EXPECT_FALSE(module->GetStack());
    EXPECT_FALSE(module->GetStack()) << "and tries again";
}

TEST_F(AppServicesTest, TheDefaultDiscoveryUrlFollowsTheApplicationType) {
    struct Case {
        const char* type;
        const char* baseAddress;
        const char* clientDiscoveryUrl;
        const wchar_t* given;
        const wchar_t* expected;  // null: "Invalid application type"
    };
    // A server looks at its base address and ignores the client's URL, a client does the reverse,
    // and for the combined type the base address wins when both are set. Where the address in
    // question is empty, the local default with port 4840 is used. A discovery server has no
    // default, so it needs the URL given to the call, as the last row shows.
    const Case cases[] = {
        {"Server", "", "", L"", L"opc.tcp://localhost:4840"},
        {"Server", "opc.tcp://lds.example:4841", "", L"", L"opc.tcp://lds.example:4841"},
        {"Server", "", "opc.tcp://client.example:4842", L"", L"opc.tcp://localhost:4840"},
        {"Client", "", "", L"", L"opc.tcp://localhost:4840"},
        {"Client", "", "opc.tcp://client.example:4842", L"", L"opc.tcp://client.example:4842"},
        {"Client", "opc.tcp://lds.example:4841", "", L"", L"opc.tcp://localhost:4840"},
        {"ClientAndServer", "", "", L"", L"opc.tcp://localhost:4840"},
        {"ClientAndServer", "opc.tcp://lds.example:4841", "opc.tcp://client.example:4842", L"",
         L"opc.tcp://lds.example:4841"},
        {"DiscoveryServer", "", "", L"", nullptr},
        {"DiscoveryServer", "", "", L"opc.tcp://given.example:4843", L"opc.tcp://given.example:4843"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " base '" + c.baseAddress + "' client '" + c.clientDiscoveryUrl + "'");
        AppSettings settings;
        settings.type = c.type;
        settings.baseAddress = c.baseAddress;
        settings.clientDiscoveryUrl = c.clientDiscoveryUrl;
        // Each case rewrites the configuration in the same folder and gets a new module, which its
        // destructor uninitializes before the next case begins.
        auto module = Module(settings);
        module->initialize();
        const fs::path trace = folder_.folder() / "trace.log";
        try {
            auto discovery = std::dynamic_pointer_cast<CDiscoveryServer>(module->CreateDiscoveryServer(c.given));
            ASSERT_TRUE(discovery);
            // Reached only when nothing was thrown, so a case without an expected URL has wrongly
            // been accepted here.
            ASSERT_NE(c.expected, nullptr) << "accepted";
            EXPECT_EQ(discovery->GetDiscoveryUrl(), c.expected);
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(c.expected, nullptr) << e.what();
            EXPECT_EQ(e.GetStatusCode(), kBadInternalError);
            // The message is looked up in the trace file that the configuration names, next to the
            // status code checked above.
            EXPECT_NE(pexol::test::ReadTraceFile(trace).find(L"Invalid application type"), std::wstring::npos);
        }
    }
}

TEST(EncodeableTypeTables, ServicesThenStructuresThenTheEnd) {
    const EncodeableTypeTables tables = GetEncodeableTypeTables();
    // Rebuilds the list by hand from both generated tables, leaving out null entries, to compare
    // with the joined one.
    std::vector<const EncodeableTypeDescriptor*> expected;
    for (const EncodeableTypeDescriptor* record : ServiceTypeTable)
        if (record != nullptr)
            expected.push_back(record);
    for (const EncodeableTypeDescriptor* record : DataTypeTable)
        if (record != nullptr)
            expected.push_back(record);
    // The joined list has no stored length and ends at its first null. A null copied from between
    // the two tables would end it early and the comparison below would fail.
    size_t count = 0;
    while (tables.typeTable[count] != nullptr)
        ++count;
    // Compares the addresses of the descriptors, so both the order and the identity of the records
    // have to match.
    EXPECT_EQ(std::vector<const EncodeableTypeDescriptor*>(tables.typeTable, tables.typeTable + count), expected);
    EXPECT_EQ(tables.enumTable, static_cast<const void*>(EnumTypeTable));
    EXPECT_EQ(GetEncodeableTypeTables().typeTable, tables.typeTable) << "one list for the process";
}

}  // namespace
}  // namespace Opc::Ua::Sdk::test
