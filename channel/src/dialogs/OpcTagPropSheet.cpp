#include "channel/src/dialogs/OpcTagPropSheet.h"

#include "channel/src/ChannelError.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/OPCUAApp.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kOkText = 40001;
constexpr UINT kCancelText = 40002;
constexpr UINT kHelpText = 40003;
// The line the host's error record names for a page that cannot be made:
// the one its readers know from the channel's earlier releases.
constexpr DWORD kPageNotMadeLine = 47;

COpcTagPropSheet::PageFactory& Factory() {
    static COpcTagPropSheet::PageFactory factory;
    return factory;
}

}  // namespace

IMPLEMENT_DYNAMIC(COpcTagPropSheet, CPropertySheet)

BEGIN_MESSAGE_MAP(COpcTagPropSheet, CPropertySheet)
ON_COMMAND(IDOK, &COpcTagPropSheet::OnOK)
ON_COMMAND(IDCANCEL, &COpcTagPropSheet::OnCancel)
END_MESSAGE_MAP()

void COpcTagPropSheet::SetPageFactory(PageFactory factory) { Factory() = std::move(factory); }

COpcTagPropSheet::COpcTagPropSheet(CChannelUnit* unit, VARIABLESTRUCT* variable, DWORD reset,
                                   const ChannelErrorRecord& error)
    : CPropertySheet(L"Address properties"), m_pUnit(unit), m_pVariable(variable), m_dwReset(reset), m_error(error) {
    if (Factory())
        m_page = Factory()(variable, reset);
    else
        m_page.reset(new (std::nothrow) COpcTagAddress(variable, reset));
    if (!m_page) {
        sarvel::SetChannelError(&m_error, sarvel::kSourceTagSheet, kPageNotMadeLine, sarvel::kMsgPropertySheet, " ");
        return;
    }
    AddPage(m_page.get());
    m_psh.dwFlags |= PSH_HASHELP;
    m_bConstructionError = false;
}

COpcTagPropSheet::~COpcTagPropSheet() = default;

BOOL COpcTagPropSheet::OnInitDialog() {
    CPropertySheet::OnInitDialog();
    SetButtonTexts(FALSE);
    if (CWnd* apply = GetDlgItem(ID_APPLY_NOW))
        apply->ShowWindow(SW_HIDE);
    if (CWnd* help = GetDlgItem(IDHELP))
        help->EnableWindow(TRUE);
    return TRUE;
}

void COpcTagPropSheet::SetButtonTexts(BOOL refresh) {
    const struct {
        int id;
        UINT textId;
    } buttons[] = {{IDOK, kOkText}, {IDCANCEL, kCancelText}, {IDHELP, kHelpText}};
    for (const auto& button : buttons) {
        if (CWnd* window = GetDlgItem(button.id))
            window->SetWindowText(winapi::Utf8ToWide(Languages().LoadResString(button.textId)).c_str());
    }
    if (!refresh)
        return;
    if (m_page)
        m_page->RefreshHint();
    if (auto* app = dynamic_cast<COPCUAApp*>(AfxGetApp()))
        app->SetHelpFilePath();
}

void COpcTagPropSheet::OnOK() {
    CPropertyPage* page = GetActivePage();
    if (page && page->GetSafeHwnd()) {
        if (!page->OnKillActive())
            return;
        page->OnOK();
    }
    if (!m_bModeless)
        EndDialog(IDOK);
}

void COpcTagPropSheet::OnCancel() {
    CPropertyPage* page = GetActivePage();
    if (page && page->GetSafeHwnd())
        page->OnCancel();
    if (!m_bModeless)
        EndDialog(IDCANCEL);
}
