// COpcServerLog: the diagnostic log at the bottom of the two connection
// pages. It shows the browser object's trace information and the pages'
// own messages, newest first and coloured by severity, with a toolbar to
// save the log to a file or clear it and a context menu to copy rows.
// Entries that come before the page's window exists wait until Attach.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComUtil.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/ToolBar.h"

// Severity codes of AddMessage.
inline constexpr int kLogWarning = 1;
inline constexpr int kLogError = 2;
inline constexpr int kLogInformation = 3;

class COpcServerLog {
public:
    COpcServerLog() = default;
    COpcServerLog(const COpcServerLog&) = delete;
    COpcServerLog& operator=(const COpcServerLog&) = delete;

    // From the page's OnInitDialog: the list gets the log's styles and
    // columns, the toolbar is made above it and what waited is shown.
    void Attach(CWnd* page, CListCtrl* list);
    // An entry: VT_ARRAY|VT_VARIANT with time, severity word and message at
    // (0,0), (1,0) and (2,0). An empty VARIANT only shows what waits.
    void AddTraceInfo(const VARIANT& entry);
    void AddMessage(int code, const std::wstring& text);
    // The page forwards these while its log exists.
    void OnContextMenu(CWnd* window, UINT menuId, CPoint point);
    void OnCustomDraw(NMHDR* notify, LRESULT* result);
    void OnToolbarCommand(CWnd* page, UINT command);
    void RefreshColumnTexts();

    void Save(CWnd* page);
    void Clear();
    void CopyToClipboard();

    // The 3 x 1 entry for the current UTC time.
    static _variant_t MakeEntry(int code, const std::wstring& text);
    static std::wstring SeverityWord(int code);
    // The message cell of an entry; empty when it is no entry.
    static std::wstring EntryMessage(const VARIANT& entry);

    CToolBar& ToolBar() { return m_ToolBar; }
    bool IsAttached() const { return m_bAttached; }

private:
    void CreateToolBar(CWnd* page);
    // Rows as the file and the clipboard take them: every cell followed by
    // a blank, CR LF after each row.
    std::wstring RowText(int row) const;

    CListCtrl* m_pList = nullptr;
    CToolBar m_ToolBar;
    std::vector<_variant_t> m_Pending;
    bool m_bAttached = false;
};
