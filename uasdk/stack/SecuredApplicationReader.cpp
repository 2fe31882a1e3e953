// The section "SecuredApplication", written either in the namespace of the
// OPC UA SecuredApplication schema (keys with the prefix "s1") or in no
// namespace.
#include "uasdk/stack/UaConfigMgtImpl.h"

#include <algorithm>
#include <string>

#include "framework/Trace.h"
#include "uasdk/stack/EnumNameTable.h"
#include "uasdk/stack/SecuredApplication.h"

namespace Opc::Ua::Sdk {
namespace {

// The key "//SecuredApplication/A/B" in either form: "s1:" before every
// step in the prefixed one.
std::wstring Key(bool prefixed, const std::wstring& steps) {
    std::wstring key = L"//";
    size_t begin = 0;
    for (;;) {
        const size_t end = steps.find(L'/', begin);
        if (prefixed)
            key += L"s1:";
        key += steps.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        if (end == std::wstring::npos)
            return key;
        key += L'/';
        begin = end + 1;
    }
}

}  // namespace

void CUaConfigMgtImpl::ReadSecuredApplication() {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadSecuredApplication", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    // An existing object is filled again in place, so whoever shares it sees the new values, and
    // fields the file does not give may keep their old ones.
    if (!m_securedApplication)
        m_securedApplication = std::make_shared<CSecuredApplication>();
    // Reading the application name doubles as the test for the form of the file. If the prefixed
    // key yields nothing, the whole section is read without prefixes. That call happens with the
    // lock held and locks again, so object_mutex() must allow the same thread to enter twice.
    if (!read_text(Key(true, L"SecuredApplication/ApplicationName"), m_securedApplication->ApplicationName)) {
        ReadSecuredApplicationNoPrefix();
        return;
    }
    read_secured_application(true);
}

void CUaConfigMgtImpl::ReadSecuredApplicationNoPrefix() {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadSecuredApplication", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    if (!m_securedApplication)
        m_securedApplication = std::make_shared<CSecuredApplication>();
    // Mandatory here, unlike the prefixed attempt: no other form is left to try.
    read_mandatory_text(Key(false, L"SecuredApplication/ApplicationName"), m_securedApplication->ApplicationName);
    read_secured_application(false);
}

// Everything after ApplicationName, in reading order.
void CUaConfigMgtImpl::read_secured_application(bool prefixed) {
    CSecuredApplication& app = *m_securedApplication;
    // Puts the section's name in front and picks the form once, so the reads below work for both.
    auto key = [prefixed](const wchar_t* steps) { return Key(prefixed, std::wstring(L"SecuredApplication/") + steps); };

    read_mandatory_text(key(L"ApplicationUri"), app.ApplicationUri);
    read_mandatory_enum(key(L"ApplicationType"), ApplicationTypeNames, app.ApplicationType);
    read_mandatory_text(key(L"ProductName"), app.ProductName);
    read_text(key(L"ConfigurationMode"), app.ConfigurationMode);
    read_text(key(L"LastExportTime"), app.LastExportTime);
    // These two come from the reader itself and not from keys in the section.
    app.ConfigurationFile = file_name();
    app.ModulePath = module_path();

    // The own and the trusted store must give type and path, while the issuer and rejected stores
    // are read as optional. This fits CPkiProvider::Open, which refuses an empty trusted path but
    // accepts a missing issuer store.
    read_mandatory_text(key(L"ApplicationCertificate/StoreType"), app.ApplicationCertificate.StoreType);
    read_mandatory_text(key(L"ApplicationCertificate/StorePath"), app.ApplicationCertificate.StorePath);
    read_text(key(L"ApplicationCertificate/SubjectName"), app.ApplicationCertificate.SubjectName);
    read_text(key(L"ApplicationCertificate/Thumbprint"), app.ApplicationCertificate.Thumbprint);
    get_enum(key(L"ApplicationCertificate/ValidationOptions"), ValidationModeNames,
             app.ApplicationCertificate.ValidationOptions);

    read_mandatory_text(key(L"TrustedCertificateStore/StoreType"), app.TrustedCertificateStore.StoreType);
    read_mandatory_text(key(L"TrustedCertificateStore/StorePath"), app.TrustedCertificateStore.StorePath);
    get_enum(key(L"TrustedCertificateStore/ValidationOptions"), ValidationModeNames,
             app.TrustedCertificateStore.ValidationOptions);
    read_certificate_list(prefixed, L"TrustedCertificates", app.TrustedCertificates);

    // Older unprefixed files name the issuer store "IssuerStore".
    auto issuer = [&](const wchar_t* field, auto read) {
        // The fallback is decided for each field separately: an unprefixed file may give StorePath
        // under "IssuerCertificateStore" and StoreType under "IssuerStore". The reader passed in
        // must therefore answer whether it found a value.
        if (!read(key((std::wstring(L"IssuerCertificateStore/") + field).c_str())) && !prefixed)
            read(key((std::wstring(L"IssuerStore/") + field).c_str()));
    };
    issuer(L"StoreType", [&](const std::wstring& k) { return read_text(k, app.IssuerCertificateStore.StoreType); });
    issuer(L"StorePath", [&](const std::wstring& k) { return read_text(k, app.IssuerCertificateStore.StorePath); });
    issuer(L"ValidationOptions", [&](const std::wstring& k) {
        return get_enum(k, ValidationModeNames, app.IssuerCertificateStore.ValidationOptions);
    });
    read_certificate_list(prefixed, L"IssuerCertificates", app.IssuerCertificates);

    read_text(key(L"RejectedCertificatesStore/StoreType"), app.RejectedCertificatesStore.StoreType);
    read_text(key(L"RejectedCertificatesStore/StorePath"), app.RejectedCertificatesStore.StorePath);
    read_list(Key(prefixed, L"SecuredApplication/BaseAddresses") + L"/*", app.BaseAddresses);

    int32_t profiles = 0;
    get_node_count(Key(prefixed, L"SecuredApplication/SecurityProfileUris") + L"/*", profiles);
    // A negative count is treated as zero, and the loop below then does not run. New entries start
    // out disabled, with an empty URI.
    app.SecurityProfileUris.resize(static_cast<size_t>(std::max(profiles, 0)));
    for (int32_t i = 1; i <= profiles; ++i) {
        const std::wstring entry =
            L"SecuredApplication/SecurityProfileUris/SecurityProfile[" + std::to_wstring(i) + L"]";
        // Positions in the key start at 1 and those in the vector at 0: "SecurityProfile[1]" fills
        // element 0.
        SecurityProfile& profile = app.SecurityProfileUris[static_cast<size_t>(i - 1)];
        read_text(Key(prefixed, entry + L"/ProfileUri"), profile.ProfileUri);
        get_bool(Key(prefixed, entry + L"/Enabled"), profile.Enabled);
    }
}

// A list of certificates sized by the entries the file holds now; entries
// already there keep what the file does not give again.
void CUaConfigMgtImpl::read_certificate_list(bool prefixed, const std::wstring& list,
                                             std::vector<CCertificateIdentifier>& certificates) {
    const std::wstring base = L"SecuredApplication/" + list + L"/Certificates";
    // Unprefixed files may nest their entries at any depth below
    // "Certificates"; the entries themselves are addressed directly.
    const std::wstring count_key =
        prefixed ? Key(true, base + L"/CertificateIdentifier") : Key(false, base) + L"//CertificateIdentifier";
    int32_t count = 0;
    get_node_count(count_key, count);
    // Shrinking drops the entries at the end, and growing adds ones whose ValidationOptions is the
    // default 32. Entries are matched by position, not by content, so the values kept from an
    // earlier read belong to whatever certificate stood at that place.
    certificates.resize(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 1; i <= count; ++i) {
        CCertificateIdentifier& certificate = certificates[static_cast<size_t>(i - 1)];
        // The trailing slash lets each field name be appended directly; for the second entry the
        // prefixed key ends in "s1:CertificateIdentifier[2]/s1:StoreType".
        const std::wstring entry = base + L"/CertificateIdentifier[" + std::to_wstring(i) + L"]/";
        read_text(Key(prefixed, entry + L"StoreType"), certificate.StoreType);
        read_text(Key(prefixed, entry + L"StorePath"), certificate.StorePath);
        read_text(Key(prefixed, entry + L"SubjectName"), certificate.SubjectName);
        read_text(Key(prefixed, entry + L"Thumbprint"), certificate.Thumbprint);
        get_bytes(Key(prefixed, entry + L"RawData"), certificate.RawData);
        get_enum(Key(prefixed, entry + L"ValidationOptions"), ValidationModeNames, certificate.ValidationOptions);
        get_bytes(Key(prefixed, entry + L"OfflineRevocationList"), certificate.OfflineRevocationList);
        read_text(Key(prefixed, entry + L"OnlineRevocationList"), certificate.OnlineRevocationList);
    }
}

}  // namespace Opc::Ua::Sdk
