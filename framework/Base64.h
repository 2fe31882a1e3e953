// Standard base64 (RFC 4648, padded, no line breaks) between bytes and wide
// text: event identifiers in alarm telegrams, opaque node identifiers in
// item names, stored connection passwords.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

std::wstring Base64Encode(std::span<const uint8_t> bytes);

// Clears `bytes`, then decodes. Throws std::runtime_error "Non-Valid
// base64!" for a length that is not a multiple of 4, "Invalid Padding in
// Base 64!" for a "=" before the last two characters and "Non-Valid
// Character in Base 64!" for a character outside the alphabet. A "=" ends
// the decoding: what follows a "=" in the second-to-last place is ignored.
void Base64Decode(const std::wstring& text, std::vector<uint8_t>& bytes);
