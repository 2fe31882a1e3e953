// Byte runs written as hexadecimal text ("01 00 ff"), for tables of
// expected encodings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Converts hexadecimal text to bytes and back: HexBytes skips blanks, bars and newlines, so tables
// can group their bytes freely, while HexText always writes lower case with single blanks, which
// makes two runs comparable as texts.
inline std::vector<uint8_t> HexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ' || c == '|' || c == '\n')
            continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

inline std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Two digits, a blank and the terminating zero.
    char buffer[4];
    for (uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x ", b);
        text += buffer;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}
