// The tag browser installed under the test's platform root and registered,
// with the simulated host's open project, for tests that otherwise live in
// the window model (whose headers do not mix with the module classes').
#pragma once

#include <memory>
#include <string>

#include "browser/BrennicLib.h"

namespace channeltest {

class BrennicInstallation {
public:
    BrennicInstallation();
    ~BrennicInstallation();
    BrennicInstallation(const BrennicInstallation&) = delete;
    BrennicInstallation& operator=(const BrennicInstallation&) = delete;

    // A browser object of the program COM starts; null on failure.
    ICOpcUaBrowser* CreateBrowser();
    // The project data item of that key, empty when there is none.
    std::wstring ProjectData(const std::wstring& key) const;
    // The program's trace file as UTF-8.
    std::string ProgramTrace() const;
    // A path below the platform root.
    std::string File(const std::string& name) const;

private:
    struct Installation;
    std::unique_ptr<Installation> m_installation;
};

}  // namespace channeltest
