// CString: the wide text class of the dialogs. Formatting goes through the
// platform's one formatter, so format strings follow the Windows conventions
// (%s wide, %hs narrow, %ld 32-bit ...). Case-insensitive comparison is
// ordinal on the invariant upper case, ordered in UTF-16 units as Windows
// orders text.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/winapi/WinTypes.h"

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : m_text(text ? text : L"") {}
    CString(const wchar_t* text, int length) : m_text(text ? std::wstring(text, length) : std::wstring()) {}
    CString(const char* utf8);
    CString(wchar_t ch, int repeat = 1) : m_text(repeat > 0 ? repeat : 0, ch) {}
    CString(std::wstring text) : m_text(std::move(text)) {}
    CString(std::wstring_view text) : m_text(text) {}

    operator const wchar_t*() const { return m_text.c_str(); }
    const wchar_t* GetString() const { return m_text.c_str(); }
    const std::wstring& str() const { return m_text; }

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    wchar_t GetAt(int i) const { return m_text.at(static_cast<size_t>(i)); }
    void SetAt(int i, wchar_t ch) { m_text.at(static_cast<size_t>(i)) = ch; }
    wchar_t operator[](int i) const { return GetAt(i); }

    CString& operator=(const wchar_t* text) {
        m_text = text ? text : L"";
        return *this;
    }
    CString& operator+=(const CString& other) {
        m_text += other.m_text;
        return *this;
    }
    CString& operator+=(const wchar_t* text) {
        if (text)
            m_text += text;
        return *this;
    }
    CString& operator+=(wchar_t ch) {
        m_text += ch;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
    friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.m_text + (b ? b : L"")); }
    friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? a : L"") + b.m_text); }
    friend CString operator+(const CString& a, wchar_t b) { return CString(a.m_text + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.m_text == (b ? b : L""); }
    friend bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }

    void Format(const wchar_t* format, ...);
    void AppendFormat(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);

    // Ordinal comparison in UTF-16 order (<0, 0, >0).
    int Compare(const wchar_t* other) const;
    // Invariant case-insensitive comparison: equal for texts that differ only
    // in case, whatever the process locale.
    int CompareNoCase(const wchar_t* other) const;

    // The next token after `start` delimited by any of `tokens`; leading
    // delimiters are skipped. At the end, the result is empty and `start`
    // becomes -1.
    CString Tokenize(const wchar_t* tokens, int& start) const;

    // Without arguments white space is removed; otherwise the given
    // characters.
    CString& Trim();
    CString& Trim(const wchar_t* chars);
    CString& TrimLeft();
    CString& TrimLeft(const wchar_t* chars);
    CString& TrimRight();
    CString& TrimRight(const wchar_t* chars);

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(wchar_t ch, int start = 0) const;
    int Find(const wchar_t* sub, int start = 0) const;
    int ReverseFind(wchar_t ch) const;
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    CString& MakeUpper();
    CString& MakeLower();

    // A writable buffer of at least `minLength` characters; ReleaseBuffer
    // takes the text up to its terminator (or `newLength` characters).
    wchar_t* GetBuffer(int minLength = 0);
    void ReleaseBuffer(int newLength = -1);

private:
    std::wstring m_text;
};
