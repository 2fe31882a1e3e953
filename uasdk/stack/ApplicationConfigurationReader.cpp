// The application settings of the general form (section
// "ApplicationConfiguration"); the client form reads the same keys under
// "ClientConfiguration".
#include "uasdk/stack/UaConfigMgtImpl.h"

#include "framework/Trace.h"
#include "uasdk/stack/ApplicationConfiguration.h"

namespace Opc::Ua::Sdk {

void CUaConfigMgtImpl::ReadApplicationConfiguration() {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadApplicationConfiguration", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    // A later read refills the same object, so holders of the pointer see its values change in
    // place; the lock covers both creating and filling it.
    if (!m_applicationConfiguration)
        m_applicationConfiguration = std::make_shared<CApplicationConfiguration>();
    read_application_part(L"//ApplicationConfiguration", *m_applicationConfiguration);
}

// Takes the section as a path prefix, so one list of keys can serve several forms of the file. A
// new setting added here is read for whichever section is passed.
void CUaConfigMgtImpl::read_application_part(const std::wstring& section, CApplicationConfiguration& settings) {
    CertificateDescriptor& certificate = settings.Certificate;
    const std::wstring descriptor = section + L"/CertificateDescriptor/";
    read_text(descriptor + L"OrganizationUnit", certificate.OrganizationUnit);
    read_text(descriptor + L"Organization", certificate.Organization);
    read_text(descriptor + L"Locality", certificate.Locality);
    read_text(descriptor + L"State", certificate.State);
    read_text(descriptor + L"Country", certificate.Country);
    read_text_substituted(descriptor + L"Domain", certificate.Domain);
    read_int(descriptor + L"KeyLength", certificate.KeyLength);
    read_int(descriptor + L"LifetimeInMonths", certificate.LifetimeInMonths);
    read_int(descriptor + L"FileFormat", certificate.FileFormat);
    read_text(descriptor + L"FileName", certificate.FileName);
    read_text(descriptor + L"SignatureAlgorithm", certificate.SignatureAlgorithm);
    read_list(section + L"/AvailableLocaleIds/*", settings.AvailableLocaleIds);
    // Missing sizes read as 0.
    int32_t minimum = 0;
    // The sizes go through locals that start at 0, so a repeated read whose file lacks a size
    // resets the stored one to 0 and does not keep the earlier value.
    int32_t maximum = 0;
    const bool minimumFound = read_int(section + L"/ThreadPoolSettings/MinSize", minimum);
    const bool maximumFound = read_int(section + L"/ThreadPoolSettings/MaxSize", maximum);
    settings.ThreadPoolMinSize = minimum;
    settings.ThreadPoolMaxSize = maximum;
    // One named size is enough: MaxSize 8 alone gives 0, 8 and true, MaxSize 0 alone gives 0, 0
    // and true, neither gives 0, 0 and false.
    settings.ThreadPoolSettingsFound = minimumFound || maximumFound;
}

}  // namespace Opc::Ua::Sdk
