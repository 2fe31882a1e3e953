// A stand-in for the channel library: links only the channel's copy of the
// shared formats and the platform libraries, with every symbol resolved at
// link time (-Wl,--no-undefined), so a trace or SDK reference that slips
// into the channel's copy breaks the build.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "service/texts/ConnectionMapper.h"
#include "service/texts/TagMapper.h"
#include "service/texts/Telegram.h"

extern "C" __attribute__((visibility("default"))) size_t ChannelLinkConnectionStateTelegram(uint32_t state,
                                                                                            uint8_t* out, size_t size) {
    auto event = std::make_shared<OPCUAQDX::ConnectionStateEvt>();
    event->ConnectionState = state;
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions.push_back(event);
    CObjectStream stream;
    stream.WriteObject(telegram);
    const auto& bytes = stream.GetBytes();
    if (bytes.size() <= size)
        std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

extern "C" __attribute__((visibility("default"))) bool ChannelLinkParse(const wchar_t* connection,
                                                                        const wchar_t* address) {
    QvConnectionMapper mapper;
    QvTagMapper tag;
    return mapper.Parse(connection) && mapper.IsValid() && !mapper.IsLocalServer() && tag.Parse(address);
}
