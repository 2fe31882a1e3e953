// A top-level window that holds controls for a test, notes what reaches it
// and runs a scripted user against them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"

namespace uitest {

class ControlHost : public CWnd {
public:
    ControlHost() { CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, CRect(100, 50, 700, 450), nullptr, 0); }
    ~ControlHost() override { DestroyWindow(); }

    // Notifications as "<id>:<code>"; the answer decides each result.
    std::vector<std::wstring> notes;
    std::function<LRESULT(NMHDR*)> answer;
    std::vector<UINT> commands;
    LRESULT notifyFormat = 0;
    int contextMenus = 0;

    // Runs the user's steps as a modal loop of this window until none is left.
    void Run(ui::ScriptedUser& user) {
        user.Call([this] { EndModalLoop(0); });
        ui::ScriptedUser::Scope scope(user);
        m_bContinueModal = true;
        RunModalLoop();
    }

    bool Noted(UINT id, UINT code) const {
        std::wstring wanted = std::to_wstring(id) + L":" + std::to_wstring(static_cast<int>(code));
        for (const auto& note : notes) {
            if (note == wanted)
                return true;
        }
        return false;
    }

protected:
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) override {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        notes.push_back(std::to_wstring(header->idFrom) + L":" + std::to_wstring(static_cast<int>(header->code)));
        *pResult = answer ? answer(header) : 0;
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        commands.push_back(LOWORD(wParam));
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NOTIFYFORMAT)
            return notifyFormat;
        if (message == WM_CONTEXTMENU)
            ++contextMenus;
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

}  // namespace uitest
