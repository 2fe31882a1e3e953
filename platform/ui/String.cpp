/*
 * Formats, compares, tokenizes, trims, slices, searches and edits the one std::wstring m_text.
 * Positions are ints into it, with -1 for "not found". Slices return new strings, while trims and
 * case changes edit m_text and return *this so that calls chain. Writing through GetBuffer needs a
 * ReleaseBuffer afterwards to set the length again.
 */
#include "platform/ui/String.h"

#include <algorithm>
#include <cwctype>

#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

namespace {

bool IsSpace(wchar_t ch) { return std::iswspace(static_cast<wint_t>(ch)) != 0; }

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

CString::CString(const char* utf8) : m_text(utf8 ? winapi::Utf8ToWide(utf8) : std::wstring()) {}

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The new text is complete before m_text changes, so an argument may point into this very
    // string.
    m_text += winapi::FormatVW(format, args);
    va_end(args);
}

void CString::FormatV(const wchar_t* format, va_list args) { m_text = winapi::FormatVW(format, args); }

int CString::Compare(const wchar_t* other) const { return winapi::Utf16Compare(m_text, other ? other : L""); }

int CString::CompareNoCase(const wchar_t* other) const {
    return winapi::Utf16Compare(winapi::UpperCase(m_text), winapi::UpperCase(other ? other : L""));
}

// Callers start at 0 and pass the same variable back until it becomes -1. Delimiters in a row
// yield no empty tokens: "a,,b" split at "," gives "a" (start 2), then "b" (start 5), and the next
// call ends with -1 because 5 exceeds the length 4.
CString CString::Tokenize(const wchar_t* tokens, int& start) const {
    if (start < 0 || start > GetLength()) {
        start = -1;
        return CString();
    }
    std::wstring_view delims = tokens ? tokens : L"";
    // With no delimiters the whole rest is one token.
    size_t first = delims.empty() ? static_cast<size_t>(start) : m_text.find_first_not_of(delims, start);
    if (first == std::wstring::npos || first >= m_text.size()) {
        start = -1;
        return CString();
    }
    size_t end = delims.empty() ? std::wstring::npos : m_text.find_first_of(delims, first);
    if (end == std::wstring::npos)
        end = m_text.size();
    // Windows moves past the delimiter that ended the token.
    start = static_cast<int>(std::min(end + 1, m_text.size() + 1));
    return CString(m_text.substr(first, end - first));
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(const wchar_t* chars) { return TrimRight(chars).TrimLeft(chars); }

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_text.size() && IsSpace(m_text[i]))
        ++i;
    m_text.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(const wchar_t* chars) {
    // An empty set trims nothing; npos means no character is left to keep, and the string becomes
    // empty.
    size_t i = m_text.find_first_not_of(chars ? chars : L"");
    m_text.erase(0, i == std::wstring::npos ? m_text.size() : i);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_text.size();
    while (n > 0 && IsSpace(m_text[n - 1]))
        --n;
    m_text.resize(n);
    return *this;
}

CString& CString::TrimRight(const wchar_t* chars) {
    size_t i = m_text.find_last_not_of(chars ? chars : L"");
    m_text.resize(i == std::wstring::npos ? 0 : i + 1);
    return *this;
}

CString CString::Left(int count) const { return CString(m_text.substr(0, Clamp(count, 0, GetLength()))); }

CString CString::Right(int count) const {
    int n = Clamp(count, 0, GetLength());
    return CString(m_text.substr(m_text.size() - n));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    int from = Clamp(first, 0, GetLength());
    // Clamped against what follows `from`, so Mid(3, 10) of "abcde" gives "de". A negative `first`
    // becomes 0 without shortening the count.
    int n = Clamp(count, 0, GetLength() - from);
    return CString(m_text.substr(from, n));
}

int CString::Find(wchar_t ch, int start) const {
    if (start < 0 || start > GetLength())
        return -1;
    size_t i = m_text.find(ch, start);
    return i == std::wstring::npos ? -1 : static_cast<int>(i);
}

int CString::Find(const wchar_t* sub, int start) const {
    if (!sub || start < 0 || start > GetLength())
        return -1;
    size_t i = m_text.find(sub, start);
    return i == std::wstring::npos ? -1 : static_cast<int>(i);
}

int CString::ReverseFind(wchar_t ch) const {
    size_t i = m_text.rfind(ch);
    return i == std::wstring::npos ? -1 : static_cast<int>(i);
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
    std::wstring_view from = oldText ? oldText : L"";
    std::wstring_view to = newText ? newText : L"";
    // An empty search text matches at every position, so the loop below would never end.
    if (from.empty())
        return 0;
    int count = 0;
    // Searching resumes behind the inserted text, which is therefore not replaced again: "a" to
    // "aa" turns "aba" into "aabaa" and returns 2.
    for (size_t pos = m_text.find(from); pos != std::wstring::npos; pos = m_text.find(from, pos + to.size())) {
        m_text.replace(pos, from.size(), to);
        ++count;
    }
    return count;
}

CString& CString::MakeUpper() {
    m_text = winapi::UpperCase(m_text);
    return *this;
}

CString& CString::MakeLower() {
    for (wchar_t& ch : m_text)
        ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    return *this;
}

// Grows the string with NULs but never shrinks it; the pointer holds until m_text next
// reallocates.
wchar_t* CString::GetBuffer(int minLength) {
    if (minLength > GetLength())
        m_text.resize(static_cast<size_t>(minLength));
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
    // A negative length cuts at the first NUL: "abc" written into a buffer of 10 leaves length 3.
    // An explicit length can only shorten the string.
    if (newLength < 0) {
        size_t end = m_text.find(L'\0');
        if (end != std::wstring::npos)
            m_text.resize(end);
    } else {
        m_text.resize(static_cast<size_t>(std::min(newLength, GetLength())));
    }
}
