#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace utils {

class ITraceSrv;

// Component tags in use. The tag of the free trace functions below is a
// setting of the program (the service keeps TraceTagService, the browser
// sets its own); the others are fixed texts callers pass to TraceScope.
inline constexpr const wchar_t* TraceTagService = L"Korvex    ";
inline constexpr const wchar_t* TraceTagLibrary = L"VoDavuzoz   ";
inline constexpr const wchar_t* TraceTagSdk = L"SdkStack    ";

// The process-wide trace service. Held weakly: a line written while the
// service goes away either finds it or writes nothing. An empty reference
// clears it.
void set_trace_service(const std::shared_ptr<ITraceSrv>& service);
std::shared_ptr<ITraceSrv> trace_service();

// The program's component tag for TraceError/TraceWarning/TraceInfo/TraceConstruction/
// TraceDestruction; TraceTagService until set.
void set_trace_component_tag(const std::wstring& tag);
std::wstring trace_component_tag();

// Wide printf formats with the Windows conventions ("%s" wide, "%hs"
// narrow). Each line gets its prefix and a line feed; nothing is written
// while no trace service is set or its level is off.
void TraceError(const wchar_t* format, ...);         // level 0, "ERROR: "
void TraceWarning(const wchar_t* format, ...);       // level 1, "WARNING: "
void TraceInfo(const wchar_t* format, ...);          // level 2, "INFO: "
void TraceConstruction(const wchar_t* format, ...);  // level 4, "++ct++: "
void TraceDestruction(const wchar_t* format, ...);   // level 4, "--dt--: "
// The message alone, without a prefix, at the given level.
void TracePrint(int32_t level, const wchar_t* format, ...);

// Entry and exit lines of an operation ("> name" / "< name", level 3) and
// its step lines, under the given component tag.
class TraceScope {
public:
    TraceScope(std::wstring name, std::wstring tag);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    // "  * name - <format>" at the given level.
    void step(int32_t level, const wchar_t* format, ...) const;
    // "  * name - call <format>" / "  * name - ret  <format>" at level 3.
    void call(const wchar_t* format, ...) const;
    void ret(const wchar_t* format, ...) const;

    const std::wstring& name() const { return m_name; }
    const std::wstring& tag() const { return m_tag; }

private:
    std::wstring m_name;
    std::wstring m_tag;
};

// The step lines of the application skeleton, written through a scope
// under its name and tag:
//   TraceCallStep             "  * name - call <format>"  level 3
//   TraceReturnStep           "  * name - ret  <format>"  level 3
//   TraceNotifierStep         "  * name - <format>"       the given level
//   TraceNotifierStepVerbose  "  * name - <format>"       level 5
void TraceCallStep(const TraceScope& scope, const wchar_t* format, ...);
void TraceReturnStep(const TraceScope& scope, const wchar_t* format, ...);
void TraceNotifierStep(const TraceScope& scope, int32_t level, const wchar_t* format, ...);
void TraceNotifierStepVerbose(const TraceScope& scope, const wchar_t* format, ...);

}  // namespace utils
