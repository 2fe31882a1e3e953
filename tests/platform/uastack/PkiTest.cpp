// Certificates the stack makes and finds, the stores it writes, and the PKI
// provider's verdict on good and bad certificates.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SecuritySupport.h"
#include "TempRoot.h"

namespace pexol::test::uastack {
namespace {

namespace fs = std::filesystem;

// Makes certificates in throwaway folders and checks them from three sides: the stack's own parser
// and store search, the openssl command line run through a pipe, and the PKI provider's verdicts.
// The certificate tests look at contents, file modes and lookup. The PKI tests fill trust, issuer
// and revocation folders first and then validate, because a store handle judges by what was there
// when it was opened. One test also routes trace lines into globals to count warnings, and takes
// the hook out again afterwards.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Takes ownership of a string allocated by the stack: copies it, frees it and returns the copy,
// with null read as empty.
std::string TakeText(OpcUa_StringA text) {
    std::string out = text != nullptr ? text : "";
    OpcUa_Memory_Free(text);
    return out;
}

// Validates with a provider made from the configuration, as the SDK does.
OpcUa_StatusCode Validate(OpcUa_CertificateStoreConfiguration& config, const OpcUa_ByteString& certificate) {
    // Each call builds its own provider and opens the store afresh, so changes to the folders
    // between two calls count. The checks are EXPECT because gtest's ASSERT can't return from a
    // function with a result.
    OpcUa_PKIProvider provider;
    EXPECT_EQ(OpcUa_PKIProvider_Create(&config, &provider), OpcUa_Good);
    OpcUa_Handle store = nullptr;
    EXPECT_EQ(provider.OpenCertificateStore(&provider, &store), OpcUa_Good);
    OpcUa_Int32 code = 0;
    const OpcUa_StatusCode status =
        provider.ValidateCertificate(&provider, const_cast<OpcUa_ByteString*>(&certificate), store, &code);
    provider.CloseCertificateStore(&provider, &store);
    EXPECT_EQ(store, nullptr);
    OpcUa_PKIProvider_Delete(&provider);
    return status;
}

TEST(CertificateTest, CreatedCertificateCarriesTheApplicationIdentityAndIsFoundWithItsKey) {
    TempDir dir;
    const std::string store = dir.path + "/own";
    Credentials created =
        MakeCertificate(store, "Korvex", "urn:host:Korvex", {.domains = {"HOST", "host.example.org", "127.0.0.1"}});

    // GetInfo allocates each of these. TakeText frees the strings, while the domains array needs a
    // free of its own once its entries are taken.
    OpcUa_StringA thumbprint = nullptr, uri = nullptr, subject = nullptr, common = nullptr;
    OpcUa_StringA* domains = nullptr;
    OpcUa_UInt32 count = 0;
    ASSERT_EQ(OpcUa_Certificate_GetInfo(&created.certificate, nullptr, &subject, &common, &thumbprint, &uri, &domains,
                                        &count),
              OpcUa_Good);
    const std::string print = TakeText(thumbprint);
    EXPECT_EQ(TakeText(uri), "urn:host:Korvex");
    EXPECT_EQ(TakeText(subject), "CN=Korvex/O=Pexol Tests");
    EXPECT_EQ(TakeText(common), "Korvex");
    // Guards the three indexed reads below.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(TakeText(domains[0]), "HOST");
    EXPECT_EQ(TakeText(domains[1]), "host.example.org");
    EXPECT_EQ(TakeText(domains[2]), "127.0.0.1");
    OpcUa_Memory_Free(domains);

    // OpenSSL's own reading of the files written into the store.
    const auto certs = fs::directory_iterator(store + "/certs");
    // The store holds just the certificate made above, so the first directory entry is the right
    // one.
    const std::string certFile = certs->path().string();
    const std::string text = Shell("openssl x509 -inform DER -noout -fingerprint -sha1 -text -in '" + certFile + "'");
    std::string expected;
    // Puts a colon between each pair of hex digits to match openssl's form: "AB12CD" becomes
    // "AB:12:CD".
    for (size_t i = 0; i < print.size(); i += 2)
        expected += (i ? ":" : "") + print.substr(i, 2);
    EXPECT_NE(text.find("Fingerprint=" + expected), std::string::npos) << text;
    EXPECT_NE(text.find("URI:urn:host:Korvex"), std::string::npos);
    EXPECT_NE(text.find("DNS:host.example.org"), std::string::npos);
    // The address was passed in the same list as the host names, yet must end up as an IP entry
    // and not as a DNS one.
    EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos);
    // Neither key size nor hash was asked for, so this and the next check pin the defaults.
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find("TLS Web Server Authentication, TLS Web Client Authentication"), std::string::npos);

    const auto keys = fs::directory_iterator(store + "/private");
    struct stat info {};
    ASSERT_EQ(::stat(keys->path().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode. The private key must be readable and writable
    // by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((store + "/private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The SDK's search: by subject name with a private key, until context 0.
    for (const char* wanted : {"Korvex", "CN=Korvex/O=Pexol Tests", "CN=Korvex, O=Pexol Tests"}) {
        OpcUa_Handle context = nullptr;
        Credentials found;
        ASSERT_EQ(OpcUa_Certificate_FindCertificateInStore(&context, store.c_str(), OpcUa_True, nullptr, wanted,
                                                           nullptr, &found.certificate, &found.key),
                  OpcUa_Good);
        // The handle is the search cursor; null after the first hit says there is nothing further
        // to fetch.
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(found.Der(), created.Der()) << wanted;
        EXPECT_EQ(found.key.Type, static_cast<OpcUa_UInt32>(OpcUa_Crypto_KeyType_Rsa_Private));
    }
    OpcUa_Handle context = nullptr;
    Credentials none;
    // No match is not an error: the call reports Good and leaves the certificate empty. The length
    // may be 0 or, as for a null byte string, negative.
    ASSERT_EQ(OpcUa_Certificate_FindCertificateInStore(&context, store.c_str(), OpcUa_True, nullptr,
                                                       "CN=Korvex/O=Other", nullptr, &none.certificate, &none.key),
              OpcUa_Good);
    EXPECT_LE(none.certificate.Length, 0);
}

TEST(CertificateTest, WeakKeysAndHashesAreRaisedAndStrongOnesHonoured) {
    TempDir dir;
    // Requests and the text openssl must print for them. 1024 bits is raised to 2048, and hashes
    // of 160 and 224 bits to SHA-256; 3072 with 384 and 2048 with 512 stay as asked.
    struct Case {
        uint32_t keyBits, hashBits;
        const char* key;
        const char* signature;
    } cases[] = {{1024, 160, "(2048 bit)", "sha256WithRSAEncryption"},
                 {1024, 224, "(2048 bit)", "sha256WithRSAEncryption"},
                 {3072, 384, "(3072 bit)", "sha384WithRSAEncryption"},
                 {2048, 512, "(2048 bit)", "sha512WithRSAEncryption"}};
    int n = 0;
    for (const Case& c : cases) {
        // A store per case, own0 to own3, keeps the first entry of certs unambiguous.
        const std::string store = dir.path + "/own" + std::to_string(n++);
        MakeCertificate(store, "App", "urn:app", {.keyBits = c.keyBits, .hashBits = c.hashBits});
        const std::string file = fs::directory_iterator(store + "/certs")->path().string();
        const std::string text = Shell("openssl x509 -inform DER -noout -text -in '" + file + "'");
        EXPECT_NE(text.find(c.key), std::string::npos) << c.keyBits;
        EXPECT_NE(text.find(c.signature), std::string::npos) << c.hashBits;
    }
}

// Store folders the stack makes are 0755 (private/ 0700) under any umask:
// a umask of 000 must not leave them writable by everyone.
TEST(CertificateTest, StoreFoldersGetFixedModesWhateverTheUmask) {
    // The two masks fail in opposite ways: 0 would leave a folder created with 0777 open to
    // everyone, while 077 would cut 0755 down to 0700.
    for (mode_t mask : {mode_t{0}, mode_t{077}}) {
        TempDir dir;
        // The umask belongs to the whole process. It is put back before the first ASSERT that
        // could leave the loop body.
        const mode_t previous = ::umask(mask);
        // The parent folder "stores" doesn't exist yet either, so the stack has to create it and
        // its mode is checked too.
        const std::string store = dir.path + "/stores/own";
        Credentials own = MakeCertificate(store, "Korvex", "urn:host:Korvex");
        const std::string trusted = dir.path + "/stores/trusted";
        const OpcUa_StatusCode saved =
            OpcUa_Certificate_SavePublicKeyInStore(trusted.c_str(), 0, &own.certificate, nullptr);
        ::umask(previous);
        ASSERT_EQ(saved, OpcUa_Good);
        const std::pair<std::string, unsigned> expected[] = {
            {dir.path + "/stores", 0755}, {store, 0755},   {store + "/certs", 0755},
            {store + "/private", 0700},   {trusted, 0755},
        };
        for (const auto& [folder, mode] : expected) {
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
            // 07777 compares the setuid, setgid and sticky bits along with the permissions.
            EXPECT_EQ(info.st_mode & 07777, mode) << folder << " umask " << mask;
        }
    }
}

TEST(CertificateTest, EveryKeyFileFormatIsFoundAgainAndIterationVisitsEachMatch) {
    TempDir dir;
    const std::string store = dir.path + "/own";
    std::vector<Bytes> made;
    // The three certificates share subject and store and differ in the format of their key file,
    // so one search has to cope with all of them.
    for (uint32_t format : {OpcUa_Crypto_Encoding_DER, OpcUa_Crypto_Encoding_PEM, OpcUa_Crypto_Encoding_PKCS12}) {
        made.push_back(MakeCertificate(store, "Same", "urn:same", {.fileFormat = format}).Der());
    }
    // A certificate without its key is not returned when a key is asked for.
    Credentials foreign = MakeCertificate(dir.path + "/other", "Same", "urn:same");
    ASSERT_EQ(OpcUa_Certificate_SavePublicKeyInStore(store.c_str(), 0, &foreign.certificate, nullptr), OpcUa_Good);

    std::vector<Bytes> found;
    OpcUa_Handle context = nullptr;
    int calls = 0;
    // The handle starts null and is handed back on each call until it returns null. The counter
    // ends the loop after ten calls, should the cursor never finish.
    do {
        Credentials c;
        ASSERT_EQ(OpcUa_Certificate_FindCertificateInStore(&context, store.c_str(), OpcUa_True, nullptr, "Same",
                                                           nullptr, &c.certificate, &c.key),
                  OpcUa_Good);
        // A round may end the search without bringing a certificate, so an empty one is skipped.
        if (c.certificate.Length > 0) {
            EXPECT_GT(c.key.Key.Length, 0);
            found.push_back(c.Der());
        }
    } while (context != nullptr && ++calls < 10);
    // Folder order is not fixed, so both lists are sorted. Comparing whole lists catches a
    // certificate returned twice as well as one left out.
    std::sort(made.begin(), made.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, made);
    // A store folder that doesn't exist is an error, unlike a search without a match.
    EXPECT_EQ(OpcUa_Certificate_FindCertificateInStore(&context, (dir.path + "/missing").c_str(), OpcUa_True, nullptr,
                                                       "Same", nullptr, &foreign.certificate, &foreign.key),
              OpcUa_BadNotFound);
}

TEST(CertificateTest, NamesFromACertificateCannotLeaveTheStoreFolder) {
    TempDir dir;
    // The common name itself holds path steps, which would climb out of the folder if it went into
    // a file name unchanged.
    Credentials sneaky = MakeCertificate(dir.path + "/own", "../../escape", "urn:x");
    ASSERT_EQ(OpcUa_Certificate_SavePublicKeyInStore((dir.path + "/trusted").c_str(), 0, &sneaky.certificate, nullptr),
              OpcUa_Good);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().string().find(dir.path), 0u);
    }
    EXPECT_FALSE(fs::exists(fs::path(dir.path).parent_path() / "escape"));
    // Exactly one file shows that the certificate was still saved, inside the folder meant for it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path + "/trusted/certs"), fs::directory_iterator()), 1);
}

// Gives each test a fresh directory with empty stores. The directory must stay the first member,
// because the other two build their paths from it while being initialised. Certificates are made
// under "own", which validation doesn't consult; they count only once a test adds them to the
// stores.
class PkiTest : public ::testing::Test {
protected:
    TempDir dir;
    PkiStores stores{dir.path + "/pki"};
    std::string own = dir.path + "/own";
};

TEST_F(PkiTest, VerdictsOnTrustValidityRevocationAndUse) {
    Credentials selfSigned = MakeCertificate(own, "Self", "urn:self");
    Credentials stranger = MakeCertificate(own, "Stranger", "urn:stranger");
    Credentials expired = MakeCertificate(own, "Expired", "urn:expired");
    // Both ends of the validity now lie in the past; for the next certificate both lie ahead.
    Resign(expired, -30, -1);
    Credentials future = MakeCertificate(own, "Future", "urn:future");
    Resign(future, 2, 30);
    Credentials tampered = MakeCertificate(own, "Tampered", "urn:tampered");
    Bytes bad = tampered.Der();
    // The signature is the last element of a certificate, so a bit flipped 20 bytes from the end
    // breaks it and leaves the structure parseable.
    bad[bad.size() - 20] ^= 0x01;  // inside the signature
    tampered.SetDer(bad);

    Credentials ca = MakeCertificate(own, "Test CA", "urn:ca", {.isCA = true});
    Credentials issued = MakeCertificate(own, "Issued", "urn:issued", {.issuer = &ca});
    Credentials revoked = MakeCertificate(own, "Revoked", "urn:revoked", {.issuer = &ca});
    Credentials issuedExpired = MakeCertificate(own, "IssuedExpired", "urn:ie", {.issuer = &ca});
    Resign(issuedExpired, -30, -1, &ca);
    Credentials otherCa = MakeCertificate(own, "Other CA", "urn:other-ca", {.isCA = true});
    Credentials issuedByOther = MakeCertificate(own, "ByOther", "urn:by-other", {.issuer = &otherCa});

    // The faulty certificates are trusted too, so their verdicts must come from the fault and not
    // from missing trust. Those issued by the CA are left out and can pass only through it.
    for (const Credentials* c : {&selfSigned, &expired, &future, &tampered, &ca})
        stores.Trust(c->certificate);
    stores.AddIssuer(otherCa.certificate);  // known, but not trusted
    // Names only one of the CA's certificates. "Issued" is checked against the same list and must
    // still pass.
    WriteCrl(stores.trustedCrl, ca, {&revoked});

    struct Case {
        const char* what;
        const Credentials& certificate;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"trusted self-signed", selfSigned, OpcUa_Good},
        {"not in the trust list", stranger, OpcUa_BadCertificateUntrusted},
        {"expired", expired, OpcUa_BadCertificateTimeInvalid},
        {"not yet valid", future, OpcUa_BadCertificateTimeInvalid},
        {"tampered signature", tampered, OpcUa_BadCertificateInvalid},
        {"issued by a trusted CA", issued, OpcUa_Good},
        {"revoked by the CA's list", revoked, OpcUa_BadCertificateRevoked},
        {"expired, issued by a trusted CA", issuedExpired, OpcUa_BadCertificateTimeInvalid},
        {"issued by a known but untrusted CA", issuedByOther, OpcUa_BadCertificateUntrusted},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Validate(stores.config, c.certificate.certificate), c.expected) << c.what;

    // Four bytes can't hold a certificate. Input that doesn't parse gets the same status as a bad
    // signature.
    OpcUa_ByteString garbage{4, const_cast<OpcUa_Byte*>(reinterpret_cast<const OpcUa_Byte*>("\x30\x03\x02\x01"))};
    EXPECT_EQ(Validate(stores.config, garbage), OpcUa_BadCertificateInvalid);
}

// A broken digest or a short key is refused even where the certificate or
// its issuer is trusted; SHA-1 and 1024-bit keys still pass validation (the
// policies decide on them).
TEST_F(PkiTest, MD5SignaturesAndShortKeysAreRefusedWhoeverTrustsThem) {
    // The first four are self-signed and stand on either side of the limits: MD5 against SHA-1,
    // and 512 bits against 1024.
    Credentials md5 = MakeCertificate(own, "Md5", "urn:md5");
    Reforge(md5, "MD5");
    Credentials shortKey = MakeCertificate(own, "Short", "urn:short");
    Reforge(shortKey, "SHA256", 512);
    Credentials sha1 = MakeCertificate(own, "Sha1", "urn:sha1");
    Reforge(sha1, "SHA1");
    Credentials minimal = MakeCertificate(own, "Minimal", "urn:minimal");
    Reforge(minimal, "SHA256", 1024);
    Credentials ca = MakeCertificate(own, "Test CA", "urn:ca", {.isCA = true});
    Credentials md5Issued = MakeCertificate(own, "Md5Issued", "urn:md5-issued", {.issuer = &ca});
    // Here the CA is sound and trusted, and only the signature it put on this certificate uses
    // MD5.
    Reforge(md5Issued, "MD5", 0, &ca);
    Credentials root = MakeCertificate(own, "Root", "urn:root", {.isCA = true});
    // Builds the chain BelowMd5, Md5 CA, Root. The leaf and the root are left as made and the MD5
    // signature sits on the middle link, so checking the leaf alone would not find it.
    Credentials md5Intermediate = MakeCertificate(own, "Md5 CA", "urn:md5-ca", {.isCA = true, .issuer = &root});
    Credentials belowMd5 = MakeCertificate(own, "BelowMd5", "urn:below", {.issuer = &md5Intermediate});
    Reforge(md5Intermediate, "MD5", 0, &root);
    for (const Credentials* c : {&md5, &shortKey, &sha1, &minimal, &ca, &root})
        stores.Trust(c->certificate);
    // The intermediate is known only as an issuer, so the chain has to draw its trust from the
    // root.
    stores.AddIssuer(md5Intermediate.certificate);

    struct Case {
        const char* what;
        const Credentials& certificate;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"trusted, signed with MD5", md5, OpcUa_BadCertificateInvalid},
        {"trusted, 512-bit key", shortKey, OpcUa_BadCertificateInvalid},
        {"trusted, signed with SHA-1", sha1, OpcUa_Good},
        {"trusted, 1024-bit key", minimal, OpcUa_Good},
        {"signed with MD5 by a trusted CA", md5Issued, OpcUa_BadCertificateInvalid},
        {"issued by a CA signed with MD5", belowMd5, OpcUa_BadCertificateInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Validate(stores.config, c.certificate.certificate), c.expected) << c.what;
}

TEST_F(PkiTest, RevocationListsOfTheTrustedStoreCountWhenTheIssuerStoreNamesItsOwn) {
    Credentials ca = MakeCertificate(own, "Test CA", "urn:ca", {.isCA = true});
    Credentials revoked = MakeCertificate(own, "Revoked", "urn:revoked", {.issuer = &ca});
    stores.Trust(ca.certificate);
    // The revocation list goes into the trusted store only, while the configuration below names
    // the issuer store's folder. If that folder alone were read, no list would be found for the CA
    // and the certificate would pass.
    WriteCrl(stores.trustedCrl, ca, {&revoked});
    // The SDK points the one revocation location at the issuer store then.
    const std::string issuerCrl = stores.issuers + "/crl";
    // The configuration keeps a bare pointer, so the string must live until validation is over.
    stores.config.CertificateRevocationListLocation = const_cast<char*>(issuerCrl.c_str());
    EXPECT_EQ(Validate(stores.config, revoked.certificate), OpcUa_BadCertificateRevoked);
}

// The trace hook is a plain function without a context argument, so its lines have to go into
// globals. The mutex covers each access to them.
std::mutex g_warningsMutex;
std::vector<std::string> g_warnings;
void CollectWarning(const char* line) {
    std::lock_guard lock(g_warningsMutex);
    g_warnings.emplace_back(line);
}

// Counts lines that hold both the issuer's common name and the word "revocation". It matches
// substrings, so no CA name in the test may be the beginning of another.
size_t WarningsNaming(const std::string& issuer) {
    std::lock_guard lock(g_warningsMutex);
    return static_cast<size_t>(std::count_if(g_warnings.begin(), g_warnings.end(), [&](const std::string& line) {
        return line.find("CN=" + issuer) != std::string::npos && line.find("revocation") != std::string::npos;
    }));
}

// Many plants run CAs without revocation lists: their certificates pass,
// but each such issuer is named once in the trace. A list that exists and
// has expired still stops the certificate.
TEST_F(PkiTest, IssuersWithoutARevocationListPassAndAreTracedOnceEach) {
    Credentials quiet = MakeCertificate(own, "Listless CA One", "urn:ca1", {.isCA = true});
    Credentials other = MakeCertificate(own, "Listless CA Two", "urn:ca2", {.isCA = true});
    Credentials stale = MakeCertificate(own, "Stale List CA", "urn:ca3", {.isCA = true});
    Credentials first = MakeCertificate(own, "First", "urn:first", {.issuer = &quiet});
    Credentials second = MakeCertificate(own, "Second", "urn:second", {.issuer = &quiet});
    Credentials expired = MakeCertificate(own, "Expired", "urn:expired", {.issuer = &quiet});
    // Signed again by the same CA, so the expired validity is its only flaw.
    Resign(expired, -30, -1, &quiet);
    Credentials third = MakeCertificate(own, "Third", "urn:third", {.issuer = &other});
    Credentials underStale = MakeCertificate(own, "UnderStale", "urn:under-stale", {.issuer = &stale});
    Credentials selfSigned = MakeCertificate(own, "Self", "urn:self");
    for (const Credentials* c : {&quiet, &other, &stale, &selfSigned})
        stores.Trust(c->certificate);
    // The list revokes nobody and its end already lies in the past, so only its age can stop the
    // certificate below this CA.
    WriteCrl(stores.trustedCrl, stale, {}, -1, "stale.crl");

    // Installed after the setup, so that lines traced while making certificates are not counted.
    g_OpcUa_P_TraceHook = &CollectWarning;
    OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_LEVEL_WARNING);
    // The counts are running totals, so the order of the cases matters. The refused certificate
    // goes first to show that a refusal warns of nothing; "first" then raises the count for CA One
    // to 1, where "second" and a repeat leave it, and "third" raises that for CA Two.
    struct Case {
        const char* what;
        const Credentials& certificate;
        OpcUa_StatusCode expected;
        size_t warnedOne, warnedTwo;  // lines naming each listless CA so far
    } cases[] = {
        {"refused under a listless CA: nothing said", expired, OpcUa_BadCertificateTimeInvalid, 0, 0},
        {"first under a listless CA", first, OpcUa_Good, 1, 0},
        {"again under it", second, OpcUa_Good, 1, 0},
        {"the same once more", first, OpcUa_Good, 1, 0},
        {"under another listless CA", third, OpcUa_Good, 1, 1},
        {"under a CA whose list expired", underStale, OpcUa_BadCertificateRevocationUnknown, 1, 1},
        {"self-signed, trusted by itself", selfSigned, OpcUa_Good, 1, 1},
    };
    // Validate makes a new provider each time, so the memory of issuers already named must outlast
    // a single provider.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Validate(stores.config, c.certificate.certificate), c.expected);
        EXPECT_EQ(WarningsNaming("Listless CA One"), c.warnedOne);
        EXPECT_EQ(WarningsNaming("Listless CA Two"), c.warnedTwo);
    }
    OpcUa_Trace_ChangeTraceLevel(0);
    g_OpcUa_P_TraceHook = nullptr;
    // Locked only now, because WarningsNaming takes the same mutex, which is not recursive. A
    // total of two shows that no other warning came, not even for the expired list.
    std::lock_guard lock(g_warningsMutex);
    EXPECT_EQ(g_warnings.size(), 2u) << testing::PrintToString(g_warnings);
}

TEST_F(PkiTest, AStoreOpenedBeforeACertificateIsTrustedKeepsItsVerdict) {
    Credentials peer = MakeCertificate(own, "Peer", "urn:peer");
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_PKIProvider_Create(&stores.config, &provider), OpcUa_Good);
    // Both handles come from one provider and differ only in when they were opened, before or
    // after the certificate was trusted. What they disagree on must therefore belong to the
    // handle.
    OpcUa_Handle before = nullptr;
    provider.OpenCertificateStore(&provider, &before);
    stores.Trust(peer.certificate);
    OpcUa_Handle after = nullptr;
    provider.OpenCertificateStore(&provider, &after);
    OpcUa_Int32 code = 0;
    EXPECT_EQ(provider.ValidateCertificate(&provider, &peer.certificate, before, &code), OpcUa_BadCertificateUntrusted);
    // The detail code goes with the verdict: non-zero for the refusal, back to 0 for the accepted
    // certificate.
    EXPECT_NE(code, 0);
    EXPECT_EQ(provider.ValidateCertificate(&provider, &peer.certificate, after, &code), OpcUa_Good);
    EXPECT_EQ(code, 0);
    // The handles are closed through the provider, so this has to come before it is deleted.
    provider.CloseCertificateStore(&provider, &before);
    provider.CloseCertificateStore(&provider, &after);
    OpcUa_PKIProvider_Delete(&provider);
}

TEST_F(PkiTest, OperatingSystemStoresAreTheUsersFoldersUnderThePlatformRoot) {
    // Must be in place before the first validation, since the store folders are looked up below
    // this root.
    TempRoot root;
    Credentials app = MakeCertificate(own, "App", "urn:app");
    OpcUa_CertificateStoreConfiguration config{};
    config.PkiType = OpcUa_PKI_Type_OsStore;
    config.Flags = OpcUa_PKI_Flag_UserStore;
    // The location is a store name here and not a path. It is a char array because the field takes
    // a non-const pointer.
    char storeName[] = "UA Applications";
    config.CertificateTrustListLocation = storeName;
    // Nothing has been imported yet. The store must still open, as Validate checks, and simply
    // trust nobody.
    EXPECT_EQ(Validate(config, app.certificate), OpcUa_BadCertificateUntrusted);
    ASSERT_EQ(OpcUa_Certificate_ImportToWindowsStore(&app.certificate, OpcUa_True, "UA Applications"), OpcUa_Good);
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path() + "/certstores/user/UA Applications/certs"),
                            fs::directory_iterator()),
              1);
    EXPECT_EQ(Validate(config, app.certificate), OpcUa_Good);
    // From certstores/user, the name "../../x" would lead to x directly under the root. The import
    // reports success, but that folder must not appear.
    EXPECT_EQ(OpcUa_Certificate_ImportToWindowsStore(&app.certificate, OpcUa_True, "../../x"), OpcUa_Good);
    EXPECT_FALSE(fs::exists(root.path() + "/x"));
}

TEST_F(PkiTest, UnknownStoreKindsAreRefused) {
    OpcUa_CertificateStoreConfiguration config{};
    // A kind the provider doesn't know is turned down at creation, so there is nothing to delete
    // afterwards.
    config.PkiType = 7;
    OpcUa_PKIProvider provider;
    EXPECT_EQ(OpcUa_PKIProvider_Create(&config, &provider), OpcUa_BadInvalidArgument);
}

}  // namespace
}  // namespace pexol::test::uastack
