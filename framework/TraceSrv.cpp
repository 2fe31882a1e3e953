/*
 * Turns trace calls into time-stamped lines in a log file and drops those that the current
 * settings filter out. A line passes the level or mask check, is formatted in two passes without
 * the lock, and goes to write_record, which rotates the file when due and appends under the
 * object's mutex. That mutex also guards the settings and the weak pointer to the configuration.
 * initialize takes the first settings through configure and then subscribes to the configuration;
 * dispatch_notification_event later replaces them.
 */
#include "framework/TraceSrv.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <typeinfo>

#include "framework/Application.h"
#include "framework/Clock.h"
#include "framework/ConfigMgt.h"
#include "framework/TextConvert.h"
#include "framework/Trace.h"
#include "framework/TraceFile.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Sync.h"

namespace utils {
namespace {

using Lock = ObjectLock<std::recursive_mutex>;

constexpr int32_t kNotificationConfigReread = 101;
constexpr int32_t kTraceSettingsChanged = 0x1;

// The line head takes the caller's format into a 1024-character buffer and
// the finished line a 4096-character one; longer texts are cut, never
// refused, so that writing a trace line cannot fail the caller.
constexpr size_t kMaxHead = 1023;
// UTF-8 never needs fewer bytes than UTF-16 needs units, so a line cut to 4095 bytes is not cut
// again by the record limit of trace_file::Append.
constexpr size_t kMaxLineBytes = 4095;

struct TimeOfDay {
    int hour, minute, second, millisecond;
};

TimeOfDay UtcTimeOfDay() {
    constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
    int64_t ms = (now() / TicksPerMillisecond) % kMsPerDay;
    // The remainder takes the sign of the dividend, so a time before the clock's zero needs a day
    // added: -1 becomes 86399999, which is 23:59:59.999.
    if (ms < 0)
        ms += kMsPerDay;
    const int msOfDay = static_cast<int>(ms);
    return {msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60, msOfDay % 1000};
}

// Gives an empty string when the path does not fit in 2048 bytes with its terminator or is not
// valid UTF-8, so such a directory does not stop configure.
std::wstring CurrentDirectory() {
    char buffer[2048];
    if (!::getcwd(buffer, sizeof buffer))
        return {};
    try {
        return Utf8ToWideStrict(buffer);
    } catch (const std::range_error&) {
        return {};
    }
}

}  // namespace

std::shared_ptr<ITraceSrv> CTraceSrv::create() { return create_shared_object<CTraceSrv>(); }

int32_t CTraceSrv::get_state() { return fwk_state_active; }

void CTraceSrv::initialize(const application_ref& application) {
    std::wstring name;
    application->GetApplicationName(name);
    std::shared_ptr<IConfigMgt> config = application->GetConfigMgt();
    {
        Lock lock(object_mutex());
        m_config = config;
    }
    if (!config)
        throw std::runtime_error("Missing ConfigMgt");
    std::shared_ptr<ITraceCfg> settings = config->get_trace_config();
    if (!settings)
        throw std::runtime_error("Missing Trace Settings");
    configure(name, *settings);
    // Subscribing comes last, so the first settings are in place before a notification can replace
    // them. A configuration that is no INotifier leaves them as first read.
    if (auto notifier = std::dynamic_pointer_cast<INotifier>(config))
        subscribe(notifier);
}

void CTraceSrv::uninitialize(const application_ref&) {
    std::shared_ptr<IConfigMgt> config;
    {
        Lock lock(object_mutex());
        config = m_config.lock();
    }
    if (auto notifier = std::dynamic_pointer_cast<INotifier>(config))
        unsubscribe(notifier);
}

void CTraceSrv::configure(const std::wstring& name, const ITraceCfg& settings) {
    const std::wstring directory = CurrentDirectory();
    {
        Lock lock(object_mutex());
        m_settings = settings;
        if (m_settings.TraceFile.empty())
            throw std::runtime_error("Missing Trace Settings");
        rotate();
    }
    // Level 0: written whatever TraceEnable says.
    trace(0, TraceTagSdk, L"Process '%s' running in directory '%s'\n", name.c_str(), directory.c_str());
}

bool CTraceSrv::is_level_enabled(int32_t level) {
    if (level == 0)
        return true;
    Lock lock(object_mutex());
    return m_settings.TraceEnable && m_settings.TraceLevel >= level;
}

// One shared bit is enough: mask 0x6 passes a TraceMessage of 0x4, while mask 0 never passes.
bool CTraceSrv::is_mask_enabled(uint64_t mask) {
    Lock lock(object_mutex());
    return m_settings.TraceEnable && (mask & m_settings.TraceMessage) != 0;
}

bool CTraceSrv::is_enabled() {
    Lock lock(object_mutex());
    return m_settings.TraceEnable;
}

int32_t CTraceSrv::get_level() {
    Lock lock(object_mutex());
    return m_settings.TraceLevel;
}

uint64_t CTraceSrv::get_masks() {
    Lock lock(object_mutex());
    return m_settings.TraceMessage;
}

void CTraceSrv::vtrace(int32_t level, const wchar_t* tag, const wchar_t* format, va_list args) {
    if (!is_level_enabled(level) || !has_trace_file())
        return;
    const TimeOfDay t = UtcTimeOfDay();
    // The first pass puts the caller's format in as plain text, so its conversions survive for the
    // second pass with the real arguments. The tag goes through both passes and must hold no
    // percent sign.
    std::wstring head = winapi::FormatW(L"%02d:%02d:%02d.%03d % 5X %s - %s", t.hour, t.minute, t.second, t.millisecond,
                                        ::GetCurrentThreadId(), tag ? tag : L"", format ? format : L"");
    CutFormat(head, kMaxHead);
    // The record is cut to its 4095 UTF-16 units when written.
    write_record(winapi::FormatVW(head.c_str(), args));
}

void CTraceSrv::trace(int32_t level, const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        vtrace(level, tag, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CTraceSrv::trace_masked(uint64_t mask, const char* tag, const char* format, ...) {
    if (!is_mask_enabled(mask) || !has_trace_file())
        return;
    const TimeOfDay t = UtcTimeOfDay();
    std::string head = winapi::FormatA("%02d:%02d:%02d.%03d % 5X %s - %s", t.hour, t.minute, t.second, t.millisecond,
                                       ::GetCurrentThreadId(), tag ? tag : "", format ? format : "");
    CutUtf8Format(head, kMaxHead);
    va_list args;
    va_start(args, format);
    std::string line = winapi::FormatVA(head.c_str(), args);
    va_end(args);
    CutUtf8(line, kMaxLineBytes);
    write_record(Utf8ToWideStrict(line));  // std::range_error "bad conversion"
}

void CTraceSrv::dispatch_notification_event(const notification_param& param) {
    if (param.id() != kNotificationConfigReread)
        return;
    // Reached only for id 101, so other notifications may carry other parameter types.
    const auto& changed = dynamic_cast<const notification_param_int&>(param);  // std::bad_cast
    if ((changed.value() & kTraceSettingsChanged) == 0)
        return;
    std::shared_ptr<IConfigMgt> config;
    {
        Lock lock(object_mutex());
        config = m_config.lock();
    }
    if (!config)
        return;
    std::shared_ptr<ITraceCfg> settings = config->get_trace_config();
    if (!settings)
        return;
    Lock lock(object_mutex());
    // The file is not rotated and the record count runs on; a changed TraceFile is used from the
    // next record.
    m_settings = *settings;
}

bool CTraceSrv::has_trace_file() {
    Lock lock(object_mutex());
    return !m_settings.TraceFile.empty();
}

void CTraceSrv::rotate() {
    m_records = 0;
    trace_file::Rotate(m_settings.TraceFile, m_settings.TraceMaxBackFiles);
}

void CTraceSrv::write_record(const std::wstring& line) {
    Lock lock(object_mutex());
    // The check comes before the append: with MaxRecords 100 the count reaches 101 after 101
    // records, and the next call rotates first. A failed append is not counted.
    if (m_records > m_settings.MaxRecords)
        rotate();
    if (trace_file::Append(m_settings.TraceFile, line))
        ++m_records;
}

}  // namespace utils
