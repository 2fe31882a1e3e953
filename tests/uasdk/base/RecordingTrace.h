// A trace service that keeps every line handed to it, installed as the
// process-wide service for the life of the object.
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ITraceSrv.h"
#include "framework/Trace.h"
#include "framework/TraceCfg.h"
#include "platform/winapi/Format.h"

namespace pexol::test {

struct TraceRecord {
    int32_t level;
    std::wstring tag;
    std::wstring text;
};

class RecordingTraceSrv : public utils::ITraceSrv {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return utils::fwk_state_active; }
    void configure(const std::wstring&, const utils::ITraceCfg&) override {}
    bool is_level_enabled(int32_t level) override { return level <= 0; }
    bool is_mask_enabled(uint64_t) override { return false; }
    bool is_enabled() override { return true; }
    int32_t get_level() override { return 0; }
    uint64_t get_masks() override { return 0; }
    void vtrace(int32_t level, const wchar_t* tag, const wchar_t* format, va_list args) override {
        std::lock_guard guard(m_lock);
        m_records.push_back({level, tag, winapi::FormatVW(format, args)});
    }
    void trace(int32_t level, const wchar_t* tag, const wchar_t* format, ...) override {
        va_list args;
        va_start(args, format);
        vtrace(level, tag, format, args);
        va_end(args);
    }
    void trace_masked(uint64_t, const char*, const char*, ...) override {}

    std::vector<TraceRecord> records() {
        std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    std::mutex m_lock;
    std::vector<TraceRecord> m_records;
};

class ScopedRecordingTrace {
public:
    ScopedRecordingTrace() : m_service(std::make_shared<RecordingTraceSrv>()) { utils::set_trace_service(m_service); }
    ~ScopedRecordingTrace() { utils::set_trace_service({}); }
    RecordingTraceSrv& operator*() const { return *m_service; }
    RecordingTraceSrv* operator->() const { return m_service.get(); }

private:
    std::shared_ptr<RecordingTraceSrv> m_service;
};

}  // namespace pexol::test
