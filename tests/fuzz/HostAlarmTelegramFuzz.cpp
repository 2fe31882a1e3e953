// The host's alarm side reading what arrives on a connection's alarm tag:
// bytes the channel hands over as korvex sent them, or damaged. The reader
// either refuses them with its message or takes them into the alarm list
// (answers, rows, acknowledgements it sends), never reading past them; a
// telegram it read writes back to bytes that read as the same telegram.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/HostAlarms.h"
#include "platform/host/HostRuntime.h"
#include "platform/host/HostTelegram.h"
#include "platform/host/Project.h"

namespace {

const std::vector<host::ProjectAlarmSubscription>& Subscriptions() {
    static const std::vector<host::ProjectAlarmSubscription> subscriptions =
        host::ParseProject(
            "[project]\nname=P\n[connection]\nname=PEER\ntext=opc.tcp://localhost:4840,1,1,0; <UA2>; 10000; 30000; "
            "10000; 0\n[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\n"
            "[alarms]\nconnection=PEER\nnotifier=ns=1;s=Alarms\nnamespace=1\npv3=Severity\n[filter]\nid=7\n",
            "fuzz.pexol")
            .alarms;
    return subscriptions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the bytes given, so that a read past them is seen.
    const std::vector<uint8_t> bytes(data, data + size);
    (void)host::DescribeTelegram(bytes.data(), bytes.size());

    host::HostAlarms alarms("PEER", Subscriptions(), true);
    alarms.LinkChanged(true);
    (void)alarms.Received(bytes.data(), bytes.size());
    (void)alarms.Rows();
    (void)alarms.Command("list");

    host::Telegram telegram;
    try {
        telegram = host::DecodeTelegram(bytes.data(), bytes.size());
    } catch (const host::TelegramError&) {
        return 0;  // refused with its message
    }
    std::vector<uint8_t> written;
    try {
        written = host::EncodeTelegram(telegram);
    } catch (const host::TelegramError&) {
        return 0;  // a function the host never writes
    }
    try {
        if (host::EncodeTelegram(host::DecodeTelegram(written.data(), written.size())) != written)
            __builtin_trap();
    } catch (const host::TelegramError&) {
        __builtin_trap();  // what the codec wrote it must read
    }
    return 0;
}
