/*
 * Runs the configuration management against real XML files in temporary folders and compares the
 * records it fills with the text that was written. Typically a test writes a file through
 * ProgramFolder, has the fixture's start() create and initialise the client form for an
 * application named after the program, and then looks at the records through the getters. The
 * fixture installs a recording trace service before anything is read, so errors() can list what a
 * failed read reported. Tests of placeholders and of file restoring cast the interface to
 * CUaConfigMgtImpl, where those methods can be reached.
 */
#include "uasdk/stack/tUaConfigMgt.h"

#include "framework/Trace.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/stack/ClientConfiguration.h"
#include "uasdk/stack/EnumNameTable.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/StackConfiguration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace Opc::Ua::Sdk::test {
namespace {

using Client::CClientConfiguration;
using Client::CUaClientConfigMgt;
using Client::IUaClientConfigMgt;

// Widens char by char without decoding, so the result is right for ASCII text such as a host name,
// but not for multi-byte UTF-8.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The error trace lines a configuration read writes.
class ConfigMgtTest : public ::testing::Test {
protected:
    // The recorder must be installed before start() runs, because the error lines are written
    // during initialize().
    ConfigMgtTest() : trace(std::make_shared<utils::test::RecordingTraceSrv>(5)) { utils::set_trace_service(trace); }
    // The trace service is global, so it is taken out here; otherwise the recorder would stay
    // installed after the test that owns it.
    ~ConfigMgtTest() override { utils::set_trace_service(nullptr); }

    // Reads the folder's file as part of initialize(), so write_config() has to come first. An
    // exception from initialize() passes through to the caller, and the half-started object is
    // dropped.
    std::shared_ptr<IUaClientConfigMgt> start(const ProgramFolder& folder) {
        auto config = CreateConfigMgt<CUaClientConfigMgt>();
        // Kept in the fixture so that a test can hand the same application to uninitialize()
        // later.
        app = ApplicationFor(folder.program());
        config->initialize(app);
        return config;
    }

    std::vector<std::wstring> errors() {
        std::vector<std::wstring> lines;
        // A line counts when its level is 0 and its text begins with "ERROR: "; rfind with
        // position 0 can match at the start only, which makes it a prefix test.
        for (const auto& line : trace->lines())
            if (line.level == 0 && line.text.rfind(L"ERROR: ", 0) == 0)
                lines.push_back(line.text);
        return lines;
    }

    // Shared with the global trace service. A test that swaps the recorder must set both, or
    // errors() would read the wrong one.
    std::shared_ptr<utils::test::RecordingTraceSrv> trace;
    std::shared_ptr<ApplicationDouble> app;
};

// Configuration files and what each gives.
TEST_F(ConfigMgtTest, ConfigurationFilesAndWhatTheyGive) {
    struct Case {
        const char* name;
        std::string file;         // empty: no file at all
        std::string subfolder;    // the program's folder below the temporary one
        std::string what;         // empty: the read succeeds
        std::wstring error_line;  // the error trace, when one is expected
    };
    // Replace() leaves an empty string where the element was, so the key is absent rather than
    // empty.
    const std::string missingKey = Replace(kCompleteFile, "<TraceMaxBackFiles>3</TraceMaxBackFiles>", "");
    // Expected errors show how far a read got. Without the prefixed ApplicationName the search
    // ends at the key without namespace, so the error names
    // '//SecuredApplication/ApplicationName'. A value that is no known name, such as "loud" or
    // "client" in lower case, is reported as not found together with its type. The folder named
    // "[ApplicationPath]" makes the program's own path contain the placeholder it defines. The
    // first 300 characters of the file leave its elements unclosed, which gives the parse failure.
    const Case cases[] = {
        {"complete", kCompleteFile, "", "", L""},
        {"missing optional keys", kMandatoryOnlyFile, "", "", L""},
        {"missing mandatory trace key", missingKey, "", "IConfigMgt: paramater not found",
         L"ERROR: IConfigMgt: mandatory paramater '//Trace/TraceMaxBackFiles' not found\n"},
        {"missing mandatory secured key",
         Replace(kCompleteFile, "<s1:ApplicationUri>urn:[HostName]:Korvex</s1:ApplicationUri>", ""), "",
         "IConfigMgt: paramater not found",
         L"ERROR: IConfigMgt: mandatory paramater '//s1:SecuredApplication/s1:ApplicationUri' not found\n"},
        {"no secured application", Replace(kCompleteFile, "<s1:ApplicationName>Korvex</s1:ApplicationName>", ""), "",
         "IConfigMgt: paramater not found",
         L"ERROR: IConfigMgt: mandatory paramater '//SecuredApplication/ApplicationName' not found\n"},
        {"bad trace level name",
         Replace(kCompleteFile, "<TraceLevel>info</TraceLevel>", "<TraceLevel>loud</TraceLevel>"), "",
         "IConfigMgt: paramater not found",
         L"ERROR: IConfigMgt: mandatory paramater '//Trace/TraceLevel' of type 'trace_level' not found\n"},
        {"application type in lower case",
         Replace(kCompleteFile, "<s1:ApplicationType>Client<", "<s1:ApplicationType>client<"), "",
         "IConfigMgt: paramater not found",
         L"ERROR: IConfigMgt: mandatory paramater '//s1:SecuredApplication/s1:ApplicationType' of type "
         L"'ApplicationType' not found\n"},
        {"self-referencing placeholder", kCompleteFile, "[ApplicationPath]",
         "IConfigMgt: placeholder [ApplicationPath] refers to itself",
         L"ERROR: IConfigMgt: placeholder [ApplicationPath] refers to itself\n"},
        {"malformed", kCompleteFile.substr(0, 300), "", "invalid argument", L""},
        {"no file", "", "", "invalid argument", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps the error lines of earlier cases out of errors().
        trace = std::make_shared<utils::test::RecordingTraceSrv>(5);
        utils::set_trace_service(trace);
        ProgramFolder folder(c.subfolder);
        // With no text nothing is written, and the folder exists without a configuration file.
        if (!c.file.empty())
            folder.write_config(c.file);
        // Declared after the folder, so it is destroyed first, while the file still exists. It
        // stays null when start() throws.
        std::shared_ptr<IUaClientConfigMgt> config;
        std::string what;
        try {
            config = start(folder);
        } catch (const std::exception& e) {
            what = e.what();
        }
        EXPECT_EQ(what, c.what);
        // An empty expectation on a failing case means the error trace is not checked there; the
        // succeeding cases check below that it is empty.
        if (!c.error_line.empty()) {
            EXPECT_EQ(errors(), std::vector<std::wstring>{c.error_line});
        }
        if (c.what.empty()) {
            // A failed assertion leaves the test body, so the remaining cases do not run; the
            // checks below would otherwise dereference null.
            ASSERT_NE(config, nullptr);
            EXPECT_EQ(config->get_state(), utils::fwk_state_active);
            ASSERT_NE(config->get_trace_config(), nullptr);
            EXPECT_NE(config->get_SecuredApplication(), nullptr);
            EXPECT_NE(config->get_ClientConfiguration(), nullptr);
            EXPECT_EQ(errors(), std::vector<std::wstring>{});
        }
    }
}

TEST_F(ConfigMgtTest, CompleteFileFillsEveryRecord) {
    ProgramFolder folder;
    folder.write_config(kCompleteFile);
    auto config = start(folder);
    const std::wstring path = folder.folder().wstring();
    const std::wstring host = Wide(HostName());

    const auto trace_cfg = config->get_trace_config();
    // The program path is folder/prog, so [ApplicationPath] gives the folder and [ModuleName]
    // gives "prog".
    EXPECT_EQ(trace_cfg->TraceFile, path + L"/prog.log");
    EXPECT_TRUE(trace_cfg->TraceEnable);
    EXPECT_EQ(trace_cfg->TraceLevel, 2);
    // A named message sets the bit of its number: Read is bit 20 and Write is bit 22. The unknown
    // name "Nothing" adds no bit and no error, and bit 63 is set whatever the file names.
    EXPECT_EQ(trace_cfg->TraceMessage, (uint64_t{1} << 63) | (uint64_t{1} << 20) | (uint64_t{1} << 22));
    EXPECT_EQ(trace_cfg->TraceMaxBackFiles, 3);
    EXPECT_EQ(trace_cfg->MaxRecords, 5000);

    const auto secured = config->get_SecuredApplication();
    EXPECT_EQ(secured->ApplicationName, L"Korvex");
    EXPECT_EQ(secured->ApplicationUri, L"urn:" + host + L":Korvex");
    EXPECT_EQ(secured->ApplicationType, 1);
    EXPECT_EQ(secured->ProductName, L"Pexol Korvex");
    EXPECT_EQ(secured->ConfigurationMode, L"file");
    EXPECT_EQ(secured->LastExportTime, L"2024-01-01");
    EXPECT_EQ(secured->ConfigurationFile, path + L"/prog.xml");
    EXPECT_EQ(secured->ModulePath, path + L"/prog");
    EXPECT_EQ(secured->ApplicationCertificate.StorePath, path + L"/pki/own");
    EXPECT_EQ(secured->ApplicationCertificate.SubjectName, L"CN=prog");
    // Two option names separated by a comma are combined into one value.
    EXPECT_EQ(secured->ApplicationCertificate.ValidationOptions, 9);
    EXPECT_EQ(secured->TrustedCertificateStore.StorePath, path + L"/pki/trusted");
    // The file gives this store no options, so the default of 32 stays.
    EXPECT_EQ(secured->TrustedCertificateStore.ValidationOptions, 32);
    ASSERT_EQ(secured->TrustedCertificates.size(), 2u);
    EXPECT_EQ(secured->TrustedCertificates[0].SubjectName, L"CN=One");
    // The text is kept as its characters and not decoded from Base64: "AQID" gives four bytes,
    // where decoding would give the three bytes 1, 2, 3.
    EXPECT_EQ(secured->TrustedCertificates[0].RawData, (std::vector<uint8_t>{'A', 'Q', 'I', 'D'}));
    EXPECT_EQ(secured->TrustedCertificates[1].ValidationOptions, 0);
    // The issuer store has a path but no StoreType in the file; "Directory" is the default.
    EXPECT_EQ(secured->IssuerCertificateStore.StoreType, L"Directory");
    EXPECT_EQ(secured->IssuerCertificateStore.StorePath, path + L"/pki/issuers");
    EXPECT_EQ(secured->RejectedCertificatesStore.StorePath, path + L"/pki/rejected");
    EXPECT_EQ(secured->BaseAddresses, std::vector<std::wstring>{L"opc.tcp://" + host + L":4841"});
    ASSERT_EQ(secured->SecurityProfileUris.size(), 1u);
    EXPECT_EQ(secured->SecurityProfileUris[0].ProfileUri, L"http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_TRUE(secured->SecurityProfileUris[0].Enabled);

    const auto client = config->get_ClientConfiguration();
    // Both getters must return one and the same object, so a change seen through one is seen
    // through the other.
    EXPECT_EQ(client.get(), config->get_ApplicationConfiguration().get());
    EXPECT_EQ(client->Certificate.Organization, L"Pexol");
    EXPECT_EQ(client->Certificate.Domain, host + L".example");
    EXPECT_EQ(client->Certificate.KeyLength, 2048);
    EXPECT_EQ(client->Certificate.FileFormat, 0);
    EXPECT_EQ(client->AvailableLocaleIds, (std::vector<std::wstring>{L"de-DE", L"en-US"}));
    EXPECT_EQ(client->ThreadPoolMinSize, 3);
    EXPECT_EQ(client->ThreadPoolMaxSize, 12);
    EXPECT_TRUE(client->ThreadPoolSettingsFound);
    EXPECT_EQ(client->SessionTimeout, 1200000);
    // SubscriptionLifetime does not occur in the file, so this is its default.
    EXPECT_EQ(client->SubscriptionLifetime, 3600000);
    EXPECT_EQ(client->DiscoveryUrls, std::vector<std::wstring>{L"opc.tcp://localhost:4840"});
    EXPECT_EQ(client->CltDefaultTimeoutHint, 10000);
    EXPECT_EQ(client->ReadTimeoutHint, -1);
    EXPECT_EQ(client->WriteTimeoutHint, 0);  // no digits
    EXPECT_EQ(client->DeleteSubscriptionsTimeoutHint, 7000);
    EXPECT_EQ(client->CallTimeoutHint, -1);
    const auto limits = config->get_OperationLimits();
    // The limits come from the client section under other names: CltMaxNodesPerRead fills
    // MaxNodesPerRead. A limit the file lacks, like MaxNodesPerWrite below, is -1.
    EXPECT_EQ(limits->MaxNodesPerRead, 1000);
    EXPECT_EQ(limits->MaxMonitoredItemsPerCall, 500);
    EXPECT_EQ(limits->MaxNodesPerWrite, -1);

    const auto stack = config->get_StackConfiguration();
    EXPECT_TRUE(stack->TraceEnable);
    // error is 32, warning 16 and system 8, which together make 56.
    EXPECT_EQ(stack->TraceLevel, 56);
    EXPECT_EQ(stack->Serializer_MaxRecursionDepth, 50);
    EXPECT_FALSE(stack->TcpListener_ClientThreadsEnabled);  // a word, not a number
    EXPECT_EQ(stack->Serializer_MaxAlloc, 16777216);

    // The description is put together from the secured application: ProductName becomes
    // ProductUri, and the base addresses become the discovery URLs. The client section's own
    // discovery URL, on port 4840, must not turn up here.
    const auto description = config->get_ApplicationDescription();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->ApplicationName.GetText(), L"Korvex");
    EXPECT_EQ(description->ApplicationName.GetLocale(), L"");
    EXPECT_EQ(description->ApplicationType, 1);
    EXPECT_EQ(description->ApplicationUri, L"urn:" + host + L":Korvex");
    EXPECT_EQ(description->ProductUri, L"Pexol Korvex");
    EXPECT_EQ(std::vector<std::wstring>(description->DiscoveryUrls.begin(), description->DiscoveryUrls.end()),
              std::vector<std::wstring>{L"opc.tcp://" + host + L":4841"});
    EXPECT_TRUE(description->GatewayServerUri.empty());
}

TEST_F(ConfigMgtTest, MissingOptionalKeysKeepTheirDefaults) {
    ProgramFolder folder;
    folder.write_config(kMandatoryOnlyFile);
    auto config = start(folder);
    const auto client = config->get_ClientConfiguration();
    // With no Domain in the file, the host name takes its place.
    EXPECT_EQ(client->Certificate.Domain, Wide(HostName()));
    EXPECT_EQ(client->ThreadPoolMinSize, 0);
    EXPECT_EQ(client->ThreadPoolMaxSize, 0);
    // Tells a file without thread pool settings from one that asks for zero threads, since both
    // sizes read 0 here.
    EXPECT_FALSE(client->ThreadPoolSettingsFound);
    EXPECT_EQ(client->CltMaxNodesPerRead, -1);
    // The complete file states this same 10000, so only the file without the key proves that it is
    // the default.
    EXPECT_EQ(client->CltDefaultTimeoutHint, 10000);
    const auto stack = config->get_StackConfiguration();
    EXPECT_EQ(stack->TraceLevel, 8);
    EXPECT_EQ(stack->Serializer_MaxRecursionDepth, 100);
    // Bit 63 alone: it is set even when the file has no TraceMessage element.
    EXPECT_EQ(config->get_trace_config()->TraceMessage, uint64_t{1} << 63);
    const auto secured = config->get_SecuredApplication();
    EXPECT_EQ(secured->ApplicationCertificate.ValidationOptions, 32);
    EXPECT_EQ(secured->IssuerCertificateStore.StoreType, L"Directory");
    EXPECT_TRUE(secured->TrustedCertificates.empty());
}

TEST_F(ConfigMgtTest, SecuredApplicationReadsWithOrWithoutItsNamespace) {
    ProgramFolder prefixed_folder;
    prefixed_folder.write_config(kCompleteFile);
    // The management object is a temporary that is gone after this statement; the returned pointer
    // has to keep the record alive for the comparisons below.
    auto prefixed = start(prefixed_folder)->get_SecuredApplication();

    // The same section in no namespace, its issuer store under the older
    // name "IssuerStore", the trusted entries one level deeper.
    std::string plain = kCompleteFile;
    // Strips the prefix from opening and closing tags. The declaration "xmlns:s1=" has no colon
    // after s1, so it stays in the file, unused.
    for (size_t at; (at = plain.find("s1:")) != std::string::npos;)
        plain.erase(at, 3);
    plain = Replace(plain, "<IssuerCertificateStore>", "<IssuerStore>");
    plain = Replace(plain, "</IssuerCertificateStore>", "</IssuerStore>");
    // The leading "<" matters: "<TrustedCertificates>" does not contain "<Certificates>", so the
    // extra level goes inside the right element.
    plain = Replace(plain, "<Certificates>", "<Certificates><Group>");
    plain = Replace(plain, "</Certificates>", "</Group></Certificates>");
    ASSERT_EQ(plain.find("<s1:"), std::string::npos);
    ProgramFolder plain_folder;
    plain_folder.write_config(plain);
    auto unprefixed = start(plain_folder)->get_SecuredApplication();

    // Comparable across the two folders because it depends on the host name and not on the
    // program's path.
    EXPECT_EQ(unprefixed->ApplicationUri, prefixed->ApplicationUri);
    EXPECT_EQ(unprefixed->ApplicationType, prefixed->ApplicationType);
    EXPECT_EQ(unprefixed->ApplicationCertificate.ValidationOptions, prefixed->ApplicationCertificate.ValidationOptions);
    // This path comes from [ApplicationPath], so it is compared with the second folder instead of
    // with the prefixed record.
    EXPECT_EQ(unprefixed->IssuerCertificateStore.StorePath, plain_folder.folder().wstring() + L"/pki/issuers");
    EXPECT_EQ(unprefixed->BaseAddresses, prefixed->BaseAddresses);
    ASSERT_EQ(unprefixed->SecurityProfileUris.size(), 1u);
    EXPECT_TRUE(unprefixed->SecurityProfileUris[0].Enabled);
    // Counted at any depth; the entries themselves sit right below
    // "Certificates", so the nested ones keep their defaults.
    EXPECT_EQ(unprefixed->TrustedCertificates.size(), 2u);

    // "IssuerStore" means nothing in the prefixed form.
    ProgramFolder issuer_folder;
    issuer_folder.write_config(Replace(Replace(kCompleteFile, "<s1:IssuerCertificateStore>", "<s1:IssuerStore>"),
                                       "</s1:IssuerCertificateStore>", "</s1:IssuerStore>"));
    // The issuer store is optional, so the unknown element name causes no error and simply leaves
    // the path empty.
    EXPECT_EQ(start(issuer_folder)->get_SecuredApplication()->IssuerCertificateStore.StorePath, L"");
}

TEST_F(ConfigMgtTest, ASecondReadUpdatesTheSameRecords) {
    ProgramFolder folder;
    folder.write_config(kCompleteFile);
    auto config = start(folder);
    // These pointers are taken before the second read, to show afterwards which records were
    // updated in place and which were replaced.
    const auto client = config->get_ClientConfiguration();
    const auto secured = config->get_SecuredApplication();
    const auto trace_cfg = config->get_trace_config();

    std::string next = Replace(kCompleteFile, "<CltMaxNodesPerRead>1000<", "<CltMaxNodesPerRead>10<");
    // The raw string must match the fixture to the last blank, line breaks included, or Replace()
    // reports a failure.
    next = Replace(next, R"(
      <s1:CertificateIdentifier>
        <s1:SubjectName>CN=Two</s1:SubjectName>
        <s1:ValidationOptions>SuppressCertificateExpired</s1:ValidationOptions>
      </s1:CertificateIdentifier>)",
                   "");
    folder.write_config(next);
    // Calls the read directly, with no file watch and no second initialize().
    config->load(folder.config().wstring());
    EXPECT_EQ(config->get_ClientConfiguration(), client);
    EXPECT_EQ(client->CltMaxNodesPerRead, 10);
    EXPECT_EQ(config->get_SecuredApplication(), secured);
    // The list is rebuilt and not appended to: after two entries and then one, its size is 1 and
    // not 3.
    ASSERT_EQ(secured->TrustedCertificates.size(), 1u);
    EXPECT_EQ(secured->TrustedCertificates[0].SubjectName, L"CN=One");
    EXPECT_NE(config->get_trace_config(), trace_cfg);  // a new record each read
}

TEST_F(ConfigMgtTest, EnumerationsAndFlagSetsAreReadByName) {
    ProgramFolder folder;
    // The probe section lies outside any namespace, so its keys need no prefix. Its values cover
    // "|", a comma, a blank, a line feed and a tab as separators.
    folder.write_config(Replace(kCompleteFile, "</Trace>", R"(</Trace>
  <Probe>
    <Both>error|warning</Both>
    <Some>error, foo</Some>
    <None>foo</None>
    <Lines>
warning
	content</Lines>
    <List><E>Read</E><E>Bogus</E><E>Write Call</E></List>
  </Probe>)"));
    auto config = start(folder);
    struct Case {
        const wchar_t* key;
        bool found;
        int32_t value;
    };
    // Known names are combined and unknown ones skipped: error|warning is 32 + 16 = 48, "error,
    // foo" is 32, and warning with content is 16 + 1 = 17. A key that exists but holds no known
    // name returns false and still writes 0, whereas a missing key returns false and writes
    // nothing.
    const Case cases[] = {
        {L"//Probe/Both", true, 48},  {L"//Probe/Some", true, 32},     {L"//Probe/None", false, 0},
        {L"//Probe/Lines", true, 17}, {L"//Probe/Missing", false, 77},  // left as it was
    };
    for (const Case& c : cases) {
        // 77 is set anew for every key, so an untouched value can be told from a written 0.
        int32_t value = 77;
        EXPECT_EQ(config->get_enum(c.key, StackTraceLevelNames, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    std::vector<int32_t> values{1, 2, 3};
    EXPECT_FALSE(config->get_enum_list(L"//Probe/List/*", UaServiceIdNames, values));
    // Each element gives one value: Read is 20, and "Write Call" is 22 | 24 = 30. "Bogus" adds no
    // entry but makes the result false, so false does not mean an empty list.
    EXPECT_EQ(values, (std::vector<int32_t>{20, 22 | 24}));
    // Unlike get_enum() on a missing key, a path without matches clears what the caller passed in.
    EXPECT_FALSE(config->get_enum_list(L"//Probe/Nothing/*", UaServiceIdNames, values));
    EXPECT_TRUE(values.empty());
}

TEST_F(ConfigMgtTest, PlaceholdersAreSubstitutedUntilANameIsUnknown) {
    ProgramFolder folder("with.dot");
    folder.write_config(kCompleteFile);
    auto config = start(folder);
    auto* impl = dynamic_cast<CUaConfigMgtImpl*>(config.get());
    ASSERT_NE(impl, nullptr);
    const std::wstring path = folder.folder().wstring();
    // A "." in a folder name is no extension.
    EXPECT_EQ(impl->file_name(), path + L"/prog.xml");
    // Loop names itself directly, while Ping and Pong do so through each other; both kinds must be
    // refused instead of expanding forever.
    impl->SetPlaceholder(L"Loop", L"x[Loop]");
    impl->SetPlaceholder(L"Ping", L"[Pong]");
    impl->SetPlaceholder(L"Pong", L"a[Ping]");
    impl->SetPlaceholder(L"Nested", L"[ModuleName]/sub");
    struct Case {
        std::wstring text;
        std::wstring result;  // empty: refused
    };
    // Substitution stops at the first unknown name, so in "[Other]/[ModuleName]" the known name
    // behind it stays as written. Using a placeholder twice is no cycle: each [Nested] becomes
    // [ModuleName]/sub and then prog/sub.
    const Case cases[] = {
        {L"[ModuleName].log", L"prog.log"},
        {L"[ApplicationPath]/[ModuleName]", path + L"/prog"},
        {L"[Other]/[ModuleName]", L"[Other]/[ModuleName]"},
        {L"[Nested]/[Nested]", L"prog/sub/prog/sub"},
        {L"no brackets", L"no brackets"},
        {L"[Loop]", L""},
        {L"[Ping]", L""},
    };
    for (const Case& c : cases) {
        if (c.result.empty()) {
            EXPECT_THROW(impl->SubstitutePlaceholders(c.text), std::runtime_error);
        } else {
            EXPECT_EQ(impl->SubstitutePlaceholders(c.text), c.result);
        }
    }
}

TEST_F(ConfigMgtTest, StackSettingsFollowTheirReadingRules) {
    // The last two members carry the defaults of their settings, so a row names them only where it
    // changes them.
    struct Case {
        const char* settings;
        int32_t depth;
        bool client_threads;
        int32_t trace_level;
        int32_t connect_timeout = 15000;
        int32_t consecutive_timeouts = 3;
    };
    // A recursion depth of 50 is taken, while 500 and -3 fall back to the default of 100. An
    // unknown trace level gives 0 and not the default of 8, which applies when the key is missing.
    // The client threads are switched on by the number 1; the word "true" in the complete file
    // leaves them off.
    const Case cases[] = {
        {"", 100, false, 8},
        {"<Serializer_MaxRecursionDepth>50</Serializer_MaxRecursionDepth>", 50, false, 8},
        {"<Serializer_MaxRecursionDepth>500</Serializer_MaxRecursionDepth>", 100, false, 8},
        {"<Serializer_MaxRecursionDepth>-3</Serializer_MaxRecursionDepth>", 100, false, 8},
        {"<TcpListener_ClientThreadsEnabled>1</TcpListener_ClientThreadsEnabled>", 100, true, 8},
        {"<TraceLevel>nonsense</TraceLevel>", 100, false, 0},
        {"<TcpConnection_ConnectTimeout>2500</TcpConnection_ConnectTimeout>", 100, false, 8, 2500},
        {"<TcpConnection_MaxConsecutiveTimeouts>1</TcpConnection_MaxConsecutiveTimeouts>", 100, false, 8, 15000, 1},
    };
    for (const Case& c : cases) {
        ProgramFolder folder;
        folder.write_config(Replace(kMandatoryOnlyFile, "<Trace>",
                                    std::string("<StackConfiguration>") + c.settings + "</StackConfiguration><Trace>"));
        auto stack = start(folder)->get_StackConfiguration();
        EXPECT_EQ(stack->Serializer_MaxRecursionDepth, c.depth) << c.settings;
        EXPECT_EQ(stack->TcpListener_ClientThreadsEnabled, c.client_threads) << c.settings;
        EXPECT_EQ(stack->TraceLevel, c.trace_level) << c.settings;
        EXPECT_EQ(stack->TcpConnection_ConnectTimeout, c.connect_timeout) << c.settings;
        EXPECT_EQ(stack->TcpConnection_MaxConsecutiveTimeouts, c.consecutive_timeouts) << c.settings;
    }
}

TEST_F(ConfigMgtTest, GeneralFormReadsTheApplicationSection) {
    ProgramFolder folder;
    folder.write_config(Replace(kMandatoryOnlyFile, "<Trace>", R"(<ApplicationConfiguration>
    <ThreadPoolSettings><MaxSize>9</MaxSize></ThreadPoolSettings>
    <CertificateDescriptor><FileFormat>2</FileFormat></CertificateDescriptor>
  </ApplicationConfiguration><Trace>)"));
    // start() is bound to the client form, so the general form is created and initialised by hand.
    auto config = CreateConfigMgt<tUaConfigMgt<IUaConfigMgt, CUaConfigMgtImpl>>();
    config->initialize(ApplicationFor(folder.program()));
    const auto settings = config->get_ApplicationConfiguration();
    ASSERT_NE(settings, nullptr);
    // The general form must hold the plain application record and not the client's derived one.
    EXPECT_EQ(dynamic_cast<CClientConfiguration*>(settings.get()), nullptr);
    // The two pool sizes are read independently: a missing MinSize stays 0 although MaxSize is
    // there.
    EXPECT_EQ(settings->ThreadPoolMinSize, 0);
    EXPECT_EQ(settings->ThreadPoolMaxSize, 9);
    EXPECT_EQ(settings->Certificate.FileFormat, 2);
}

TEST_F(ConfigMgtTest, UninitializeKeepsTheRecordsAndDropsTheReader) {
    ProgramFolder folder;
    folder.write_config(kCompleteFile);
    auto config = start(folder);
    config->uninitialize(app);
    EXPECT_EQ(config->get_state(), utils::fwk_state_inactive);
    EXPECT_NE(config->get_SecuredApplication(), nullptr);
    std::wstring text = L"unchanged";
    // Lookups by key need the reader, so they now return false and leave the caller's text alone,
    // while the records filled earlier stay available.
    EXPECT_FALSE(config->get_string(L"//Trace/TraceFile", text));
    EXPECT_EQ(text, L"unchanged");
    EXPECT_THROW(CreateConfigMgt<CUaClientConfigMgt>()->initialize(nullptr), std::runtime_error);
}

// The configuration last read goes back to a file that is gone, never over
// one that is there, and never before anything was read.
TEST_F(ConfigMgtTest, CreateConfigurationFileRestoresOnlyAMissingFile) {
    auto unread = CreateConfigMgt<CUaClientConfigMgt>();
    // Nothing has been read yet, so there is no content to write back and the call returns false.
    EXPECT_FALSE(dynamic_cast<CUaConfigMgtImpl&>(*unread).CreateConfigurationFile());

    // The program gets a subfolder so that the last step can delete it while the temporary root
    // stays for the destructor.
    ProgramFolder folder("bin");
    folder.write_config(kCompleteFile);
    auto config = start(folder);
    auto& impl = dynamic_cast<CUaConfigMgtImpl&>(*config);
    // Read in binary, so the comparison covers the exact bytes of the file.
    auto content = [&] {
        std::ifstream file(folder.config(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    struct Step {
        const char* what;
        std::function<void()> before;
        bool result;
        bool exists;
        std::string content;
    };
    // The steps build on one another and their order counts. A file that is there gives true and
    // is left alone, even if its content differs; a deleted one is written back from the last
    // read. With its folder gone the file cannot be created, and the result is false.
    const Step steps[] = {
        {"file there", [] {}, true, true, kCompleteFile},
        {"file deleted", [&] { fs::remove(folder.config()); }, true, true, kCompleteFile},
        {"another file there", [&] { folder.write_config("<other/>"); }, true, true, "<other/>"},
        {"folder gone", [&] { fs::remove_all(folder.folder()); }, false, false, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        EXPECT_EQ(impl.CreateConfigurationFile(), step.result);
        EXPECT_EQ(fs::exists(folder.config()), step.exists);
        if (step.exists) {
            EXPECT_EQ(content(), step.content);
        }
    }
    // Only the gone folder is worth an error line.
    EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
}  // namespace Opc::Ua::Sdk::test
