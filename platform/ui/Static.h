// CStatic: a label, separator or picture; with SS_NOTIFY a click is told to
// the parent (STN_CLICKED).
#pragma once

#include "platform/ui/Wnd.h"

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
public:
    virtual BOOL Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID = 0xffff);
    using CWnd::Create;
};
