// Pens, bitmaps, icons and image lists, and the record of what was drawn.
// Nothing reaches a screen: bitmaps and icons keep their pixels and every
// line drawn is recorded for its window, so a front end can show them and a
// test can read them.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Font.h"
#include "platform/ui/Resources.h"

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
    BOOL DeleteObject();
    int m_style = PS_SOLID;
    int m_width = 1;
    COLORREF m_color = 0;
};

// A bitmap from the module's resources, or a blank one of a given size.
class CBitmap : public CGdiObject {
public:
    CBitmap() = default;
    ~CBitmap() override;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    BOOL LoadBitmap(UINT nIDResource);
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    int GetBitmap(BITMAP* pBitMap) const;
    BOOL DeleteObject();
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;

// Images of one size; the list grows by `nGrow` images when full.
class CImageList : public CObject {
public:
    CImageList() = default;
    ~CImageList() override;
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
    // Cuts the bitmap into images of the list's width; pixels of the mask
    // colour become transparent. The index of the first image, or -1.
    int Add(CBitmap* pbmImage, COLORREF crMask);
    int GetImageCount() const;
    BOOL GetImageInfo(int nImage, SIZE* size) const;
    BOOL DeleteImageList();
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST m_hImageList = nullptr;
};

// An icon from the module's resources (the module of the dialogs when
// hInstance is null).
HICON LoadIcon(HINSTANCE hInstance, LPCTSTR lpIconName);
// Draws the icon into the DC's bitmap (a memory DC) or the DC's record,
// scaled to cx x cy (0: the icon's own size).
BOOL DrawIconEx(HDC hdc, int x, int y, HICON hIcon, int cx, int cy, UINT step, void* brush, UINT flags);
BOOL DestroyIcon(HICON hIcon);

namespace ui {

// One image: its pixels row by row, and which of them are transparent.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    std::vector<bool> transparent;
};

// The pixels of a bitmap or icon (empty size for an unknown handle).
Image BitmapImage(HBITMAP bitmap);
Image IconImage(HICON icon);
UINT IconResourceId(HICON icon);
Image ImageListImage(HIMAGELIST list, int index);
// The number of images the list holds room for now.
int ImageListCapacity(HIMAGELIST list);

// One drawing operation, in the coordinates of the DC it was drawn with.
struct DrawOp {
    enum class Kind { Line, Icon };
    Kind kind = Kind::Line;
    HWND window = nullptr;  // null: the screen
    bool windowArea = false;
    POINT from{0, 0};
    POINT to{0, 0};
    int penStyle = PS_SOLID;
    int penWidth = 1;
    COLORREF color = 0;
    int rop2 = R2_COPYPEN;
    UINT icon = 0;  // resource id of a drawn icon
};

std::vector<DrawOp> DrawingRecord();
void ClearDrawingRecord();
// The lines a viewer still sees: a line drawn with an inverting mode
// (R2_NOTXORPEN, R2_XORPEN, R2_NOT) a second time at the same place is
// gone again.
std::vector<DrawOp> VisibleLines(const std::vector<DrawOp>& record);

// Paints the window as a front end would when it shows it (WM_PAINT):
// controls that draw their items ask their parent for custom drawing.
void PaintWindow(HWND window);

}  // namespace ui
