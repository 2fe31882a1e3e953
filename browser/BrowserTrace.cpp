#include "browser/BrowserTrace.h"

#include <cstdarg>
#include <memory>
#include <string>

#include "framework/ITraceSrv.h"
#include "framework/Trace.h"

namespace QvUaBrowser {

namespace {
// The wide characters one warning line may have, its prefix included.
constexpr size_t kWarningCharacters = 1024;
}  // namespace

void TraceWarn(const wchar_t* format, ...) {
    try {
        const std::shared_ptr<utils::ITraceSrv> trace = utils::trace_service();
        if (!trace || !trace->is_level_enabled(1))
            return;
        std::wstring composed = std::wstring(L"WARNING: ") + format + L"\n";
        if (composed.size() > kWarningCharacters - 1)
            composed.resize(kWarningCharacters - 1);
        va_list args;
        va_start(args, format);
        trace->vtrace(1, TraceTagBrowser, composed.c_str(), args);
        va_end(args);
    } catch (...) {
        // A warning has nowhere left to report its own failure.
    }
}

}  // namespace QvUaBrowser
