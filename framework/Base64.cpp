/*
 * Converts bytes to padded base64 in wide text and back. Both directions work on a 24-bit group
 * that holds three bytes or four 6-bit values, the first item in the highest bits. The encoder
 * reads characters from kAlphabet and the decoder reverses that through SextetOf, so the two must
 * agree. No state is kept between calls.
 */
#include "framework/Base64.h"

#include <stdexcept>

namespace {

constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(wchar_t c) {
    if (c >= L'A' && c <= L'Z')
        return c - L'A';
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 26;
    if (c >= L'0' && c <= L'9')
        return c - L'0' + 52;
    if (c == L'+')
        return 62;
    if (c == L'/')
        return 63;
    return -1;
}

}  // namespace

std::wstring Base64Encode(std::span<const uint8_t> bytes) {
    std::wstring text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte 0x4D gives the group 0x4D0000,
        // sextets 19 and 16, and so "TQ==".
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : L'=';
        text += L'=';
    }
    return text;
}

void Base64Decode(const std::wstring& text, std::vector<uint8_t>& bytes) {
    const size_t length = text.size();
    if (length % 4 != 0)
        throw std::runtime_error("Non-Valid base64!");
    bytes.clear();
    size_t padding = 0;
    // Starting at 0 for short text keeps length - 2 from wrapping below zero.
    for (size_t i = length >= 2 ? length - 2 : 0; i < length; ++i)
        padding += text[i] == L'=' ? 1 : 0;
    bytes.reserve(length / 4 * 3 - padding);

    uint32_t group = 0;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c == L'=') {
            // Three sextets make 18 bits, of which the lowest 2 are filler. "TWE=" gives 79236:
            // shifted by 10 it is 0x4D, shifted by 2 its low byte is 0x61.
            if (i == length - 1) {  // three characters: two bytes
                bytes.push_back(static_cast<uint8_t>(group >> 10));
                bytes.push_back(static_cast<uint8_t>(group >> 2));
                return;
            }
            // Two sextets make 12 bits; the shift drops 4 filler bits.
            if (i == length - 2) {  // two characters: one byte
                bytes.push_back(static_cast<uint8_t>(group >> 4));
                return;
            }
            throw std::runtime_error("Invalid Padding in Base 64!");
        }
        const int sextet = SextetOf(c);
        if (sextet < 0)
            throw std::runtime_error("Non-Valid Character in Base 64!");
        group = (group << 6) | static_cast<uint32_t>(sextet);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<uint8_t>(group >> 16));
            bytes.push_back(static_cast<uint8_t>(group >> 8));
            bytes.push_back(static_cast<uint8_t>(group));
            group = 0;
        }
    }
}
