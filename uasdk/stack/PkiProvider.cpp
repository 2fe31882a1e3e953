/*
 * Binds the configured certificate stores to the stack's PKI provider, and finds or makes the
 * application's own certificate and key. EnsureOpen leads to Open, which checks the store
 * settings, fills m_pkiConfiguration, creates m_provider from it and then loads the credentials;
 * ValidateCertificate needs a provider created that way. The configuration's texts live on the
 * stack's heap and go back to it in ClearConfiguration, while ClearCredentials releases the
 * certificate and key. A newly made certificate is also copied to the local discovery server's
 * trust folder, which is looked up in that server's INI file and then in its XML configuration.
 */
#include "uasdk/stack/PkiProvider.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "framework/ConfigMgtXml.h"
#include "framework/Trace.h"
#include "platform/uastack/opcua_certificate.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/winapi/Profile.h"
#include "platform/winapi/System.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/stack/StackModule.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {
namespace {
// Counted in wide characters, not bytes, and including the terminating null: the longest text that
// Expand or ReadIni can hand back has 511 characters.
constexpr DWORD kPathChars = 512;

// A UTF-8 copy on the stack's heap, owned by the configuration record.
OpcUa_StringA StackText(const std::wstring& text) {
    // The block is sized from the UTF-8 form, since one wide character may need several bytes. An
    // empty text still gets a one-byte block holding the null, so the result is a valid text and
    // not a null pointer.
    const std::string utf8 = WideToUtf8(text);
    auto* copy = static_cast<OpcUa_StringA>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(utf8.size() + 1)));
    if (copy == nullptr)
        throw CStatusCodeException(StatusCodes::BadOutOfMemory, "Could not initialize PKI provider.");
    std::copy(utf8.begin(), utf8.end(), copy);
    copy[utf8.size()] = '\0';
    return copy;
}

// Makes a store's missing folders as the stack does when it first writes
// into it. A folder that cannot be made is traced only: the stack reports
// the store when it is used.
void MakeStoreFolders(const std::wstring& storePath, bool revocationList, bool privateKeys) {
    if (storePath.empty())
        return;
    const OpcUa_StatusCode status =
        OpcUa_Certificate_CreateStoreFolders(WideToUtf8(storePath).c_str(), revocationList ? OpcUa_True : OpcUa_False,
                                             privateKeys ? OpcUa_True : OpcUa_False);
    // Bit 31 set marks a Bad status code; Good and Uncertain codes pass this test.
    if ((status & 0x80000000u) != 0)
        utils::TraceError(L"CPkiProvider: cannot make the folders of the store '%ls' (0x%08X)\n", storePath.c_str(),
                          status);
}

// Nulling the pointer keeps a second call from freeing the same block again. ClearConfiguration
// depends on this, as Open, Close and the destructor can run it one after another.
void FreeText(OpcUa_StringA& text) {
    OpcUa_Memory_Free(text);
    text = nullptr;
}

// A text of the stack's heap as wide text; the block is freed.
std::wstring TakeText(OpcUa_StringA& text) {
    std::wstring result = text != nullptr ? Utf8ToWide(text) : std::wstring();
    FreeText(text);
    return result;
}

// Answers false, with expanded left as it was, when the call fails or the result does not fit.
bool Expand(const std::wstring& source, std::wstring& expanded) {
    std::vector<wchar_t> buffer(kPathChars);
    const DWORD needed = ExpandEnvironmentStrings(source.c_str(), buffer.data(), kPathChars);
    // The returned size includes the terminating null: 512 still fits the buffer, while 513 means
    // that the text was too long.
    if (needed == 0 || needed > kPathChars)
        return false;
    expanded.assign(buffer.data());
    return true;
}

// The default is an empty text, so a missing file, section or key looks the same as an empty
// value. The INI lookup tests for empty to move on to its next key.
std::wstring ReadIni(const wchar_t* key, const std::wstring& file) {
    std::vector<wchar_t> buffer(kPathChars);
    GetPrivateProfileString(L"PKI", key, L"", buffer.data(), kPathChars, file.c_str());
    return std::wstring(buffer.data());
}

// A failed query gives an empty text, not an exception.
std::wstring ComputerName(COMPUTER_NAME_FORMAT format) {
    std::vector<wchar_t> buffer(256);
    DWORD size = static_cast<DWORD>(buffer.size());
    const BOOL done = format == ComputerNameNetBIOS ? GetComputerName(buffer.data(), &size)
                                                    : GetComputerNameEx(format, buffer.data(), &size);
    // The size passed in is the buffer's capacity; on success it comes back as the name's length
    // without the null, which is why it can bound the copy.
    return done ? std::wstring(buffer.data(), size) : std::wstring();
}

}  // namespace

// The settings are copied, so the thumbprint and URI written later by ReadCertificateInfo do not
// reach the caller's object. Both credentials are initialized here because the destructor clears
// them even if Open never ran.
CPkiProvider::CPkiProvider(const CSecuredApplication& securedApplication) : m_securedApplication(securedApplication) {
    OpcUa_ByteString_Initialize(&m_certificate);
    OpcUa_Key_Initialize(&m_privateKey);
}

CPkiProvider::~CPkiProvider() {
    // Does nothing unless EnsureOpen has succeeded, hence the two explicit clears below. After a
    // real Close they find everything already released.
    Close();
    // Open may have failed after the stack provider was made.
    ClearConfiguration();
    ClearCredentials();
}

// The lock is held while Open runs, so threads that arrive together wait for one attempt instead
// of creating two providers. The flag is set after Open returns: if Open throws, it stays false
// and the next call tries again.
void CPkiProvider::EnsureOpen() {
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (!m_opened) {
        Open();
        m_opened = true;
    }
}

void CPkiProvider::Close() {
    if (!m_opened)
        return;
    m_opened = false;
    ClearConfiguration();
    ClearCredentials();
}

void CPkiProvider::ClearConfiguration() {
    // A zeroed provider has neither member set, so a repeated call skips the delete. The provider
    // is deleted before the location texts it was created from are freed.
    if (m_provider.Handle != nullptr || m_provider.ValidateCertificate != nullptr)
        OpcUa_PKIProvider_Delete(&m_provider);
    m_provider = OpcUa_PKIProvider{};
    m_pkiConfiguration.PkiType = 0;
    FreeText(m_pkiConfiguration.CertificateTrustListLocation);
    FreeText(m_pkiConfiguration.CertificateRevocationListLocation);
    FreeText(m_pkiConfiguration.CertificateUntrustedListLocation);
    m_pkiConfiguration.Flags = 0;
    m_pkiConfiguration.Reserved = nullptr;
}

// Empties the members that GetCertificate and GetPrivateKey point to. Those pointers stay valid as
// addresses, but the data behind them is gone after this call.
void CPkiProvider::ClearCredentials() {
    OpcUa_ByteString_Clear(&m_certificate);
    OpcUa_Key_Clear(&m_privateKey);
}

void CPkiProvider::Open() {
    const CCertificateStoreIdentifier& trusted = m_securedApplication.TrustedCertificateStore;
    const CCertificateStoreIdentifier& issuer = m_securedApplication.IssuerCertificateStore;
    const CCertificateStoreIdentifier& rejected = m_securedApplication.RejectedCertificatesStore;
    // The type names are compared exactly, including letter case: "directory" is refused. These
    // checks run before anything is cleared or allocated, so a refused configuration leaves the
    // present state alone.
    const bool directory = trusted.StoreType == L"Directory";
    if ((!directory && trusted.StoreType != L"Windows") || trusted.StorePath.empty())
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "Trusted Store Configuration invalid.");
    // One PkiType covers both stores, so they must be of the same type. An issuer store without a
    // path counts as absent and its type is ignored; otherwise its default type "Directory" would
    // clash with a "Windows" trusted store.
    if (!issuer.StorePath.empty() && issuer.StoreType != trusted.StoreType)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "Issuer Store Configuration invalid.");
    if (!rejected.StoreType.empty() && rejected.StoreType != L"Directory")
        throw CStatusCodeException(StatusCodes::BadInvalidArgument,
                                   "Rejected Certificates Store configuration invalid. StoreType 'Directory' requred.");

    // A failure from here on leaves nothing behind, so that a later
    // EnsureOpen starts afresh.
    try {
        // Open can also be called directly, so whatever an earlier call left is released before
        // the fields are overwritten.
        ClearConfiguration();
        if (directory) {
            CreateStoreFolders();
            m_pkiConfiguration.PkiType = OpcUa_PKI_Type_Directory;
            m_pkiConfiguration.Flags = 0;
            // With the stores "C:/pki/trusted" and "C:/pki/issuer", the trust list is
            // "C:/pki/trusted/certs", the revocation list "C:/pki/issuer/crl" and the untrusted
            // list "C:/pki/issuer/certs". Without an issuer store, the revocation list is
            // "C:/pki/trusted/crl" and the untrusted list stays null. Each text goes straight into
            // the configuration, so the handler below frees it if a later step throws.
            m_pkiConfiguration.CertificateTrustListLocation = StackText(trusted.StorePath + L"/certs");
            // The stack takes one revocation location: the issuer store's
            // when there is one.
            const std::wstring& crlRoot = issuer.StorePath.empty() ? trusted.StorePath : issuer.StorePath;
            m_pkiConfiguration.CertificateRevocationListLocation = StackText(crlRoot + L"/crl");
            if (!issuer.StorePath.empty())
                m_pkiConfiguration.CertificateUntrustedListLocation = StackText(issuer.StorePath + L"/certs");
        } else {
            // For the operating system's store, the paths are passed on as they are, with no
            // folder appended, and the revocation location stays null.
            m_pkiConfiguration.PkiType = OpcUa_PKI_Type_OsStore;
            m_pkiConfiguration.Flags = OpcUa_PKI_Flag_UserStore;
            m_pkiConfiguration.CertificateTrustListLocation = StackText(trusted.StorePath);
            if (!issuer.StorePath.empty())
                m_pkiConfiguration.CertificateUntrustedListLocation = StackText(issuer.StorePath);
        }
        ThrowIfBadStatus(OpcUa_PKIProvider_Create(&m_pkiConfiguration, &m_provider),
                         "Could not initialize PKI provider.");
        // The own certificate is required: if it cannot be found, the provider just created is
        // deleted again and Open fails as a whole.
        ReadApplicationCertificate();
    } catch (...) {
        ClearConfiguration();
        ClearCredentials();
        throw;
    }
}

void CPkiProvider::CreateStoreFolders() {
    // Every folder a user may have to put a certificate into exists from the
    // first start on (trusting a server is moving its certificate from the
    // rejected store's certs into the trusted store's).
    const CCertificateIdentifier& own = m_securedApplication.ApplicationCertificate;
    // The own certificate's store may be of another type than the trusted one, so it is checked by
    // itself. It is the one store here that gets a folder for private keys; the trusted and issuer
    // stores get one for revocation lists, and the rejected store gets neither.
    if (own.StoreType == L"Directory")
        MakeStoreFolders(own.StorePath, false, true);
    MakeStoreFolders(m_securedApplication.TrustedCertificateStore.StorePath, true, false);
    MakeStoreFolders(m_securedApplication.IssuerCertificateStore.StorePath, true, false);
    MakeStoreFolders(m_securedApplication.RejectedCertificatesStore.StorePath, false, false);
}

// Looks in the own store for a certificate with the configured subject name that also has a
// private key. Throws if the store cannot be read or no such pair exists; the members change only
// on success.
void CPkiProvider::ReadApplicationCertificate() {
    utils::TraceScope scope(L"CPkiProvider::ReadApplicationCertificate", utils::TraceTagSdk);
    const CCertificateIdentifier& own = m_securedApplication.ApplicationCertificate;
    const std::string storePath = WideToUtf8(own.StorePath);
    const std::string subject = WideToUtf8(own.SubjectName);
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    OpcUa_ByteString_Initialize(&certificate);
    OpcUa_Key_Initialize(&key);
    try {
        bool found = false;
        OpcUa_Handle context = nullptr;
        do {
            // The context carries the search position from one pass to the next. It starts as null
            // for the first match, and a null after a pass means that there are no more
            // candidates.
            ThrowIfBadStatus(OpcUa_Certificate_FindCertificateInStore(&context, storePath.c_str(), OpcUa_True, nullptr,
                                                                      subject.c_str(), nullptr, &certificate, &key),
                             "Couldn't access certificate store.");
            // A certificate without its private key is of no use as the own one. It is released
            // and the search goes on, so that a public copy under the same subject does not hide
            // the complete pair.
            found = certificate.Length > 0 && key.Key.Length > 0;
            if (!found) {
                OpcUa_ByteString_Clear(&certificate);
                OpcUa_Key_Clear(&key);
            }
        } while (!found && context != nullptr);
        if (!found) {
            utils::TraceError(L"Own certificate not found.\n");
            utils::TraceError(L"SubjectName: %s.\n", own.SubjectName.c_str());
            utils::TraceError(L"Please install a valid certificate and restart the server.\n");
            utils::TraceError(L"StorePath: %s.\n", own.StorePath.c_str());
            throw CException("Own certificate not found");
        }
        // Must come before the takeover below. If it throws, the locals are still the sole owners
        // and the handler frees them.
        ReadCertificateInfo(certificate);
        ClearCredentials();
        // These plain copies hand over the buffers, after which the locals and the members point
        // to the same memory. Nothing that can throw may be added after this point, or the handler
        // would free what the members now own.
        m_certificate = certificate;
        m_privateKey = key;
    } catch (...) {
        OpcUa_ByteString_Clear(&certificate);
        OpcUa_Key_Clear(&key);
        throw;
    }
}

void CPkiProvider::ReadCertificateInfo(const OpcUa_ByteString& certificate) {
    OpcUa_StringA thumbprint = nullptr;
    OpcUa_StringA applicationUri = nullptr;
    const OpcUa_StatusCode status = OpcUa_Certificate_GetInfo(&certificate, nullptr, nullptr, nullptr, &thumbprint,
                                                              &applicationUri, nullptr, nullptr);
    // Both texts are taken before the status is checked, so that their blocks are freed even when
    // the call failed.
    std::wstring thumbprintText = TakeText(thumbprint);
    std::wstring uri = TakeText(applicationUri);
    ThrowIfBadStatus(status, "Could not extract information from application certificate.");
    m_securedApplication.ApplicationCertificate.Thumbprint = thumbprintText;
    // The certificate's URI wins over the configured one, which keeps the application URI in line
    // with the certificate it presents.
    if (uri != m_securedApplication.ApplicationUri)
        m_securedApplication.ApplicationUri = uri;
}

std::wstring CPkiProvider::get_CertificateStoreType() { return m_securedApplication.ApplicationCertificate.StoreType; }

std::wstring CPkiProvider::get_CertificateStorePath() { return m_securedApplication.ApplicationCertificate.StorePath; }

CByteString CPkiProvider::get_ApplicationCertificate() {
    if (m_certificate.Length <= 0 || m_certificate.Data == nullptr)
        return {};
    return CByteString(m_certificate.Data, m_certificate.Data + m_certificate.Length);
}

// Letter case is ignored. "sha256", an empty text and any unknown name all end at 256.
uint32_t CPkiProvider::SignatureHashBits(const std::wstring& algorithm) {
    const std::wstring lower = LowerCase(algorithm);
    if (lower == L"sha1")
        return 160;
    if (lower == L"sha224")
        return 224;
    if (lower == L"sha384")
        return 384;
    if (lower == L"sha512")
        return 512;
    return 256;
}

uint32_t CPkiProvider::CertificateFileFormat(int32_t fileFormat) {
    // Values 1 to 3 pass unchanged and anything else becomes 3: a setting of 2 gives 2, while 0 or
    // 7 gives 3.
    return fileFormat >= 1 && fileFormat <= 3 ? static_cast<uint32_t>(fileFormat) : 3u;
}

void CPkiProvider::CreateSelfSignedCertificate(const Sdk::CertificateDescriptor& descriptor) {
    // An existing pair is kept. After a failed Open the credentials are empty, so this test then
    // lets a new pair be made.
    if (m_certificate.Length > 0 && m_privateKey.Key.Length > 0)
        return;
    const CCertificateIdentifier& own = m_securedApplication.ApplicationCertificate;
    // A subject name written as "CN=..." is taken as the common name part.
    std::wstring subject = own.SubjectName.rfind(L"CN=", 0) == 0 ? own.SubjectName : L"CN=" + own.SubjectName;
    // Parts are appended in this order and empty ones are left out. The subject name "App" with
    // the organization "Org" and the country "DE" gives "CN=App/O=Org/C=DE".
    const std::pair<const wchar_t*, const std::wstring*> parts[] = {
        {L"/OU=", &descriptor.OrganizationUnit}, {L"/O=", &descriptor.Organization},
        {L"/L=", &descriptor.Locality},          {L"/ST=", &descriptor.State},
        {L"/C=", &descriptor.Country},           {L"/DC=", &descriptor.Domain}};
    for (const auto& [prefix, value] : parts) {
        if (!value->empty())
            subject += prefix + *value;
    }
    // Nothing weaker than RSA 2048 with SHA-256 is made, whatever the
    // settings say: current peers refuse less.
    const uint32_t hashBits = std::max<uint32_t>(SignatureHashBits(descriptor.SignatureAlgorithm), 256);
    // A configured length of 1024 is raised to 2048, while 4096 is kept. In the same way "sha1"
    // gives 160 bits above and is raised to 256, while "sha384" stays at 384.
    const uint32_t keyBits = static_cast<uint32_t>(std::max<int32_t>(descriptor.KeyLength, 2048));
    const uint32_t format = CertificateFileFormat(descriptor.FileFormat);

    std::vector<std::string> domains{WideToUtf8(ComputerName(ComputerNameNetBIOS))};
    const std::string fqdn = WideToUtf8(ComputerName(ComputerNamePhysicalDnsFullyQualified));
    if (fqdn != domains[0])
        domains.push_back(fqdn);
    // Holds pointers into the strings of domains, so that list must be complete first: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<const char*> domainTexts;
    for (const std::string& domain : domains)
        domainTexts.push_back(domain.c_str());

    const std::string storePath = WideToUtf8(own.StorePath);
    const std::string name = WideToUtf8(own.SubjectName);
    const std::string uri = WideToUtf8(m_securedApplication.ApplicationUri);
    const std::string subjectText = WideToUtf8(subject);
    const std::string fileName = WideToUtf8(descriptor.FileName);
    try {
        // The stack writes the new certificate and key directly into the members, which is why the
        // handler clears them after any later failure. A negative lifetime is passed as 0, and an
        // empty file name as null.
        ThrowIfBadStatus(
            OpcUa_Certificate_Create(storePath.c_str(), name.c_str(), uri.c_str(), nullptr, subjectText.c_str(),
                                     static_cast<OpcUa_UInt32>(domainTexts.size()), domainTexts.data(), 0, keyBits,
                                     static_cast<OpcUa_UInt32>(std::max(descriptor.LifetimeInMonths, 0)), OpcUa_False,
                                     hashBits, OpcUa_False, format, nullptr, nullptr, nullptr, &m_certificate,
                                     fileName.empty() ? nullptr : fileName.c_str(), nullptr, &m_privateKey, nullptr),
            "Could not create self signed certificate.");
        ReadCertificateInfo(m_certificate);
        // The copy for the discovery server and the import below are extras: a failure of either
        // is traced, and the new certificate stays in use.
        WinCopyCertificateToLdsTrustedPeerStore(m_certificate);
        const OpcUa_StatusCode imported =
            OpcUa_Certificate_ImportToWindowsStore(&m_certificate, OpcUa_True, "UA Applications");
        if ((imported & 0x80000000u) != 0)
            utils::TraceError(L"CreateSelfSignedCertificate: import into 'UA Applications' failed (0x%08X)\n",
                              imported);
    } catch (...) {
        ClearCredentials();
        throw;
    }
}

std::wstring CPkiProvider::SaveInStore(const std::wstring& storePath, const OpcUa_ByteString& certificate,
                                       const char* message) {
    const std::string path = WideToUtf8(storePath);
    OpcUa_StringA written = nullptr;
    const OpcUa_StatusCode saved = OpcUa_Certificate_SavePublicKeyInStore(path.c_str(), 0, &certificate, &written);
    // The path is copied and the stack's text freed before the status check, which may throw.
    const std::wstring file = written ? Utf8ToWide(written) : std::wstring();
    FreeText(written);
    ThrowIfBadStatus(saved, message);
    return file;
}

void CPkiProvider::AddToTrustedStore(const OpcUa_ByteString& certificate) {
    SaveInStore(m_securedApplication.TrustedCertificateStore.StorePath, certificate,
                "Could not add certificate to the application's trusted store.");
}

std::wstring CPkiProvider::AddToRejectedStore(const OpcUa_ByteString& certificate) {
    return SaveInStore(m_securedApplication.RejectedCertificatesStore.StorePath, certificate,
                       "Could not add certificate to the application's rejected store.");
}

void CPkiProvider::ValidateCertificate(const OpcUa_ByteString& certificate, int32_t& validationCode) {
    // The function pointer is null until Open has created the provider, and again after
    // ClearConfiguration.
    if (m_provider.OpenCertificateStore == nullptr)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "ValidateCertificate failed.");
    OpcUa_Handle store = nullptr;
    OpcUa_StatusCode status = m_provider.OpenCertificateStore(&m_provider, &store);
    if ((status & 0x80000000u) == 0) {
        // The store is closed whatever the outcome, and the validation's own status is kept for
        // the check that follows. If the store cannot be opened, validationCode is not written.
        status = m_provider.ValidateCertificate(&m_provider, const_cast<OpcUa_ByteString*>(&certificate), store,
                                                &validationCode);
        m_provider.CloseCertificateStore(&m_provider, &store);
    }
    ThrowIfBadStatus(status, "ValidateCertificate failed.");
}

uint32_t CPkiProvider::GetLdsTrustedPeerStorePath(std::wstring& path) {
    utils::TraceScope scope(L"CPkiProvider::GetLdsTrustedPeerStorePath", utils::TraceTagSdk);
    // The INI lookup writes path only on success, so the XML lookup starts with the value the
    // caller passed in.
    const uint32_t status = GetLdsTrustedPeerStorePathFromINI(path);
    if (status == 0)
        return status;
    return GetLdsTrustedPeerStorePathFromXML(path);
}

uint32_t CPkiProvider::GetLdsTrustedPeerStorePathFromINI(std::wstring& path) {
    utils::TraceScope scope(L"CPkiProvider::GetLdsTrustedPeerStorePathFromINI", utils::TraceTagSdk);
    const std::wstring configured = L"%ALLUSERSPROFILE%/OPC Foundation/UA/Discovery/ualds.ini";
    std::wstring file;
    if (!Expand(configured, file)) {
        utils::TraceError(L"failed to expand LdsConfigFilePath '%s'\n", configured.c_str());
        return StatusCodes::BadInternalError;
    }
    std::wstring trustList = ReadIni(L"TrustListPath", file);
    if (!trustList.empty()) {
        trustList = LowerCase(trustList);
        // Goes from the certificate folder back to the store's root, the reverse of Open appending
        // "/certs". "C:/UA/Trusted/certs" is lower-cased, "certs" is found at 14, and the cut at
        // 13 also drops the separator: "c:/ua/trusted". The last match counts, since a parent
        // folder may contain the same word. The test for 0 keeps the unsigned index from wrapping.
        const size_t certs = trustList.rfind(L"certs");
        if (certs != std::wstring::npos)
            trustList.resize(certs > 0 ? certs - 1 : 0);
        path = trustList;
        return 0;
    }
    scope.step(1, L"failed to read TrustListPath from LDS config file '%s'\n", file.c_str());
    std::wstring storePath = ReadIni(L"CertificateStorePath", file);
    if (!storePath.empty()) {
        // A separator is added only where none is present: "C:/pki" and "C:/pki/" both give
        // "C:/pki/trusted".
        if (storePath.back() != L'/' && storePath.back() != L'\\')
            storePath += L'/';
        path = storePath + L"trusted";
        return 0;
    }
    utils::TraceError(L"failed to read CertificateStorePath from LDS config file '%s'\n", file.c_str());
    return StatusCodes::BadInternalError;
}

uint32_t CPkiProvider::GetLdsTrustedPeerStorePathFromXML(std::wstring& path) {
    utils::TraceScope scope(L"CPkiProvider::GetLdsTrustedPeerStorePathFromXML", utils::TraceTagSdk);
    const std::wstring configured = L"%ALLUSERSPROFILE%/OPC Foundation/Config/Opc.Ua.DiscoveryServer.Config.xml";
    std::wstring file;
    if (!Expand(configured, file)) {
        utils::TraceError(L"failed to expand XLdsConfigFilePath '%s'\n", configured.c_str());
        return StatusCodes::BadInternalError;
    }
    utils::CConfigMgtXml reader;
    try {
        reader.load(file);
    } catch (const std::exception&) {
        utils::TraceError(L"failed to read ldsConfigFile '%s'\n", file.c_str());
        return StatusCodes::BadInternalError;
    }
    std::wstring storePath = path;
    reader.get_string(L"//s2:SecurityConfiguration/s2:TrustedPeerCertificates/s2:StorePath", storePath);
    std::wstring expanded;
    // The path in the XML file may itself contain environment variables. The caller's path is
    // replaced only after they have been expanded.
    if (!Expand(storePath, expanded)) {
        utils::TraceError(L"failed to expand ldsTrustedStorePath '%s'\n", storePath.c_str());
        return StatusCodes::BadInternalError;
    }
    path = expanded;
    return 0;
}

uint32_t CPkiProvider::WinCopyCertificateToLdsTrustedPeerStore(const OpcUa_ByteString& certificate) {
    utils::TraceScope scope(L"CPkiProvider::WinCopyCertificateToLdsTrustedPeerStore", utils::TraceTagSdk);
    std::wstring path;
    const uint32_t status = GetLdsTrustedPeerStorePath(path);
    if (status != 0) {
        utils::TraceError(L"failed to get LDS TrustedStorePath\n");
        return status;
    }
    const std::string target = WideToUtf8(path);
    OpcUa_StringA written = nullptr;
    // Calls the stack directly instead of using SaveInStore, because this static method reports
    // failure by its return value and does not throw for a Bad status.
    const OpcUa_StatusCode saved = OpcUa_Certificate_SavePublicKeyInStore(target.c_str(), 0, &certificate, &written);
    FreeText(written);
    if ((saved & 0x80000000u) != 0)
        utils::TraceError(L"failed to copy certificate to ldsTrustedStorePath '%s', error '%s'\n", path.c_str(),
                          GetStatusCodeName(saved));
    return saved;
}

}  // namespace Opc::Ua
