// What korvex tells the channel of one of a connection's subscriptions,
// in the value of a data change's record for no tag (client handle 0,
// BadDataLost): its read cycle, how many tags were read again after
// values were lost, the read's failure, the status with which the server
// ended the subscription when it had to be made again, how many tags had
// newer values than the loss already, and, while the subscription could
// not be made again, the server's refusal and when it is tried again; or,
// while the server refuses the lifetime korvex needs, its refusal, how long
// it keeps the subscription without a Publish request and how long korvex
// may leave it without one. Shared by both sides so that they read the record alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace QvDAS {

struct SubscriptionNews {
    // The alarm subscription has no read cycle: it is named as such.
    static constexpr uint32_t kAlarms = 0xFFFFFFFF;

    uint32_t readCycle = 0;        // ms, or kAlarms
    uint32_t tagsRead = 0;         // tags read again after the loss
    uint32_t readFailed = 0;       // the read's failure; 0: it was read
    uint32_t ended = 0;            // the server's status of its end; 0: not ended
    uint32_t tagsNewer = 0;        // tags not read: newer values had come
    uint32_t remakeRefused = 0;    // the refusal of its remake; 0: none
    uint32_t retryMs = 0;          // the remake (or lifetime) is tried again after this
    uint32_t lifetimeRefused = 0;  // the refusal of the lifetime asked; 0: none
    uint32_t lifetimeMs = 0;       // what the server keeps it without a Publish request
    uint32_t silenceMs = 0;        // what korvex may leave it without one
};

inline constexpr LONG kSubscriptionNewsNumbers = 10;

// Into `value` (cleared first) as VT_ARRAY|VT_UI4 of its numbers.
inline void PutSubscriptionNews(const SubscriptionNews& news, VARIANT& value) {
    VariantClear(&value);
    const uint32_t numbers[kSubscriptionNewsNumbers] = {
        news.readCycle,     news.tagsRead, news.readFailed,      news.ended,      news.tagsNewer,
        news.remakeRefused, news.retryMs,  news.lifetimeRefused, news.lifetimeMs, news.silenceMs};
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI4, 0, kSubscriptionNewsNumbers);
    if (!array)
        return;
    for (LONG i = 0; i < kSubscriptionNewsNumbers; ++i) {
        uint32_t number = numbers[i];
        SafeArrayPutElement(array, &i, &number);
    }
    value.vt = VT_ARRAY | VT_UI4;
    value.parray = array;
}

// What `value` tells; none for a value of another form. A record of the
// first four numbers alone tells no more than they.
inline std::optional<SubscriptionNews> TakeSubscriptionNews(const VARIANT& value) {
    if (value.vt != (VT_ARRAY | VT_UI4) || !value.parray)
        return std::nullopt;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) ||
        upper - lower + 1 < 4)
        return std::nullopt;
    uint32_t numbers[kSubscriptionNewsNumbers] = {};
    const LONG count = std::min<LONG>(upper - lower + 1, kSubscriptionNewsNumbers);
    for (LONG i = 0; i < count; ++i) {
        LONG index = lower + i;
        if (FAILED(SafeArrayGetElement(value.parray, &index, &numbers[i])))
            return std::nullopt;
    }
    return SubscriptionNews{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                            numbers[5], numbers[6], numbers[7], numbers[8], numbers[9]};
}

}  // namespace QvDAS
