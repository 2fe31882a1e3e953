// Fonts, device contexts for measuring text, and the text metric.
//
// Text is measured with a fixed metric by default: 6 pixels per character
// (7 for bold), 13 pixels per line, so pixel rules built on text extents
// give exact numbers. A front end that draws real windows installs its own
// measure.
#pragma once

#include <functional>
#include <string_view>

#include "platform/ui/Geometry.h"
#include "platform/ui/Object.h"
#include "platform/ui/String.h"

class CGdiObject : public CObject {
public:
    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
};

class CFont : public CGdiObject {
public:
    CFont() = default;
    ~CFont() override;
    BOOL CreateFontIndirect(const LOGFONT* lpLogFont);
    // Height in tenths of a point, as the usual helper takes it.
    BOOL CreatePointFont(int nPointSize, LPCTSTR lpszFaceName);
    int GetLogFont(LOGFONT* pLogFont) const;
    BOOL DeleteObject();
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    HFONT GetSafeHandle() const { return static_cast<HFONT>(m_hObject); }
    // The model keeps one object per font handle.
    static CFont* FromHandle(HFONT hFont);
};

class CPen;
class CBitmap;
namespace ui {
struct Image;
}

// A device context of a window (or of the screen), for measuring text in
// the selected font. What is drawn is recorded for the window (Gdi.h); a
// memory DC draws into its selected bitmap. Its code: Font.cpp (measuring)
// and Gdi.cpp (selecting and drawing).
class CDC : public CObject {
public:
    CDC() = default;
    CFont* SelectObject(CFont* pFont);
    CPen* SelectObject(CPen* pPen);
    CBitmap* SelectObject(CBitmap* pBitmap);
    CFont* GetCurrentFont() const { return CFont::FromHandle(m_font); }
    CSize GetTextExtent(LPCTSTR lpszString, int nCount) const;
    CSize GetTextExtent(const CString& str) const;

    BOOL CreateCompatibleDC(CDC* pDC);
    int SetROP2(int nDrawMode);
    int GetROP2() const { return m_rop2; }
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT point) { return MoveTo(point.x, point.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT point) { return LineTo(point.x, point.y); }
    // An image drawn at (x, y) scaled to cx x cy: into the selected bitmap
    // of a memory DC, else into the record (with the icon's id).
    BOOL DrawImage(const ui::Image& image, int x, int y, int cx, int cy, UINT id);
    HDC GetSafeHdc() const { return reinterpret_cast<HDC>(const_cast<CDC*>(this)); }
    operator HDC() const { return GetSafeHdc(); }

    HWND m_window = nullptr;    // null: the screen
    bool m_windowArea = false;  // coordinates of the whole window, not its client area

protected:
    HFONT m_font = nullptr;
    CPen* m_pen = nullptr;
    CBitmap* m_bitmap = nullptr;
    bool m_memory = false;
    int m_rop2 = 13;  // R2_COPYPEN
    CPoint m_position;
};

// Starts with the window's own font selected; a null window is the screen.
class CClientDC : public CDC {
public:
    explicit CClientDC(class CWnd* pWnd);
};

class CWindowDC : public CClientDC {
public:
    explicit CWindowDC(class CWnd* pWnd) : CClientDC(pWnd) { m_windowArea = true; }
};

namespace ui {

// The dialog font the templates are laid out for, as the platform's own
// 8-point dialog font at 96 dots per inch: an average character of 6 x 13
// pixels (4 x 8 dialog units). Without a front end texts measure by it.
inline constexpr int kCharWidth = 6;
inline constexpr int kBoldCharWidth = 7;
inline constexpr int kLineHeight = 13;

// The font of dialogs and controls that were given none.
HFONT DefaultDialogFont();
// A font that lives as long as the process.
HFONT CreateFontHandle(const LOGFONT& description);
// The font's description; the default dialog font for an unknown handle.
LOGFONT GetFontDescription(HFONT font);
// Extent of the text in the font: the widest line and the number of lines.
SIZE MeasureText(HFONT font, std::wstring_view text);
// The font's average character size as dialogs are laid out by it: the
// mean width of the 52 Latin letters, rounded, and the line height.
SIZE DialogBaseUnits(HFONT font);
// A template's rectangle in pixels: templates are laid out for a dialog font
// of the average character kCharWidth x kLineHeight, and grow or shrink
// with the dialog font's own average character, so that their texts fit
// whatever font the dialog gets.
RECT MapTemplateRect(HFONT font, const RECT& rect);
// Installs a front end's measure; an empty function restores the fixed one.
void SetTextMeasure(std::function<SIZE(const LOGFONT&, std::wstring_view)> measure);

}  // namespace ui
