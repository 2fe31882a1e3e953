// The alarm side of the core's connections in tests: it records the state
// of every connection-state telegram a connection asks for, answers the
// host's question for the connection's information when told, and, when
// asked to, has a telegram for each state and each write of the telegram
// variable (so that the connection fires them to the channel).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "service/core/IAlarmManager.h"
#include "service/texts/Telegram.h"

namespace QvDAS::test {

class AlarmSideDouble final : public IAlarmManager {
public:
    void initialize(const CVariable&, const std::shared_ptr<CConnection>&,
                    const std::shared_ptr<CSubscription>&) override {}
    void release() override {}
    DWORD GetClientHandle() const override { return 1; }
    DWORD GetTransactionId() const override { return 0xFFFFFFFF; }
    bool IsConnectionInfoAnswered() const override { return answered; }
    std::shared_ptr<OPCUAQDX::Telegram> OnStateChange(tagSTATEENUM state) override {
        {
            const std::lock_guard lock(mutex_);
            states_.push_back(state);
        }
        return givesTelegrams ? std::make_shared<OPCUAQDX::Telegram>() : nullptr;
    }
    void ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>&) override {}
    std::shared_ptr<OPCUAQDX::Telegram> DecodeTelegram(const VARIANT&) override {
        return givesTelegrams ? std::make_shared<OPCUAQDX::Telegram>() : nullptr;
    }
    bool EncodeTelegram(const std::shared_ptr<OPCUAQDX::Telegram>&, VARIANT& value) override {
        VariantInit(&value);
        return true;
    }

    std::vector<int32_t> States() {
        const std::lock_guard lock(mutex_);
        return states_;
    }
    size_t Telegrams() {
        const std::lock_guard lock(mutex_);
        return states_.size();
    }

    std::atomic<bool> answered{false};
    // Set before a connection uses it.
    bool givesTelegrams = false;

private:
    std::mutex mutex_;
    std::vector<int32_t> states_;
};

// The alarm side every new connection gets while CreateCurrentAlarmSide is
// the service's creator (SetAlarmManagerCreator).
inline std::shared_ptr<AlarmSideDouble>& CurrentAlarmSide() {
    static std::shared_ptr<AlarmSideDouble> side;
    return side;
}

inline std::shared_ptr<IAlarmManager> CreateCurrentAlarmSide() { return CurrentAlarmSide(); }

// Registers the telegram variable ("$A$Alarms", client handle 1).
inline void RegisterTelegramVariable(IConnection& connection) {
    tagVARIABLEIDENTIFIER variable{1, SysAllocString(L"$A$Alarms"), 0, 0};
    HRESULT* errors = nullptr;
    EXPECT_EQ(connection.RegisterVariables(1, &variable, &errors), S_OK);
    SysFreeString(variable.bsName);
    CoTaskMemFree(errors);
}

}  // namespace QvDAS::test
