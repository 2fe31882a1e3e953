/*
 * Puts the two property sheets behind the runtime's abstract interfaces. The library's start takes
 * Create as its creator; the object it yields registers the pages' resources and then makes one
 * adapter per sheet. Each adapter owns its sheet and passes calls straight through, so the sheet's
 * pages are built while the adapter is constructed and ConstructionError has its answer before
 * DoModal is called.
 */
#include "channel/src/dialogs/ConfigurationDialogs.h"

#include <new>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/OpcPropSheet.h"
#include "channel/src/dialogs/OpcTagPropSheet.h"

namespace sarvel {
namespace {

// Two failures have to be told apart: a null pointer from CreateConnectionSheet means no memory
// for the adapter, while ConstructionError means the adapter exists but its sheet lacks a page.
class ConnectionSheet : public IConnectionSheet {
public:
    ConnectionSheet(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3, BOOL isNew,
                    const ChannelErrorRecord& error)
        : m_sheet(connection, hostValue2, hostValue3, isNew, error) {}

    bool ConstructionError() const override { return m_sheet.ConstructionError(); }
    const ChannelErrorRecord& ErrorRecord() const override { return m_sheet.ErrorRecord(); }
    // The sheet has a window handle just while its window exists, so this is false before DoModal.
    bool IsOpen() const override { return m_sheet.GetSafeHwnd() != nullptr; }
    void DoModal() override { m_sheet.DoModal(); }
    void ChangeLanguage(DWORD language) override { m_sheet.ChangeLanguage(language); }
    void SetBrowser(ICOpcUaBrowser* browser) override { m_sheet.SetBrowser(browser); }

private:
    // Held by value, so the reference ErrorRecord returns is good only as long as this adapter
    // lives.
    OpcPropSheet m_sheet;
};

class TagSheet : public IConfigurationSheet {
public:
    TagSheet(CChannelUnit* unit, VARIABLESTRUCT* variable, DWORD reset, const ChannelErrorRecord& error)
        : m_sheet(unit, variable, reset, error) {}

    bool ConstructionError() const override { return m_sheet.ConstructionError(); }
    const ChannelErrorRecord& ErrorRecord() const override { return m_sheet.ErrorRecord(); }
    bool IsOpen() const override { return m_sheet.GetSafeHwnd() != nullptr; }
    void DoModal() override { m_sheet.DoModal(); }
    // The tag sheet's texts follow the language on their own; its buttons
    // are set again.
    void ChangeLanguage(DWORD) override { m_sheet.SetButtonTexts(TRUE); }

private:
    COpcTagPropSheet m_sheet;
};

}  // namespace

std::unique_ptr<IChannelDialogs> CConfigurationDialogs::Create() {
    // A failed allocation gives an empty pointer instead of an exception, so the caller has to
    // test the result.
    return std::unique_ptr<IChannelDialogs>(new (std::nothrow) CConfigurationDialogs());
}

void CConfigurationDialogs::RegisterResources(HINSTANCE module) { RegisterChannelResources(module); }

void CConfigurationDialogs::UnregisterResources(HINSTANCE module) { UnregisterChannelResources(module); }

std::unique_ptr<IConnectionSheet> CConfigurationDialogs::CreateConnectionSheet(HostConnectionRecord* connection,
                                                                               DWORD_PTR hostValue2,
                                                                               DWORD_PTR hostValue3, BOOL isNew,
                                                                               const ChannelErrorRecord& error) {
    return std::unique_ptr<IConnectionSheet>(new (std::nothrow)
                                                 ConnectionSheet(connection, hostValue2, hostValue3, isNew, error));
}

std::unique_ptr<IConfigurationSheet> CConfigurationDialogs::CreateTagSheet(CChannelUnit* unit, VARIABLESTRUCT* variable,
                                                                           DWORD reset,
                                                                           const ChannelErrorRecord& error) {
    // As with the connection sheet, the result may be empty; nothrow covers the allocation of the
    // adapter, not exceptions thrown inside its constructor.
    return std::unique_ptr<IConfigurationSheet>(new (std::nothrow) TagSheet(unit, variable, reset, error));
}

}  // namespace sarvel
