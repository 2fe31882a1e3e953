// A page of the window model laid out as the server browser page's parts
// that the shared dialog pieces serve: the log list 9105 with its toolbar,
// the splitter in place of placeholder 9075, the tree on its left, labels,
// edits and separators on its right, and a Help button. It forwards to
// the log and calls the help as the connection pages do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channel/src/dialogs/OpcServerLog.h"
#include "channel/src/dialogs/OpcSplitterControl.h"
#include "platform/ui/FrontEnd.h"
#include "platform/ui/Ui.h"
#include "tests/support/TempRoot.h"

namespace channeltest {

inline constexpr UINT kLogPage = 6990;
enum : UINT {
    kTree = 9074,
    kPlaceholder = 9075,
    kNameEdit = 9076,
    kNameLabel = 9079,
    kSecurityLabel = 9081,
    kSecurityLine = 9082,
    kAuthenticationLabel = 9087,
    kAuthenticationLine = 9088,
    kUserEdit = 9089,
    kStatusButton = 9091,
    kLogList = 9105,
    kHelpButton = 9,
    kLogToolbar = 59392,
};

// The clipboard's text (CF_TEXT); empty when it holds none.
std::string ClipboardText();

// Registers the page's template and the channel's resources (once).
void RegisterLogPage();

// The shipped English and German language modules, English current.
struct ShippedLanguages {
    ShippedLanguages();
    TempRoot root;
};

class CLogPage : public CDialog {
public:
    CLogPage();

    std::shared_ptr<COpcServerLog> m_pLog = std::make_shared<COpcServerLog>();
    CListCtrl m_list;
    COpcSplitterControl m_splitter;
    std::string m_helpFile;
    int m_helpResult = -1;
    // The ranges the splitter proposed (maximum, minimum) and its records.
    std::vector<SPC_NMHDR> m_rangeRequests;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnContextMenu(CWnd* pWnd, CPoint pos);
    afx_msg void OnLogCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnSave();
    afx_msg void OnClear();
    afx_msg void OnHelp();
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    DECLARE_MESSAGE_MAP()
};

// A front end that only watches: which windows were asked to repaint or
// moved, and the items of a popup menu left to a person, who chooses
// `choice`.
class RecordingFrontEnd : public ui::FrontEnd {
public:
    RecordingFrontEnd() { ui::AttachFrontEnd(this); }
    ~RecordingFrontEnd() override { ui::AttachFrontEnd(nullptr); }
    RecordingFrontEnd(const RecordingFrontEnd&) = delete;
    RecordingFrontEnd& operator=(const RecordingFrontEnd&) = delete;

    void WindowChanged(HWND window, ui::WindowChange change) override;
    bool WaitForInput(HWND) override { return false; }
    bool Screenshot(HWND, const std::string&, std::wstring& error) override;
    UINT ChoosePopupCommand(HMENU menu, POINT, HWND) override;
    void ShowPopupMenu(HMENU, POINT, HWND, bool) override {}

    std::vector<HWND> repainted;
    std::vector<HWND> moved;
    std::vector<ui::MenuItemInfo> menuItems;
    UINT choice = 0;
};

}  // namespace channeltest
