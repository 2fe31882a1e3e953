#pragma once
// Doubles and helpers for the framework's tests: a clock the test moves by
// hand, a trace service that keeps its lines, and a resource management
// with a real pool and scheduler.

#include "framework/Clock.h"
#include "framework/ITraceSrv.h"
#include "framework/ResourceMgt.h"
#include "framework/Scheduler.h"
#include "framework/ThreadPool.h"
#include "tests/support/Eventually.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace utils::test {

// Every wait of these tests gives up after the tests' one patience.
inline constexpr auto kPatience = kTestPatience;

// Replaces utils::now() while alive; starts at a fixed point of time.
class ManualClock {
public:
    static constexpr int64_t Start = 133'000'000'000'000'000;  // 2391, far from real time

    ManualClock() {
        ticks().store(Start);
        set_clock_source(&read);
    }
    ~ManualClock() { set_clock_source(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    static void advance_ms(int64_t ms) { ticks().fetch_add(ms * TicksPerMillisecond); }
    static int64_t at_ms(int64_t ms) { return Start + ms * TicksPerMillisecond; }

private:
    static std::atomic<int64_t>& ticks() {
        static std::atomic<int64_t> value{Start};
        return value;
    }
    static int64_t read() { return ticks().load(); }
};

// A one-shot gate tasks can wait on; every wait gives up after kPatience.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, kPatience, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// A task that runs a function.
class FunctionTask : public scheduled_task {
public:
    explicit FunctionTask(std::function<void()> body, int64_t due = 0) : m_body(std::move(body)), m_due(due) {}
    void operator()() override { m_body(); }
    int32_t get_state() const override { return task_state_once; }
    int64_t get_due_time() const override { return m_due; }

private:
    std::function<void()> m_body;
    int64_t m_due;
};

inline std::shared_ptr<FunctionTask> make_task(std::function<void()> body, int64_t due = 0) {
    return std::make_shared<FunctionTask>(std::move(body), due);
}

// A trace service that formats and keeps its lines (glibc's wide printf
// with the Windows meaning of "%s" and "%hs" mapped onto it).
class RecordingTraceSrv : public ITraceSrv {
public:
    struct Line {
        int32_t level;
        std::wstring tag;
        std::wstring text;
    };

    explicit RecordingTraceSrv(int32_t level = 5) : m_level(level) {}

    void initialize(const application_ref&) override {}
    void uninitialize(const application_ref&) override {}
    int32_t get_state() override { return 64; }
    void configure(const std::wstring&, const ITraceCfg&) override {}
    bool is_level_enabled(int32_t level) override { return level == 0 || level <= m_level.load(); }
    bool is_mask_enabled(uint64_t) override { return false; }
    bool is_enabled() override { return true; }
    int32_t get_level() override { return m_level; }
    uint64_t get_masks() override { return 0; }
    void set_level(int32_t level) { m_level = level; }

    void vtrace(int32_t level, const wchar_t* tag, const wchar_t* format, va_list args) override {
        if (!is_level_enabled(level))
            return;
        std::wstring glibc = to_glibc(format);
        wchar_t buffer[4096];
        int n = std::vswprintf(buffer, 4096, glibc.c_str(), args);
        std::lock_guard lock(m_lock);
        m_lines.push_back({level, tag, n < 0 ? L"<format error>" : std::wstring(buffer, n)});
        m_cv.notify_all();
    }
    void trace(int32_t level, const wchar_t* tag, const wchar_t* format, ...) override {
        va_list args;
        va_start(args, format);
        vtrace(level, tag, format, args);
        va_end(args);
    }
    void trace_masked(uint64_t, const char*, const char*, ...) override {}

    std::vector<Line> lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    size_t count(const std::wstring& text) {
        std::lock_guard lock(m_lock);
        size_t n = 0;
        for (const auto& line : m_lines)
            n += line.text == text;
        return n;
    }
    bool wait_for_count(const std::wstring& text, size_t n) {
        return Eventually([&] { return count(text) >= n; });
    }

private:
    static std::wstring to_glibc(const wchar_t* format) {
        std::wstring out;
        for (const wchar_t* p = format; *p; ++p) {
            out += *p;
            if (*p != L'%')
                continue;
            if (p[1] == L'%') {
                out += *++p;
                continue;
            }
            while (p[1] && std::wcschr(L"-+ #0123456789.", p[1]))
                out += *++p;
            if (p[1] == L'h' && p[2] == L's') {
                ++p;  // "%hs": narrow, glibc's wide "%s"
            } else if (p[1] == L's') {
                out += L'l';  // "%s": wide, glibc's "%ls"
            }
        }
        return out;
    }

    std::atomic<int32_t> m_level;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Line> m_lines;
};

// Resource management with a real pool and scheduler, as the SDK's
// component will hold them.
class ResourceMgtDouble : public IResourceMgt {
public:
    ResourceMgtDouble(uint32_t min, uint32_t max, uint32_t ratio) : m_pool(min, max, ratio) {
        m_scheduler = create_shared_object<scheduler>(m_pool);
    }
    ~ResourceMgtDouble() override {
        m_scheduler->stop();
        m_pool.clear(true);
    }

    void initialize(const application_ref&) override {}
    void uninitialize(const application_ref&) override {}
    int32_t get_state() override { return 64; }
    void execute_task(const std::shared_ptr<task>& work) override { m_pool.execute(work); }
    void schedule_task(const std::shared_ptr<scheduled_task>& work) override { m_scheduler->add_task(work); }

    thread_pool& pool() { return m_pool; }
    scheduler& sched() { return *m_scheduler; }

private:
    thread_pool m_pool;
    std::shared_ptr<scheduler> m_scheduler;
};

}  // namespace utils::test
