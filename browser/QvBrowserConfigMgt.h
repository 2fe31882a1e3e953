// The browser's configuration management: the SDK's client configuration
// with two placeholders of its own, mapped before the file is read
// (CommonDocuments, the all-users documents folder; PexolProjectFolder, the
// open host project's folder), and the trace file's folder made once the
// file is read.
#pragma once

#include <string>

#include "platform/winapi/WinTypes.h"
#include "uasdk/stack/tUaConfigMgt.h"

namespace QvUaBrowser {

class QvBrowserConfigMgt
    : public Opc::Ua::Sdk::Client::tUaClientConfigMgt<Opc::Ua::Sdk::Client::IUaClientConfigMgt,
                                                      Opc::Ua::Sdk::Client::CUaClientConfigMgtImpl> {
public:
    QvBrowserConfigMgt();
    ~QvBrowserConfigMgt() override;

    void initialize(const utils::application_ref& application) override;
    void uninitialize(const utils::application_ref& application) override;
    // The SDK's: writes the configuration last read back when the file is
    // gone.
    bool CreateConfigurationFile() override;

    // A Shell Folders value of the machine, or with the value name "Pexol
    // Path" (any letter case) the open host project's folder, as the value
    // of a placeholder.
    HRESULT MapShellFolder(const std::wstring& valueName, const std::wstring& placeholder);
};

}  // namespace QvUaBrowser
