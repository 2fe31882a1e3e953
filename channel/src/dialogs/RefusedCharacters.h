// RefusedCharacters: what an edit that takes only some characters refused
// while the engineer typed. A refused character is said in an error balloon
// on the edit, and the refusal holds until the engineer erases (backspace)
// or types the whole text anew: the text left without the character ("1.5"
// kept as "15") is not what was meant and must not pass for a value.
#pragma once

#include <string>

#include "platform/ui/Edit.h"

class RefusedCharacters {
public:
    // For a WM_CHAR to the edit: true when the character is refused (the
    // caller consumes it), after an error balloon with the title and `form`
    // (the form the edit takes) is shown.
    bool Filter(CEdit& edit, wchar_t ch, bool allowed, const std::wstring& title, const std::wstring& form);
    // The edit itself refused what was typed (EN_MAXTEXT: no room left);
    // held and said like a refused character.
    void Refused(CEdit& edit, const std::wstring& title, const std::wstring& form);
    // A paste is about to reach the edit: over the whole text it gives the
    // text anew and ends the refusal (the edit refuses a paste it has no
    // room for whole, which is held again).
    void Pasting(const CEdit& edit);
    // Whether a character was refused since the text was last erased or
    // typed anew.
    bool Pending() const { return m_pending; }
    // The edit's text was set anew by the page.
    void Reset() {
        m_pending = false;
        m_refusedAt = {};
    }
    // Shows the balloon of a pending refusal again; false when none is.
    bool ShowAgain(CEdit& edit) const;

private:
    struct EditState {
        std::wstring text;
        int start = 0;
        int end = 0;
        bool operator==(const EditState&) const = default;
    };
    static EditState StateOf(const CEdit& edit);

    bool m_pending = false;
    EditState m_refusedAt;
    std::wstring m_title;
    std::wstring m_form;
};
