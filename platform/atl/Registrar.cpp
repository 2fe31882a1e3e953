/*
 * Applies a registration script to the registry, or takes its entries out again. The text passes
 * through fixed stages: replacements are filled in, the result is split into tokens, the tokens
 * become a tree of roots, keys and values, and that tree is walked against the registry. Parsing
 * finishes before the registry is touched, so a script error changes nothing there. A registry
 * error stops the walk where it happens, and what was done up to then stays.
 */
#include "platform/atl/Registrar.h"

#include <cwctype>
#include <memory>
#include <vector>

#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

namespace ATL {
namespace {

struct ValueNode {
    std::wstring name;  // empty: the default value
    DWORD type = REG_SZ;
    // Holds the exact bytes to store, terminators included, because its size is passed on
    // unchanged.
    std::string data;  // as the narrow registry functions take it
};

// Normal keys are created, and removed again once they have no subkeys. NoRemove keeps the key
// itself but still removes the values and children listed in it. ForceRemove deletes the whole
// tree before creating it and again on removal. Delete clears the tree on registration and does
// nothing on removal.
struct KeyNode {
    enum Modifier { Normal, NoRemove, ForceRemove, Delete } modifier = Normal;
    std::wstring name;
    // Tells a key without a default value from one whose default is an empty string.
    bool hasDefault = false;
    ValueNode defaultValue;
    std::vector<ValueNode> values;
    std::vector<KeyNode> children;
};

struct RootNode {
    HKEY hive = nullptr;
    std::wstring path;  // under the hive ("Software\Classes" for HKCR)
    std::vector<KeyNode> children;
};

// The quoted flag keeps text apart from syntax: '{' or 'val' in quotes is a name, not a brace or
// keyword.
struct Token {
    std::wstring text;
    bool quoted = false;
};

// Carries a script error out of any parsing depth to Run, which turns it into an HRESULT and a
// message.
class ScriptError {
public:
    explicit ScriptError(std::wstring why) : why(std::move(why)) {}
    std::wstring why;
};

// Blanks separate tokens, so "a=b" is one token while "a = b" is three. A quote opens quoted text
// at the start of a token; later in an unquoted token it is an ordinary character.
std::vector<Token> Tokenize(const std::wstring& script) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < script.size()) {
        if (std::iswspace(script[i])) {
            ++i;
            continue;
        }
        Token t;
        if (script[i] == L'\'') {
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= script.size())
                    throw ScriptError(L"unterminated quoted text");
                if (script[i] == L'\'') {
                    // A doubled quote stands for one: 'it''s' gives it's.
                    if (i + 1 < script.size() && script[i + 1] == L'\'') {
                        t.text += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += script[i++];
            }
            tokens.push_back(std::move(t));
            continue;
        }
        while (i < script.size() && !std::iswspace(script[i]))
            t.text += script[i++];
        // "{}" (an empty block written together) is two tokens.
        if (t.text == L"{}") {
            tokens.push_back({L"{", false});
            tokens.push_back({L"}", false});
        } else {
            tokens.push_back(std::move(t));
        }
    }
    return tokens;
}

// Runs before tokenizing, so a replacement may bring in several tokens or whole blocks. Inserted
// text is not searched for further replacements. "100%%" gives "100%", and an unknown name is an
// error instead of empty text.
std::wstring Substitute(const std::wstring& script, const std::map<std::wstring, std::wstring>& replacements) {
    std::wstring out;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != L'%') {
            out += script[i];
            continue;
        }
        const size_t end = script.find(L'%', i + 1);
        if (end == std::wstring::npos)
            throw ScriptError(L"unpaired '%'");
        const std::wstring name = script.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += L'%';
        } else {
            auto it = replacements.find(name);
            if (it == replacements.end())
                throw ScriptError(L"no replacement for %" + name + L"%");
            // Quotes in a replacement stay text inside a quoted script string.
            for (wchar_t c : it->second) {
                out += c;
                if (c == L'\'')
                    out += L'\'';
            }
        }
        // Continues after the closing '%', as the loop adds one more.
        i = end;
    }
    return out;
}

// A recursive descent parser that reads the tokens once from front to back, with pos_ as its whole
// state. Tokens stay unchanged while parsing, so references returned by Next remain valid across
// later calls.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::vector<RootNode> Script(bool perUser) {
        std::vector<RootNode> roots;
        while (!AtEnd()) {
            const Token root = Next();
            RootNode node;
            const std::wstring& r = root.text;
            // HKCR is a merged view, so writes go to the real classes key of the user or the
            // machine.
            if (Is(r, L"HKCR") || Is(r, L"HKEY_CLASSES_ROOT")) {
                node.hive = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
                node.path = L"Software\\Classes";
            } else if (Is(r, L"HKCU") || Is(r, L"HKEY_CURRENT_USER")) {
                node.hive = HKEY_CURRENT_USER;
            } else if (Is(r, L"HKLM") || Is(r, L"HKEY_LOCAL_MACHINE")) {
                node.hive = HKEY_LOCAL_MACHINE;
            } else if (Is(r, L"HKU") || Is(r, L"HKEY_USERS")) {
                node.hive = HKEY_USERS;
            } else {
                throw ScriptError(L"unknown root key '" + r + L"'");
            }
            Expect(L"{");
            // Passing no value list makes 'val' directly under a root an error.
            Block(node.children, nullptr);
            roots.push_back(std::move(node));
        }
        return roots;
    }

private:
    // Both texts must end together, so a mere prefix does not match.
    static bool Is(const std::wstring& a, const wchar_t* b) {
        size_t i = 0;
        for (; i < a.size() && b[i]; ++i)
            if (std::towupper(a[i]) != std::towupper(b[i]))
                return false;
        return i == a.size() && !b[i];
    }
    bool AtEnd() const { return pos_ >= tokens_.size(); }
    const Token& Next() {
        if (AtEnd())
            throw ScriptError(L"unexpected end of script");
        return tokens_[pos_++];
    }
    bool PeekIs(const wchar_t* text) const { return !AtEnd() && !tokens_[pos_].quoted && tokens_[pos_].text == text; }
    void Expect(const wchar_t* text) {
        const Token& t = Next();
        if (t.quoted || t.text != text)
            throw ScriptError(L"expected '" + std::wstring(text) + L"' before '" + t.text + L"'");
    }

    // After "{": keys and values up to the matching "}".
    void Block(std::vector<KeyNode>& keys, std::vector<ValueNode>* values) {
        // If the script ends early, PeekIs is false and Next throws, so an unclosed block cannot
        // loop forever.
        while (!PeekIs(L"}")) {
            const Token& first = Next();
            if (!first.quoted && Is(first.text, L"val")) {
                if (!values)
                    throw ScriptError(L"'val' outside a key");
                ValueNode v;
                // An empty name ('') addresses the key's default value.
                v.name = Next().text;
                Expect(L"=");
                Value(v);
                values->push_back(std::move(v));
                continue;
            }
            KeyNode key;
            Token name = first;
            if (!first.quoted) {
                if (Is(first.text, L"NoRemove"))
                    key.modifier = KeyNode::NoRemove;
                else if (Is(first.text, L"ForceRemove"))
                    key.modifier = KeyNode::ForceRemove;
                else if (Is(first.text, L"Delete"))
                    key.modifier = KeyNode::Delete;
                // A modifier word takes the next token as the key's name, so a key really called
                // Delete has to be quoted.
                if (key.modifier != KeyNode::Normal)
                    name = Next();
            }
            if (!name.quoted && (name.text == L"{" || name.text == L"}" || name.text == L"="))
                throw ScriptError(L"key name expected before '" + name.text + L"'");
            key.name = name.text;
            // Default value and block are both optional, but come in this order: Thing = s 'text'
            // { ... }.
            if (PeekIs(L"=")) {
                Next();
                key.hasDefault = true;
                Value(key.defaultValue);
            }
            if (PeekIs(L"{")) {
                Next();
                Block(key.children, &key.values);
            }
            keys.push_back(std::move(key));
        }
        Expect(L"}");
    }

    // Reads a type letter and then its text: s string, d number, b hex bytes, m list of strings.
    void Value(ValueNode& v) {
        const Token& kind = Next();
        const Token& text = Next();
        const std::string utf8 = winapi::WideToUtf8(text.text);
        if (Is(kind.text, L"s")) {
            v.type = REG_SZ;
            v.data = utf8 + '\0';
        } else if (Is(kind.text, L"d")) {
            v.type = REG_DWORD;
            size_t used = 0;
            unsigned long long n = 0;
            try {
                // Base 0 accepts prefixes: "16" and "0x10" both give 16, while "010" is octal and
                // gives 8.
                n = std::stoull(utf8, &used, 0);
            } catch (...) {
                used = 0;
            }
            // Rejects trailing characters as in "12x", text that did not convert, and numbers
            // beyond 32 bits; "-1" wraps to a huge value and fails here too.
            if (used == 0 || used != utf8.size() || n > 0xFFFFFFFFull)
                throw ScriptError(L"bad number '" + text.text + L"'");
            const DWORD d = static_cast<DWORD>(n);
            v.data.assign(reinterpret_cast<const char*>(&d), sizeof d);
        } else if (Is(kind.text, L"b")) {
            v.type = REG_BINARY;
            if (utf8.size() % 2)
                throw ScriptError(L"odd hex text '" + text.text + L"'");
            for (size_t i = 0; i < utf8.size(); i += 2) {
                size_t used = 0;
                int byte = -1;
                try {
                    byte = std::stoi(utf8.substr(i, 2), &used, 16);
                } catch (...) {
                }
                // Both characters must be digits: "0aFF" gives the bytes 0A and FF, "1g" stops
                // after one character, and "-1" converts but is negative.
                if (used != 2 || byte < 0)
                    throw ScriptError(L"bad hex text '" + text.text + L"'");
                v.data += static_cast<char>(byte);
            }
        } else if (Is(kind.text, L"m")) {
            v.type = REG_MULTI_SZ;
            std::string joined;
            for (size_t i = 0; i < utf8.size(); ++i) {
                // The two characters \0 in the script separate the strings: one\0two is stored as
                // "one", NUL, "two", NUL, NUL, where the last NUL ends the list.
                if (utf8[i] == '\\' && i + 1 < utf8.size() && utf8[i + 1] == '0') {
                    joined += '\0';
                    ++i;
                } else {
                    joined += utf8[i];
                }
            }
            v.data = joined + '\0' + '\0';
        } else {
            throw ScriptError(L"unknown value type '" + kind.text + L"'");
        }
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

HRESULT FromWin32(LONG rc) { return HRESULT_FROM_WIN32(static_cast<uint32_t>(rc)); }

// Closes the key at the end of its scope, on early returns too. Copying is barred so that a handle
// is not closed twice.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (h)
            RegCloseKey(h);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    HKEY h = nullptr;
};

// Removes a key with everything below it; a missing key is no error.
LONG DeleteTree(HKEY parent, const std::wstring& name) {
    // Names are gathered before anything is deleted, because deleting during enumeration would
    // shift the indexes and skip keys.
    std::vector<std::wstring> subkeys;
    {
        KeyHandle key;
        LONG rc = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key.h);
        if (rc == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS)
            return rc;
        for (DWORD i = 0;; ++i) {
            wchar_t buffer[256];
            // Reset for each call, which overwrites it with the name's length. Key names have at
            // most 255 characters, so 256 leaves room for the terminator.
            DWORD size = 256;
            rc = RegEnumKeyExW(key.h, i, buffer, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS)
                return rc;
            subkeys.emplace_back(buffer, size);
        }
        for (const std::wstring& sub : subkeys)
            if ((rc = DeleteTree(key.h, sub)) != ERROR_SUCCESS)
                return rc;
    }
    // RegDeleteKeyW refuses a key that has subkeys, hence the recursion first. The block above has
    // closed the key by now, and one that vanished meanwhile counts as deleted.
    const LONG rc = RegDeleteKeyW(parent, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Uses the narrow call because the data was prepared as UTF-8 bytes; a null name selects the
// default value.
LONG SetValue(HKEY key, const ValueNode& v) {
    const std::string name = winapi::WideToUtf8(v.name);
    return RegSetValueExA(key, v.name.empty() ? nullptr : name.c_str(), 0, v.type,
                          reinterpret_cast<const BYTE*>(v.data.data()), static_cast<DWORD>(v.data.size()));
}

// Works from the parent down, since children are created through the parent's open handle. The
// first error ends the walk.
LONG Register(HKEY parent, const KeyNode& k) {
    if (k.modifier == KeyNode::Delete)
        return DeleteTree(parent, k.name);
    if (k.modifier == KeyNode::ForceRemove) {
        if (LONG rc = DeleteTree(parent, k.name); rc != ERROR_SUCCESS)
            return rc;
    }
    KeyHandle key;
    LONG rc = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (k.hasDefault && (rc = SetValue(key.h, k.defaultValue)) != ERROR_SUCCESS)
        return rc;
    for (const ValueNode& v : k.values)
        if ((rc = SetValue(key.h, v)) != ERROR_SUCCESS)
            return rc;
    for (const KeyNode& child : k.children)
        if ((rc = Register(key.h, child)) != ERROR_SUCCESS)
            return rc;
    return ERROR_SUCCESS;
}

// Mirrors Register from the bottom up: children, then values, then the key itself. A key that is
// already missing counts as removed, so removal can be repeated.
LONG Unregister(HKEY parent, const KeyNode& k) {
    if (k.modifier == KeyNode::Delete)
        return ERROR_SUCCESS;
    if (k.modifier == KeyNode::ForceRemove)
        return DeleteTree(parent, k.name);
    DWORD subkeys = 0;
    {
        KeyHandle key;
        LONG rc = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &key.h);
        if (rc == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS)
            return rc;
        for (const KeyNode& child : k.children)
            if ((rc = Unregister(key.h, child)) != ERROR_SUCCESS)
                return rc;
        // A value that is already gone must not stop the removal, so results are not looked at. A
        // default set with '=' is not in this list, so a key that stays keeps it.
        for (const ValueNode& v : k.values)
            RegDeleteValueW(key.h, v.name.c_str());
        if (k.modifier == KeyNode::NoRemove)
            return ERROR_SUCCESS;
        // Counted after the script's own children were removed, so whatever remains was not
        // removable by this script.
        rc = RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    // Keys others added below stay, and so does this one.
    if (subkeys)
        return ERROR_SUCCESS;
    const LONG rc = RegDeleteKeyW(parent, k.name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

// The key is the name without percent signs and is matched with its case. Adding the same key
// again replaces the earlier text.
HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
    if (!key || !item)
        return E_INVALIDARG;
    m_replacements[key] = item;
    return S_OK;
}

HRESULT CRegObject::ClearReplacements() {
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::ResourceRegisterSz(LPCOLESTR script) { return Run(script, true); }

HRESULT CRegObject::ResourceUnregisterSz(LPCOLESTR script) { return Run(script, false); }

HRESULT CRegObject::Run(LPCOLESTR script, bool reg) {
    // Cleared first, so that the message belongs to the latest run.
    m_error.clear();
    if (!script)
        return E_INVALIDARG;
    std::vector<RootNode> roots;
    try {
        // The per-user switch matters here alone: it decides which hive HKCR means, and the walk
        // below just follows the parsed roots.
        roots = Parser(Tokenize(Substitute(script, m_replacements))).Script(m_perUser);
    } catch (const ScriptError& e) {
        m_error = L"registration script: " + e.why;
        return DISP_E_EXCEPTION;
    }
    for (const RootNode& root : roots) {
        KeyHandle base;
        // The classes path is created if missing, while a root without a path is the hive itself
        // and is merely opened.
        LONG rc = root.path.empty() ? RegOpenKeyExW(root.hive, nullptr, 0, KEY_ALL_ACCESS, &base.h)
                                    : RegCreateKeyExW(root.hive, root.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                      nullptr, &base.h, nullptr);
        for (size_t i = 0; rc == ERROR_SUCCESS && i < root.children.size(); ++i)
            rc = reg ? Register(base.h, root.children[i]) : Unregister(base.h, root.children[i]);
        // Later roots are not tried after an error; the Win32 code goes into both the message and
        // the result.
        if (rc != ERROR_SUCCESS) {
            m_error = L"registration script: registry error " + std::to_wstring(rc);
            return FromWin32(rc);
        }
    }
    return S_OK;
}

}  // namespace ATL
