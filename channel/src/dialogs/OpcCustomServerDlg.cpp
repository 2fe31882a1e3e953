/*
 * Asks for one server address and hands it back through GetServerUri. OnInitDialog fills in the
 * texts and the starting address; OnOK trims what was typed, lets the caller's check refuse or
 * complete it, and stores it only when accepted. Since nothing else sets m_serverUri, a cancelled
 * dialog leaves it empty.
 */
#include "channel/src/dialogs/OpcCustomServerDlg.h"

#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kMaxUriLength = 256;

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

}  // namespace

IMPLEMENT_DYNAMIC(COpcCustomServerDlg, CDialog)

COpcCustomServerDlg::COpcCustomServerDlg(std::wstring initialUri, UriCheck check)
    : CDialog(IDD_CUSTOM_SERVER), m_initialUri(std::move(initialUri)), m_check(std::move(check)) {}

COpcCustomServerDlg::~COpcCustomServerDlg() = default;

void COpcCustomServerDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CUSTOM_SERVER_URI, m_uriEdit);
}

BOOL COpcCustomServerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::pair<int, UINT> texts[] = {{IDC_CUSTOM_SERVER_LABEL, 40013}, {IDOK, 40001}, {IDCANCEL, 40002}};
    for (const auto& [control, text] : texts) {
        if (CWnd* window = GetDlgItem(control))
            window->SetWindowText(Text(text).c_str());
    }
    // The limit holds for typing and pasting; text set by the program, such as the initial address
    // below, is not cut by it.
    m_uriEdit.SetLimitText(kMaxUriLength);
    m_uriEdit.SetWindowText(m_initialUri.c_str());
    // The caret after the scheme, ready for the host.
    const int end = m_uriEdit.GetWindowTextLength();
    m_uriEdit.SetFocus();
    m_uriEdit.SetSel(end, end);
    // FALSE tells the dialog manager that the focus is already set; TRUE would move it to the
    // first control and lose the caret's place.
    return FALSE;
}

void COpcCustomServerDlg::OnOK() {
    CString text;
    m_uriEdit.GetWindowText(text);
    std::wstring uri = text.str();
    const size_t first = uri.find_first_not_of(L" \t\r\n");
    const size_t last = uri.find_last_not_of(L" \t\r\n");
    // For " ab " first is 1 and last is 2, which gives two characters from position 1. Blanks
    // alone give an empty text.
    uri = first == std::wstring::npos ? std::wstring() : uri.substr(first, last - first + 1);
    // Without a check every text is accepted, an empty one included.
    if (m_check) {
        // A refused address keeps the dialog open, so it can be mended.
        const std::wstring fault = m_check(uri);
        if (!fault.empty()) {
            m_uriEdit.ShowBalloonTip(uri.empty() ? L"Server Uri" : L"Error", fault.c_str(),
                                     uri.empty() ? TTI_INFO : TTI_ERROR);
            m_uriEdit.SetFocus();
            return;
        }
    }
    // Stored after the check, which may have changed the text in place.
    m_serverUri = uri;
    CDialog::OnOK();
}

void COpcCustomServerDlg::OnCancel() { CDialog::OnCancel(); }
