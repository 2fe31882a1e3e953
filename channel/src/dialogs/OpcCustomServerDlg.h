// COpcCustomServerDlg: the small dialog in which the engineer types the
// address of a server that discovery does not report.
#pragma once

#include <string>

#include "platform/ui/Dialog.h"
#include "platform/ui/Edit.h"

class COpcCustomServerDlg : public CDialog {
    DECLARE_DYNAMIC(COpcCustomServerDlg)
public:
    explicit COpcCustomServerDlg(std::wstring initialUri);
    ~COpcCustomServerDlg() override;

    // The typed address without blanks at its ends; empty after Cancel.
    const std::wstring& GetServerUri() const { return m_serverUri; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    CEdit m_uriEdit;
    std::wstring m_serverUri;
    std::wstring m_initialUri;
};
