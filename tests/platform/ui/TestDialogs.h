// Dialogs with transcribed message maps, and their templates, shared by the
// window-model tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"

namespace uitest {

inline constexpr UINT kTestDialog = 100;
inline constexpr UINT kPage1 = 201;
inline constexpr UINT kPage2 = 202;

// The tests' expected texts and scripts repeat these numbers as literals, for example "BN_CLICKED
// 1001", so a changed value has to be changed there as well.
enum : UINT {
    kButton = 1001,
    kEdit = 1002,
    kCombo = 1003,
    kRadioA = 1004,
    kRadioB = 1005,
    kPassword = 1006,
    kNumber = 1007,
    kPageEdit = 2001,
};

// Registers the templates for the whole process (idempotent).
void RegisterTemplates();

// Its handlers add a line to events for each notification they receive. The controls are public so
// that steps can act on them directly, but only while the dialog is open.
class CTestDialog : public CDialog {
public:
    CTestDialog() : CDialog(kTestDialog) {}

    std::vector<std::wstring> events;
    // Optional; called at the end of OnInitDialog, and skipped when empty.
    std::function<void(CTestDialog&)> onInit;
    CEdit m_edit;
    CEdit m_password;
    CComboBox m_combo;
    CButton m_radioA;
    CButton m_radioB;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnApplyClicked();
    afx_msg void OnEditChange();
    afx_msg void OnComboChosen();
    afx_msg void OnRadio(UINT id);

    DECLARE_MESSAGE_MAP()
};

// A control that notes each message its PreTranslateMessage sees.
class CRecordingEdit : public CEdit {
public:
    explicit CRecordingEdit(std::vector<std::wstring>& log) : m_log(log) {}
    BOOL PreTranslateMessage(MSG* pMsg) override;

private:
    // A reference, so the vector must outlive the control.
    std::vector<std::wstring>& m_log;
};

class CRecordingPage : public CPropertyPage {
    // Dynamic only: the constructor needs arguments, so the class cannot be created by name.
    DECLARE_DYNAMIC(CRecordingPage)
public:
    CRecordingPage(UINT id, std::wstring name, std::vector<std::wstring>& log);

    // While true, each request to leave the page is answered with FALSE.
    bool refuseLeave = false;
    CRecordingEdit m_edit;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;

private:
    std::wstring m_name;
    std::vector<std::wstring>& m_log;
};

class CRecordingSheet : public CPropertySheet {
    DECLARE_DYNCREATE(CRecordingSheet)
public:
    // DYNCREATE needs a constructor without arguments. That is also why the log is a pointer set
    // later and not a reference as in the page.
    CRecordingSheet() : CPropertySheet(L" ") {}
    std::vector<std::wstring>* log = nullptr;
    BOOL PreTranslateMessage(MSG* pMsg) override;
};

}  // namespace uitest
