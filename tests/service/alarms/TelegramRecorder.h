// What the alarm side's tests share: a connection sink that keeps the
// telegrams fired, decoded, in firing order, and event lists made for the
// event items of an event subscription.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EventSubscription.h"
#include "service/texts/SubscriptionNews.h"
#include "service/texts/Telegram.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/service/alarms/ReceivedEventSupport.h"
#include "uasdk/encoding/generated/EventNotificationList.h"

namespace QvDAS::test {

// The telegrams the connection fires, decoded, in firing order.
class TelegramRecorder final : public IConnectionCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnDataChange(DWORD, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(mutex_);
        for (DWORD i = 0; i < count; ++i)
            if (auto telegram = CAlarmManager::DecodeQdaTelegram(results[i].vaData)) {
                telegrams_.push_back(telegram);
                errors_.push_back(results[i].ErrorCode);
            } else if (auto news = TakeSubscriptionNews(results[i].vaData); news && results[i].dwClientHandle == 0) {
                news_.push_back(*news);
            }
        changed_.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }

    // The first telegram after the first `skip` that holds a function of
    // the type; empty when none came in time.
    template <class Function>
    std::shared_ptr<OPCUAQDX::Telegram> WaitFor(size_t skip = 0,
                                                std::chrono::steady_clock::duration patience = kTestPatience) {
        std::unique_lock lock(mutex_);
        std::shared_ptr<OPCUAQDX::Telegram> found;
        changed_.wait_for(lock, patience, [&] {
            for (size_t i = skip; i < telegrams_.size() && !found; ++i)
                for (const auto& function : telegrams_[i]->Functions)
                    if (std::dynamic_pointer_cast<Function>(function))
                        found = telegrams_[i];
            return found != nullptr;
        });
        return found;
    }
    // The telegrams sent since `first` that hold a function of the type;
    // other traffic (the connection's state telegrams) is left out.
    template <class Function>
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> Holding(size_t first) {
        std::vector<std::shared_ptr<OPCUAQDX::Telegram>> holding;
        for (const auto& telegram : Since(first))
            for (const auto& function : telegram->Functions)
                if (std::dynamic_pointer_cast<Function>(function)) {
                    holding.push_back(telegram);
                    break;
                }
        return holding;
    }
    // The error code the telegram came with (what the host's diagnostics
    // read); E_UNEXPECTED for one this sink never saw.
    HRESULT ErrorOf(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < telegrams_.size(); ++i)
            if (telegrams_[i] == telegram)
                return errors_[i];
        return E_UNEXPECTED;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return telegrams_.size();
    }
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> Since(size_t first) {
        std::lock_guard lock(mutex_);
        return {telegrams_.begin() + static_cast<std::ptrdiff_t>(first), telegrams_.end()};
    }

    // What korvex's records for no tag told of the subscription.
    std::vector<SubscriptionNews> News() {
        std::lock_guard lock(mutex_);
        return news_;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> telegrams_;
    std::vector<HRESULT> errors_;
    std::vector<SubscriptionNews> news_;
};

template <class Function>
std::shared_ptr<Function> Get(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, size_t position) {
    if (!telegram || position >= telegram->Functions.size())
        return nullptr;
    return std::dynamic_pointer_cast<Function>(telegram->Functions[position]);
}

// The AlarmEvt of the one telegram sent since `first`, when that telegram
// holds nothing else; null (the test failing) otherwise.
inline std::shared_ptr<OPCUAQDX::AlarmEvt> OnlyAlarmEvt(TelegramRecorder& sink, size_t first) {
    const auto sent = sink.Since(first);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1)
        return nullptr;
    EXPECT_EQ(sent[0]->Functions.size(), 1u);
    return sent[0]->Functions.size() == 1 ? Get<OPCUAQDX::AlarmEvt>(sent[0], 0) : nullptr;
}

// One event list for the event item of the host handle, its fields set by
// name in the item's select-clause order.
inline Opc::Ua::CEventFieldList EventListFor(CEventSubscription& events, uint32_t hostHandle,
                                             const ReceivedEvent::Fields& fields) {
    const uint32_t clientHandle = events.FindClientHandle(hostHandle);
    std::shared_ptr<CEventSubscription::EventItemData> item;
    EXPECT_TRUE(events.FindEventItem(clientHandle, item));
    Opc::Ua::CEventFieldList list;
    list.ClientHandle = clientHandle;
    if (!item)
        return list;
    std::vector<Opc::Ua::CVariant> values(item->m_selectClauseIndex.size());
    for (const auto& [name, value] : fields) {
        const auto at = item->m_selectClauseIndex.find(name);
        EXPECT_NE(at, item->m_selectClauseIndex.end()) << "not selected";
        if (at != item->m_selectClauseIndex.end())
            values[at->second] = value;
    }
    list.EventFields = Opc::Ua::BuiltInArray<Opc::Ua::CVariant>(values);
    return list;
}

}  // namespace QvDAS::test
