/*
 * Wraps a browser test fixture as an ordinary object, so that other tests can use an installed and
 * registered program. The constructor runs the fixture's SetUp and then the program's own
 * registration; the destructor runs TearDown. The methods in between reach the program through
 * COM, the project data or files below the fixture's root.
 */
#include "tests/channel/src/BrennicInstallation.h"

#include "framework/host/PexolUtils.h"
#include "tests/browser/BrowserTestSupport.h"

namespace channeltest {

struct BrennicInstallation::Installation : browser_test::BrowserInstallation {
    // Google Test leaves this pure virtual; the empty body lets the fixture be created outside a
    // test.
    void TestBody() override {}
    using BrowserInstallation::bin_;
    using BrowserInstallation::root_;
    using BrowserInstallation::SetUp;
    using BrowserInstallation::TearDown;
};

BrennicInstallation::BrennicInstallation() : m_installation(std::make_unique<Installation>()) {
    m_installation->SetUp();
    // Must follow SetUp, as CreateBrowser relies on this registration.
    EXPECT_EQ(ChildProcess({(m_installation->bin_ / "brennic").string(), "-RegServer"}).Wait(), 0);
}

BrennicInstallation::~BrennicInstallation() { m_installation->TearDown(); }

ICOpcUaBrowser* BrennicInstallation::CreateBrowser() {
    ICOpcUaBrowser* browser = nullptr;
    EXPECT_EQ(CoCreateInstance(Brennic::CLSID_COpcUaBrowser, nullptr, CLSCTX_LOCAL_SERVER, IID_ICOpcUaBrowser,
                               reinterpret_cast<void**>(&browser)),
              S_OK);
    return browser;
}

std::wstring BrennicInstallation::ProjectData(const std::wstring& key) const {
    utils::CPexolUtils project;
    std::wstring value;
    return project.TryDecodeProjectData(key, value) ? value : std::wstring();
}

std::string BrennicInstallation::ProgramTrace() const {
    return browser_test::TraceText(m_installation->bin_ / "brennic_trace.txt");
}

std::string BrennicInstallation::File(const std::string& name) const { return m_installation->root_.File(name); }

}  // namespace channeltest
