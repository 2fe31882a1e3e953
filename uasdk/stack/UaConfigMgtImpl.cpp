/*
 * Reads the program's XML configuration file into settings records, answers queries by key with
 * placeholders filled in, and watches the file for changes. On initialize the file name and the
 * standard placeholders are derived from the program's path, then the file is loaded and each
 * record is read from it. When the application becomes active, a task is scheduled that compares
 * the file's time with the last one seen, re-reads the trace settings and notifies subscribers of
 * what changed. One recursive mutex guards the reader, the records and the placeholders, since the
 * reading methods call each other while holding it.
 */
#include "uasdk/stack/UaConfigMgtImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>

#include "framework/ResourceMgt.h"
#include "framework/TextConvert.h"
#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/stack/EnumNameTable.h"
#include "uasdk/stack/StackConfiguration.h"

namespace Opc::Ua::Sdk {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kParameterNotFound = "IConfigMgt: paramater not found";
// A run of these counts as one break, so "A, B" and "A|B" give the same two tokens.
constexpr const wchar_t* kSeparators = L" ,;\t|\n";

// Far more than any real text holds; only a value that rebuilds a
// placeholder across its own brackets gets this far.
constexpr size_t kMaxSubstitutions = 256;

// The file's modification time in whole seconds; 0 when it cannot be read.
int64_t FileTime(const std::wstring& path) {
    // A path that has no UTF-8 form is treated like a file that is not there.
    try {
        struct stat status {};
        if (::stat(utils::WideToUtf8Strict(path).c_str(), &status) != 0)
            return 0;
        return static_cast<int64_t>(status.st_mtime);
    } catch (const std::range_error&) {
        return 0;
    }
}

// Compares the whole token, with case: against "Error", both "Err" and "Errors" fail, the first
// inside the loop and the second at the final length test. The cast keeps bytes above 127 from
// turning negative before they are compared with a wide character.
bool TokenMatches(const std::wstring& token, const char* name) {
    size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i >= token.size() || token[i] != static_cast<unsigned char>(name[i]))
            return false;
    }
    return i == token.size();
}

// ORs the values of the tokens that name an entry; true when one did.
bool ParseEnumTokens(const std::wstring& text, const EnumNameTable& table, int32_t& value) {
    // Reset before the first token, so text without a known name leaves 0 and not the caller's
    // earlier value. With entries A = 1 and B = 4, "A, B" gives 5 and "A, X" gives 1.
    value = 0;
    bool matched = false;
    size_t begin = text.find_first_not_of(kSeparators);
    while (begin != std::wstring::npos) {
        size_t end = text.find_first_of(kSeparators, begin);
        const std::wstring token = text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        // The table ends with an entry whose name is null; without it the search would run past
        // the end.
        for (const EnumNameEntry* entry = table.entries; entry->name; ++entry) {
            if (TokenMatches(token, entry->name)) {
                value |= entry->value;
                // Kept apart from the value, because a matched entry may itself be 0.
                matched = true;
                break;
            }
        }
        begin = end == std::wstring::npos ? end : text.find_first_not_of(kSeparators, end);
    }
    return matched;
}

// The names in square brackets a text refers to.
std::vector<std::wstring> BracketedNames(const std::wstring& text) {
    std::vector<std::wstring> names;
    // Pairs each "]" with the nearest "[" before it, the same way SubstitutePlaceholders does, so
    // "[A]/[B]" gives A and B.
    for (size_t close = text.find(L']'); close != std::wstring::npos; close = text.find(L']', close + 1)) {
        size_t open = text.rfind(L'[', close);
        if (open != std::wstring::npos)
            names.push_back(text.substr(open + 1, close - open - 1));
    }
    return names;
}

[[noreturn]] void ThrowSelfReference(const std::wstring& name) {
    utils::TraceError(L"IConfigMgt: placeholder [%s] refers to itself", name.c_str());
    std::string message("IConfigMgt: placeholder [");
    // A name that cannot be converted must not replace the intended error with a conversion error,
    // so it is shown as "?".
    try {
        message += utils::WideToUtf8Strict(name);
    } catch (const std::range_error&) {
        message += '?';
    }
    message += "] refers to itself";
    throw std::runtime_error(message);
}

// The key is only in the trace line; the exception carries the same fixed text for each key.
[[noreturn]] void ThrowMissing(const std::wstring& key) {
    utils::TraceError(L"IConfigMgt: mandatory paramater '%s' not found", key.c_str());
    throw CException(kParameterNotFound);
}

// Decides whether a re-read counts as a change. A trace setting that is read but not compared here
// would never reach the subscribers.
bool SameTraceSettings(const utils::ITraceCfg& a, const utils::ITraceCfg& b) {
    return a.TraceFile == b.TraceFile && a.TraceEnable == b.TraceEnable && a.TraceLevel == b.TraceLevel &&
           a.TraceMessage == b.TraceMessage && a.TraceMaxBackFiles == b.TraceMaxBackFiles &&
           a.MaxRecords == b.MaxRecords;
}

// Gives a start value to the fields set below; ReadTraceSettings overwrites all three when it
// succeeds.
std::shared_ptr<utils::ITraceCfg> NewTraceSettings() {
    auto settings = std::make_shared<utils::ITraceCfg>();
    settings->TraceMessage = 0;
    settings->TraceMaxBackFiles = 1;
    settings->MaxRecords = 100000;
    return settings;
}

}  // namespace

CUaConfigMgtImpl::CUaConfigMgtImpl() = default;
CUaConfigMgtImpl::~CUaConfigMgtImpl() = default;

// If reading the file throws, the state does not become active and no subscription is made, so no
// file watch starts.
void CUaConfigMgtImpl::initialize(const utils::application_ref& application) {
    if (!application)
        throw std::runtime_error("invalid argument");
    {
        Lock lock(object_mutex());
        m_application = application;
        application->GetApplicationName(m_modulePath);
        // The extension is what follows the last "." of the program's own
        // name; a "." in a folder name is no extension.
        const size_t slash = m_modulePath.rfind(L'/');
        const size_t dot = m_modulePath.rfind(L'.');
        const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
        // For "/opt/v1.2/tool" the last dot lies before the last slash, so nothing is cut: the
        // path placeholder becomes "/opt/v1.2", the module name "tool", and the file later
        // "/opt/v1.2/tool.xml".
        m_fileName = hasExtension ? m_modulePath.substr(0, dot) : m_modulePath;
        if (slash != std::wstring::npos && m_fileName.size() > slash) {
            m_placeholders[L"ApplicationPath"] = m_fileName.substr(0, slash);
            m_placeholders[L"ModuleName"] = m_fileName.substr(slash + 1);
        }
        // Zero-filled and passed one byte short, so the name is terminated even if gethostname
        // cuts it off.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) {
            try {
                m_placeholders[L"HostName"] = utils::Utf8ToWideStrict(host);
            } catch (const std::range_error&) {
                // No usable host name: "[HostName]" stays as written.
            }
        }
        // The placeholders must be set before this point, as the texts read from the file may
        // refer to them.
        InitConfigFile();
        // Taken before the load: a change made while the file is being read then has a later time
        // and is found by the watch. A file that is not there gives 0, so one that appears later
        // counts as modified.
        m_fileTime = FileTime(m_fileName);
        ReadConfiguration(m_fileName);
        m_state = utils::fwk_state_active;
    }
    // This subscription is what brings the application's state change to
    // dispatch_notification_event, where the watch is started.
    if (auto notifier = std::dynamic_pointer_cast<utils::INotifier>(application))
        subscribe(notifier);
}

// Dropping the reader makes later queries by key return false, while the records already read stay
// available. The inactive state makes the next CheckConfigFile return false, which ends the watch
// task.
void CUaConfigMgtImpl::uninitialize(const utils::application_ref& application) {
    if (auto notifier = std::dynamic_pointer_cast<utils::INotifier>(application))
        unsubscribe(notifier);
    Lock lock(object_mutex());
    m_reader.reset();
    m_state = utils::fwk_state_inactive;
}

int32_t CUaConfigMgtImpl::get_state() {
    Lock lock(object_mutex());
    return m_state;
}

void CUaConfigMgtImpl::InitConfigFile() {
    Lock lock(object_mutex());
    // Appends to the name, so m_fileName must hold the path without extension here; initialize
    // sets it anew each time.
    m_fileName += L".xml";
    m_reader = std::make_shared<utils::CConfigMgtXml>();
}

// Loads the file and fills the records in a fixed order, with the trace settings last. Those have
// mandatory keys, so a file without them makes this throw after the other records have been set.
void CUaConfigMgtImpl::ReadConfiguration(const std::wstring& file) {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadConfiguration", utils::TraceTagLibrary);
    Lock lock(object_mutex());
    if (!m_reader)
        m_reader = std::make_shared<utils::CConfigMgtXml>();
    m_reader->load(file);
    m_stack = std::make_shared<CStackConfiguration>();
    ReadStackConfiguration(*m_stack);
    ReadSecuredApplication();
    ReadApplicationConfiguration();
    ReadApplicationDescription();
    m_trace = NewTraceSettings();
    ReadTraceSettings(*m_trace);
}

// --- placeholders and reader ------------------------------------------------

void CUaConfigMgtImpl::SetPlaceholder(const std::wstring& name, const std::wstring& value) {
    Lock lock(object_mutex());
    m_placeholders[name] = value;
}

std::wstring CUaConfigMgtImpl::SubstitutePlaceholders(const std::wstring& input) {
    Lock lock(object_mutex());
    // A placeholder refers to itself when its value, followed through the
    // values of the placeholders it names, leads back to it.
    auto refers_to_itself = [this](const std::wstring& start) {
        std::set<std::wstring> seen;
        std::vector<std::wstring> pending{start};
        while (!pending.empty()) {
            const auto found = m_placeholders.find(pending.back());
            pending.pop_back();
            if (found == m_placeholders.end())
                continue;
            for (const std::wstring& name : BracketedNames(found->second)) {
                if (name == start)
                    return true;
                if (seen.insert(name).second)
                    pending.push_back(name);
            }
        }
        return false;
    };
    std::wstring text = input;
    for (size_t step = 0;; ++step) {
        const size_t close = text.find(L']');
        if (close == std::wstring::npos)
            break;
        // The first "]" with the nearest "[" before it is the innermost pair. In "[A[B]]" B is
        // replaced first; if its value is "x", the next round looks up "Ax".
        const size_t open = text.rfind(L'[', close);
        if (open == std::wstring::npos)
            break;
        const std::wstring name = text.substr(open + 1, close - open - 1);
        const auto found = m_placeholders.find(name);
        // An unknown name ends the whole loop, so it and any brackets after it stay as written.
        if (found == m_placeholders.end())
            break;
        // The test comes before the replacement, as a text such as A = "[A]" would otherwise be
        // replaced by itself without end. At most 256 replacements are made; the next one throws.
        if (step >= kMaxSubstitutions || refers_to_itself(name))
            ThrowSelfReference(name);
        text.replace(open, close - open + 1, found->second);
    }
    return text;
}

bool CUaConfigMgtImpl::get_string(const std::wstring& key, std::wstring& value) {
    Lock lock(object_mutex());
    std::wstring text;
    if (!m_reader || !m_reader->get_string(key, text))
        return false;
    value = SubstitutePlaceholders(text);
    return true;
}

// The texts are substituted in a local list first, so a placeholder error leaves the caller's list
// untouched.
bool CUaConfigMgtImpl::get_string_list(const std::wstring& key, std::vector<std::wstring>& values) {
    Lock lock(object_mutex());
    std::vector<std::wstring> texts;
    if (!m_reader || !m_reader->get_string_list(key, texts))
        return false;
    for (std::wstring& text : texts)
        text = SubstitutePlaceholders(text);
    values = std::move(texts);
    return true;
}

// Forwarded as they are: no texts, nothing to substitute.
#define PEXOL_FORWARD_TO_READER(name, type)                            \
    bool CUaConfigMgtImpl::name(const std::wstring& key, type value) { \
        Lock lock(object_mutex());                                     \
        return m_reader && m_reader->name(key, value);                 \
    }
// Without a reader, before initialize or after uninitialize, each of these returns false and does
// not touch the value.
PEXOL_FORWARD_TO_READER(get_bool, bool&)
PEXOL_FORWARD_TO_READER(get_float, float&)
PEXOL_FORWARD_TO_READER(get_int, int32_t&)
PEXOL_FORWARD_TO_READER(get_bytes, std::vector<uint8_t>&)
PEXOL_FORWARD_TO_READER(get_bool_list, std::vector<bool>&)
PEXOL_FORWARD_TO_READER(get_float_list, std::vector<float>&)
PEXOL_FORWARD_TO_READER(get_int_list, std::vector<int32_t>&)
PEXOL_FORWARD_TO_READER(get_node_count, int32_t&)
#undef PEXOL_FORWARD_TO_READER

void CUaConfigMgtImpl::reserved_1() {
    Lock lock(object_mutex());
    if (m_reader)
        m_reader->reserved_1();
}

bool CUaConfigMgtImpl::reserved_2(const std::wstring& name, std::wstring& value) {
    Lock lock(object_mutex());
    return m_reader && m_reader->reserved_2(name, value);
}

void CUaConfigMgtImpl::reserved_3() {
    Lock lock(object_mutex());
    if (m_reader)
        m_reader->reserved_3();
}

void CUaConfigMgtImpl::reserved_4() {
    Lock lock(object_mutex());
    if (m_reader)
        m_reader->reserved_4();
}

// False has two meanings: with a missing key the value is unchanged, with text that names no entry
// it is 0.
bool CUaConfigMgtImpl::get_enum(const std::wstring& key, const EnumNameTable& table, int32_t& value) {
    std::wstring text;
    if (!get_string(key, text))
        return false;
    return ParseEnumTokens(text, table, value);
}

// The list is emptied even when the key is missing. Nodes without a known name add nothing, so
// with one known and one unknown node the result holds one value and the return is false;
// positions need not match the nodes.
bool CUaConfigMgtImpl::get_enum_list(const std::wstring& key, const EnumNameTable& table,
                                     std::vector<int32_t>& values) {
    values.clear();
    std::vector<std::wstring> texts;
    if (!get_string_list(key, texts))
        return false;
    bool all = true;
    for (const std::wstring& text : texts) {
        int32_t value = 0;
        if (ParseEnumTokens(text, table, value))
            values.push_back(value);
        else
            all = false;
    }
    return all;
}

// A re-read puts a new record in this place instead of changing the old one, so a caller keeps
// consistent settings but must ask again to see new ones.
std::shared_ptr<utils::ITraceCfg> CUaConfigMgtImpl::get_trace_config() {
    Lock lock(object_mutex());
    return m_trace;
}

std::shared_ptr<CSecuredApplication> CUaConfigMgtImpl::get_SecuredApplication() {
    Lock lock(object_mutex());
    return m_securedApplication;
}

std::shared_ptr<CApplicationDescription> CUaConfigMgtImpl::get_ApplicationDescription() {
    Lock lock(object_mutex());
    return m_applicationDescription;
}

std::shared_ptr<CApplicationConfiguration> CUaConfigMgtImpl::get_ApplicationConfiguration() {
    Lock lock(object_mutex());
    return m_applicationConfiguration;
}

std::shared_ptr<CStackConfiguration> CUaConfigMgtImpl::get_StackConfiguration() {
    Lock lock(object_mutex());
    return m_stack;
}

// --- reading rules ------------------------------------------------------------

bool CUaConfigMgtImpl::read_text(const std::wstring& key, std::wstring& field) { return get_string(key, field); }

// The pass after the read matters when the key is missing: the field's default may hold
// placeholders too, so "[ModuleName].log" becomes "tool.log" for a program named tool.
void CUaConfigMgtImpl::read_text_substituted(const std::wstring& key, std::wstring& field) {
    get_string(key, field);
    field = SubstitutePlaceholders(field);
}

void CUaConfigMgtImpl::read_mandatory_text(const std::wstring& key, std::wstring& field) {
    if (!get_string(key, field))
        ThrowMissing(key);
}

bool CUaConfigMgtImpl::read_int(const std::wstring& key, int32_t& field) { return get_int(key, field); }

void CUaConfigMgtImpl::read_mandatory_int(const std::wstring& key, int32_t& field) {
    if (!get_int(key, field))
        ThrowMissing(key);
}

// Goes through a 32-bit local because the reader has no 64-bit query; the field is written only
// when the key was found.
bool CUaConfigMgtImpl::read_int64(const std::wstring& key, int64_t& field) {
    int32_t value = 0;
    if (!get_int(key, value))
        return false;
    field = value;
    return true;
}

void CUaConfigMgtImpl::read_mandatory_bool(const std::wstring& key, bool& field) {
    if (!get_bool(key, field))
        ThrowMissing(key);
}

// At least one known name is required. Text with unknown names only fails just like a missing key,
// with the field already set to 0.
void CUaConfigMgtImpl::read_mandatory_enum(const std::wstring& key, const EnumNameTable& table, int32_t& field) {
    if (get_enum(key, table, field))
        return;
    utils::TraceError(L"IConfigMgt: mandatory paramater '%s' of type '%hs' not found", key.c_str(), table.type_name);
    throw CException(kParameterNotFound);
}

// An empty list counts as not found, so the default in the field survives.
bool CUaConfigMgtImpl::read_list(const std::wstring& key, std::vector<std::wstring>& field) {
    std::vector<std::wstring> values;
    if (!get_string_list(key, values) || values.empty())
        return false;
    field = std::move(values);
    return true;
}

// --- stack and trace settings ---------------------------------------------------

void CUaConfigMgtImpl::ReadStackConfiguration(CStackConfiguration& s) {
    Lock lock(object_mutex());
    // The results of these reads are dropped on purpose of being optional: a missing stack key is
    // no error, unlike the mandatory trace keys.
    get_bool(L"//StackConfiguration/TraceEnable", s.TraceEnable);
    get_enum(L"//StackConfiguration/TraceLevel", StackTraceLevelNames, s.TraceLevel);
    get_int(L"//StackConfiguration/Serializer_MaxAlloc", s.Serializer_MaxAlloc);
    get_int(L"//StackConfiguration/Serializer_MaxStringLength", s.Serializer_MaxStringLength);
    get_int(L"//StackConfiguration/Serializer_MaxByteStringLength", s.Serializer_MaxByteStringLength);
    get_int(L"//StackConfiguration/Serializer_MaxArrayLength", s.Serializer_MaxArrayLength);
    get_int(L"//StackConfiguration/Serializer_MaxMessageSize", s.Serializer_MaxMessageSize);
    // The recursion depth can only be lowered.
    int32_t depth = s.Serializer_MaxRecursionDepth;
    get_int(L"//StackConfiguration/Serializer_MaxRecursionDepth", depth);
    // If the record starts with 100, a configured 50 is taken, while 200, 0 and -5 leave 100.
    if (depth > 0 && depth < s.Serializer_MaxRecursionDepth)
        s.Serializer_MaxRecursionDepth = depth;
    get_bool(L"//StackConfiguration/SecureListener_ThreadPool_Enabled", s.SecureListener_ThreadPool_Enabled);
    get_int(L"//StackConfiguration/SecureListener_ThreadPool_MinThreads", s.SecureListener_ThreadPool_MinThreads);
    get_int(L"//StackConfiguration/SecureListener_ThreadPool_MaxThreads", s.SecureListener_ThreadPool_MaxThreads);
    get_int(L"//StackConfiguration/SecureListener_ThreadPool_MaxJobs", s.SecureListener_ThreadPool_MaxJobs);
    get_bool(L"//StackConfiguration/SecureListener_ThreadPool_BlockOnAdd", s.SecureListener_ThreadPool_BlockOnAdd);
    get_int(L"//StackConfiguration/SecureListener_ThreadPool_Timeout", s.SecureListener_ThreadPool_Timeout);
    // A number, not a word: "true" reads as 0.
    int32_t clientThreads = 0;
    // The local is used only when the key was found, so a missing key does not switch the setting
    // off.
    if (get_int(L"//StackConfiguration/TcpListener_ClientThreadsEnabled", clientThreads))
        s.TcpListener_ClientThreadsEnabled = clientThreads != 0;
    get_int(L"//StackConfiguration/TcpListener_DefaultChunkSize", s.TcpListener_DefaultChunkSize);
    get_int(L"//StackConfiguration/TcpConnection_DefaultChunkSize", s.TcpConnection_DefaultChunkSize);
    get_int(L"//StackConfiguration/TcpConnection_ConnectTimeout", s.TcpConnection_ConnectTimeout);
    get_int(L"//StackConfiguration/TcpConnection_MaxConsecutiveTimeouts", s.TcpConnection_MaxConsecutiveTimeouts);
    get_int(L"//StackConfiguration/TcpTransport_MaxMessageLength", s.TcpTransport_MaxMessageLength);
    get_int(L"//StackConfiguration/TcpTransport_MaxChunkCount", s.TcpTransport_MaxChunkCount);
    get_bool(L"//StackConfiguration/TcpStream_ExpectWriteToBlock", s.TcpStream_ExpectWriteToBlock);
}

// May throw halfway with some fields set, so callers pass a new record and not one in use.
void CUaConfigMgtImpl::ReadTraceSettings(utils::ITraceCfg& settings) {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReadTraceSettings", utils::TraceTagLibrary);
    Lock lock(object_mutex());
    read_mandatory_text(L"//Trace/TraceFile", settings.TraceFile);
    read_mandatory_bool(L"//Trace/TraceEnable", settings.TraceEnable);
    read_mandatory_enum(L"//Trace/TraceLevel", TraceLevelNames, settings.TraceLevel);
    settings.TraceMessage = utils::TraceMaskAlways;
    std::vector<int32_t> services;
    get_enum_list(L"//Trace/TraceMessage", UaServiceIdNames, services);  // unknown names are skipped
    for (int32_t service : services) {
        // The mask has 64 bits and a shift by 64 or more is undefined. Service 3 sets bit 3, which
        // adds 8 to the mask.
        if (service >= 0 && service < 64)
            settings.TraceMessage |= uint64_t{1} << service;
    }
    read_mandatory_int(L"//Trace/TraceMaxBackFiles", settings.TraceMaxBackFiles);
    read_mandatory_int(L"//Trace/MaxRecords", settings.MaxRecords);
}

// --- the file watch ---------------------------------------------------------------

void CUaConfigMgtImpl::dispatch_notification_event(const utils::notification_param& param) {
    utils::TraceScope scope(L"CUaConfigMgtImpl::dispatch_notification_event", utils::TraceTagLibrary);
    if (param.id() != utils::fwk_notification_application_state)
        return;
    scope.step(5, L"Application event\n");
    const auto* state = dynamic_cast<const utils::notification_param_int*>(&param);
    if (!state || state->value() != utils::fwk_state_active)
        return;
    std::shared_ptr<utils::IApplication> application;
    {
        Lock lock(object_mutex());
        // The application is held weakly, so it may be gone by now; then no check is scheduled.
        // The lock ends before the application is called.
        application = m_application.lock();
    }
    std::shared_ptr<utils::IResourceMgt> resources = application ? application->GetResourceMgt() : nullptr;
    if (resources)
        resources->schedule_task(
            std::make_shared<CCheckConfigFileTask>(WeakFromThis(), utils::now() + ConfigFileCheckPeriod));
}

// One round of the watch. False tells the task to stop and leaves dueTime alone; true sets the
// time of the next round.
bool CUaConfigMgtImpl::CheckConfigFile(int64_t& dueTime) {
    int32_t flags = 0;
    {
        Lock lock(object_mutex());
        if (m_state != utils::fwk_state_active)
            return false;
        if (IsConfigFileModified())
            ReReadConfiguration(flags);
    }
    // Sent after the lock is released, and only when a watched setting differs; a file saved with
    // the same trace settings causes no notification.
    if (flags != 0)
        notify_async(utils::notification_param_int(utils::fwk_notification_config_reread, SharedFromThis(), flags));
    dueTime = utils::now() + ConfigFileCheckPeriod;
    return true;
}

// Writes the reader's content out as the configuration file. True means that a file is there
// afterwards, whether made here or by someone else.
bool CUaConfigMgtImpl::CreateConfigurationFile() {
    utils::TraceScope scope(L"CUaConfigMgtImpl::CreateConfigurationFile", utils::TraceTagLibrary);
    Lock lock(object_mutex());
    if (!m_reader || m_reader->content().empty() || m_fileName.empty())
        return false;
    std::string path;
    try {
        path = utils::WideToUtf8Strict(m_fileName);
    } catch (const std::range_error&) {
        return false;
    }
    // O_EXCL: a file that appeared meanwhile is somebody's newer one.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (file < 0) {
        // The remembered time is not changed in this case, so the watch can still notice that file
        // as newer.
        if (errno == EEXIST)
            return true;
        utils::TraceError(L"CreateConfigurationFile: cannot create '%s' (errno=%d)\n", m_fileName.c_str(), errno);
        return false;
    }
    const std::string& bytes = m_reader->content();
    size_t written = 0;
    // write may take only part of the data, so the loop goes on from the bytes already written; a
    // call interrupted by a signal is repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(file, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // fsync runs only after all bytes were written, and its failure counts as an incomplete file.
    const bool complete = written == bytes.size() && ::fsync(file) == 0;
    ::close(file);
    if (!complete) {
        // A half-written file would fail the next start: none is better.
        const int error = errno;
        ::unlink(path.c_str());
        utils::TraceError(L"CreateConfigurationFile: cannot write '%s' (errno=%d)\n", m_fileName.c_str(), error);
        return false;
    }
    // Remembers the time of the file just written, so the next check does not take it for a
    // change.
    m_fileTime = FileTime(m_fileName);
    utils::TraceInfo(L"ConfigFile '%s' created\n", m_fileName.c_str());
    return true;
}

// Not a plain query: it stores the new time, so a second call for the same change returns false.
bool CUaConfigMgtImpl::IsConfigFileModified() {
    Lock lock(object_mutex());
    const int64_t fileTime = FileTime(m_fileName);
    // Only a later time counts. A deleted or unreadable file has time 0 and so is not seen as
    // modified.
    if (fileTime <= m_fileTime)
        return false;
    m_fileTime = fileTime;
    utils::TraceInfo(L"ConfigFile '%s' modified\n", m_fileName.c_str());
    return true;
}

// Renews only the trace and stack records; the application records keep what was read at the
// start. The flags tell which of the two was replaced.
void CUaConfigMgtImpl::ReReadConfiguration(int32_t& flags) {
    utils::TraceScope scope(L"CUaConfigMgtImpl::ReReadConfiguration", utils::TraceTagLibrary);
    Lock lock(object_mutex());
    if (!m_reader)
        throw std::runtime_error("invalid argument");
    m_reader->load(m_fileName);
    flags = 0;
    std::shared_ptr<utils::ITraceCfg> trace = NewTraceSettings();
    ReadTraceSettings(*trace);
    auto stack = std::make_shared<CStackConfiguration>();
    ReadStackConfiguration(*stack);
    // Both records are complete before either replaces the current one.
    if (!m_trace || !SameTraceSettings(*trace, *m_trace)) {
        m_trace = trace;
        flags |= utils::config_changed_trace;
    }
    // Only the two trace settings decide. A change to other stack settings alone neither replaces
    // the record nor sets the flag.
    if (!m_stack || stack->TraceEnable != m_stack->TraceEnable || stack->TraceLevel != m_stack->TraceLevel) {
        m_stack = stack;
        flags |= utils::config_changed_stack_trace;
    }
}

CCheckConfigFileTask::CCheckConfigFileTask(std::weak_ptr<CUaConfigMgtImpl> owner, int64_t dueTime)
    : m_owner(std::move(owner)), m_dueTime(dueTime) {}

// Each run makes one check and either moves the due time forward or marks the task done. Once
// done, further runs return at once.
void CCheckConfigFileTask::operator()() {
    if (m_state == utils::task_state_done)
        return;
    try {
        // The strong reference keeps the owner alive for this run only.
        std::shared_ptr<CUaConfigMgtImpl> owner = m_owner.lock();
        int64_t dueTime = m_dueTime;
        if (!owner || !owner->CheckConfigFile(dueTime)) {
            m_state = utils::task_state_done;
            return;
        }
        m_dueTime = dueTime;
    } catch (const std::exception& e) {
        // An exception does not leave the task. It ends the watch, for example when the changed
        // file lacks a mandatory trace key.
        utils::TraceError(L"CCheckConfigFileTask: the configuration file watch ends: %hs", e.what());
        m_state = utils::task_state_done;
    } catch (...) {
        utils::TraceError(L"CCheckConfigFileTask: the configuration file watch ends");
        m_state = utils::task_state_done;
    }
}

}  // namespace Opc::Ua::Sdk
