// The frame of the connection sheet as its first pages need it, and the
// rows of a page's log, for the tests of those pages.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/PropertySheet.h"
#include "platform/winapi/Text.h"

namespace channeltest {

// Moves the sheet's own buttons into the row of OK, which lies under the
// tallest page, keeping their left edges and sizes.
inline void PlaceInButtonRow(CPropertySheet& sheet, std::initializer_list<CButton*> buttons) {
    CRect ok;
    sheet.GetDlgItem(IDOK)->GetWindowRect(&ok);
    sheet.ScreenToClient(&ok);
    for (CButton* button : buttons) {
        CRect place;
        button->GetWindowRect(&place);
        sheet.ScreenToClient(&place);
        button->MoveWindow(place.left, ok.top, place.Width(), place.Height());
    }
}

// The connection sheet's frame as far as the page needs it: its own buttons
// 9115 and 9117, OK disabled until the page allows it, 9117 routed to the
// active page.
class ConnectionSheet : public CPropertySheet {
public:
    ConnectionSheet() : CPropertySheet(L"Plant") {}
    BOOL OnInitDialog() override {
        m_defaults.Create(L"Defaults", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, CRect(7, 373, 82, 396), this,
                          IDC_SHEET_DEFAULTS);
        m_certificates.Create(L"Certificates", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              CRect(88, 373, 163, 396), this, IDC_SHEET_CERTIFICATES);
        const BOOL result = CPropertySheet::OnInitDialog();
        PlaceInButtonRow(*this, {&m_defaults, &m_certificates});
        GetDlgItem(IDOK)->EnableWindow(FALSE);
        return result;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        const UINT id = LOWORD(wParam);
        if ((id == IDC_SHEET_DEFAULTS || id == IDC_SHEET_CERTIFICATES) && GetActivePage()) {
            GetActivePage()->SendMessage(WM_COMMAND, wParam, lParam);
            return TRUE;
        }
        return CPropertySheet::OnCommand(wParam, lParam);
    }

private:
    CButton m_defaults;
    CButton m_certificates;
};

// How a page's log list at its size holds its rows: the whole rows between
// its header and the horizontal scroll bar that its columns, wider than the
// list, bring. The window model gives no room to the scroll bar or the
// border, so this leaves them what Windows takes: 17 pixels and 2 on each
// side. Needs a row in the list.
struct LogRoom {
    int wholeRows = 0;
    bool scrollBar = false;  // the columns are wider than the list
};

inline LogRoom LogRoomOf(CWnd* window) {
    constexpr int kScrollBar = 17;
    constexpr int kBorders = 4;
    auto* list = static_cast<CListCtrl*>(window);
    CRect client, firstRow;
    list->GetClientRect(&client);
    LogRoom room;
    if (list->GetItemCount() == 0 || !list->GetItemRect(0, &firstRow, LVIR_BOUNDS) || firstRow.Height() <= 0)
        return room;
    int columnsWidth = 0;
    for (int column = 0; column < 3; ++column)
        columnsWidth += list->GetColumnWidth(column);
    room.scrollBar = columnsWidth > client.Width();
    const int rowsRoom = client.Height() - static_cast<int>(firstRow.top) - kScrollBar - kBorders;
    room.wholeRows = rowsRoom / firstRow.Height();
    return room;
}

struct LogRow {
    std::wstring severity;
    std::wstring text;
    bool operator==(const LogRow&) const = default;
};

inline void PrintTo(const LogRow& row, std::ostream* out) {
    *out << winapi::WideToUtf8(row.severity) << ": " << winapi::WideToUtf8(row.text);
}

// A combo box's entries in order, and the selected one's text (empty for
// none).
inline std::vector<std::wstring> ComboRows(CWnd* window) {
    auto* box = static_cast<CComboBox*>(window);
    std::vector<std::wstring> rows;
    for (int row = 0; row < box->GetCount(); ++row) {
        CString text;
        box->GetLBText(row, text);
        rows.push_back(text.str());
    }
    return rows;
}
inline std::wstring ComboSelection(CWnd* window) {
    auto* box = static_cast<CComboBox*>(window);
    CString text;
    if (box->GetCurSel() >= 0)
        box->GetLBText(box->GetCurSel(), text);
    return text.str();
}

// A page's log list, oldest row first.
inline std::vector<LogRow> LogRows(CWnd* window) {
    auto* list = static_cast<CListCtrl*>(window);
    std::vector<LogRow> rows;
    for (int row = list->GetItemCount() - 1; row >= 0; --row)
        rows.push_back({list->GetItemText(row, 1).str(), list->GetItemText(row, 2).str()});
    return rows;
}

// Selects a page log's newest row and answers its text.
inline std::wstring SelectNewestLogRow(CWnd* window) {
    auto* list = static_cast<CListCtrl*>(window);
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    return list->GetItemText(0, 2).str();
}

inline const std::wstring kInfo = L"Information";
inline const std::wstring kError = L"Error";
inline const std::wstring kWarning = L"Warning";

}  // namespace channeltest
