// What korvex tells the channel of one of a connection's subscriptions,
// in the value of a data change's record for no tag (client handle 0,
// BadDataLost): its read cycle, how many tags were read again after
// values were lost, the read's failure, and the status with which the
// server ended the subscription when it had to be made again. Shared by
// both sides so that they read the record alike.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace QvDAS {

struct SubscriptionNews {
    // The alarm subscription has no read cycle: it is named as such.
    static constexpr uint32_t kAlarms = 0xFFFFFFFF;

    uint32_t readCycle = 0;   // ms, or kAlarms
    uint32_t tagsRead = 0;    // tags read again after the loss
    uint32_t readFailed = 0;  // the read's failure; 0: it was read
    uint32_t ended = 0;       // the server's status of its end; 0: not ended
};

// Into `value` (cleared first) as VT_ARRAY|VT_UI4 of four numbers.
inline void PutSubscriptionNews(const SubscriptionNews& news, VARIANT& value) {
    VariantClear(&value);
    const uint32_t numbers[] = {news.readCycle, news.tagsRead, news.readFailed, news.ended};
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI4, 0, 4);
    if (!array)
        return;
    for (LONG i = 0; i < 4; ++i) {
        uint32_t number = numbers[i];
        SafeArrayPutElement(array, &i, &number);
    }
    value.vt = VT_ARRAY | VT_UI4;
    value.parray = array;
}

// What `value` tells; none for a value of another form.
inline std::optional<SubscriptionNews> TakeSubscriptionNews(const VARIANT& value) {
    if (value.vt != (VT_ARRAY | VT_UI4) || !value.parray)
        return std::nullopt;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) ||
        upper - lower + 1 < 4)
        return std::nullopt;
    uint32_t numbers[4] = {};
    for (LONG i = 0; i < 4; ++i) {
        LONG index = lower + i;
        if (FAILED(SafeArrayGetElement(value.parray, &index, &numbers[i])))
            return std::nullopt;
    }
    return SubscriptionNews{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace QvDAS
