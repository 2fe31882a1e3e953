// Korvex's alarm side over the event notifications a server sends: each
// event's field array, as the server encoded it, goes through the event
// subscription as it does on a connection, so that the refresh collection,
// the local filter test against the emulated model and the conversion into
// host alarms all see it. The input is a row of records, each an operation
// byte, a 16-bit length and that many bytes:
//   0: the bytes are an EventNotificationList, handed to the subscription;
//   1: the collected refresh ends: its image and changes become alarms;
//   2: a new refresh starts collecting.
// The subscription starts collecting, as after its creation. The alarms
// made must be telegrams korvex can send and read back, with texts and
// EventIds within what the host's alarm record holds.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/uastack/opcua.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EventSubscription.h"
#include "service/alarms/UaRefreshHandler.h"
#include "service/texts/Telegram.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzSdkStack.h"
#include "uasdk/encoding/Decoder.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/EventNotificationList.h"

namespace {

using namespace Opc::Ua;
using namespace QvDAS;

// The client handle of the host's one event item.
constexpr uint32_t kItemHandle = 1;

// An event subscription without a connection or a session: what it
// receives is what the input says, and it converts every event as it
// would for a connection.
class Events : public CEventSubscription {
public:
    using CEventSubscription::CEventSubscription;
    static std::shared_ptr<Events> Make() {
        auto events = std::static_pointer_cast<Events>((new Events(0, 0, {}, nullptr))->SharedFromThis());
        events->OpenHandlers();
        return events;
    }
};

// The host's item as pexol-host subscribes the peer's alarms: limit alarms
// of the Alarms notifier in a severity range, the event type, source and
// severity as process texts.
std::shared_ptr<OPCUAQDX::MonitoredItem> HostItem() {
    auto item = std::make_shared<OPCUAQDX::MonitoredItem>();
    item->ItemId = 1;
    item->NamespaceIndex = 1;
    item->NotifierNode = L"s=Alarms";
    auto mapping = std::make_shared<OPCUAQDX::AttributeMapping>();
    mapping->PV2 = L"EventType";
    mapping->PV3 = L"Severity";
    mapping->PV4 = L"SourceName";
    mapping->PV5 = L"LimitState/CurrentState";
    item->Mapping = mapping;
    auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
    filter->FilterId = 7;
    auto type = std::make_shared<OPCUAQDX::FilterCondition>();
    type->FieldName = L"EventType";
    type->Value = L"ExclusiveLimitAlarmType";
    filter->Conditions[1] = type;
    auto severity = std::make_shared<OPCUAQDX::FilterCondition>();
    severity->FieldName = L"Severity";
    severity->Operator = 7;  // a range
    severity->Value = L"1,1000";
    filter->Conditions[2] = severity;
    item->Filters[1] = filter;
    // Every event as a second host filter.
    auto everything = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
    everything->FilterId = 8;
    everything->Order = 1;
    item->Filters[2] = everything;
    return item;
}

std::shared_ptr<Events> Subscribed() {
    std::shared_ptr<Events> events = Events::Make();
    std::shared_ptr<OPCUAQDX::MonitoredItem> monitoredItem = HostItem();
    CNodeId notifier;
    notifier.SetNamespaceIndex(1);
    notifier.SetString(L"Alarms");
    std::shared_ptr<CEventSubscription::EventItemData> item =
        events->AddEventItem(kItemHandle, notifier, monitoredItem);
    CEventFilter eventFilter;
    std::shared_ptr<CUaEventHandler> handler = events->EventHandler();
    handler->SetSelectClauses(*monitoredItem, eventFilter);
    handler->ConvertFilters(*monitoredItem, item->m_compiledFilters);
    CUaEventHandler::IndexSelectClauses(eventFilter.SelectClauses, item->m_selectClauseIndex);
    return events;
}

bool DecodeNotification(const std::vector<uint8_t>& bytes, CEventNotificationList& notification) {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    bool read = false;
    if (OpcUa_IsNotBad(OpcUa_MemoryStream_CreateReadable(const_cast<uint8_t*>(bytes.data()),
                                                         static_cast<OpcUa_UInt32>(bytes.size()), &stream)) &&
        OpcUa_IsNotBad(OpcUa_BinaryDecoder_Create(&decoder)) &&
        OpcUa_IsNotBad(decoder->Open(decoder, stream, &context))) {
        try {
            CDecoder sdkDecoder(decoder);
            sdkDecoder.ReadEncodeable(&notification, &CEventNotificationList::TypeRecord, nullptr);
            read = true;
        } catch (const std::exception&) {
            // bytes no server could have meant: refused by the decoder
        }
        decoder->Close(decoder);
    }
    if (decoder != nullptr)
        decoder->Delete(&decoder);
    if (stream != nullptr)
        stream->Delete(&stream);
    return read;
}

// What the host's record holds, for every alarm made.
void CheckAlarms(const std::vector<std::shared_ptr<OPCUAQDX::Alarm>>& alarms) {
    // Base64 of the longest EventId passed on.
    constexpr size_t maxEventIdText = (CUaEventHandler::MaxEventIdBytes + 2) / 3 * 4;
    for (const auto& alarm : alarms) {
        if (alarm->EventId.size() > maxEventIdText)
            __builtin_trap();
        for (const auto& text : alarm->ProcessTexts) {
            size_t units = 0;
            for (wchar_t c : text->Text)
                units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
            if (units > CUaEventHandler::MaxHostTextLength)
                __builtin_trap();
        }
    }
}

// The alarms become the telegram korvex sends; it must read back whole.
void CheckTelegram(const std::shared_ptr<OPCUAQDX::UpdateRsp>& image,
                   const std::shared_ptr<OPCUAQDX::AlarmEvt>& changes) {
    CheckAlarms(image->Alarms);
    CheckAlarms(changes->Alarms);
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Functions.push_back(image);
    telegram->Functions.push_back(changes);
    VARIANT value;
    VariantInit(&value);
    if (!CAlarmManager::EncodeQdaTelegram(telegram, value))
        __builtin_trap();
    const std::shared_ptr<OPCUAQDX::Telegram> read = CAlarmManager::DecodeQdaTelegram(value);
    VariantClear(&value);
    if (!read || read->Functions.size() != 2)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = fuzz::StartSdkStack();
    (void)started;
    std::shared_ptr<Events> events = Subscribed();
    fuzz::Input input{data, size};
    // A bound on the work of one input, not on what a server may send.
    for (int records = 0; input.size > 0 && records < 64; ++records) {
        const uint8_t operation = input.Byte();
        const std::vector<uint8_t> bytes = input.Take(input.Short());
        switch (operation % 3) {
            case 0: {
                CEventNotificationList notification;
                if (DecodeNotification(bytes, notification))
                    events->OnEventNotification(notification);
                break;
            }
            case 1: {
                auto image = std::make_shared<OPCUAQDX::UpdateRsp>();
                auto changes = std::make_shared<OPCUAQDX::AlarmEvt>();
                events->ProcessPendingEvents(*image, *changes);
                events->RefreshHandler()->StopRefresh();
                CheckTelegram(image, changes);
                break;
            }
            default:
                events->RefreshHandler()->StartRefresh(static_cast<uint32_t>(bytes.size()));
                break;
        }
    }
    return 0;
}
