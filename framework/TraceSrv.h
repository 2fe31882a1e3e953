#pragma once

#include "framework/FwkComponentImpl.h"
#include "framework/ITraceSrv.h"
#include "framework/TraceCfg.h"

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

namespace utils {

class IConfigMgt;

// The trace service: filters lines by level and message mask, stamps each
// with the UTC time of day, the thread and a component tag, and appends it
// to the UTF-16 trace file, which it rotates into numbered back files after
// MaxRecords + 1 records. Settings come from the configuration component
// and are taken over again on its notification 101 (bit 0 set).
//
// Any thread may write. Formatting runs without the lock; rotation, the
// record counter and the file write run under the object's mutex, so lines
// never interleave. The file is opened and closed for every record.
class CTraceSrv : public tfwk_component<CTraceSrv, ITraceSrv> {
public:
    // A new trace service, owned through its own reference-count block.
    static std::shared_ptr<ITraceSrv> create();

    void initialize(const application_ref& application) override;
    void uninitialize(const application_ref& application) override;
    int32_t get_state() override;

    // Takes the settings, rotates the file set and writes the first line
    // "Process '<name>' running in directory '<cwd>'". Throws
    // std::runtime_error "Missing Trace Settings" when TraceFile is empty.
    void configure(const std::wstring& name, const ITraceCfg& settings) override;

    bool is_level_enabled(int32_t level) override;
    bool is_mask_enabled(uint64_t mask) override;
    bool is_enabled() override;
    int32_t get_level() override;
    uint64_t get_masks() override;

    void vtrace(int32_t level, const wchar_t* tag, const wchar_t* format, va_list args) override;
    void trace(int32_t level, const wchar_t* tag, const wchar_t* format, ...) override;

    // Tag and format are UTF-8. Throws std::range_error "bad conversion"
    // when the finished line is not valid UTF-8 (a bad argument, say): every
    // caller must catch it, above all the message tracer and the stack's
    // trace hook, which must not let an exception leave them.
    void trace_masked(uint64_t mask, const char* tag, const char* format, ...) override;

    void dispatch_notification_event(const notification_param& param) override;

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> create_shared_object(Args&&... args);
    CTraceSrv() = default;

    bool has_trace_file();
    // Under the lock.
    void rotate();
    void write_record(const std::wstring& line);

    std::weak_ptr<IConfigMgt> m_config;
    ITraceCfg m_settings;
    int32_t m_records = 0;
};

}  // namespace utils
