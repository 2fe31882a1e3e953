#include "channel/src/dialogs/RefusedCharacters.h"

RefusedCharacters::EditState RefusedCharacters::StateOf(const CEdit& edit) {
    EditState state;
    CString text;
    edit.GetWindowText(text);
    state.text = text.str();
    edit.GetSel(state.start, state.end);
    return state;
}

bool RefusedCharacters::Filter(CEdit& edit, wchar_t ch, bool allowed, const std::wstring& title,
                               const std::wstring& form) {
    if (ch == VK_BACK) {
        m_pending = false;
        return false;
    }
    // Keys that are no text (Enter, Tab ...) are the page's or the edit's
    // business, never a refusal.
    if (ch < 0x20)
        return !allowed;
    const EditState state = StateOf(edit);
    if (allowed) {
        // A character over the whole text starts it anew, unless that very
        // selection saw the refusal: "-5" typed over "30000" is still no 5.
        const bool replacesAll =
            !state.text.empty() && state.start == 0 && state.end >= static_cast<int>(state.text.size());
        if (replacesAll && !(state == m_refusedAt))
            m_pending = false;
        return false;
    }
    Refused(edit, title, form);
    return true;
}

void RefusedCharacters::Refused(CEdit& edit, const std::wstring& title, const std::wstring& form) {
    m_pending = true;
    m_refusedAt = StateOf(edit);
    m_title = title;
    m_form = form;
    ShowAgain(edit);
}

bool RefusedCharacters::ShowAgain(CEdit& edit) const {
    if (!m_pending)
        return false;
    edit.ShowBalloonTip(m_title.c_str(), m_form.c_str(), TTI_ERROR);
    return true;
}

void RefusedCharacters::Pasting(const CEdit& edit) {
    const EditState state = StateOf(edit);
    if (state.start == 0 && state.end >= static_cast<int>(state.text.size()))
        m_pending = false;
}
