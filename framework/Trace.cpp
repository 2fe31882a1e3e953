/*
 * Turns printf-style calls into lines for the process-wide trace service. The free functions go
 * through prefixed under the program's tag, the step writers through scope_line under their
 * scope's tag. Both take a strong reference to the service, stop if it is gone or the level is
 * off, and otherwise compose one format and pass it on with the caller's arguments unformatted.
 * The service reference and the tag share one mutex, which is released before the service is
 * called.
 */
#include "framework/Trace.h"

#include "framework/ITraceSrv.h"
#include "framework/TextConvert.h"

#include <cstdarg>
#include <mutex>

namespace utils {
namespace {

// Composed formats are held to the 1024-character buffer of the trace
// service's line head.
constexpr size_t kMaxFormat = 1023;

// The lock guards both other members; it is not recursive, so no accessor may call another while
// holding it.
struct TraceGlobals {
    std::mutex lock;
    std::weak_ptr<ITraceSrv> service;
    std::wstring tag = TraceTagService;
};

TraceGlobals& globals() {
    static TraceGlobals g;
    return g;
}

// Operation names become part of a format; a '%' in one must print as such.
std::wstring literal(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out += c;
        // Doubled, "50%" becomes "50%%", which the formatter prints as one percent sign and which
        // consumes no argument.
        if (c == L'%')
            out += L'%';
    }
    return out;
}

void prefixed(int32_t level, const wchar_t* prefix, const wchar_t* format, va_list args) {
    auto service = trace_service();
    if (!service || !service->is_level_enabled(level))
        return;
    std::wstring composed = prefix;
    composed += format ? format : L"";
    composed += L'\n';
    // The limit applies to the format, not to the expanded text. Arguments whose conversions were
    // cut off simply stay unread.
    CutFormat(composed, kMaxFormat);
    // The tag is a temporary copy that lives until this call returns, so another thread may change
    // the tag meanwhile.
    service->vtrace(level, trace_component_tag().c_str(), composed.c_str(), args);
}

}  // namespace

void set_trace_service(const std::shared_ptr<ITraceSrv>& service) {
    std::lock_guard lock(globals().lock);
    globals().service = service;
}

std::shared_ptr<ITraceSrv> trace_service() {
    std::lock_guard lock(globals().lock);
    // Promoted under the lock; the result keeps the service alive while the caller uses it, or is
    // null once it is gone.
    return globals().service.lock();
}

void set_trace_component_tag(const std::wstring& tag) {
    std::lock_guard lock(globals().lock);
    globals().tag = tag;
}

std::wstring trace_component_tag() {
    std::lock_guard lock(globals().lock);
    return globals().tag;
}

#define PEXOL_PREFIXED_TRACE(name, level, prefix) \
    void name(const wchar_t* format, ...) {       \
        va_list args;                             \
        va_start(args, format);                   \
        prefixed(level, prefix, format, args);    \
        va_end(args);                             \
    }

PEXOL_PREFIXED_TRACE(TraceError, 0, L"ERROR: ")
PEXOL_PREFIXED_TRACE(TraceWarning, 1, L"WARNING: ")
PEXOL_PREFIXED_TRACE(TraceInfo, 2, L"INFO: ")
PEXOL_PREFIXED_TRACE(TraceConstruction, 4, L"++ct++: ")
PEXOL_PREFIXED_TRACE(TraceDestruction, 4, L"--dt--: ")

#undef PEXOL_PREFIXED_TRACE

void TracePrint(int32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    prefixed(level, L"", format, args);
    va_end(args);
}

namespace {

constexpr int32_t kScopeLevel = 3;
constexpr int32_t kVerboseLevel = 5;

void scope_line(const TraceScope& scope, int32_t level, const wchar_t* kind, const wchar_t* format, va_list args) {
    auto service = trace_service();
    if (!service || !service->is_level_enabled(level))
        return;
    // Only the name is escaped: the caller's format must keep its conversions, which match args.
    // Unlike prefixed, this adds no line feed.
    std::wstring composed = L"  * " + literal(scope.name()) + L" - " + kind;
    composed += format ? format : L"";
    CutFormat(composed, kMaxFormat);
    service->vtrace(level, scope.tag().c_str(), composed.c_str(), args);
}

void scope_edge(const TraceScope& scope, const wchar_t* format) {
    auto service = trace_service();
    // The name travels as an argument here, so a '%' in it needs no doubling. Entry and exit each
    // check the level, so a change in between can leave one without the other.
    if (service && service->is_level_enabled(kScopeLevel))
        service->trace(kScopeLevel, scope.tag().c_str(), format, scope.name().c_str());
}

}  // namespace

TraceScope::TraceScope(std::wstring name, std::wstring tag) : m_name(std::move(name)), m_tag(std::move(tag)) {
    scope_edge(*this, L"> %s\n");
}

TraceScope::~TraceScope() {
    try {
        scope_edge(*this, L"< %s\n");
    } catch (...) {
        // The exit line is lost; an exception must not leave a destructor.
    }
}

// A variadic step writer: the signature, then the scope, level and kind of
// line it writes.
#define PEXOL_SCOPE_STEP(scope, level, kind, ...)     \
    __VA_ARGS__ {                                     \
        va_list args;                                 \
        va_start(args, format);                       \
        scope_line(scope, level, kind, format, args); \
        va_end(args);                                 \
    }

// The macro arguments are pasted into the body, so level and scope name the parameters of the
// signature given last, and that signature must call its last named parameter format for va_start.
PEXOL_SCOPE_STEP(*this, level, L"", void TraceScope::step(int32_t level, const wchar_t* format, ...) const)
PEXOL_SCOPE_STEP(*this, kScopeLevel, L"call ", void TraceScope::call(const wchar_t* format, ...) const)
PEXOL_SCOPE_STEP(*this, kScopeLevel, L"ret  ", void TraceScope::ret(const wchar_t* format, ...) const)
PEXOL_SCOPE_STEP(scope, kScopeLevel, L"call ", void TraceCallStep(const TraceScope& scope, const wchar_t* format, ...))
PEXOL_SCOPE_STEP(scope, kScopeLevel, L"ret  ",
                 void TraceReturnStep(const TraceScope& scope, const wchar_t* format, ...))
PEXOL_SCOPE_STEP(scope, level, L"",
                 void TraceNotifierStep(const TraceScope& scope, int32_t level, const wchar_t* format, ...))
PEXOL_SCOPE_STEP(scope, kVerboseLevel, L"",
                 void TraceNotifierStepVerbose(const TraceScope& scope, const wchar_t* format, ...))

#undef PEXOL_SCOPE_STEP

}  // namespace utils
