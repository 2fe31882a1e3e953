/*
 * Shows log entries of time, severity and message in a report list, and lets the user copy, save
 * or clear them. An entry travels as a VARIANT holding a 3 by 1 array: MakeEntry builds it,
 * AddTraceInfo queues it and EntryCell takes it apart again. Entries that arrive before Attach
 * wait in m_Pending, and Attach flushes them once the list has its columns. After that the list
 * itself is the store: copying and saving read the rows back through RowText, and the row colour
 * comes from the severity cell.
 */
#include "channel/src/dialogs/OpcServerLog.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <vector>

#include "channel/src/dialogs/ArrayElements.h"
#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/LanguageLibrary.h"
#include "platform/com/Bstr.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Font.h"
#include "platform/ui/Menu.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kColumnTime = 40021;
constexpr UINT kColumnSeverity = 40022;
constexpr UINT kColumnMessage = 40023;
constexpr UINT kSaveTitle = 40031;
constexpr UINT kToolbarId = 59392;

struct Column {
    UINT textId;
    int width;  // at the dialog font the templates are laid out for
};
// The order here is the column order of the list, and AddTraceInfo fills cells 0, 1 and 2 by the
// same positions.
constexpr Column kColumns[] = {{kColumnTime, 135}, {kColumnSeverity, 70}, {kColumnMessage, 400}};
// Room a cell leaves beside its text.
constexpr int kCellMargin = 12;
constexpr const wchar_t* kWidestTime = L"0000-00-00 00:00:00.000";
// Used for measuring only. The words match those SeverityWord returns, so a new or longer word
// there belongs here too.
constexpr const wchar_t* kSeverityWords[] = {L"Warning", L"Error", L"Information", L"Unknown Message"};

// Each column fits what it usually holds at the list's own font: a whole
// time, the longest severity word, and a message of the length the usual
// ones have; a longer message shows whole in its cell's tip.
std::vector<int> ColumnWidths(CListCtrl& list) {
    CClientDC dc(&list);
    const auto fit = [&dc](const wchar_t* text) {
        return static_cast<int>(dc.GetTextExtent(text, static_cast<int>(std::wcslen(text))).cx) + kCellMargin;
    };
    int severity = kColumns[1].width;
    for (const wchar_t* word : kSeverityWords)
        severity = std::max(severity, fit(word));
    const CFont* font = list.GetFont();
    const int charWidth = static_cast<int>(ui::DialogBaseUnits(font ? font->GetSafeHandle() : nullptr).cx);
    // Scales the message width with the list's font but never below 400: a character half as wide
    // again as ui::kCharWidth gives 600, a narrower one keeps 400.
    const int message = std::max(kColumns[2].width, kColumns[2].width * charWidth / ui::kCharWidth);
    return {std::max(kColumns[0].width, fit(kWidestTime)), severity, message};
}

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

// Element (item, 0) of the entry as text; empty when the entry has no
// array or the element is no text.
std::wstring EntryCell(const VARIANT& entry, LONG item) {
    // With VT_BYREF set, the union holds a pointer to the array pointer, so parray could not be
    // read directly.
    if (!(entry.vt & VT_ARRAY) || (entry.vt & VT_BYREF))
        return {};
    VARIANT element;
    if (!sarvel::ArrayElement(entry.parray, {item, 0}, element))
        return {};
    VARIANT text;
    VariantInit(&text);
    std::wstring cell;
    // The conversion also turns a number into text, so an element holding the integer 5 reads "5".
    // One that can't be converted leaves the cell empty.
    if (SUCCEEDED(VariantChangeType(&text, &element, 0, VT_BSTR)) && text.bstrVal)
        cell.assign(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    VariantClear(&element);
    return cell;
}

}  // namespace

// The words stay English whatever the interface language, because OnCustomDraw compares the cell
// with them to pick a colour.
std::wstring COpcServerLog::SeverityWord(int code) {
    switch (code) {
        case kLogWarning:
            return L"Warning";
        case kLogError:
            return L"Error";
        case kLogInformation:
            return L"Information";
        default:
            return L"Unknown Message";
    }
}

void COpcServerLog::Attach(CWnd* page, CListCtrl* list) {
    if (list) {
        m_pList = list;
        // Removing LVS_SINGLESEL lets the user select several rows, which CopyToClipboard then
        // takes together.
        list->ModifyStyle(LVS_SINGLESEL, LVS_REPORT | LVS_SHOWSELALWAYS);
        // A message the column cuts is read whole in the cell's tip.
        list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_LABELTIP);
        const std::vector<int> widths = ColumnWidths(*list);
        for (size_t index = 0; index < std::size(kColumns); ++index)
            list->InsertColumn(static_cast<int>(index), Text(kColumns[index].textId).c_str(), LVCFMT_LEFT,
                               widths[index]);
    }
    CreateToolBar(page);
    // Set only after the columns exist and before the call below, since AddTraceInfo leaves
    // everything queued while this is false.
    m_bAttached = true;
    VARIANT nothing;
    VariantInit(&nothing);
    // An empty variant is not queued itself. It only makes AddTraceInfo move the waiting entries
    // into the list.
    AddTraceInfo(nothing);
}

void COpcServerLog::CreateToolBar(CWnd* page) {
    if (!page)
        return;
    if (!m_ToolBar.CreateEx(page, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT,
                            WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY, CRect(0, 0, 0, 0),
                            kToolbarId) ||
        !m_ToolBar.LoadToolBar(IDR_LOG_TOOLBAR))
        return;
    CSize size;
    m_ToolBar.GetToolBarCtrl().GetMaxSize(&size);
    const int height = size.cy;
    if (!m_pList)
        return;
    CRect list;
    m_pList->GetWindowRect(&list);
    // GetWindowRect gives screen coordinates, while MoveWindow places a child in its parent's
    // client coordinates.
    page->ScreenToClient(&list);
    // Puts the bar just above the list and as wide: with the list's top at 40 and buttons 26 high,
    // the bar starts at 40 - 2 - 26 = 12.
    m_ToolBar.MoveWindow(list.left, list.top - 2 - height, list.Width(), height + 5);
    m_ToolBar.Invalidate();
}

void COpcServerLog::AddTraceInfo(const VARIANT& entry) {
    if (entry.vt != VT_EMPTY)
        m_Pending.emplace_back(entry);
    if (!m_bAttached)
        return;
    // The queue runs oldest first and each entry goes in at row 0, so the newest ends on top. When
    // attached without a list, the entries are dropped by the clear below.
    for (const _variant_t& waiting : m_Pending) {
        if (!m_pList)
            continue;
        m_pList->InsertItem(0, EntryCell(waiting, 0).c_str());
        m_pList->SetItemText(0, 1, EntryCell(waiting, 1).c_str());
        m_pList->SetItemText(0, 2, EntryCell(waiting, 2).c_str());
    }
    m_Pending.clear();
}

_variant_t COpcServerLog::MakeEntry(int code, const std::wstring& text) {
    const SYSTEMTIME now = ui::SystemTime();
    const std::wstring cells[] = {winapi::FormatW(L"%d-%02d-%02d %02d:%02d:%02d.%03d", now.wYear, now.wMonth, now.wDay,
                                                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds),
                                  SeverityWord(code), text};
    // Three items in the first dimension and one in the second, both counted from 0, which matches
    // the {item, 0} index EntryCell reads with.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {1, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    _variant_t entry;
    // The entry is still VT_EMPTY here, so AddTraceInfo adds no row for it.
    if (!array)
        return entry;
    for (LONG item = 0; item < 3; ++item) {
        _variant_t cell(cells[item].c_str());
        LONG indices[2] = {item, 0};
        // SafeArrayPutElement stores a copy, so the local cell may release its own string at the
        // end of each pass.
        SafeArrayPutElement(array, indices, &cell);
    }
    // From here the variant owns the array and destroys it when it is cleared.
    entry.vt = VT_ARRAY | VT_VARIANT;
    entry.parray = array;
    return entry;
}

std::wstring COpcServerLog::EntryMessage(const VARIANT& entry) { return EntryCell(entry, 2); }

void COpcServerLog::AddMessage(int code, const std::wstring& text) { AddTraceInfo(MakeEntry(code, text)); }

void COpcServerLog::OnCustomDraw(NMHDR* notify, LRESULT* result) {
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(notify);
    if (result)
        *result = CDRF_DODEFAULT;
    if (!draw || !result)
        return;
    // The list sends the per-item stage only if this first stage asks for it; without this answer
    // no row would be coloured.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        *result = CDRF_NOTIFYITEMDRAW;
        return;
    }
    if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT || !m_pList)
        return;
    const CString severity = m_pList->GetItemText(static_cast<int>(draw->nmcd.dwItemSpec), 1);
    // COLORREF keeps red in the lowest byte, so 0x0000ff draws an error row in red.
    if (severity.str() == L"Error")
        draw->clrText = 0x0000ff;
    else if (severity.str() == L"Warning")
        draw->clrText = 0xffff00;
}

void COpcServerLog::OnContextMenu(CWnd* window, UINT menuId, CPoint point) {
    if (!m_bAttached || !window)
        return;
    CMenu menu;
    if (!menu.LoadMenu(menuId))
        return;
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup)
        return;
    std::string text;
    // If the language library has no text for the command, the caption from the menu resource
    // stays.
    if (Languages().GetCommandText(ID_LOG_COPY, text))
        popup->ModifyMenu(ID_LOG_COPY, MF_BYCOMMAND | MF_STRING, ID_LOG_COPY, winapi::Utf8ToWide(text).c_str());
    // TPM_RETURNCMD hands the choice back as the return value, 0 when the menu is dismissed, and
    // TPM_NONOTIFY keeps it from also being sent to the window.
    const UINT command = static_cast<UINT>(
        popup->TrackPopupMenu(TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, point.x, point.y, window));
    if (command == ID_LOG_COPY)
        CopyToClipboard();
}

void COpcServerLog::OnToolbarCommand(CWnd* page, UINT command) {
    if (command == ID_LOG_SAVE)
        Save(page);
    else if (command == ID_LOG_CLEAR)
        Clear();
}

// Joins the row's cells, each followed by a space, and ends the line with CR LF. It uses m_pList
// unchecked, so callers must test it first.
std::wstring COpcServerLog::RowText(int row) const {
    std::wstring text;
    const int columns = m_pList->GetHeaderCtrl() ? m_pList->GetHeaderCtrl()->GetItemCount() : 0;
    for (int column = 0; column < columns; ++column)
        text += m_pList->GetItemText(row, column).str() + L" ";
    return text + L"\r\n";
}

void COpcServerLog::CopyToClipboard() {
    if (!m_bAttached || !m_pList || m_pList->GetSelectedCount() == 0)
        return;
    std::wstring rows;
    POSITION position = m_pList->GetFirstSelectedItemPosition();
    while (position)
        rows += RowText(m_pList->GetNextSelectedItem(position));
    const std::string text = winapi::WideToUtf8(rows);
    // Clipboard data must be a movable global block; the extra byte holds the terminating zero.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!block)
        return;
    auto* bytes = static_cast<char*>(GlobalLock(block));
    if (!bytes) {
        GlobalFree(block);
        return;
    }
    std::copy(text.begin(), text.end(), bytes);
    bytes[text.size()] = '\0';
    GlobalUnlock(block);
    if (!OpenClipboard(m_pList->GetSafeHwnd())) {
        GlobalFree(block);
        return;
    }
    // Once the clipboard holds the block it is no longer ours to free.
    if (!EmptyClipboard() || !SetClipboardData(CF_TEXT, block))
        GlobalFree(block);
    CloseClipboard();
}

void COpcServerLog::Save(CWnd* page) {
    if (!page || !m_pList || m_pList->GetItemCount() == 0)
        return;
    std::wstring rows;
    for (int row = 0; row < m_pList->GetItemCount(); ++row)
        rows += RowText(row);

    const std::wstring title = Text(kSaveTitle);
    const std::wstring documents = ui::DocumentsFolder();
    // The literal's own terminator follows the last \0, giving the double zero that ends a filter
    // list.
    static constexpr wchar_t kFilter[] = L"Log Files\0*.log\0";
    // Room for the longest path the file system takes, not the old 260.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring proposed = L"OpcUa_Trace.log";
    // The buffer is both the name first proposed and the place the chosen path comes back to; its
    // zero fill terminates the shorter text.
    std::copy(proposed.begin(), proposed.end(), file.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = page->GetSafeHwnd();
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = documents.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"log";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&dialog))
        return;
    const std::filesystem::path path(std::wstring(file.data()));
    if (path.empty())
        return;

    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    // The overload with an error code doesn't throw. A folder that can't be queried counts as
    // missing, and creation is tried.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        const int made = SHCreateDirectoryExW(dialog.hwndOwner, folder.wstring().c_str(), nullptr);
        // A folder that already exists by now is as good as a new one; any other result ends the
        // save with no file written.
        if (made != ERROR_SUCCESS && made != ERROR_FILE_EXISTS && made != ERROR_ALREADY_EXISTS)
            return;
    }
    // Binary mode keeps the CR LF from RowText as it is; text mode would write CR CR LF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return;
    // The leading three bytes are the UTF-8 byte order mark, by which editors recognise the
    // encoding.
    out << "\xEF\xBB\xBF" << winapi::WideToUtf8(rows);
}

void COpcServerLog::Clear() {
    if (m_bAttached && m_pList)
        m_pList->DeleteAllItems();
}

// Reloads the headings in the current language; rows already listed keep their text.
void COpcServerLog::RefreshColumnTexts() {
    if (!m_pList || !m_pList->GetSafeHwnd())
        return;
    int index = 0;
    for (const Column& column : kColumns) {
        const std::wstring text = Text(column.textId);
        LVCOLUMN description{};
        // With only LVCF_TEXT in the mask, the column keeps its width and alignment, including a
        // width the user has dragged.
        description.mask = LVCF_TEXT;
        description.pszText = const_cast<wchar_t*>(text.c_str());
        m_pList->SetColumn(index, &description);
        ++index;
    }
}
