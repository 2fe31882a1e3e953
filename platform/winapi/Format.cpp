/*
 * Implements printf-style formatting by the Windows rules for narrow and wide formats. FormatW and
 * FormatA collect their arguments and go through FormatVW and FormatVA to FormatWith, which runs a
 * Formatter on a copy of the argument list. The Formatter copies plain text, parses each "%" into
 * a Spec and converts it at once, since arguments must be taken in the order the format names
 * them. Numbers are rendered by snprintf with a rebuilt format, while text, characters and
 * pointers are padded here.
 */
#include "platform/winapi/Format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string.h>
#include <wchar.h>

#include "platform/winapi/Text.h"

namespace winapi {
namespace {

// va_list is an array type on x86-64; wrapping it lets helpers share one.
struct Args {
    va_list ap;
};

enum class Length { kNone, kChar, kShort, kLong, kWide, kLongLong, kInt32, kPointerSized, kLongDouble };

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;  // -1: none
    Length length = Length::kNone;
    char conversion = 0;
};

template <class Ch>
class Formatter {
public:
    // Keeps a reference, so the Args must outlive the formatter; each va_arg in a helper advances
    // the one shared list.
    explicit Formatter(Args& args) : args_(args) {}

    std::basic_string<Ch> Run(const Ch* format) {
        if (!format)
            return out_;
        const Ch* p = format;
        while (*p) {
            if (*p != '%') {
                out_ += *p++;
                continue;
            }
            const Ch* start = p++;
            Spec spec;
            if (!ParseSpec(p, spec)) {
                // ParseSpec has already moved p past what it read, so "%y" comes out as "%y" and
                // scanning resumes behind it. Arguments taken by a "*" on the way stay taken.
                out_.append(start, p);  // unknown or cut-off: printed as written
                continue;
            }
            Convert(spec);
        }
        return out_;
    }

private:
    static constexpr bool kWideFormat = sizeof(Ch) != 1;

    // Returns 0 when there are no digits, which makes "%.f" a precision of 0. Capping at INT_MAX /
    // 4 within the loop keeps n from overflowing however many digits follow.
    int ParseNumber(const Ch*& p) {
        long long n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (*p++ - '0');
            if (n > INT_MAX / 4)
                n = INT_MAX / 4;
        }
        return static_cast<int>(n);
    }

    // Reads flags, width, precision, length and conversion in that order, moving p along. False
    // means the text is no conversion known here.
    bool ParseSpec(const Ch*& p, Spec& spec) {
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.space = true;
            else if (*p == '#')
                spec.alt = true;
            else if (*p == '0')
                spec.zero = true;
            else
                break;
        }
        if (*p == '*') {
            ++p;
            int w = va_arg(args_.ap, int);
            // A negative width from an argument means left-aligned: -8 acts like "%-8". INT_MIN
            // has no positive counterpart in int, so it becomes INT_MAX.
            if (w < 0) {
                spec.left = true;
                w = w == INT_MIN ? INT_MAX : -w;
            }
            spec.width = w;
        } else {
            spec.width = ParseNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int prec = va_arg(args_.ap, int);
                // A negative precision from an argument counts as none given.
                spec.precision = prec < 0 ? -1 : prec;
            } else {
                spec.precision = ParseNumber(p);
            }
        }
        switch (*p) {
            case 'h':
                ++p;
                spec.length = Length::kShort;
                if (*p == 'h')
                    ++p, spec.length = Length::kChar;
                break;
            case 'l':
                ++p;
                spec.length = Length::kLong;
                if (*p == 'l')
                    ++p, spec.length = Length::kLongLong;
                break;
            case 'w':
                ++p, spec.length = Length::kWide;
                break;
            case 'L':
                ++p, spec.length = Length::kLongDouble;
                break;
            case 'q':
                ++p, spec.length = Length::kLongLong;
                break;
            case 'z':
            case 'j':
            case 't':
                ++p, spec.length = Length::kPointerSized;
                break;
            case 'I':
                ++p;
                // "%I64d" is 64-bit, "%I32d" is 32-bit and a bare "%Id" has pointer size. The
                // second character is looked at only after the first has matched, so a NUL is not
                // passed.
                if (p[0] == '6' && p[1] == '4')
                    p += 2, spec.length = Length::kLongLong;
                else if (p[0] == '3' && p[1] == '2')
                    p += 2, spec.length = Length::kInt32;
                else
                    spec.length = Length::kPointerSized;
                break;
            default:
                break;
        }
        // The format ended inside the specification. p stays on the NUL so that Run stops there;
        // the test must also precede strchr, which would find a NUL as the end of its list.
        if (!*p)
            return false;
        Ch c = *p;
        // The range test comes before the cast, which would otherwise cut the wide character 0x164
        // down to 0x64, a "d".
        if (c > 0x7F || !std::strchr("diouxXeEfFgGaAcCsSpn%", static_cast<char>(c))) {
            ++p;
            return false;
        }
        ++p;
        spec.conversion = static_cast<char>(c);
        return true;
    }

    // Narrow or wide text argument by the Windows rules for this format width.
    bool TakesWideText(const Spec& spec) const {
        if (spec.length == Length::kShort)
            return false;
        if (spec.length == Length::kLong || spec.length == Length::kWide)
            return true;
        // Without a length prefix, "%s" and "%c" take text of the format's own width and "%S" and
        // "%C" the other: "%S" is narrow in a wide format and wide in a narrow one.
        bool upper = spec.conversion == 'S' || spec.conversion == 'C';
        return kWideFormat != upper;
    }

    void Convert(const Spec& spec) {
        switch (spec.conversion) {
            case '%':
                out_ += '%';
                break;
            case 'd':
            case 'i':
                Integer(spec, true);
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                Integer(spec, false);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                Floating(spec);
                break;
            case 'c':
            case 'C':
                Character(spec);
                break;
            case 's':
            case 'S':
                String(spec);
                break;
            case 'p':
                Pointer(spec);
                break;
            // The pointer is taken so that later conversions find their own arguments, but nothing
            // is stored through it.
            case 'n':
                (void)va_arg(args_.ap, void*);
                break;
        }
    }

    std::string CFlags(const Spec& spec) {
        std::string f = "%";
        if (spec.left)
            f += '-';
        if (spec.plus)
            f += '+';
        if (spec.space)
            f += ' ';
        if (spec.alt)
            f += '#';
        if (spec.zero)
            f += '0';
        // A width of 0 is left out, as snprintf would read the digit as the zero flag. A precision
        // of 0 is kept below, because it differs from none.
        if (spec.width)
            f += std::to_string(spec.width);
        if (spec.precision >= 0)
            f += '.' + std::to_string(spec.precision);
        return f;
    }

    // Calls snprintf twice, first to measure and then to write, so the length has no fixed limit.
    // The extra byte is for the NUL snprintf adds, and is cut off again. The type of value must
    // match the length prefix in cformat.
    template <class... T>
    void AppendPrintf(const std::string& cformat, T... value) {
        int n = std::snprintf(nullptr, 0, cformat.c_str(), value...);
        if (n <= 0)
            return;
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(text.data(), text.size(), cformat.c_str(), value...);
        text.resize(static_cast<size_t>(n));
        for (char c : text)
            out_ += static_cast<Ch>(static_cast<unsigned char>(c));
    }

    // Reads the argument at the size the length names, then widens it to long long so that a
    // single "ll" format serves all sizes. Types smaller than int arrive promoted and are cut back
    // first: "%hhd" with 300 prints 44.
    void Integer(const Spec& spec, bool is_signed) {
        std::string f = CFlags(spec) + "ll" + spec.conversion;
        if (is_signed) {
            long long v;
            switch (spec.length) {
                case Length::kChar:
                    v = static_cast<signed char>(va_arg(args_.ap, int));
                    break;
                case Length::kShort:
                    v = static_cast<short>(va_arg(args_.ap, int));
                    break;
                case Length::kLongLong:
                    v = va_arg(args_.ap, long long);
                    break;
                case Length::kPointerSized:
                    v = va_arg(args_.ap, intptr_t);
                    break;
                default:
                    v = va_arg(args_.ap, int);
                    break;  // Windows long is 32-bit
            }
            AppendPrintf(f, v);
        } else {
            unsigned long long v;
            switch (spec.length) {
                case Length::kChar:
                    v = static_cast<unsigned char>(va_arg(args_.ap, unsigned));
                    break;
                case Length::kShort:
                    v = static_cast<unsigned short>(va_arg(args_.ap, unsigned));
                    break;
                case Length::kLongLong:
                    v = va_arg(args_.ap, unsigned long long);
                    break;
                case Length::kPointerSized:
                    v = va_arg(args_.ap, uintptr_t);
                    break;
                default:
                    // Read as a 32-bit unsigned value before widening, so that -1 under "%x"
                    // prints ffffffff and not sixteen digits.
                    v = va_arg(args_.ap, unsigned);
                    break;
            }
            AppendPrintf(f, v);
        }
    }

    void Floating(const Spec& spec) {
        // A long double is passed differently from a double, so it needs its own va_arg type;
        // reading the wrong one would upset the arguments after it.
        if (spec.length == Length::kLongDouble) {
            AppendPrintf(CFlags(spec) + 'L' + spec.conversion, va_arg(args_.ap, long double));
        } else {
            AppendPrintf(CFlags(spec) + spec.conversion, va_arg(args_.ap, double));
        }
    }

    // Prints upper-case digits at the full pointer width without "0x": with 8-byte pointers,
    // 0x1234 becomes 0000000000001234. Width and alignment are left to Pad.
    void Pointer(const Spec& spec) {
        char digits[2 * sizeof(void*) + 1];
        std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args_.ap, void*))));
        std::basic_string<Ch> text(digits, digits + std::strlen(digits));
        Pad(text, text.size(), spec);
    }

    void Character(const Spec& spec) {
        std::basic_string<Ch> text;
        if (TakesWideText(spec)) {
            AppendCodePoint(text, static_cast<char32_t>(static_cast<uint32_t>(va_arg(args_.ap, wint_t))));
        } else {
            auto byte = static_cast<unsigned char>(va_arg(args_.ap, int));
            if constexpr (kWideFormat) {
                // A lone byte from 0x80 up is no complete UTF-8 character, so a wide result gets
                // the replacement character. A narrow result keeps the byte.
                text += static_cast<Ch>(byte < 0x80 ? byte : kReplacementChar);
            } else {
                text += static_cast<Ch>(byte);
            }
        }
        // Counts as one column even when its UTF-8 form takes several bytes.
        Pad(text, 1, spec);
    }

    void String(const Spec& spec) {
        std::basic_string<Ch> text;
        size_t count = 0;
        size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
        if (TakesWideText(spec)) {
            const wchar_t* s = va_arg(args_.ap, const wchar_t*);
            if (!s)
                s = L"(null)";
            // With a precision, wcsnlen stops at the limit, so the array may lack a NUL.
            size_t n = spec.precision < 0 ? std::wcslen(s) : ::wcsnlen(s, limit);
            for (size_t i = 0; i < n; ++i)
                AppendCodePoint(text, static_cast<char32_t>(static_cast<uint32_t>(s[i])));
            count = n;
        } else {
            const char* s = va_arg(args_.ap, const char*);
            if (!s)
                s = "(null)";
            // With a precision the text need not end in a NUL: look at no byte
            // beyond the characters printed, only at those of the one decoded.
            size_t pos = 0;
            while (count < limit && s[pos] != '\0') {
                const auto lead = static_cast<unsigned char>(s[pos]);
                // The length the lead byte announces, 0xC3 giving 2 and 0xE2 giving 3. Bytes that
                // cannot begin a character count as 1.
                const size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
                size_t end = pos + 1;
                // Stops at the first byte that is no continuation. A NUL is none, so a character
                // cut short at the end of the text does not lead past it.
                while (end < pos + length && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
                    ++end;
                const std::string_view character(s + pos, end - pos);
                size_t used = 0;
                char32_t c = DecodeUtf8(character, used);
                if constexpr (kWideFormat) {
                    text += static_cast<Ch>(c);
                } else {
                    text.append(s + pos, used);  // the caller's bytes, unchanged
                }
                // Precision counts characters, not bytes: "%.2s" on "h", 0xC3, 0xA9, "llo" takes
                // one byte, then two, and ends with count 2 at pos 3.
                pos += used;
                ++count;
            }
        }
        Pad(text, count, spec);
    }

    static void AppendCodePoint(std::basic_string<Ch>& text, char32_t c) {
        if constexpr (kWideFormat) {
            text += static_cast<Ch>(c);
        } else {
            AppendUtf8(text, c);
        }
    }

    // Windows pads text with zeros too when the 0 flag is given.
    void Pad(const std::basic_string<Ch>& text, size_t count, const Spec& spec) {
        // count is given apart from text.size() because UTF-8 text can have more units than
        // characters. Width 5 with count 2 adds 3 fill characters; longer text is not cut.
        size_t width = static_cast<size_t>(spec.width);
        size_t fill = width > count ? width - count : 0;
        if (spec.left) {
            out_ += text;
            // Zeros on the right would read as part of the value, so left alignment fills with
            // spaces whatever the 0 flag says.
            out_.append(fill, ' ');
        } else {
            out_.append(fill, spec.zero ? '0' : ' ');
            out_ += text;
        }
    }

    Args& args_;
    std::basic_string<Ch> out_;
};

}  // namespace

namespace {

template <class Ch>
std::basic_string<Ch> FormatWith(const Ch* format, va_list args) {
    Args a;
    // Working on a copy leaves the caller's list where it was; the copy needs its own va_end.
    va_copy(a.ap, args);
    std::basic_string<Ch> out = Formatter<Ch>(a).Run(format);
    va_end(a.ap);
    return out;
}

}  // namespace

// The character type of the format selects the Formatter, and with it the default width of "%s"
// and "%c".
std::wstring FormatVW(const wchar_t* format, va_list args) { return FormatWith(format, args); }
std::string FormatVA(const char* format, va_list args) { return FormatWith(format, args); }

std::wstring FormatW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatVW(format, args);
    va_end(args);
    return out;
}

std::string FormatA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatVA(format, args);
    va_end(args);
    return out;
}

}  // namespace winapi
