// Identifiers, styles and records of the tree, list, header, menu and
// toolbar controls and of drawing, with their Windows values.
#pragma once

#include "platform/ui/UiTypes.h"

using LPSIZE = SIZE*;

// A place in a sequence (the selected rows of a list ...); null past the end.
struct __POSITION;
using POSITION = __POSITION*;

// ---- Hit-test codes (WM_SETCURSOR, WM_NCHITTEST) ----------------------------------------
inline constexpr UINT HTERROR = static_cast<UINT>(-2);
// As a UINT this is 0xFFFFFFFF. A hit code taken from the low word of a message parameter is only
// 0xFFFF and must be sign-extended before the two compare equal.
inline constexpr UINT HTTRANSPARENT = static_cast<UINT>(-1);
inline constexpr UINT HTNOWHERE = 0;
inline constexpr UINT HTCAPTION = 2;
inline constexpr UINT HTLEFT = 10;
inline constexpr UINT HTRIGHT = 11;
inline constexpr UINT HTTOP = 12;
inline constexpr UINT HTBOTTOM = 15;
inline constexpr UINT HTBORDER = 18;

// ---- Tree ---------------------------------------------------------------------------------
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
// A mark, not a pointer to an item, so it must never be dereferenced. The negative number is
// sign-extended to the pointer's width: 0xFFFF0000 with 32 bits, 0xFFFFFFFFFFFF0000 with 64. It is
// a macro because a reinterpret_cast can't initialize a constexpr value.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
// This and the next two go into hInsertAfter in place of a real sibling, while TVI_ROOT serves as
// a parent.
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD)))

inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD TVS_NOTOOLTIPS = 0x0080;
inline constexpr DWORD TVS_INFOTIP = 0x0800;

// Bits for TVITEM::mask. They name the fields that take part in a call; a field whose bit is
// missing is not to be relied on.
inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
inline constexpr UINT TVIF_HANDLE = 0x0010;
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIF_CHILDREN = 0x0040;

inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_DROPHILITED = 0x0008;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;
// Bits 12 to 15 of an item's state hold a number, not flags: the index of its state image.
inline constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
// Index 2 gives 0x2000. Index 0 means no state image, so usable images start at 1. The limit is
// 15, since 16 gives 0x10000, which is outside the mask.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

inline constexpr int TVSIL_NORMAL = 0;
inline constexpr int TVSIL_STATE = 2;

inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
// Equals TVE_COLLAPSE and TVE_EXPAND together, so an action must be compared as a whole; a test
// for the TVE_EXPAND bit would also accept a toggle.
inline constexpr UINT TVE_TOGGLE = 0x0003;

inline constexpr UINT TVGN_ROOT = 0x0000;
inline constexpr UINT TVGN_NEXT = 0x0001;
inline constexpr UINT TVGN_PREVIOUS = 0x0002;
inline constexpr UINT TVGN_PARENT = 0x0003;
inline constexpr UINT TVGN_CHILD = 0x0004;
inline constexpr UINT TVGN_DROPHILITE = 0x0008;
inline constexpr UINT TVGN_CARET = 0x0009;

inline constexpr UINT TVHT_NOWHERE = 0x0001;
inline constexpr UINT TVHT_ONITEMICON = 0x0002;
inline constexpr UINT TVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TVHT_ONITEMINDENT = 0x0008;
inline constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
inline constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
inline constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
// Adds up to 0x0046. The expand button, the indent and the space right of the label are left out,
// so a hit there doesn't count as one on the item.
inline constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
inline constexpr UINT TVHT_ABOVE = 0x0100;
inline constexpr UINT TVHT_BELOW = 0x0200;
inline constexpr UINT TVHT_TORIGHT = 0x0400;
inline constexpr UINT TVHT_TOLEFT = 0x0800;

inline constexpr UINT TVC_UNKNOWN = 0x0000;
inline constexpr UINT TVC_BYMOUSE = 0x0001;
inline constexpr UINT TVC_BYKEYBOARD = 0x0002;

// Notification codes are negative numbers kept in an unsigned field: 0u - 450u wraps to
// 0xFFFFFE3E. Comparing them as UINT avoids mixing signs.
inline constexpr UINT TVN_SELCHANGINGW = 0u - 450u;
inline constexpr UINT TVN_SELCHANGEDW = 0u - 451u;
inline constexpr UINT TVN_ITEMEXPANDINGW = 0u - 454u;
inline constexpr UINT TVN_ITEMEXPANDEDW = 0u - 455u;
inline constexpr UINT TVN_GETINFOTIPW = 0u - 414u;
// The names without a suffix stand for the wide forms, matching the LPWSTR texts in the records
// below.
inline constexpr UINT TVN_SELCHANGED = TVN_SELCHANGEDW;
inline constexpr UINT TVN_SELCHANGING = TVN_SELCHANGINGW;
inline constexpr UINT TVN_ITEMEXPANDING = TVN_ITEMEXPANDINGW;
inline constexpr UINT TVN_ITEMEXPANDED = TVN_ITEMEXPANDEDW;
inline constexpr UINT TVN_GETINFOTIP = TVN_GETINFOTIPW;

// Used both to set and to query an item; mask decides which of the other fields count.
struct TVITEM {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    // Selects the bits of state that count. To make an item bold, set both to TVIS_BOLD; to undo
    // it, keep stateMask and set state to 0.
    UINT stateMask;
    LPWSTR pszText;
    // The size of the caller's buffer in characters, needed when text is read; it plays no part
    // when text is set.
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    // Tells whether the item has children, not how many.
    int cChildren;
    LPARAM lParam;
};
using LPTVITEM = TVITEM*;

struct TVINSERTSTRUCT {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEM item;
};

// The caller fills in pt, in client coordinates; the control answers in flags and hItem.
struct TVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
};

struct NMTREEVIEW {
    // The header must stay the first member: WM_NOTIFY delivers an NMHDR pointer, which the
    // handler casts to the whole record. The same holds for the other NM records below.
    NMHDR hdr;
    // Its meaning depends on the notification: a TVC_ cause for a change of selection, a TVE_
    // action for expanding.
    UINT action;
    TVITEM itemOld;
    TVITEM itemNew;
    POINT ptDrag;
};
using LPNMTREEVIEW = NMTREEVIEW*;

struct NMTVGETINFOTIP {
    NMHDR hdr;
    LPWSTR pszText;
    // The limit for the text that a handler writes into pszText, counting the terminator.
    int cchTextMax;
    HTREEITEM hItem;
    LPARAM lParam;
};
using LPNMTVGETINFOTIP = NMTVGETINFOTIP*;

// ---- List and header --------------------------------------------------------------------
inline constexpr DWORD LVS_ICON = 0x0000;
inline constexpr DWORD LVS_REPORT = 0x0001;
// The view is a two-bit number and LVS_ICON is 0, so test it as (style & LVS_TYPEMASK) ==
// LVS_REPORT; a plain & can't find the icon view.
inline constexpr DWORD LVS_TYPEMASK = 0x0003;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;

// Extended list styles are a separate set from the LVS_ window styles, and the values overlap:
// LVS_EX_LABELTIP and LVS_NOCOLUMNHEADER are both 0x4000. Passing one as the other compiles and
// sets something else.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
inline constexpr DWORD LVS_EX_INFOTIP = 0x0400;
inline constexpr DWORD LVS_EX_LABELTIP = 0x4000;

inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;

inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_LABEL = 2;

inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMLABEL = 0x0004;

inline constexpr UINT LVN_GETINFOTIPW = 0u - 158u;
inline constexpr UINT LVN_GETINFOTIP = LVN_GETINFOTIPW;

struct LVCOLUMN {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
};

struct LVITEM {
    UINT mask;
    int iItem;
    // 0 is the row itself, which is its first column; further columns count from 1. State and
    // lParam belong to the row as a whole.
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

inline constexpr UINT LVKF_ALT = 0x0001;
inline constexpr UINT LVKF_CONTROL = 0x0002;
inline constexpr UINT LVKF_SHIFT = 0x0004;

struct NMITEMACTIVATE {
    NMHDR hdr;
    // -1 when the click met no row, so check it before using it as an index.
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

struct NMLVGETINFOTIP {
    NMHDR hdr;
    DWORD dwFlags;
    LPWSTR pszText;
    int cchTextMax;
    int iItem;
    int iSubItem;
    LPARAM lParam;
};
using LPNMLVGETINFOTIP = NMLVGETINFOTIP*;

// Custom draw.
inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
// Stages combine bits: this one is 0x00010001, and with CDDS_SUBITEM it becomes 0x00030001.
// Compare the whole value, because a test for CDDS_PREPAINT alone also matches the item stages.
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_SUBITEM = 0x00020000;
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_NEWFONT = 0x02;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
// Has the same value as CDRF_NOTIFYITEMDRAW; the stage being answered tells them apart, the
// control's prepaint or an item's.
inline constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x20;

struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
};

struct NMLVCUSTOMDRAW {
    // First for the same reason as hdr: the NMHDR within it then lies at the start of the whole
    // record.
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
};
using LPNMLVCUSTOMDRAW = NMLVCUSTOMDRAW*;

// Header: its notifications come with both character forms.
inline constexpr UINT HDN_BEGINTRACKA = 0u - 306u;
// The wide code is another number than the narrow one, 326 against 306, so a handler for one form
// never sees the other. The header learns which form to send by asking its parent with
// WM_NOTIFYFORMAT and NF_QUERY; the answer is one of the NFR_ values.
inline constexpr UINT HDN_BEGINTRACKW = 0u - 326u;
inline constexpr UINT HDN_ENDTRACKW = 0u - 327u;
inline constexpr UINT HDI_WIDTH = 0x0001;
inline constexpr UINT WM_NOTIFYFORMAT = 0x0055;
inline constexpr LPARAM NF_QUERY = 3;
inline constexpr LRESULT NFR_ANSI = 1;
inline constexpr LRESULT NFR_UNICODE = 2;

struct HDITEM {
    UINT mask;
    int cxy;
    LPWSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
};

struct NMHEADER {
    NMHDR hdr;
    int iItem;
    int iButton;
    // Not every header notification supplies it. Check the pointer, and then HDI_WIDTH in its
    // mask, before reading cxy.
    HDITEM* pitem;
};
using LPNMHEADER = NMHEADER*;

// ---- Menus ---------------------------------------------------------------------------------
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
// MF_STRING, MF_ENABLED, MF_UNCHECKED and MF_BYCOMMAND are all 0: they say something by the
// absence of other bits and can't be tested with &.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_BITMAP = 0x0004;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_UNCHECKED = 0x0000;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
// Makes the menu call return the chosen command, or 0 if there was none, instead of sending it to
// the window.
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// ---- Toolbar --------------------------------------------------------------------------------
inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;
inline constexpr DWORD TBSTYLE_TRANSPARENT = 0x8000;
inline constexpr DWORD CBRS_ALIGN_TOP = 0x1000;
inline constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | 0x0400;  // with the bottom border
inline constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
inline constexpr DWORD CBRS_BORDER_TOP = 0x0200;
inline constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
inline constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr DWORD CBRS_TOOLTIPS = 0x0010;
inline constexpr DWORD CBRS_FLYBY = 0x0020;
inline constexpr DWORD CBRS_GRIPPER = 0x00400000;
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;

// ---- Images ---------------------------------------------------------------------------------
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
// The colour depth is written as its number of bits, 0x18 for 24 and 0x20 for 32. ILC_MASK is a
// separate bit that can be added to it.
inline constexpr UINT ILC_COLOR24 = 0x0018;
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT DI_NORMAL = 0x0003;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    // Bytes from one row to the next, padding included: a 24-bit row of 13 pixels has 39 bytes of
    // colour but takes 40. Step through rows with this, not with the width.
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

// ---- Drawing --------------------------------------------------------------------------------
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
// The codes are numbers from 1 to 16, not flags. Less one, each is a truth table whose bit 2 * pen
// + screen gives the result: R2_XORPEN is 7, so 6 or binary 0110, set where pen and screen differ.
inline constexpr int R2_BLACK = 1;
inline constexpr int R2_NOT = 6;
// Drawing the same line twice restores what was there, which suits temporary lines; R2_NOT and
// R2_NOTXORPEN share this.
inline constexpr int R2_XORPEN = 7;
// On a white ground the line appears in the pen's own colour, whereas R2_XORPEN shows its inverse
// there.
inline constexpr int R2_NOTXORPEN = 10;
inline constexpr int R2_COPYPEN = 13;
inline constexpr int R2_WHITE = 16;
