/*
 * Registers the templates of a test dialog and two property pages, and turns what happens to those
 * windows into lines of text that tests compare. The dialog's message map leads to handlers that
 * append to its own events, while the pages, their edit and the sheet append to a log owned by the
 * test. The recording overrides note the call first and then, apart from the edit and a refusing
 * page, hand it to the base class. The templates must be registered before a window is opened,
 * since the constructors pass on only an id.
 */
#include "TestDialogs.h"

#include "platform/winapi/Format.h"

namespace uitest {

void RegisterTemplates() {
    const DWORD shown = WS_VISIBLE | WS_TABSTOP;
    ui::DialogTemplate dialog;
    dialog.caption = L"Test dialog";
    dialog.rect = RECT{0, 0, 320, 240};
    // The order matters: the first tab stop, kButton, gets the focus when the dialog opens.
    // WS_GROUP on kRadioA starts the group that kRadioB belongs to.
    dialog.items = {
        {L"Button", kButton, BS_PUSHBUTTON | shown, {10, 10, 85, 33}, L"Apply"},
        {L"Edit", kEdit, ES_AUTOHSCROLL | shown, {10, 40, 200, 61}, L""},
        {L"ComboBox", kCombo, CBS_DROPDOWNLIST | shown, {10, 70, 200, 200}, L""},
        {L"Button", kRadioA, BS_RADIOBUTTON | WS_GROUP | shown, {10, 100, 100, 116}, L"A"},
        {L"Button", kRadioB, BS_RADIOBUTTON | shown, {110, 100, 200, 116}, L"B"},
        {L"Edit", kPassword, ES_PASSWORD | shown, {10, 120, 200, 141}, L""},
        {L"Edit", kNumber, ES_NUMBER | shown, {10, 150, 200, 171}, L""},
        {L"Button", IDOK, BS_DEFPUSHBUTTON | shown, {150, 200, 225, 223}, L"OK"},
        {L"Button", IDCANCEL, BS_PUSHBUTTON | shown, {235, 200, 310, 223}, L"Cancel"},
    };
    ui::RegisterDialog(nullptr, kTestDialog, dialog);

    // The pages share one layout and the same edit id; they differ in caption, which becomes the
    // tab's text, and in width, 250 against 280.
    for (UINT id : {kPage1, kPage2}) {
        ui::DialogTemplate page;
        page.caption = id == kPage1 ? L"First" : L"Second";
        page.style = WS_CHILD;
        page.rect = RECT{0, 0, id == kPage1 ? 250 : 280, 150};
        page.items = {{L"Edit", kPageEdit, shown, {10, 10, 200, 31}, L""}};
        ui::RegisterDialog(nullptr, id, page);
    }
}

BEGIN_MESSAGE_MAP(CTestDialog, CDialog)
ON_BN_CLICKED(kButton, &CTestDialog::OnApplyClicked)
ON_EN_CHANGE(kEdit, &CTestDialog::OnEditChange)
ON_CBN_SELENDOK(kCombo, &CTestDialog::OnComboChosen)
ON_COMMAND_RANGE(kRadioA, kRadioB, &CTestDialog::OnRadio)
END_MESSAGE_MAP()

void CTestDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // Binds each member to its control's window; before this exchange has run, the members cannot
    // be used on the controls.
    DDX_Control(pDX, kEdit, m_edit);
    DDX_Control(pDX, kPassword, m_password);
    DDX_Control(pDX, kCombo, m_combo);
    DDX_Control(pDX, kRadioA, m_radioA);
    DDX_Control(pDX, kRadioB, m_radioB);
}

BOOL CTestDialog::OnInitDialog() {
    // Must come first: the base class runs the data exchange that binds m_combo, which the loop
    // below fills.
    CDialog::OnInitDialog();
    for (const wchar_t* row : {L"one", L"two", L"three"})
        m_combo.AddString(row);
    // The hook runs last, so it finds the controls bound and the three rows in place.
    if (onInit)
        onInit(*this);
    return TRUE;
}

void CTestDialog::OnApplyClicked() { events.push_back(L"BN_CLICKED 1001"); }
void CTestDialog::OnEditChange() { events.push_back(L"EN_CHANGE 1002"); }
void CTestDialog::OnComboChosen() {
    // The new row is already selected when this notification arrives, so the event carries the row
    // just chosen, counted from 0.
    events.push_back(winapi::FormatW(L"CBN_SELENDOK 1003 row %d", m_combo.GetCurSel()));
}
void CTestDialog::OnRadio(UINT id) { events.push_back(winapi::FormatW(L"BN_CLICKED %u", id)); }

BOOL CRecordingEdit::PreTranslateMessage(MSG* pMsg) {
    m_log.push_back(winapi::FormatW(L"pre edit 0x%x", pMsg->message));
    // FALSE means not handled, so the walk goes on to the page and then the sheet.
    return FALSE;
}

IMPLEMENT_DYNAMIC(CRecordingPage, CPropertyPage)

CRecordingPage::CRecordingPage(UINT id, std::wstring name, std::vector<std::wstring>& log)
    : CPropertyPage(id), m_edit(log), m_name(std::move(name)), m_log(log) {}

void CRecordingPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, kPageEdit, m_edit);
}

BOOL CRecordingPage::OnInitDialog() {
    m_log.push_back(L"init " + m_name);
    return CPropertyPage::OnInitDialog();
}

BOOL CRecordingPage::OnSetActive() {
    m_log.push_back(L"set " + m_name);
    return CPropertyPage::OnSetActive();
}

BOOL CRecordingPage::OnKillActive() {
    // Noted before the decision, so a refused attempt to leave is in the log too.
    m_log.push_back(L"kill " + m_name);
    return refuseLeave ? FALSE : CPropertyPage::OnKillActive();
}

BOOL CRecordingPage::PreTranslateMessage(MSG* pMsg) {
    m_log.push_back(winapi::FormatW(L"pre page %ls 0x%x", m_name.c_str(), pMsg->message));
    return CPropertyPage::PreTranslateMessage(pMsg);
}

IMPLEMENT_DYNCREATE(CRecordingSheet, CPropertySheet)

BOOL CRecordingSheet::PreTranslateMessage(MSG* pMsg) {
    // The pointer is null unless a test sets it, for instance when the sheet is made through
    // CreateObject.
    if (log)
        log->push_back(winapi::FormatW(L"pre sheet 0x%x", pMsg->message));
    return CPropertySheet::PreTranslateMessage(pMsg);
}

}  // namespace uitest
