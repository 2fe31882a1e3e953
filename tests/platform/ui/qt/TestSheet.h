// A property sheet with one of every control the dialogs use, for the
// front end's tests: the items page (toolbar, tree with state pictures,
// splitter bar, report list with Information, Warning and Error rows) and
// the settings page (edit with cue banner and balloon, password edit,
// digits edit, drop list, check box, push button). What reaches its
// handlers is noted in `events`.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Ui.h"

namespace qttest {

enum : UINT {
    kItemsPage = 301,
    kSettingsPage = 302,
    kToolbar = 3010,
    kTree = 3001,
    kBar = 3002,
    kList = 3003,
    kAddress = 3101,
    kPassword = 3102,
    kPort = 3103,
    kSecurity = 3104,
    kRemember = 3105,
    kTest = 3106,
    kStateImages = 3020,
    kListMenu = 3030,
    kCommandNew = 3011,
    kCommandDelete = 3012,
};

void RegisterSheetResources();

// A bar the mouse drags, as a splitter's: it takes the capture on the
// button and notes where the button was let go.
class CDragBar : public CWnd {
public:
    explicit CDragBar(std::vector<std::wstring>& events) : m_events(events) {}

protected:
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::wstring>& m_events;
    int m_moves = 0;
};

class CItemsPage : public CPropertyPage {
public:
    explicit CItemsPage(std::vector<std::wstring>& events)
        : CPropertyPage(kItemsPage), m_bar(events), m_events(events) {}

    CTreeCtrl m_tree;
    CListCtrl m_list;
    CToolBar m_toolbar;
    CDragBar m_bar;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnTreeSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnNew();
    afx_msg void OnContextMenu(CWnd* pWnd, CPoint pos);
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::wstring>& m_events;
    CImageList m_stateImages;
};

class CSettingsPage : public CPropertyPage {
public:
    explicit CSettingsPage(std::vector<std::wstring>& events) : CPropertyPage(kSettingsPage), m_events(events) {}

    CEdit m_address;
    CEdit m_password;
    CComboBox m_security;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnAddressChange();
    afx_msg void OnSecurityChosen();
    afx_msg void OnTest();
    afx_msg void OnRemember();
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::wstring>& m_events;
};

class CTestSheet : public CPropertySheet {
public:
    CTestSheet() : CPropertySheet(L"Front end test"), items(events), settings(events) {
        AddPage(&items);
        AddPage(&settings);
    }
    std::vector<std::wstring> events;
    CItemsPage items;
    CSettingsPage settings;
};

}  // namespace qttest
