/*
 * Holds bitmaps, icons and image lists as pixel arrays in one table and gives out its keys as
 * handles. An image drawn through a memory DC is copied into the pixels of the selected bitmap,
 * while other DCs add an entry to a drawing record that can be read back and reduced to the lines
 * still visible. One mutex guards the table and the record. It is not recursive, so code that
 * holds it must not call a function that locks it again, and the lookups return copies that stay
 * usable after the lock is gone.
 */
#include "platform/ui/Gdi.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/ui/Wnd.h"

using ui::Image;

namespace {

struct ImageList {
    int cx = 0;
    int cy = 0;
    int grow = 1;
    int capacity = 0;
    std::vector<Image> images;
};

// Bitmaps, icons and lists draw their keys from the same counter, which starts above zero and only
// goes up, so no handle is null, reused or shared between kinds.
struct GdiTable {
    std::mutex mutex;
    std::map<uintptr_t, Image> bitmaps;
    std::map<uintptr_t, std::pair<Image, UINT>> icons;
    std::map<uintptr_t, ImageList> lists;
    std::vector<ui::DrawOp> record;
    uintptr_t next = 0x30000;
};

GdiTable& Gdi() {
    static GdiTable table;
    return table;
}

// A negative size counts as 0. Pixels are taken only when their number fits the size, so a 16 x 16
// image needs exactly 256; otherwise the image is all zero. Every pixel starts opaque.
Image MakeImage(int width, int height, const std::vector<COLORREF>& pixels) {
    Image image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    auto count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    image.pixels = pixels.size() == count ? pixels : std::vector<COLORREF>(count, 0);
    image.transparent.assign(count, false);
    return image;
}

uintptr_t AddBitmap(Image image) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    uintptr_t key = table.next++;
    table.bitmaps[key] = std::move(image);
    return key;
}

void Record(ui::DrawOp op) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.record.push_back(op);
}

// Nearest-neighbour copy of `from` into `to` at (x, y), scaled to cx x cy.
void Blit(const Image& from, Image& to, int x, int y, int cx, int cy) {
    if (from.width <= 0 || from.height <= 0)
        return;
    // With cx or cy at 0 or below the loops never run, so the divisions below never meet a zero.
    for (int row = 0; row < cy; ++row) {
        for (int col = 0; col < cx; ++col) {
            int tx = x + col;
            int ty = y + row;
            if (tx < 0 || ty < 0 || tx >= to.width || ty >= to.height)
                continue;
            // Shrinking 32 columns to 16 maps target column 5 to source column 5 * 32 / 16 = 10.
            // Multiplying before dividing keeps the fraction from being lost early.
            size_t source = static_cast<size_t>(row * from.height / cy) * static_cast<size_t>(from.width) +
                            static_cast<size_t>(col * from.width / cx);
            if (from.transparent[source])
                continue;
            to.pixels[static_cast<size_t>(ty) * static_cast<size_t>(to.width) + static_cast<size_t>(tx)] =
                from.pixels[source];
        }
    }
}

}  // namespace

// ---- Pens -------------------------------------------------------------------------------
BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
    m_style = nPenStyle;
    m_width = nWidth;
    m_color = crColor;
    // A pen has no table entry; its own address serves as the non-null mark that it exists.
    m_hObject = this;
    return TRUE;
}

BOOL CPen::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    m_hObject = nullptr;
    return TRUE;
}

// ---- Bitmaps ------------------------------------------------------------------------------
CBitmap::~CBitmap() { DeleteObject(); }

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    auto resource = ui::FindBitmap(AfxGetResourceHandle(), nIDResource);
    // A bitmap already held is refused, since overwriting its handle would leave the old entry in
    // the table with nothing to erase it.
    if (!resource || m_hObject)
        return FALSE;
    m_hObject = reinterpret_cast<HGDIOBJ>(AddBitmap(MakeImage(resource->width, resource->height, resource->pixels)));
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int nWidth, int nHeight) {
    if (m_hObject || nWidth < 0 || nHeight < 0)
        return FALSE;
    m_hObject = reinterpret_cast<HGDIOBJ>(AddBitmap(MakeImage(nWidth, nHeight, {})));
    return TRUE;
}

int CBitmap::GetBitmap(BITMAP* pBitMap) const {
    if (!pBitMap || !m_hObject)
        return 0;
    // The lookup locks the table itself and returns a copy. Rows are reported at 32 bits a pixel,
    // so a width of 16 gives 64 bytes a row.
    Image image = ui::BitmapImage(*this);
    *pBitMap = BITMAP{0, image.width, image.height, image.width * 4, 1, 32, nullptr};
    return static_cast<int>(sizeof(BITMAP));
}

BOOL CBitmap::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.bitmaps.erase(reinterpret_cast<uintptr_t>(m_hObject));
    // A cleared handle makes a second call, such as the destructor's, return at once.
    m_hObject = nullptr;
    return TRUE;
}

// ---- Image lists ----------------------------------------------------------------------------
CImageList::~CImageList() { DeleteImageList(); }

BOOL CImageList::Create(int cx, int cy, UINT, int nInitial, int nGrow) {
    if (m_hImageList || cx <= 0 || cy <= 0 || nInitial < 0)
        return FALSE;
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    uintptr_t key = table.next++;
    // A growth step of at least 1 is what lets the capacity loop in Add come to an end.
    table.lists[key] = ImageList{cx, cy, std::max(nGrow, 1), nInitial, {}};
    m_hImageList = reinterpret_cast<HIMAGELIST>(key);
    return TRUE;
}

int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
    if (!pbmImage || !m_hImageList)
        return -1;
    // Read before the lock is taken, because BitmapImage takes the same mutex.
    Image source = ui::BitmapImage(*pbmImage);
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.lists.find(reinterpret_cast<uintptr_t>(m_hImageList));
    if (it == table.lists.end() || source.width < it->second.cx || source.height <= 0)
        return -1;
    ImageList& list = it->second;
    int first = static_cast<int>(list.images.size());
    // A strip 70 pixels wide cut into 16-pixel images gives four; the last 6 columns are too
    // narrow for another and are left out.
    for (int left = 0; left + list.cx <= source.width; left += list.cx) {
        Image image = MakeImage(list.cx, list.cy, {});
        // A strip lower than the list's images fills only their top rows; the rows beneath stay
        // zero and opaque.
        for (int y = 0; y < std::min(list.cy, source.height); ++y) {
            for (int x = 0; x < list.cx; ++x) {
                COLORREF pixel = source.pixels[static_cast<size_t>(y * source.width + left + x)];
                size_t at = static_cast<size_t>(y * list.cx + x);
                image.pixels[at] = pixel;
                image.transparent[at] = pixel == crMask;
            }
        }
        list.images.push_back(std::move(image));
    }
    // With room for 4, a step of 4 and 9 images, the capacity goes to 8 and then 12.
    while (list.capacity < static_cast<int>(list.images.size()))
        list.capacity += list.grow;
    return first;
}

int CImageList::GetImageCount() const {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.lists.find(reinterpret_cast<uintptr_t>(m_hImageList));
    return it == table.lists.end() ? 0 : static_cast<int>(it->second.images.size());
}

BOOL CImageList::GetImageInfo(int nImage, SIZE* size) const {
    Image image = ui::ImageListImage(m_hImageList, nImage);
    if (!size || image.width == 0)
        return FALSE;
    *size = SIZE{image.width, image.height};
    return TRUE;
}

BOOL CImageList::DeleteImageList() {
    if (!m_hImageList)
        return FALSE;
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.lists.erase(reinterpret_cast<uintptr_t>(m_hImageList));
    m_hImageList = nullptr;
    return TRUE;
}

// ---- Icons ------------------------------------------------------------------------------------
HICON LoadIcon(HINSTANCE hInstance, LPCTSTR lpIconName) {
    // Only a numeric id packed into the pointer is looked up; a real string name gives null.
    if (!IS_INTRESOURCE(lpIconName))
        return nullptr;
    auto id = static_cast<UINT>(reinterpret_cast<uintptr_t>(lpIconName));
    auto resource = ui::FindIcon(hInstance ? hInstance : AfxGetResourceHandle(), id);
    if (!resource)
        return nullptr;
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Each load makes a new handle with its own pixels, so each needs its own DestroyIcon.
    uintptr_t key = table.next++;
    table.icons[key] = {MakeImage(resource->width, resource->height, resource->pixels), id};
    return reinterpret_cast<HICON>(key);
}

BOOL DestroyIcon(HICON hIcon) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.icons.erase(reinterpret_cast<uintptr_t>(hIcon)) ? TRUE : FALSE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON hIcon, int cx, int cy, UINT, void*, UINT) {
    auto* dc = reinterpret_cast<CDC*>(hdc);
    Image icon = ui::IconImage(hIcon);
    if (!dc || icon.width == 0)
        return FALSE;
    if (cx <= 0)
        cx = icon.width;
    if (cy <= 0)
        cy = icon.height;
    return dc->DrawImage(icon, x, y, cx, cy, ui::IconResourceId(hIcon));
}

// ---- Device contexts ------------------------------------------------------------------------------
CPen* CDC::SelectObject(CPen* pPen) {
    // The DC keeps a plain pointer that LineTo reads later, so the pen must live for as long as it
    // is selected. The old one is returned so the caller can put it back.
    CPen* previous = m_pen;
    m_pen = pPen;
    return previous;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    CBitmap* previous = m_bitmap;
    m_bitmap = pBitmap;
    return previous;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    // This flag sends DrawImage to the selected bitmap instead of the record; until a bitmap is
    // selected, DrawImage fails.
    m_memory = true;
    m_window = nullptr;
    if (pDC)
        m_font = pDC->m_font;
    return TRUE;
}

int CDC::SetROP2(int nDrawMode) {
    int previous = m_rop2;
    m_rop2 = nDrawMode;
    return previous;
}

CPoint CDC::MoveTo(int x, int y) {
    CPoint previous = m_position;
    m_position = CPoint(x, y);
    return previous;
}

BOOL CDC::LineTo(int x, int y) {
    ui::DrawOp op;
    op.window = m_window;
    op.windowArea = m_windowArea;
    op.from = m_position;
    op.to = POINT{x, y};
    // The pen's values are copied, so the record stays valid after the pen is gone. With no pen
    // the DrawOp defaults stand: solid, width 1, colour 0.
    if (m_pen) {
        op.penStyle = m_pen->m_style;
        op.penWidth = m_pen->m_width;
        op.color = m_pen->m_color;
    }
    op.rop2 = m_rop2;
    m_position = CPoint(x, y);
    if (!m_memory)
        Record(op);
    return TRUE;
}

BOOL CDC::DrawImage(const ui::Image& image, int x, int y, int cx, int cy, UINT id) {
    if (m_memory) {
        if (!m_bitmap || !m_bitmap->GetSafeHandle())
            return FALSE;
        // The lock stays held through the copy because Blit writes straight into the table's
        // image.
        GdiTable& table = Gdi();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.bitmaps.find(reinterpret_cast<uintptr_t>(m_bitmap->GetSafeHandle()));
        if (it == table.bitmaps.end())
            return FALSE;
        Blit(image, it->second, x, y, cx, cy);
        return TRUE;
    }
    ui::DrawOp op;
    op.kind = ui::DrawOp::Kind::Icon;
    op.window = m_window;
    op.windowArea = m_windowArea;
    op.from = POINT{x, y};
    // The far corner is exclusive: a 16 x 16 icon at (10, 10) ends at (26, 26).
    op.to = POINT{x + cx, y + cy};
    op.icon = id;
    Record(op);
    return TRUE;
}

namespace ui {

Image BitmapImage(HBITMAP bitmap) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.bitmaps.find(reinterpret_cast<uintptr_t>(bitmap));
    return it == table.bitmaps.end() ? Image{} : it->second;
}

Image IconImage(HICON icon) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.icons.find(reinterpret_cast<uintptr_t>(icon));
    return it == table.icons.end() ? Image{} : it->second.first;
}

UINT IconResourceId(HICON icon) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.icons.find(reinterpret_cast<uintptr_t>(icon));
    return it == table.icons.end() ? 0 : it->second.second;
}

Image ImageListImage(HIMAGELIST list, int index) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.lists.find(reinterpret_cast<uintptr_t>(list));
    if (it == table.lists.end() || index < 0 || index >= static_cast<int>(it->second.images.size()))
        return Image{};
    return it->second.images[static_cast<size_t>(index)];
}

int ImageListCapacity(HIMAGELIST list) {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.lists.find(reinterpret_cast<uintptr_t>(list));
    return it == table.lists.end() ? 0 : it->second.capacity;
}

std::vector<DrawOp> DrawingRecord() {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.record;
}

void ClearDrawingRecord() {
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.record.clear();
}

// Replays the record in order. Three equal inverting lines leave one, since the second removes the
// first and the third is added anew.
std::vector<DrawOp> VisibleLines(const std::vector<DrawOp>& record) {
    auto inverts = [](int rop) { return rop == R2_NOTXORPEN || rop == R2_XORPEN || rop == R2_NOT; };
    auto same = [](const DrawOp& a, const DrawOp& b) {
        // A line drawn back from its end to its start covers the same place, so both directions
        // match.
        bool forward = a.from.x == b.from.x && a.from.y == b.from.y && a.to.x == b.to.x && a.to.y == b.to.y;
        bool reverse = a.from.x == b.to.x && a.from.y == b.to.y && a.to.x == b.from.x && a.to.y == b.from.y;
        return a.window == b.window && a.windowArea == b.windowArea && a.rop2 == b.rop2 && a.color == b.color &&
               a.penWidth == b.penWidth && (forward || reverse);
    };
    std::vector<DrawOp> visible;
    for (const DrawOp& op : record) {
        if (op.kind != DrawOp::Kind::Line)
            continue;
        if (inverts(op.rop2)) {
            auto it = std::find_if(visible.rbegin(), visible.rend(), [&](const DrawOp& v) { return same(v, op); });
            if (it != visible.rend()) {
                // A reverse iterator's base lies one past its element, so it is advanced by one to
                // erase the matched line itself.
                visible.erase(std::next(it).base());
                continue;
            }
        }
        visible.push_back(op);
    }
    return visible;
}

// SendMessage returns only after the window has handled the paint, so results such as the list's
// row colours can be read straight afterwards.
void PaintWindow(HWND window) { ::SendMessage(window, WM_PAINT, 0, 0); }

}  // namespace ui
