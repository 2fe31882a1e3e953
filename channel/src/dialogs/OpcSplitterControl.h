// COpcSplitterControl: the bar between the server tree and the connection
// fields of the server browser page. The engineer drags it; the windows
// registered on its two sides follow. It takes the place and id of the
// page's hidden placeholder static and knows the page's field ids for the
// final placement of the right-hand fields.
#pragma once

#include <climits>
#include <vector>

#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "platform/ui/Font.h"
#include "platform/ui/Static.h"

// Splitter style bit: set for a vertical bar that moves left and right.
inline constexpr DWORD SPS_VERTICAL = 0x1;
// WM_NOTIFY code asking the parent for the drag range.
inline constexpr UINT SPN_MAXMINPOS = 1025;

// What the bar tells its parent before a drag: the proposed range (the
// parent's client area), which the parent may narrow before returning.
struct SPC_NMHDR {
    NMHDR hdr;
    LONG maximum;
    LONG minimum;
};

class COpcSplitterControl : public CStatic, public OpcUaCommonDefinition {
public:
    COpcSplitterControl();
    ~COpcSplitterControl() override;

    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, DWORD splitterStyle = SPS_VERTICAL,
                COLORREF lineColour = RGB(120, 120, 120), int halfWidth = 1);
    using CStatic::Create;

    // Side 1 lies left of (or above) the bar, side 0 right of (or below)
    // it; only windows of the bar's parent are taken.
    bool AddWindow(int side, CWnd* window);
    // Places every registered window beside the bar.
    void Relayout();
    // Centres the bar on the point (parent coordinates), within the
    // browser page's limits.
    void MoveTo(CPoint point);

protected:
    virtual void DrawTrackLine(CDC* dc);
    virtual void GetTrackRange(int& maximum, int& minimum);

    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);

    DECLARE_MESSAGE_MAP()

private:
    bool IsVertical() const { return (m_SplitterStyle & SPS_VERTICAL) != 0; }
    void PlaceWindow(int side, CWnd* window, const CRect& bar);

    std::vector<CWnd*> m_Windows[2];
    DWORD m_SplitterStyle = SPS_VERTICAL;
    bool m_bDragging = false;
    CPoint m_Position;
    HCURSOR m_hCursor = nullptr;
    COLORREF m_LineColour = RGB(120, 120, 120);
    int m_HalfWidth = 1;
    int m_Maximum = INT_MAX;
    int m_Minimum = INT_MIN;
};
