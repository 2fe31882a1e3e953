// Telegrams as the service sends them: marker 1 and the functions.
#pragma once

#include <memory>

#include "service/texts/Telegram.h"

namespace QvDAS {

inline std::shared_ptr<OPCUAQDX::Telegram> NewTelegram() {
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    return telegram;
}

// One telegram holding the one function, as every answer and every
// connection-state event travels.
inline std::shared_ptr<OPCUAQDX::Telegram> TelegramOf(const std::shared_ptr<OPCUAQDX::Function>& function) {
    std::shared_ptr<OPCUAQDX::Telegram> telegram = NewTelegram();
    telegram->Functions.push_back(function);
    return telegram;
}

}  // namespace QvDAS
