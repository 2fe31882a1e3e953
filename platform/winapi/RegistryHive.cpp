// The hive file format, one key per section:
//
//   Pexol registry hive 1
//
//   [Software\Classes\CLSID\{799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21}]
//   @=sz:"QvUaProvider Class"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "List"=multi:"a","b"
//   "Odd"=hex(1):41,00
//
// Strings are UTF-8 between quotes with \\ \" \n \r \t and \uXXXX escapes
// (lone surrogates and control characters). In key paths '\' separates the
// names, and %XXXX escapes '%', '[', ']' and control characters. Data that
// does not read back to the same bytes as text (a string without its NUL, an
// odd length) is written as hex(type), so every byte survives.
#include "platform/winapi/RegistryHive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/ThreadText.h"
#include "platform/winapi/TrustedFile.h"

namespace winapi {
namespace {

// Turns a tree of registry keys into hive text and back, and keeps that text in a file shared by
// threads and processes. RegistryHive caches the tree beside the text it was parsed from; Read and
// Modify both begin with Refresh, which rereads the file but parses only when the text differs.
// Modify also holds a lock file across refresh, change and Write, so a change builds on the newest
// contents. SerializeHive and ParseHive must agree on the format, since changing one value
// rewrites the whole file. Hive faults go through Fail, which records them for the calling thread
// and limits repeats on stderr.
constexpr std::string_view kHeader = "Pexol registry hive 1";

thread_local ThreadText<512> t_error_text;

// Writes exactly `digits` lower-case digits, highest first, zero-padded: value 0x2a with 8 digits
// starts at shift 28 and gives 0000002a. The parser reads fixed widths, so the padding is part of
// the format.
void AppendHex(std::string& out, uint32_t value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

// True for characters that cannot stand raw in the file: control characters would break the line
// structure or be refused by IsCleanText, and a lone surrogate has no valid UTF-8 form.
bool NeedsEscape(uint32_t c) { return c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF; }

// The inverse of LineParser::Quoted: an escape added here needs its case there, or the next load
// reports the whole hive as corrupt.
void AppendQuoted(std::string& out, const std::wstring& text) {
    out += '"';
    for (wchar_t w : text) {
        uint32_t c = static_cast<uint32_t>(w);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (NeedsEscape(c)) {
                    out += "\\u";
                    AppendHex(out, c & 0xFFFF, 4);
                } else {
                    AppendUtf8(out, c);
                }
        }
    }
    out += '"';
}

// Escapes one name, not a path: the caller puts the '\' between names. A ']' inside a name becomes
// %005d, so the parser can take the first raw ']' as the end of the section line.
void AppendKeyName(std::string& out, const std::wstring& name) {
    for (wchar_t w : name) {
        uint32_t c = static_cast<uint32_t>(w);
        if (c == '%' || c == '[' || c == ']' || NeedsEscape(c)) {
            out += '%';
            AppendHex(out, c & 0xFFFF, 4);
        } else {
            AppendUtf8(out, c);
        }
    }
}

// Joins byte pairs, low byte first, so 41 00 becomes 0x0041. An odd last byte is dropped, which is
// why AsStrings checks the length before calling this.
std::u16string Units(const std::string& bytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return units;
}

// The reverse of Units, also low byte first whatever the machine's byte order.
std::string Bytes(const std::u16string& units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// The strings of REG_SZ/REG_EXPAND_SZ (one) or REG_MULTI_SZ data, when the
// text form gives back exactly these bytes.
bool AsStrings(const RegistryValue& v, std::vector<std::wstring>& strings) {
    // One UTF-16 unit is the least that can hold the terminating NUL. Empty data therefore fails
    // here and is written as hex(type) with no bytes, which keeps it distinct from an empty
    // string.
    if (v.data.size() % 2 != 0 || v.data.size() < 2)
        return false;
    std::u16string units = Units(v.data);
    if (units.back() != 0)
        return false;
    units.pop_back();
    if (v.type == REG_MULTI_SZ) {
        // A multi-string of just one NUL is the empty list. It is written as "multi:" with nothing
        // after it, and Data turns that back into the same single NUL.
        if (units.empty())
            return true;
        if (units.back() != 0)
            return false;
        // The two NULs removed so far are the list's terminator and the last string's. For "a","b"
        // the units a 0 b 0 0 are now a 0 b, so the remaining NULs only separate strings.
        units.pop_back();
        size_t start = 0;
        for (;;) {
            size_t end = units.find(char16_t{0}, start);
            std::u16string one = units.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
            // An empty string inside the list would look like the list's end, and Data refuses one
            // in a multi. Such data goes out as hex; strings already collected do not matter,
            // because the caller ignores them on false.
            if (one.empty())
                return false;
            strings.push_back(Utf16ToWide(one));
            if (end == std::u16string::npos)
                return true;
            start = end + 1;
        }
    }
    // A NUL in the middle of a single string also sends the value to the hex form, which shows
    // every byte plainly.
    if (units.find(char16_t{0}) != std::u16string::npos)
        return false;
    strings.push_back(Utf16ToWide(units));
    return true;
}

// Tries the readable form first and falls back to hex when type and bytes do not fit it. A
// REG_DWORD of 3 bytes, for example, is written as hex(4) with its three bytes, not padded or cut.
void AppendData(std::string& out, const RegistryValue& v) {
    std::vector<std::wstring> strings;
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) && AsStrings(v, strings)) {
        out += v.type == REG_SZ ? "sz:" : v.type == REG_EXPAND_SZ ? "expand:" : "multi:";
        for (size_t i = 0; i < strings.size(); ++i) {
            if (i)
                out += ',';
            AppendQuoted(out, strings[i]);
        }
        return;
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t value;
        std::memcpy(&value, v.data.data(), 4);  // little-endian, as the machine
        out += "dword:";
        AppendHex(out, value, 8);
        return;
    }
    if (v.type == REG_QWORD && v.data.size() == 8) {
        uint32_t halves[2];
        std::memcpy(halves, v.data.data(), 8);
        out += "qword:";
        // On a little-endian machine the second half holds the high 32 bits. It is written first
        // so the 16 digits read as one number; Data swaps the halves back.
        AppendHex(out, halves[1], 8);
        AppendHex(out, halves[0], 8);
        return;
    }
    if (v.type == REG_BINARY) {
        out += "hex:";
    } else {
        // The type is written in hex without padding, so any 32-bit type number survives,
        // including ones that have no name.
        out += "hex(";
        char type[16];
        std::snprintf(type, sizeof type, "%x", v.type);
        out += type;
        out += "):";
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        if (i)
            out += ',';
        AppendHex(out, static_cast<uint8_t>(v.data[i]), 2);
    }
}

// Writes a key, then its subkeys depth first, each under its full path. `path` is already escaped
// and must not be escaped again. A key without values still gets its section line, as nothing else
// would record that it exists.
void SerializeKey(std::string& out, const RegistryKey& key, const std::string& path, bool is_root) {
    // The root has no name, so its section is written as "[]", and only when it has values.
    // KeyPath accepts that form as an empty list of names.
    if (!is_root || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const RegistryValue& v : key.values) {
            if (v.name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, v.name);
            }
            out += '=';
            AppendData(out, v);
            out += '\n';
        }
    }
    for (const auto& [folded, child] : key.subkeys) {
        std::string child_path = path;
        // No separator directly below the root: "Software" comes first, then "Software\Classes". A
        // leading '\' would be read as an empty key name.
        if (!is_root)
            child_path += '\\';
        AppendKeyName(child_path, child->name);
        SerializeKey(out, *child, child_path, false);
    }
}

// ---- Parsing -------------------------------------------------------------------

class LineParser {
public:
    explicit LineParser(std::string_view line) : line_(line) {}

    bool AtEnd() const { return pos_ == line_.size(); }
    // Moves past the token only on a full match and otherwise leaves the position alone, so
    // callers can try one token after another.
    bool Take(std::string_view token) {
        if (line_.substr(pos_, token.size()) != token)
            return false;
        pos_ += token.size();
        return true;
    }
    void SkipSpaces() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
    }

    // Reads exactly `digits` hex digits of either case. On failure the position stays put, but
    // `value` may already be overwritten, so it must not be used then.
    bool Hex(size_t digits, uint32_t& value) {
        if (pos_ + digits > line_.size())
            return false;
        value = 0;
        for (size_t i = 0; i < digits; ++i) {
            char c = line_[pos_ + i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0)
                return false;
            value = value << 4 | static_cast<uint32_t>(d);
        }
        pos_ += digits;
        return true;
    }

    // Reads one quoted string and stops just after the closing quote. Text is appended, so `text`
    // must come in empty, and on failure it may hold the part read so far.
    bool Quoted(std::wstring& text, std::string& error) {
        if (!Take("\""))
            return Error(error, "expected '\"'");
        while (pos_ < line_.size()) {
            char c = line_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (pos_ >= line_.size())
                    break;
                char e = line_[pos_++];
                uint32_t unit;
                switch (e) {
                    case '\\':
                        text += L'\\';
                        break;
                    case '"':
                        text += L'"';
                        break;
                    case 'n':
                        text += L'\n';
                        break;
                    case 'r':
                        text += L'\r';
                        break;
                    case 't':
                        text += L'\t';
                        break;
                    case 'u':
                        if (!Hex(4, unit))
                            return Error(error, "bad \\u escape");
                        text += static_cast<wchar_t>(unit);
                        break;
                    default:
                        return Error(error, std::string("unknown escape \\") + e);
                }
                continue;
            }
            // DecodeUtf8 moves pos_ past the whole character. Bad UTF-8 has been refused by
            // IsCleanText before any line is parsed, so no check is needed here.
            text += static_cast<wchar_t>(DecodeUtf8(line_, pos_));
        }
        return Error(error, "unterminated string");
    }

    // Splits the text up to ']' into unescaped names. "[]" gives no names and means the root; an
    // empty name anywhere else, as in "[A\]" or "[A\\B]", is an error.
    bool KeyPath(std::vector<std::wstring>& names, std::string& error) {
        std::wstring name;
        while (pos_ < line_.size() && line_[pos_] != ']') {
            char c = line_[pos_];
            if (c == '\\') {
                if (name.empty())
                    return Error(error, "empty key name");
                names.push_back(name);
                name.clear();
                ++pos_;
            } else if (c == '%') {
                ++pos_;
                uint32_t unit;
                if (!Hex(4, unit))
                    return Error(error, "bad % escape in key name");
                name += static_cast<wchar_t>(unit);
            } else if (c == '[') {
                // The writer escapes '[' as %005b, so a raw one means the line was damaged or
                // badly edited.
                return Error(error, "'[' in key name");
            } else {
                name += static_cast<wchar_t>(DecodeUtf8(line_, pos_));
            }
        }
        if (!Take("]"))
            return Error(error, "expected ']'");
        if (!name.empty()) {
            names.push_back(name);
        } else if (!names.empty()) {
            return Error(error, "empty key name");
        }
        return true;
    }

    // Sets the type and the raw bytes from the text after '='. It expects a fresh value, because
    // the hex form appends to `data`. Only the hex form allows spaces between its parts.
    bool Data(RegistryValue& value, std::string& error) {
        uint32_t number;
        bool plain = Take("sz:");
        if (plain || Take("expand:")) {
            value.type = plain ? REG_SZ : REG_EXPAND_SZ;
            std::wstring text;
            if (!Quoted(text, error))
                return false;
            // The NUL is not shown in the text but belongs to the stored bytes: sz:"a" becomes 61
            // 00 00 00.
            value.data = Bytes(WideToUtf16(text) + u'\0');
            return true;
        }
        if (Take("multi:")) {
            value.type = REG_MULTI_SZ;
            std::u16string units;
            while (!AtEnd()) {
                std::wstring text;
                if (!Quoted(text, error))
                    return false;
                // An empty string would add a lone NUL, which readers of the list take as its end,
                // so the strings after it would be lost.
                if (text.empty())
                    return Error(error, "empty string in multi");
                units += WideToUtf16(text) + u'\0';
                if (AtEnd())
                    break;
                if (!Take(","))
                    return Error(error, "expected ','");
                if (AtEnd())
                    return Error(error, "expected a string after ','");
            }
            // Each string already has its own NUL and this one ends the list: "a","b" becomes 61
            // 00 00 00 62 00 00 00 00 00.
            value.data = Bytes(units + u'\0');
            return true;
        }
        if (Take("dword:")) {
            if (!Hex(8, number))
                return Error(error, "dword needs 8 hex digits");
            value.type = REG_DWORD;
            // Copies the number as it lies in memory, matching AppendData: dword:0000002a gives
            // the bytes 2a 00 00 00 on a little-endian machine.
            value.data.assign(reinterpret_cast<const char*>(&number), 4);
            return true;
        }
        if (Take("qword:")) {
            uint32_t high, low;
            if (!Hex(8, high) || !Hex(8, low))
                return Error(error, "qword needs 16 hex digits");
            value.type = REG_QWORD;
            value.data.assign(reinterpret_cast<const char*>(&low), 4);
            value.data.append(reinterpret_cast<const char*>(&high), 4);
            return true;
        }
        if (Take("hex:")) {
            value.type = REG_BINARY;
        } else if (Take("hex(")) {
            size_t digits = 0;
            value.type = 0;
            // Takes one digit at a time because the type has no fixed width, and relies on a
            // failed Hex leaving ')' unread. Eight digits fill the 32-bit type; a ninth would push
            // bits out, so it is refused.
            while (Hex(1, number)) {
                value.type = value.type << 4 | number;
                if (++digits > 8)
                    return Error(error, "bad hex type");
            }
            if (!digits || !Take("):"))
                return Error(error, "bad hex type");
        } else {
            return Error(error, "unknown data kind");
        }
        SkipSpaces();
        while (!AtEnd()) {
            if (!Hex(2, number))
                return Error(error, "bad hex byte");
            value.data += static_cast<char>(number);
            SkipSpaces();
            if (!AtEnd() && !Take(","))
                return Error(error, "expected ','");
            SkipSpaces();
        }
        return true;
    }

private:
    // Returns false so that a parser can store the reason and fail in one statement.
    static bool Error(std::string& error, std::string text) {
        error = std::move(text);
        return false;
    }

    std::string_view line_;
    size_t pos_ = 0;
};

// Checks the whole text before parsing, so the line parser can decode without looking for bad
// bytes. Without this, damaged bytes would turn into replacement characters and be saved that way
// by the next change.
bool IsCleanText(const std::string& text, std::string& error) {
    size_t line = 1;
    for (size_t pos = 0; pos < text.size();) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c == '\n')
            ++line;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') {
            error = "line " + std::to_string(line) + ": control byte in file";
            return false;
        }
        size_t begin = pos;
        // DecodeUtf8 gives the replacement character for bad input, but the file may also hold a
        // genuine one. Comparing the bytes consumed with its UTF-8 form tells the two apart.
        if (DecodeUtf8(text, pos) == kReplacementChar && text.compare(begin, pos - begin, "\xEF\xBF\xBD") != 0) {
            error = "line " + std::to_string(line) + ": not UTF-8";
            return false;
        }
    }
    return true;
}

}  // namespace

bool RegistryNameLess::operator()(const std::wstring& a, const std::wstring& b) const { return Utf16Compare(a, b) < 0; }

// Makes the key under which a subkey is stored in its parent, so lookups ignore case while
// RegistryKey::name keeps the spelling first used.
std::wstring FoldRegistryName(const std::wstring& name) { return UpperCase(name); }

// Walks down one name at a time and returns null at the first missing one. An empty path returns
// this key itself.
RegistryKey* RegistryKey::Find(const std::vector<std::wstring>& path) {
    RegistryKey* key = this;
    for (const std::wstring& name : path) {
        auto it = key->subkeys.find(FoldRegistryName(name));
        if (it == key->subkeys.end())
            return nullptr;
        key = it->second.get();
    }
    return key;
}

// The cast is sound because the non-const form only looks and changes nothing.
const RegistryKey* RegistryKey::Find(const std::vector<std::wstring>& path) const {
    return const_cast<RegistryKey*>(this)->Find(path);
}

// A linear search, since values are kept in the order they were set. The empty name finds the
// default value, which ParseHive stores without a name.
RegistryValue* RegistryKey::FindValue(const std::wstring& name) {
    for (RegistryValue& v : values) {
        if (EqualsNoCase(v.name, name))
            return &v;
    }
    return nullptr;
}

const RegistryValue* RegistryKey::FindValue(const std::wstring& name) const {
    return const_cast<RegistryKey*>(this)->FindValue(name);
}

// Appends the names of a path. A leading or doubled '\' is refused, while one trailing '\' is
// accepted: "A\B\" gives A and B. An empty path gives no names and succeeds. On failure `names`
// may already hold the first parts.
bool SplitRegistryPath(const std::wstring& path, std::vector<std::wstring>& names) {
    if (!path.empty() && path[0] == L'\\')
        return false;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        if (end == start)
            return false;
        // Names go through UTF-16 once, so they are stored as Windows would hold them.
        names.push_back(Utf16ToWide(WideToUtf16(path.substr(start, end - start))));
        start = end + 1;
    }
    return true;
}

std::string SerializeHive(const RegistryKey& root) {
    std::string out(kHeader);
    out += '\n';
    SerializeKey(out, root, "", true);
    return out;
}

// Rebuilds `root` from nothing. The first fault stops the parse and leaves `root` partly filled,
// so a caller must discard it on false, as Refresh does.
bool ParseHive(const std::string& text, RegistryKey& root, std::string& error) {
    root = RegistryKey{};
    if (text.empty())
        return true;  // nothing written yet
    if (!IsCleanText(text, error))
        return false;
    RegistryKey* key = nullptr;
    size_t number = 0;
    bool header = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        // Accepts files saved with CRLF line ends; the writer puts out plain '\n'.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!header) {
            // The header must be the very first line and match exactly, with no comment or blank
            // line before it. This keeps some other text file from being taken for a hive and
            // later overwritten.
            if (line != kHeader)
                return fail("not a registry hive (expected \"" + std::string(kHeader) + "\")");
            header = true;
            continue;
        }
        // Comment lines are skipped and not kept in the tree, so the next change written to the
        // file drops them.
        if (line.empty() || line[0] == ';')
            continue;
        LineParser p(line);
        std::string why;
        if (p.Take("[")) {
            std::vector<std::wstring> names;
            if (!p.KeyPath(names, why))
                return fail(why);
            if (!p.AtEnd())
                return fail("text after ']'");
            key = &root;
            for (const std::wstring& name : names) {
                // Creates missing parents on the way, so a section need not follow its parent's. A
                // section that appears twice, even in another case, adds to the same key, and the
                // first spelling of the name stays.
                auto& child = key->subkeys[FoldRegistryName(name)];
                if (!child) {
                    child = std::make_unique<RegistryKey>();
                    child->name = name;
                }
                key = child.get();
            }
            continue;
        }
        if (!key)
            return fail("value outside a key");
        RegistryValue value;
        if (!p.Take("@")) {
            if (!p.Quoted(value.name, why))
                return fail(why);
            if (value.name.empty())
                return fail("empty value name (the default value is @)");
        }
        if (!p.Take("="))
            return fail("expected '='");
        if (!p.Data(value, why))
            return fail(why);
        if (!p.AtEnd())
            return fail("text after the data");
        // Names are compared without regard to case, so "Count" and "COUNT" in one key clash. The
        // file is refused rather than one of the two being silently chosen.
        if (key->FindValue(value.name))
            return fail("value set twice");
        key->values.push_back(std::move(value));
    }
    if (!header) {
        error = "not a registry hive";
        return false;
    }
    return true;
}

// ---- The file ------------------------------------------------------------------

void SetRegistryErrorText(std::string text) { t_error_text.Set(text); }
std::string RegistryLastErrorText() { return t_error_text.Get(); }

RegistryHive::RegistryHive(std::string file, mode_t mode) : file_(std::move(file)), mode_(mode) {}

namespace {

// The whole file, or "" when it does not exist; `refused` says why a file
// that exists may not be trusted (and then nothing is read).
bool ReadWholeFile(const std::string& path, std::string& text, int& error, std::string& refused) {
    text.clear();
    refused.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return errno == ENOENT;
    }
    // Checked on the open file, so a file swapped in after the check is not
    // the one read.
    refused = UntrustedFileReason(fd, path);
    if (!refused.empty()) {
        ::close(fd);
        return true;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// write() may take only part of the data, so this goes on from where it stopped; a signal only
// causes another try.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

// Records the fault for RegistryLastErrorText on every call, even when nothing is printed, and
// returns `code` so that callers can fail in one statement.
LONG RegistryHive::Fail(LONG code, const std::string& text) {
    SetRegistryErrorText(text);
    if (code == ERROR_BADDB) {
        // Once per corrupt file, not once per call.
        if (reported_ != text_) {
            std::fprintf(stderr, "%s\n", text.c_str());
            reported_ = text_;
        }
    } else if (code == ERROR_ACCESS_DENIED) {
        // Likewise once for as long as the file stays refused the same way.
        if (refused_reported_ != text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            refused_reported_ = text;
        }
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    return code;
}

// Brings root_ in line with the file; the caller must hold mutex_. The full text is compared
// rather than a time stamp, so even two quick writes of equal length are told apart.
LONG RegistryHive::Refresh() {
    std::string text;
    int error = 0;
    std::string refused;
    if (!ReadWholeFile(file_, text, error, refused)) {
        // Forces a fresh parse once the file can be read again, instead of relying on what was
        // cached before the failure.
        loaded_ = false;
        return Fail(ERROR_REGISTRY_IO_FAILED, "cannot read registry hive '" + file_ + "': " + std::strerror(error));
    }
    if (!refused.empty()) {
        loaded_ = false;
        return Fail(ERROR_ACCESS_DENIED, "registry hive " + refused);
    }
    // The file was accepted this time, so a later refusal counts as new and is printed again.
    refused_reported_.clear();
    if (!loaded_ || text != text_) {
        text_ = std::move(text);
        corrupt_.clear();
        std::string why;
        if (!ParseHive(text_, root_, why)) {
            // Drops the half-built tree. text_ and loaded_ stay set, so an unchanged corrupt file
            // is not parsed again and keeps giving the same fault from corrupt_.
            root_ = RegistryKey{};
            corrupt_ = "registry hive '" + file_ + "' is corrupt: " + why;
        }
        loaded_ = true;
    }
    if (!corrupt_.empty())
        return Fail(ERROR_BADDB, corrupt_);
    return ERROR_SUCCESS;
}

// Takes no file lock: Write replaces the file by rename, so an open sees either the old contents
// or the new, not a mixture. The callback runs under mutex_, and its reference to the tree must
// not be kept after it returns.
LONG RegistryHive::Read(const std::function<LONG(const RegistryKey& root)>& read) {
    std::lock_guard lock(mutex_);
    LONG rc = Refresh();
    if (rc != ERROR_SUCCESS)
        return rc;
    return read(root_);
}

// The callback must set `changed` whenever it alters the tree, and must leave the tree as it was
// when it returns an error. Otherwise the cached tree differs from the file while text_ still
// matches, and Refresh would not notice.
LONG RegistryHive::Modify(const std::function<LONG(RegistryKey& root, bool& changed)>& change) {
    std::lock_guard lock(mutex_);
    // Readable by all for the machine's hive, whatever the umask; the user's
    // hive keeps its privacy by its own mode.
    const std::string fault = MakeFolders(std::filesystem::path(file_).parent_path().string(), 0755);
    if (!fault.empty())
        return Fail(ERROR_REGISTRY_IO_FAILED, "registry hive '" + file_ + "': " + fault);
    // The lock file is opened for each change: flock belongs to the open file,
    // and a descriptor inherited across fork would be shared with the child.
    FileDescriptor lock_file;
    // A separate lock file is needed because Write puts a new file in the hive's place: a lock on
    // the hive itself would stay with the old file, and the next process would lock the new one
    // without waiting.
    lock_file.fd = ::open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_file.fd < 0) {
        return Fail(ERROR_REGISTRY_IO_FAILED,
                    "cannot open the lock of registry hive '" + file_ + "': " + std::strerror(errno));
    }
    while (::flock(lock_file.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Fail(ERROR_REGISTRY_IO_FAILED, "cannot lock registry hive '" + file_ + "': " + std::strerror(errno));
        }
    }
    // Must come after the lock is held. Reading earlier could miss a change another process was
    // just writing, and Write would then undo it. A corrupt or refused hive also stops here,
    // before anything is overwritten.
    LONG rc = Refresh();
    if (rc != ERROR_SUCCESS)
        return rc;
    bool changed = false;
    try {
        rc = change(root_, changed);
    } catch (...) {
        loaded_ = false;  // the tree may be half changed: read the file again
        throw;
    }
    if (rc != ERROR_SUCCESS || !changed)
        return rc;
    rc = Write();
    // The tree now holds a change that may not have reached the file, so the next call must go
    // back to what is on disk.
    if (rc != ERROR_SUCCESS)
        loaded_ = false;
    return rc;
}

// Writes a temporary file and renames it over the hive. The caller must hold both mutex_ and the
// lock file.
LONG RegistryHive::Write() {
    std::string text = SerializeHive(root_);
    // Built from the hive's own path so that both lie in one folder, since rename replaces a file
    // atomically only within a file system.
    std::string temp = file_ + ".XXXXXX";
    FileDescriptor out;
    out.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out.fd < 0) {
        return Fail(ERROR_REGISTRY_IO_FAILED, "cannot write registry hive '" + file_ + "': " + std::strerror(errno));
    }
    // mkostemp creates the file for its owner alone, so the hive's mode is set explicitly, and
    // fchmod is not subject to the umask. The fsync comes before the rename so that a crash cannot
    // leave the hive's name on unwritten data.
    bool ok = ::fchmod(out.fd, mode_) == 0 && WriteAll(out.fd, text) && ::fsync(out.fd) == 0;
    // Saved at once, because the close below may overwrite errno.
    int error = errno;
    ::close(out.fd);
    // Keeps the destructor from closing the number a second time, when another thread may already
    // have been given it.
    out.fd = -1;
    if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
        if (ok)
            error = errno;
        ::unlink(temp.c_str());
        return Fail(ERROR_REGISTRY_IO_FAILED, "cannot write registry hive '" + file_ + "': " + std::strerror(error));
    }
    // The rename itself lasts only once the folder is on disk.
    FileDescriptor folder;
    folder.fd = ::open(std::filesystem::path(file_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new hive is already in place, so a failure here does not fail the change.
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    // The cached tree is what was just written, so storing its text lets the next Refresh find the
    // file unchanged and skip the parse.
    text_ = std::move(text);
    return ERROR_SUCCESS;
}

}  // namespace winapi
