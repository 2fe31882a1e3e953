/*
 * Runs the process's tasks on one thread pool and answers locale and text queries from the
 * application settings. Initialising sizes the pool, builds a scheduler on it and stores that
 * scheduler last; its presence is what opens the pool to callers. Immediate work then goes
 * straight to the pool, timed work to the scheduler. The object's mutex guards the application and
 * scheduler pointers and is held just long enough to copy, move or test them. Shutdown runs in
 * reverse: scheduler first, then pool.
 */
#include "uasdk/stack/UaResourceMgt.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "framework/Trace.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/UaConfigMgt.h"

namespace Opc::Ua::Sdk {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The Windows C library's ENOTSUP and EAGAIN, the values callers test.
constexpr int kNotSupported = 129;
constexpr int kTryAgain = 11;

// Gives null both without an application and when its configuration management is not an
// IUaConfigMgt, so callers need just one check for missing settings.
std::shared_ptr<CApplicationConfiguration> ApplicationSettings(const std::shared_ptr<utils::IApplication>& app) {
    if (!app)
        return nullptr;
    auto config = std::dynamic_pointer_cast<IUaConfigMgt>(app->GetConfigMgt());
    return config ? config->get_ApplicationConfiguration() : nullptr;
}

}  // namespace

CUaResourceMgt::CUaResourceMgt() : m_pool(0, 0, 0) {}

CUaResourceMgt::~CUaResourceMgt() {
    // The scheduler's loop holds a pool worker: it must end before the
    // pool can let its threads go.
    if (m_scheduler)
        m_scheduler->stop();
}

// A refused MaxSize throws before the pool is touched or a new scheduler stored, though the
// application is already remembered by then.
void CUaResourceMgt::initialize(const utils::application_ref& application) {
    {
        Lock lock(object_mutex());
        m_application = application;
    }
    std::shared_ptr<CApplicationConfiguration> settings = ApplicationSettings(application);
    int32_t minimum = DefaultThreadPoolMinSize;
    int32_t maximum = DefaultThreadPoolMaxSize;
    if (settings && settings->ThreadPoolSettingsFound) {
        // Negative minimums are raised to 0 here because the cast to uint32_t below would turn -1
        // into 4294967295.
        minimum = std::max(settings->ThreadPoolMinSize, 0);
        maximum = settings->ThreadPoolMaxSize;
        if (maximum < MinimumThreadPoolMaxSize) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "ThreadPoolSettings: MaxSize %d is below %d (the scheduler keeps one thread, tasks need "
                          "at least one more)",
                          static_cast<int>(maximum), static_cast<int>(MinimumThreadPoolMaxSize));
            utils::TraceError(L"CUaResourceMgt: %hs", message);
            throw std::system_error(kTryAgain, std::system_category(), message);
        }
    } else {
        utils::TraceInfo(
            L"CUaResourceMgt: the configuration has no ThreadPoolSettings; the thread pool takes "
            L"MinSize %d and MaxSize %d",
            static_cast<int>(minimum), static_cast<int>(maximum));
    }
    m_pool.clear(true);
    uint32_t min = static_cast<uint32_t>(minimum);
    uint32_t max = static_cast<uint32_t>(maximum);
    uint32_t ratio = 1;
    m_pool.resize(min, max, ratio);
    // The record is updated even if it had no ThreadPoolSettings, so it then shows the defaults. A
    // configured MaxSize of 5000 reads back as 1000, the pool's cap.
    if (settings) {
        settings->ThreadPoolMinSize = static_cast<int32_t>(min);
        settings->ThreadPoolMaxSize = static_cast<int32_t>(max);
    }
    std::shared_ptr<utils::scheduler> scheduler = utils::create_shared_object<utils::scheduler>(m_pool);
    Lock lock(object_mutex());
    m_scheduler = std::move(scheduler);
}

void CUaResourceMgt::uninitialize(const utils::application_ref&) {
    std::shared_ptr<utils::scheduler> scheduler;
    {
        // Moving the pointer out makes execute_task refuse new work at once and lets stop() run
        // without the mutex. A second call finds null and leaves the pool alone.
        Lock lock(object_mutex());
        scheduler = std::move(m_scheduler);
        m_scheduler.reset();
    }
    if (!scheduler)
        return;
    scheduler->stop();
    scheduler.reset();
    m_pool.clear(true);
}

void CUaResourceMgt::execute_task(const std::shared_ptr<utils::task>& work) {
    {
        Lock lock(object_mutex());
        if (!m_scheduler)
            throw std::system_error(kNotSupported, std::system_category());
    }
    m_pool.execute(work);
}

void CUaResourceMgt::schedule_task(const std::shared_ptr<utils::scheduled_task>& work) {
    std::shared_ptr<utils::scheduler> scheduler;
    {
        Lock lock(object_mutex());
        // The copy keeps the scheduler alive through add_task even if uninitialize drops the
        // member meanwhile.
        scheduler = m_scheduler;
    }
    if (scheduler)
        scheduler->add_task(work);
}

void CUaResourceMgt::get_LocaleIds(std::vector<std::wstring>& localeIds) {
    std::shared_ptr<utils::IApplication> application;
    {
        Lock lock(object_mutex());
        application = m_application.lock();
    }
    std::shared_ptr<CApplicationConfiguration> settings = ApplicationSettings(application);
    localeIds = settings ? settings->AvailableLocaleIds : std::vector<std::wstring>{};
}

// The caller's order decides, and names must match exactly: with de-DE and en-US available, a
// request for fr-FR, de-DE gives de-DE, while "de" alone falls back to en-US. That fallback is
// used even when en-US is not among the available locales.
void CUaResourceMgt::SelectLocale(const std::vector<std::wstring>& requested, std::wstring& locale) {
    std::vector<std::wstring> available;
    get_LocaleIds(available);
    if (available.empty()) {
        locale = L"en-US";
        return;
    }
    if (requested.empty()) {
        locale = available.front();
        return;
    }
    for (const std::wstring& wanted : requested) {
        if (std::find(available.begin(), available.end(), wanted) != available.end()) {
            locale = wanted;
            return;
        }
    }
    locale = L"en-US";
}

// No lookup takes place: the text is always the caller's default, and false tells that nothing was
// found.
bool CUaResourceMgt::find_Text(int32_t, const std::wstring&, int32_t, const std::wstring& defaultText,
                               std::wstring& text) {
    text = defaultText;
    return false;
}

// The string is static so that the returned reference outlives the call and this object.
const std::wstring& CUaResourceMgt::get_EmptyText(const std::wstring&) {
    static const std::wstring empty;
    return empty;
}

void CreateResourceMgt(std::shared_ptr<utils::IResourceMgt>& resourceMgt) {
    resourceMgt = utils::create_shared_object<CUaResourceMgt>();
    utils::set_resource_mgt(resourceMgt);
}

}  // namespace Opc::Ua::Sdk
