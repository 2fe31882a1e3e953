// Helpers shared by the built-in value tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Guid.h"

namespace Opc::Ua::Test {

// The status code of the CStatusCodeException the action throws, 0 if none.
inline uint32_t CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CStatusCodeException& e) {
        return e.GetStatusCode();
    }
    return 0;
}

inline CGuid MakeGuid(uint32_t data1, uint16_t data2, uint16_t data3, const std::array<uint8_t, 8>& data4) {
    CGuid guid;
    guid.Data1 = data1;
    guid.Data2 = data2;
    guid.Data3 = data3;
    std::copy(data4.begin(), data4.end(), guid.Data4);
    return guid;
}

}  // namespace Opc::Ua::Test
