#pragma once
// A fuzz target's input, read from the front; zeros once it is used up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t Byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    uint16_t Short() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Long() { return Short() | static_cast<uint32_t>(Short()) << 16; }
    std::vector<uint8_t> Take(size_t n) {
        n = std::min(n, size);
        std::vector<uint8_t> out(data, data + n);
        data += n;
        size -= n;
        return out;
    }
};

}  // namespace fuzz
