// COpcTagPropSheet: the modal sheet in which the engineer edits the address
// of one host tag, with the tag address page as its only page. A sheet
// whose page cannot be made keeps the host's error (message 34012) in its
// copy of the error record and is never shown.
#pragma once

#include <functional>
#include <memory>

#include "channel/src/dialogs/OpcTagAddress.h"
#include "platform/host/HostChannel.h"
#include "platform/ui/PropertySheet.h"

class CChannelUnit;

class COpcTagPropSheet : public CPropertySheet {
    DECLARE_DYNAMIC(COpcTagPropSheet)
public:
    // Makes the page; tests replace it to see a page that cannot be made.
    using PageFactory = std::function<std::unique_ptr<COpcTagAddress>(VARIABLESTRUCT*, DWORD)>;
    static void SetPageFactory(PageFactory factory);

    COpcTagPropSheet(CChannelUnit* unit, VARIABLESTRUCT* variable, DWORD reset, const ChannelErrorRecord& error);
    ~COpcTagPropSheet() override;

    bool ConstructionError() const { return m_bConstructionError; }
    const ChannelErrorRecord& ErrorRecord() const { return m_error; }

    // Texts of OK, Cancel and Help in the current language; with `refresh`
    // (a language change while the sheet is open) the page's hint and the
    // help file's path too.
    void SetButtonTexts(BOOL refresh);

    BOOL OnInitDialog() override;

protected:
    afx_msg void OnOK();
    afx_msg void OnCancel();

    DECLARE_MESSAGE_MAP()

private:
    CChannelUnit* m_pUnit;
    VARIABLESTRUCT* m_pVariable;
    DWORD m_dwReset;
    ChannelErrorRecord m_error;
    bool m_bConstructionError = true;
    std::unique_ptr<COpcTagAddress> m_page;
};
