#pragma once

#include "framework/Application.h"
#include "framework/FwkComponentImpl.h"
#include "framework/ResourceMgtEx.h"
#include "framework/Scheduler.h"
#include "framework/ThreadPool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Opc::Ua::Sdk {

// Thread-pool sizes when the configuration names no ThreadPoolSettings.
inline constexpr int32_t DefaultThreadPoolMinSize = 4;
inline constexpr int32_t DefaultThreadPoolMaxSize = 100;
// The scheduler's loop keeps one worker; tasks need at least one more.
inline constexpr int32_t MinimumThreadPoolMaxSize = 2;

// The process's worker threads: one thread pool sized from the
// application settings (ThreadPoolSettings MinSize and MaxSize, the
// maximum capped at 1000, growing one thread at a time) and one scheduler
// on it. Tasks run at once on the pool (execute_task) or when due
// (schedule_task).
class CUaResourceMgt : public utils::tfwk_component<CUaResourceMgt, utils::IResourceMgtEx> {
public:
    ~CUaResourceMgt() override;

    // Sizes the pool and starts the scheduler. Without any ThreadPoolSettings
    // the defaults above are taken (and traced); a MaxSize below 2 is
    // refused with std::system_error (code 11) naming the setting. The
    // settings record afterwards holds the sizes in use.
    void initialize(const utils::application_ref& application) override;
    // Stops the scheduler and the pool's threads.
    void uninitialize(const utils::application_ref& application) override;
    int32_t get_state() override { return utils::fwk_state_active; }

    // std::system_error 129 before initialize and after uninitialize; 11
    // when no worker can be had.
    void execute_task(const std::shared_ptr<utils::task>& work) override;
    // Dropped when there is no scheduler.
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override;

    void get_LocaleIds(std::vector<std::wstring>& localeIds) override;
    void Placeholder1(std::wstring&) override {}
    void Placeholder2(std::wstring&) override {}
    void SelectLocale(const std::vector<std::wstring>& requested, std::wstring& locale) override;
    void Placeholder3(const std::wstring&, std::wstring&) override {}
    std::wstring get_Text(const std::wstring&) override { return {}; }
    int32_t get_TextId(const std::wstring&, const std::wstring&) override { return -1; }
    void Placeholder4(std::wstring&) override {}
    bool find_Text(int32_t textId, const std::wstring& localeId, int32_t selector, const std::wstring& defaultText,
                   std::wstring& text) override;
    const std::wstring& get_EmptyText(const std::wstring& localeId) override;

    void dispatch_notification_event(const utils::notification_param&) override {}

    // The pool's sizes and load, for diagnostics.
    utils::pool_statistics get_pool_statistics() { return m_pool.statistics(false); }

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> utils::create_shared_object(Args&&... args);
    CUaResourceMgt();

    std::weak_ptr<utils::IApplication> m_application;
    utils::thread_pool m_pool;
    std::shared_ptr<utils::scheduler> m_scheduler;
};

// Creates a resource management; it becomes the process-wide one unless a
// living one is there already.
void CreateResourceMgt(std::shared_ptr<utils::IResourceMgt>& resourceMgt);

}  // namespace Opc::Ua::Sdk
