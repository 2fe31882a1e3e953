// COpcCustomServerDlg: the small dialog in which the engineer types the
// address of a server that discovery does not report.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/Dialog.h"
#include "platform/ui/Edit.h"

class COpcCustomServerDlg : public CDialog {
    DECLARE_DYNAMIC(COpcCustomServerDlg)
public:
    // Says why a typed address is refused (empty: accepted) and completes
    // an accepted one in place.
    using UriCheck = std::function<std::wstring(std::wstring&)>;

    explicit COpcCustomServerDlg(std::wstring initialUri, UriCheck check = nullptr);
    ~COpcCustomServerDlg() override;

    // The typed address without blanks at its ends, completed by the check;
    // empty after Cancel.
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
    UriCheck m_check;
};
