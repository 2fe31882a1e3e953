#pragma once

#include "framework/FwkComponent.h"

#include <cstdarg>
#include <cstdint>
#include <string>

namespace utils {

struct ITraceCfg;

// Levels of the trace configuration ("error" ... "content"); a line is
// written when its level is at most the configured one (errors always).
enum class trace_level : int32_t {
    error = 0,
    warning = 1,
    info = 2,
    calls = 3,
    ct_dt = 4,
    content = 5,
};

// The trace service. Formats are wide printf formats with the Windows
// conventions ("%s" is a wide string, "%hs" a narrow one); trace_masked
// takes UTF-8 tag and format.
class ITraceSrv : public IFwkComponent {
public:
    virtual void configure(const std::wstring& name, const ITraceCfg& settings) = 0;
    virtual bool is_level_enabled(int32_t level) = 0;
    virtual bool is_mask_enabled(uint64_t mask) = 0;
    virtual bool is_enabled() = 0;
    virtual int32_t get_level() = 0;
    virtual uint64_t get_masks() = 0;
    virtual void vtrace(int32_t level, const wchar_t* tag, const wchar_t* format, va_list args) = 0;
    virtual void trace(int32_t level, const wchar_t* tag, const wchar_t* format, ...) = 0;
    virtual void trace_masked(uint64_t mask, const char* tag, const char* format, ...) = 0;
};

}  // namespace utils
