// Fonts, device contexts for measuring text, and the text metric.
//
// Text is measured with a fixed metric by default: 7 pixels per character
// (8 for bold), 13 pixels per line, so pixel rules built on text extents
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

// A device context of a window, for measuring text in the selected font.
class CDC : public CObject {
public:
    CDC() = default;
    CFont* SelectObject(CFont* pFont);
    CFont* GetCurrentFont() const { return CFont::FromHandle(m_font); }
    CSize GetTextExtent(LPCTSTR lpszString, int nCount) const;
    CSize GetTextExtent(const CString& str) const;

protected:
    HFONT m_font = nullptr;
};

// Starts with the window's own font selected.
class CClientDC : public CDC {
public:
    explicit CClientDC(class CWnd* pWnd);
};

class CWindowDC : public CClientDC {
public:
    explicit CWindowDC(class CWnd* pWnd) : CClientDC(pWnd) {}
};

namespace ui {

inline constexpr int kCharWidth = 7;
inline constexpr int kBoldCharWidth = 8;
inline constexpr int kLineHeight = 13;

// The font of dialogs and controls that were given none.
HFONT DefaultDialogFont();
// A font that lives as long as the process.
HFONT CreateFontHandle(const LOGFONT& description);
// The font's description; the default dialog font for an unknown handle.
LOGFONT GetFontDescription(HFONT font);
// Extent of the text in the font: the widest line and the number of lines.
SIZE MeasureText(HFONT font, std::wstring_view text);
// Installs a front end's measure; an empty function restores the fixed one.
void SetTextMeasure(std::function<SIZE(const LOGFONT&, std::wstring_view)> measure);

}  // namespace ui
