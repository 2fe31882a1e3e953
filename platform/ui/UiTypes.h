// The window-system types, messages, styles and identifiers the dialogs use,
// with their Windows values so code written against the Windows names runs
// unchanged on the in-memory window model.
#pragma once

#include "platform/winapi/MessageQueue.h"
#include "platform/winapi/WinTypes.h"

// ---- Handles -------------------------------------------------------------
struct HWND__;
using HWND = HWND__*;
// Each handle points to its own struct that is declared but not defined here, so passing an HFONT
// where an HICON is expected does not compile. HGDIOBJ is void* and takes either one silently;
// going back from it needs a cast.
struct HFONT__;
using HFONT = HFONT__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HICON__;
using HICON = HICON__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using COLORREF = DWORD;
using ATOM = WORD;

constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
// The mask after the shift drops bits 32 and up, so a sign-extended 64-bit value gives the same
// word as a 32-bit one.
constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The high word is widened to DWORD before the shift; as a WORD it would promote to int, and a
// value of 0x8000 or more would reach the sign bit. Control id 1001 with EN_CHANGE gives
// 0x030003E9.
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
    return static_cast<WPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
// Negative coordinates survive as 16-bit patterns: x = -5, y = 20 packs to 0x0014FFFB.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
// The cast to SHORT brings the sign back: low word 0xFFFB becomes -5, where LOWORD alone would
// give 65531. Points left of or above the client area depend on this.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(l))); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(l))); }
// Red sits in the lowest byte, the reverse of the usual RRGGBB notation: RGB(255, 128, 0) is
// 0x000080FF.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return r | (static_cast<DWORD>(g) << 8) | (static_cast<DWORD>(b) << 16);
}
// Hides a 16-bit id in a string pointer. The WORD cast cuts larger values, so 65537 becomes 1. The
// result must never be read as text; test it with IS_INTRESOURCE first.
#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCTSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
// A null pointer also passes this test, as id 0, so callers that treat null differently must check
// for it beforehand.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// ---- Geometry records ----------------------------------------------------------
struct SIZE {
    LONG cx;
    LONG cy;
};
// By the Windows convention right and bottom lie just outside the area, so left = 10 and right =
// 30 make a width of 20 with 29 as the last column.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPPOINT = POINT*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// ---- Messages ----------------------------------------------------------------

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    // Unsigned although notification codes are written as negative numbers; compare it with the
    // NM_ and TCN_ constants, not with a negative int range.
    UINT code;
};
using LPNMHDR = NMHDR*;

// Height comes before width and y before x, the reverse of the usual argument order. An
// initializer list written as x, y, cx, cy would compile and swap them.
struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    // Signed, while the WS_ constants are DWORD: a WS_POPUP window makes this negative. Test
    // single bits rather than comparing the size of the value.
    LONG style;
    LPCTSTR lpszName;
    LPCTSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCT = CREATESTRUCT*;

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    // A combination of SWP_ bits, which decides whether the position, size and order fields above
    // count at all.
    UINT flags;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_UNDO = 0x0304;
// Messages private to a window class start here and run up to WM_APP, from which an application's
// own messages start. Two classes may give the same WM_USER offset different meanings.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Mouse key flags (the word parameter of mouse messages).
inline constexpr UINT MK_LBUTTON = 0x0001;
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
// These are bits that combine: a left drag with Ctrl held carries 0x0009, so test with & and not
// with ==.
inline constexpr UINT MK_CONTROL = 0x0008;

// Key codes for WM_KEYDOWN and WM_KEYUP, not characters. VK_DELETE (0x2E) equals the character
// '.', and VK_F1 (0x70) equals 'p', so matching them in a WM_CHAR handler would catch ordinary
// typing.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_F1 = 0x70;

inline constexpr UINT HTCLIENT = 1;

// ---- Window styles -------------------------------------------------------------
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
// Equal to WS_BORDER | WS_DLGFRAME. A plain & test is also nonzero for a window with only a
// border; a caption is there only if (style & WS_CAPTION) == WS_CAPTION.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
// Belongs to the extended style word. It has the same value as WS_TABSTOP, and both are DWORD, so
// the compiler does not notice if the two words are mixed up.
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// From here on the styles use the low 16 bits, which each kind of window reads in its own way:
// 0x40 is DS_SETFONT, ES_AUTOVSCROLL, BS_ICON or CBS_AUTOHSCROLL depending on the window.
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CONTROL = 0x400;

inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
// The button kinds are numbers, not bits, so mask first and compare with ==. BS_AUTORADIOBUTTON
// (0x9) & BS_DEFPUSHBUTTON (0x1) is nonzero, and a plain & test would take a radio button for the
// default button.
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD BS_ICON = 0x40;
inline constexpr DWORD BS_BITMAP = 0x80;
inline constexpr DWORD BS_NOTIFY = 0x4000;

inline constexpr DWORD CBS_SIMPLE = 0x1;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
// Holds the bits of both CBS_SIMPLE and CBS_DROPDOWN, so the kind must be compared as a whole
// two-bit value.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x40;
inline constexpr DWORD CBS_SORT = 0x100;
inline constexpr DWORD CBS_HASSTRINGS = 0x200;

inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
// Equals SS_CENTER | SS_RIGHT numerically: the static kinds up to SS_ETCHEDHORZ are numbers to
// compare, while SS_NOTIFY and SS_SUNKEN are bits to add.
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_ETCHEDHORZ = 0x10;
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr DWORD SS_SUNKEN = 0x1000;

// ---- Control messages and notifications ----------------------------------------------
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
// Nonzero like BST_CHECKED, so code that must tell a three-state box apart has to compare with
// BST_CHECKED instead of testing for truth.
inline constexpr int BST_INDETERMINATE = 2;
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;

// Notifications reach the parent in the high word of the WM_COMMAND wParam, with the control id in
// the low word.
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_MAXTEXT = 0x0501;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_SETLIMITTEXT = 0x00C5;
// The same number as EM_SETLIMITTEXT, so a switch with a case for each does not compile.
inline constexpr UINT EM_LIMITTEXT = EM_SETLIMITTEXT;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_SETCUEBANNER = 0x1501;
inline constexpr UINT EM_GETCUEBANNER = 0x1502;
inline constexpr UINT EM_SHOWBALLOONTIP = 0x1503;
inline constexpr UINT EM_HIDEBALLOONTIP = 0x1504;

inline constexpr int TTI_NONE = 0;
inline constexpr int TTI_INFO = 1;
inline constexpr int TTI_WARNING = 2;
inline constexpr int TTI_ERROR = 3;

struct EDITBALLOONTIP {
    // Must hold sizeof(EDITBALLOONTIP) before the struct is sent with EM_SHOWBALLOONTIP.
    DWORD cbStruct;
    LPCWSTR pszTitle;
    LPCWSTR pszText;
    INT ttiIcon;
};
using PEDITBALLOONTIP = EDITBALLOONTIP*;

inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;
inline constexpr UINT CBN_SELENDOK = 9;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
// Keep results in a signed type and check for this before using them as an index: 0 is a valid
// answer, the first item.
inline constexpr int CB_ERR = -1;

// Shares the value 0 with BN_CLICKED, so the code alone does not tell a static from a button; the
// control id does.
inline constexpr UINT STN_CLICKED = 0;

inline constexpr UINT NM_FIRST = 0;
// NM_FIRST is unsigned, so the subtraction wraps, which is well defined: 0 - 2 gives 0xFFFFFFFE,
// the value found in NMHDR::code.
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;

// Wraps like the NM_ codes, to 0xFFFFFDD9. It follows a completed change, whereas TCN_SELCHANGING
// comes before it and lets the parent refuse.
inline constexpr UINT TCN_SELCHANGE = 0u - 551u;
inline constexpr UINT TCN_SELCHANGING = 0u - 552u;
inline constexpr UINT TCM_GETITEMCOUNT = 0x1304;
inline constexpr UINT TCM_DELETEITEM = 0x1308;
inline constexpr UINT TCM_DELETEALLITEMS = 0x1309;
inline constexpr UINT TCM_GETITEMRECT = 0x130A;
inline constexpr UINT TCM_GETCURSEL = 0x130B;
inline constexpr UINT TCM_SETCURSEL = 0x130C;
inline constexpr UINT TCM_GETITEM = 0x133C;
inline constexpr UINT TCM_SETITEM = 0x133D;
inline constexpr UINT TCM_INSERTITEM = 0x133E;
inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
inline constexpr UINT TCIF_PARAM = 0x0008;

struct TCITEM {
    // TCIF_ bits naming the fields that count; a field whose bit is missing is ignored when
    // setting and not filled when getting.
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    // Size of the pszText buffer in characters, needed when text is read back; setting text relies
    // on the terminating null.
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
using LPTCITEM = TCITEM*;

// ---- Dialog and sheet identifiers ------------------------------------------------------
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;
// Not the same command as IDHELP (9), despite the near-identical name; a handler for one does not
// receive the other.
inline constexpr UINT ID_HELP = 0xE146;
inline constexpr UINT ID_APPLY_NOW = 0x3021;
inline constexpr UINT AFX_IDC_TAB_CONTROL = 0x3020;

inline constexpr DWORD PSH_DEFAULT = 0x0;
inline constexpr DWORD PSH_PROPTITLE = 0x1;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x80;
inline constexpr DWORD PSH_HASHELP = 0x200;
inline constexpr DWORD PSH_MODELESS = 0x400;
// Page flags, separate from the PSH_ flags of the sheet. Help is 0x20 here but 0x200 there, and
// both are DWORD, so a mix-up compiles.
inline constexpr DWORD PSP_DEFAULT = 0x0;
inline constexpr DWORD PSP_USETITLE = 0x8;
inline constexpr DWORD PSP_HASHELP = 0x20;

// These are choices, not bits to combine. A BOOL passed by mistake still does something: FALSE
// hides and TRUE means SW_SHOWNORMAL.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_SHOWDEFAULT = 10;

// The NO flags switch parts off, so flags of 0 move, resize and reorder at once. To change
// visibility alone, combine the first three (0x0007) with SWP_SHOWWINDOW or SWP_HIDEWINDOW.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_FRAME = 0x0400;

// These indexes are negative and need a signed parameter; on Windows, values from 0 up address the
// window's extra bytes.
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_ID = -12;

// Standard cursors (LoadCursor with no module).
#define IDC_ARROW MAKEINTRESOURCE(32512)
// Expands to a pointer made from a number, so it can be neither read as a string nor used as a
// case label.
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)

// ---- Fonts -------------------------------------------------------------------------
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
// Counts the terminating null, which leaves 31 characters for a face name.
inline constexpr int LF_FACESIZE = 32;

struct LOGFONT {
    // Negative asks for a character height and positive for a cell height, which includes internal
    // leading; -12 and 12 therefore give different sizes.
    LONG lfHeight;
    LONG lfWidth;
    // In tenths of a degree: 900 is a quarter turn.
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // An array inside the struct, so copying a LOGFONT copies the name too. Longer names must be
    // cut to fit, with room kept for the null.
    WCHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONT = LOGFONT*;
