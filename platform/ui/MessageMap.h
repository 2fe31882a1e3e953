// Message maps with the usual macro names. Each entry holds a small thunk
// that casts the target to the declaring class and calls the handler with the
// unpacked message parameters, so a class's table reads exactly like the
// familiar one:
//
//   BEGIN_MESSAGE_MAP(CMyDialog, CDialog)
//       ON_BN_CLICKED(1001, &CMyDialog::OnApply)
//       ON_NOTIFY(NM_DBLCLK, 1002, &CMyDialog::OnDblClk)
//       ON_WM_CONTEXTMENU()
//   END_MESSAGE_MAP()
//
// Entries are searched from the most derived class to its bases; the first
// that matches handles the message.
#pragma once

#include "platform/ui/Object.h"
#include "platform/ui/UiTypes.h"

class CCmdTarget;

// Calls one handler; returns TRUE when the message counts as handled.
using AFX_PMSG_THUNK = BOOL (*)(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND, WM_NOTIFY or the window message
    UINT nCode;     // notification code of WM_COMMAND / WM_NOTIFY entries
    UINT nID;       // first control or command id
    UINT nLastID;   // last id of a range (nID for a single id)
    AFX_PMSG_THUNK pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define afx_msg

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass = theClass;                                                   \
        using TheBaseClass = baseClass;                                               \
        static_cast<void>(static_cast<ThisClass*>(nullptr));                          \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                         \
    { 0, 0, 0, 0, nullptr }                                                                       \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// ---- Commands and control notifications (WM_COMMAND) -----------------------------
#define ON_CONTROL(code, id, memberFxn)                                                 \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, UINT, WPARAM, LPARAM, LRESULT*) -> BOOL {                        \
         (static_cast<ThisClass*>(t)->*(memberFxn))();                                  \
         return TRUE;                                                                   \
     }},

#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)

#define ON_COMMAND_RANGE(idFirst, idLast, memberFxn)                               \
    {WM_COMMAND, 0u, static_cast<UINT>(idFirst), static_cast<UINT>(idLast),        \
     [](CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT*) -> BOOL {                 \
         (static_cast<ThisClass*>(t)->*(memberFxn))(static_cast<UINT>(LOWORD(w))); \
         return TRUE;                                                              \
     }},

#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)

// ---- Notifications (WM_NOTIFY); the handler sets *pResult ------------------------------
#define ON_NOTIFY(code, id, memberFxn)                                                 \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* r) -> BOOL {                   \
         (static_cast<ThisClass*>(t)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), r);   \
         return TRUE;                                                                  \
     }},

// ---- Window messages with their unpacked parameters ---------------------------------------
#define ON_WM_CONTEXTMENU()                                                                                 \
    {WM_CONTEXTMENU, 0u, 0u, 0u, [](CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) -> BOOL {            \
         static_cast<ThisClass*>(t)->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(w)), CPoint(l)); \
         return TRUE;                                                                                       \
     }},

#define PEXOL_ON_WM_MOUSE(message, handler)                                               \
    {message, 0u, 0u, 0u, [](CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) -> BOOL { \
         static_cast<ThisClass*>(t)->handler(static_cast<UINT>(w), CPoint(l));            \
         return TRUE;                                                                     \
     }},

#define ON_WM_MOUSEMOVE() PEXOL_ON_WM_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() PEXOL_ON_WM_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() PEXOL_ON_WM_MOUSE(WM_LBUTTONUP, OnLButtonUp)

#define ON_WM_SETCURSOR()                                                                          \
    {WM_SETCURSOR, 0u, 0u, 0u, [](CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* r) -> BOOL {   \
         *r = static_cast<ThisClass*>(t)->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(w)), \
                                                      LOWORD(static_cast<DWORD_PTR>(l)),           \
                                                      HIWORD(static_cast<DWORD_PTR>(l)));          \
         return TRUE;                                                                              \
     }},

#define ON_WM_CREATE()                                                                      \
    {WM_CREATE, 0u, 0u, 0u, [](CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* r) -> BOOL { \
         *r = static_cast<ThisClass*>(t)->OnCreate(reinterpret_cast<LPCREATESTRUCT>(l));    \
         return TRUE;                                                                       \
     }},

// The message-map owner: finds and calls handlers.
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Routes a command (WM_COMMAND id and code) through the map; TRUE when a
    // handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

    // The first entry of this object's maps that matches, or null.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};
