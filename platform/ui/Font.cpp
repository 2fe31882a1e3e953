#include "platform/ui/Font.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/Wnd.h"

namespace {

struct FontTable {
    std::mutex mutex;
    std::map<uintptr_t, LOGFONT> fonts;
    std::map<uintptr_t, std::unique_ptr<CFont>> wrappers;
    uintptr_t next = 0x20000;
    std::function<SIZE(const LOGFONT&, std::wstring_view)> measure;
};

FontTable& Fonts() {
    static FontTable table;
    return table;
}

HFONT AddFont(const LOGFONT& font) {
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    uintptr_t key = table.next++;
    table.fonts[key] = font;
    return reinterpret_cast<HFONT>(key);
}

LOGFONT MakeFont(LONG height, LONG weight, std::wstring_view face) {
    LOGFONT font{};
    font.lfHeight = height;
    font.lfWeight = weight;
    size_t n = std::min(face.size(), static_cast<size_t>(LF_FACESIZE - 1));
    face.copy(font.lfFaceName, n);
    font.lfFaceName[n] = L'\0';
    return font;
}

SIZE FixedMeasure(const LOGFONT& font, std::wstring_view text) {
    LONG perChar = font.lfWeight >= FW_BOLD ? ui::kBoldCharWidth : ui::kCharWidth;
    LONG widest = 0;
    LONG lines = 1;
    LONG current = 0;
    for (wchar_t ch : text) {
        if (ch == L'\n') {
            widest = std::max(widest, current);
            current = 0;
            ++lines;
        } else if (ch != L'\r') {
            current += perChar;
        }
    }
    widest = std::max(widest, current);
    return SIZE{widest, lines * ui::kLineHeight};
}

}  // namespace

CFont::~CFont() { DeleteObject(); }

BOOL CFont::CreateFontIndirect(const LOGFONT* lpLogFont) {
    if (!lpLogFont || m_hObject)
        return FALSE;
    m_hObject = AddFont(*lpLogFont);
    return TRUE;
}

BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName) {
    // 96 pixels per inch: a point is 4/3 pixel.
    LOGFONT font = MakeFont(-((nPointSize * 96 + 360) / 720), FW_NORMAL, lpszFaceName ? lpszFaceName : L"");
    return CreateFontIndirect(&font);
}

int CFont::GetLogFont(LOGFONT* pLogFont) const {
    if (!pLogFont || !m_hObject)
        return 0;
    *pLogFont = ui::GetFontDescription(static_cast<HFONT>(m_hObject));
    return static_cast<int>(sizeof(LOGFONT));
}

BOOL CFont::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    // A font still selected into a window stays described; only this
    // object lets go of it.
    m_hObject = nullptr;
    return TRUE;
}

CFont* CFont::FromHandle(HFONT hFont) {
    if (!hFont)
        return nullptr;
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto key = reinterpret_cast<uintptr_t>(hFont);
    auto& slot = table.wrappers[key];
    if (!slot) {
        slot = std::make_unique<CFont>();
        slot->m_hObject = hFont;
    }
    return slot.get();
}

CFont* CDC::SelectObject(CFont* pFont) {
    CFont* previous = CFont::FromHandle(m_font);
    m_font = pFont ? pFont->GetSafeHandle() : nullptr;
    return previous;
}

CSize CDC::GetTextExtent(LPCTSTR lpszString, int nCount) const {
    if (!lpszString || nCount <= 0)
        return CSize(0, ui::kLineHeight);
    return CSize(ui::MeasureText(m_font, std::wstring_view(lpszString, static_cast<size_t>(nCount))));
}

CSize CDC::GetTextExtent(const CString& str) const { return GetTextExtent(str.GetString(), str.GetLength()); }

CClientDC::CClientDC(CWnd* pWnd) {
    if (!pWnd)
        return;
    m_window = pWnd->m_hWnd;
    m_font = reinterpret_cast<HFONT>(::SendMessage(pWnd->m_hWnd, WM_GETFONT, 0, 0));
}

namespace ui {

HFONT CreateFontHandle(const LOGFONT& description) { return AddFont(description); }

HFONT DefaultDialogFont() {
    static const HFONT font = AddFont(MakeFont(-11, FW_NORMAL, L"MS Shell Dlg"));
    return font;
}

LOGFONT GetFontDescription(HFONT font) {
    HFONT fallback = DefaultDialogFont();
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.fonts.find(reinterpret_cast<uintptr_t>(font));
    if (it == table.fonts.end())
        it = table.fonts.find(reinterpret_cast<uintptr_t>(fallback));
    return it->second;
}

SIZE MeasureText(HFONT font, std::wstring_view text) {
    LOGFONT description = GetFontDescription(font);
    std::function<SIZE(const LOGFONT&, std::wstring_view)> measure;
    {
        FontTable& table = Fonts();
        std::lock_guard<std::mutex> lock(table.mutex);
        measure = table.measure;
    }
    return measure ? measure(description, text) : FixedMeasure(description, text);
}

SIZE DialogBaseUnits(HFONT font) {
    static constexpr std::wstring_view kLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const SIZE letters = MeasureText(font, kLetters);
    return SIZE{(letters.cx / 26 + 1) / 2, std::max<LONG>(1, MeasureText(font, L"X").cy)};
}

RECT MapTemplateRect(HFONT font, const RECT& rect) {
    const SIZE base = DialogBaseUnits(font);
    const auto x = [&](LONG v) {
        return static_cast<LONG>((static_cast<int64_t>(v) * base.cx + kCharWidth / 2) / kCharWidth);
    };
    const auto y = [&](LONG v) {
        return static_cast<LONG>((static_cast<int64_t>(v) * base.cy + kLineHeight / 2) / kLineHeight);
    };
    return RECT{x(rect.left), y(rect.top), x(rect.right), y(rect.bottom)};
}

void SetTextMeasure(std::function<SIZE(const LOGFONT&, std::wstring_view)> measure) {
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.measure = std::move(measure);
}

}  // namespace ui
