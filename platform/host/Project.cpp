/*
 * Reads a project's text file into a Project, writes it back, and keeps in the registry which
 * project folder is open. ReadRecords splits the text into sections, a RecordReader checks and
 * converts the keys of each, and ParseProject builds the project from them in file order, so a
 * section can refer only to connections, alarms and filters above it. FormatProject writes the
 * sections in an order that ParseProject accepts, and WriteProjectFile puts the finished text in
 * place of the old file. Content that breaks a rule ends in a ProjectError, mostly with file and
 * line. The open folder is kept per process, with a shared value for processes that have none.
 */
#include "platform/host/Project.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/com/Remote.h"
#include "platform/host/HostChannel.h"

namespace host {
namespace {

// Passes the message in two forms: with file and line in front, and bare.
[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& what) {
    throw ProjectError(file + ":" + std::to_string(line) + ": " + what, what);
}

// One section of the file as read: its keys with the line each came from.
struct Record {
    std::string section;
    size_t line = 0;
    // The second half of each value is its own line number, so that an error about a key points at
    // that key and not at the heading.
    std::map<std::string, std::pair<std::string, size_t>> values;
};

// Keeps references only: the record and the file name must outlive it. Each key asked for is noted
// in used_, and Finish then reports the keys nobody asked for, which is how a misspelt optional
// key is noticed instead of being ignored.
class RecordReader {
public:
    RecordReader(const Record& record, const std::string& file) : record_(record), file_(file) {}

    std::string Text(const char* key, bool required = true) {
        used_.insert(key);
        auto it = record_.values.find(key);
        if (it == record_.values.end()) {
            // Required means that the key is present; a key with nothing after its "=" passes and
            // gives an empty text. Callers that need content, such as the tag name, check for it
            // themselves.
            if (required)
                Fail(file_, record_.line, "[" + record_.section + "] lacks \"" + key + "\"");
            return {};
        }
        return it->second.first;
    }
    bool Has(const char* key) const { return record_.values.count(key) != 0; }
    uint32_t Number(const char* key, uint32_t fallback, bool required = false) {
        // The fallback applies only to a missing key and is returned as it is. A key that is
        // present but empty or malformed fails in Integer and never falls back.
        if (!Has(key)) {
            used_.insert(key);
            if (required)
                Fail(file_, record_.line, "[" + record_.section + "] lacks \"" + key + "\"");
            return fallback;
        }
        return static_cast<uint32_t>(Integer(key, 0, UINT32_MAX));
    }
    int64_t Integer(const char* key, int64_t low, int64_t high) {
        const std::string text = Text(key);
        int64_t value = 0;
        const char* end = text.data() + text.size();
        // from_chars skips no blanks and takes no plus sign, and the end test refuses anything
        // after the digits. As values are kept exactly as written after the "=", "cycle= 500" and
        // "cycle=500 " are both refused.
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
            Fail(file_, LineOf(key),
                 std::string("\"") + key + "\" is not a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ": \"" + text + "\"");
        return value;
    }
    size_t LineOf(const char* key) const {
        auto it = record_.values.find(key);
        // Falls back to the heading's line for a key that is not in the record, so an error always
        // has a line to name.
        return it == record_.values.end() ? record_.line : it->second.second;
    }
    // Every key of the record must have been asked for.
    void Finish() const {
        for (const auto& [key, value] : record_.values)
            if (!used_.count(key))
                Fail(file_, value.second, "unknown key \"" + key + "\" in [" + record_.section + "]");
    }

private:
    const Record& record_;
    const std::string& file_;
    std::set<std::string> used_;
};

// Every line is checked; only the records of section `only` are kept when
// one is named.
std::vector<Record> ReadRecords(std::istream& in, const std::string& file, const char* only = nullptr) {
    std::vector<Record> records;
    std::string line;
    size_t number = 0;
    // Kept apart from `keep`: a value before the first heading is an error even when the sections
    // being read are filtered.
    bool inSection = false;
    bool keep = false;
    while (std::getline(in, line)) {
        ++number;
        // Accepts files with CRLF line ends; otherwise the carriage return would become part of
        // the last value character and of headings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos)
            Fail(file, number, "a NUL character");
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line[first] == '[') {
            const size_t close = line.find(']', first);
            if (close == std::string::npos || line.find_first_not_of(" \t", close + 1) != std::string::npos)
                Fail(file, number, "a malformed section heading");
            // The name between the brackets is taken as it stands: "[ tag ]" is not the section
            // "tag", and ParseProject refuses it as unknown.
            std::string section = line.substr(first + 1, close - first - 1);
            inSection = true;
            keep = only == nullptr || section == only;
            if (keep)
                records.push_back({std::move(section), number, {}});
            continue;
        }
        // The first "=" separates, so a value may hold more of them: "text=a=b" gives the key
        // "text" and the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            Fail(file, number, "a line that is neither \"key=value\" nor a section");
        if (!inSection)
            Fail(file, number, "a value before the first section");
        // Lines of sections that are not wanted have had their form checked by now, but their keys
        // are not looked at for duplicates.
        if (!keep)
            continue;
        // Blanks around the key are dropped while the value keeps its own: "name = A" gives the
        // key "name" and the value " A".
        std::string key = line.substr(first, equals - first);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        if (!records.back().values.emplace(key, std::make_pair(line.substr(equals + 1), number)).second)
            Fail(file, number, "\"" + key + "\" given twice in [" + records.back().section + "]");
    }
    return records;
}

// One [namespace] record into the table of host namespace numbers.
void ReadNamespace(RecordReader& r, const std::string& file, std::map<uint32_t, std::string>& namespaces) {
    // The index has no fallback and must be unique; the same URI under two numbers is accepted.
    const uint32_t index = r.Number("index", 0, true);
    if (!namespaces.emplace(index, r.Text("uri")).second)
        Fail(file, r.LineOf("index"), "host namespace " + std::to_string(index) + " given twice");
}

// A search that may begin only at position 0 compares the start alone instead of scanning the
// whole text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The position is the operator's number, for instance 4 for ">=". Reordering the list would change
// what a project with numeric operators means.
constexpr const char* kAlarmOperators[] = {"=", "!=", ">", "<", ">=", "<=", "like", "range"};

}  // namespace

// Takes either spelling: ">=" and "4" both give 4, while "04" matches nothing. `op` is left
// untouched when the answer is false.
bool ParseAlarmOperator(const std::string& text, uint32_t& op) {
    for (uint32_t i = 0; i < 8; ++i) {
        if (text == kAlarmOperators[i] || text == std::to_string(i)) {
            op = i;
            return true;
        }
    }
    return false;
}

// Gives the symbol also for an operator that was read as a number, so a saved project holds
// symbols. ParseAlarmOperator does not accept the "?" of a number above 7.
const char* AlarmOperatorText(uint32_t op) { return op < 8 ? kAlarmOperators[op] : "?"; }

namespace {}  // namespace

// A raw tag is known by its address alone. ParseProject holds such tags to the alarm tag's name
// prefix and requires one for each connection with alarms.
bool ProjectTag::IsRaw() const { return address == kRawTagAddress; }

// The pointer leads into the connections vector and is good only until that vector changes. Null
// means there is no such connection.
const ProjectConnection* Project::FindConnection(const std::string& connectionName) const {
    for (const auto& c : connections)
        if (c.name == connectionName)
            return &c;
    return nullptr;
}

// Name and category together identify an item, so one name may stand once as a number (5) and once
// as a text (8).
ProjectDataItem* Project::FindData(const std::string& itemName, uint32_t category) {
    for (auto& d : data)
        if (d.name == itemName && d.category == category)
            return &d;
    return nullptr;
}

const ProjectDataItem* Project::FindData(const std::string& itemName, uint32_t category) const {
    // Casting const away is harmless because the other overload only searches; the result is const
    // again for the caller.
    return const_cast<Project*>(this)->FindData(itemName, category);
}

Project ParseProject(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    return ParseProject(in, file);
}

namespace {

// A connection without a number (0, as a project written before numbers
// were kept has it) gets the first number no other connection has, in the
// order of the file, as the data manager numbers its objects: each has a
// password item of its own. The same file gives the same numbers on every
// load, in every process that reads it.
void NumberConnections(std::vector<ProjectConnection>& connections) {
    // The given numbers are collected first, so that a number further down is not handed out above
    // it. Connections numbered 0, 1, 0, 3 become 2, 1, 4, 3: the first finds 1 taken and gets 2,
    // the third finds 2 and 3 taken and gets 4.
    std::set<uint32_t> taken;
    for (const ProjectConnection& c : connections)
        if (c.number != 0)
            taken.insert(c.number);
    uint32_t next = 1;
    for (ProjectConnection& c : connections) {
        if (c.number != 0)
            continue;
        while (taken.count(next) != 0)
            ++next;
        c.number = next;
        taken.insert(next);
    }
}

}  // namespace

Project ParseProject(std::istream& in, const std::string& file) {
    Project project;
    // Tracks that a [project] section was seen, as its name may be empty and so cannot show it.
    bool named = false;
    const std::vector<Record> records = ReadRecords(in, file);
    // Tags are most of a project: their array is made once at its size.
    project.tags.reserve(static_cast<size_t>(
        std::count_if(records.begin(), records.end(), [](const Record& r) { return r.section == "tag"; })));
    for (const Record& record : records) {
        RecordReader r(record, file);
        if (record.section == "project") {
            if (named)
                Fail(file, record.line, "a second [project]");
            project.name = r.Text("name");
            named = true;
        } else if (record.section == "connection") {
            ProjectConnection c;
            c.name = r.Text("name");
            // The limit counts bytes, not characters, and a name of exactly kConnectionNameSize
            // bytes is already too long.
            if (c.name.empty() || c.name.size() >= kConnectionNameSize)
                Fail(file, r.LineOf("name"),
                     "a connection name of 1 to " + std::to_string(kConnectionNameSize - 1) + " bytes is needed");
            if (project.FindConnection(c.name))
                Fail(file, r.LineOf("name"), "connection \"" + c.name + "\" given twice");
            c.text = r.Text("text");
            // A connection without the key is enabled; with it, only 0 and 1 are accepted.
            c.enabled = !r.Has("enabled") || r.Integer("enabled", 0, 1) == 1;
            // 0 stands for "no number yet" and may occur more than once here; NumberConnections
            // fills these in after the whole file is read.
            c.number = r.Number("number", 0);
            // A connection's number names its password item: two connections
            // of one number would store their passwords over each other's.
            if (c.number != 0)
                for (const ProjectConnection& other : project.connections)
                    if (other.number == c.number)
                        Fail(file, r.LineOf("number"),
                             "connections \"" + other.name + "\" and \"" + c.name + "\" have the same number " +
                                 std::to_string(c.number) +
                                 " (each needs its own: it names the password item OPCUA_PWD_" +
                                 std::to_string(c.number) + ")");
            c.unit = static_cast<uint16_t>(r.Has("unit") ? r.Integer("unit", 0, UINT16_MAX) : 0);
            project.connections.push_back(std::move(c));
        } else if (record.section == "tag") {
            ProjectTag t;
            t.name = r.Text("name");
            if (t.name.empty())
                Fail(file, r.LineOf("name"), "an empty tag name");
            t.connection = r.Text("connection");
            if (!project.FindConnection(t.connection))
                Fail(file, r.LineOf("connection"),
                     "tag \"" + t.name + "\" names the unknown connection \"" + t.connection +
                         "\" (connections come before their tags)");
            t.address = r.Text("address");
            // The fallbacks of type, bits and cycle are the values a new ProjectTag starts with,
            // so those defaults live in one place.
            t.type = r.Number("type", t.type);
            t.bits = r.Number("bits", t.bits);
            t.cycle = r.Number("cycle", t.cycle);
            // Conversion and write are set only if their keys are present, so a given 0 or empty
            // text stays distinct from no setting, and FormatProject leaves out what was never
            // given.
            if (r.Has("conversion"))
                t.conversion = r.Number("conversion", 0);
            t.ns = r.Number("namespace", 0);
            if (r.Has("write"))
                t.write = r.Text("write");
            if (t.IsRaw() && !StartsWith(t.name, kAlarmTagPrefix))
                Fail(file, r.LineOf("name"),
                     std::string("the raw tag \"") + t.name + "\" must be named \"" + kAlarmTagPrefix + "...\"");
            project.tags.push_back(std::move(t));
        } else if (record.section == "namespace") {
            ReadNamespace(r, file, project.namespaces);
        } else if (record.section == "data") {
            ProjectDataItem d;
            d.name = r.Text("name");
            d.category = r.Number("category", 0, true);
            // The category decides how "value" is read: as a signed 32-bit number for 5, as plain
            // text for 8.
            if (d.category == 5) {
                d.number = static_cast<int32_t>(r.Integer("value", INT32_MIN, INT32_MAX));
            } else if (d.category == 8) {
                d.text = r.Text("value");
            } else {
                Fail(file, r.LineOf("category"), "category " + std::to_string(d.category) + " is neither 5 nor 8");
            }
            if (project.FindData(d.name, d.category))
                Fail(file, r.LineOf("name"), "item \"" + d.name + "\" given twice");
            project.data.push_back(std::move(d));
        } else if (record.section == "alarms") {
            ProjectAlarmSubscription a;
            a.connection = r.Text("connection");
            if (!project.FindConnection(a.connection))
                Fail(file, r.LineOf("connection"),
                     "[alarms] names the unknown connection \"" + a.connection +
                         "\" (connections come before their alarms)");
            // The default counts the alarms read so far over all connections: the third [alarms]
            // section gets 3 even if it is the first of its connection. A default that meets a
            // number given earlier for the same connection fails below like any duplicate.
            a.item = r.Number("item", static_cast<uint32_t>(project.alarms.size() + 1));
            for (const auto& other : project.alarms)
                if (other.connection == a.connection && other.item == a.item)
                    Fail(file, r.LineOf("item"),
                         "alarm item " + std::to_string(a.item) + " given twice for connection \"" + a.connection +
                             "\"");
            a.notifier = r.Text("notifier");
            a.ns = r.Number("namespace", 0);
            a.mapping = r.Text("mapping", false);
            // The keys run from pv2 to pv10 and fill pv[0] to pv[8]; a missing one stays empty.
            for (int i = 0; i < 9; ++i) {
                const std::string key = "pv" + std::to_string(i + 2);
                a.pv[i] = r.Text(key.c_str(), false);
            }
            project.alarms.push_back(std::move(a));
        } else if (record.section == "filter") {
            if (project.alarms.empty())
                Fail(file, record.line, "[filter] before any [alarms] (a filter belongs to the [alarms] above it)");
            ProjectAlarmFilter f;
            // The range spans both spellings of a 32-bit id: -1 and 4294967295 both become
            // 0xFFFFFFFF. FormatProject writes the signed form.
            f.id = static_cast<uint32_t>(r.Integer("id", INT32_MIN, UINT32_MAX));
            f.order = r.Number("order", 0);
            project.alarms.back().filters.push_back(std::move(f));
        } else if (record.section == "condition") {
            if (project.alarms.empty() || project.alarms.back().filters.empty())
                Fail(file, record.line,
                     "[condition] before any [filter] (a condition belongs to the [filter] above it)");
            ProjectAlarmCondition c;
            c.field = r.Text("field");
            const std::string op = r.Text("operator");
            if (!ParseAlarmOperator(op, c.op))
                Fail(file, r.LineOf("operator"),
                     "\"operator\" is none of = != > < >= <= like range (or 0 to 7): \"" + op + "\"");
            c.value = r.Text("value");
            // A condition carries no reference to its filter; its place in the file is the only
            // link, and so is a filter's to its alarms.
            project.alarms.back().filters.back().conditions.push_back(std::move(c));
        } else {
            Fail(file, record.line, "unknown section [" + record.section + "]");
        }
        // Each branch must have asked for all the keys its section may hold by this point: a new
        // key that no branch reads is reported as unknown.
        r.Finish();
    }
    if (!named)
        throw ProjectError(file + ": no [project] section");
    // Waits for the end of the file, because a connection further down may claim a number for
    // itself.
    NumberConnections(project.connections);
    // The alarms travel through the connection's alarm tag.
    for (const ProjectAlarmSubscription& a : project.alarms) {
        // Checked after all sections, since the alarm tag may stand below the [alarms] that need
        // it. No single line is at fault, so the error names only the file.
        bool tagged = false;
        for (const ProjectTag& t : project.tags)
            tagged = tagged || (t.connection == a.connection && t.IsRaw());
        if (!tagged)
            throw ProjectError(file + ": [alarms] of connection \"" + a.connection +
                               "\" needs the connection's alarm tag (address " + kRawTagAddress +
                               ", a name beginning " + kAlarmTagPrefix + ")");
    }
    return project;
}

namespace {

// Opens folder/project.pexol; `file` is set to its path.
std::ifstream OpenProjectFile(const std::string& folder, std::string& base, std::string& file) {
    base = folder;
    // Trailing slashes go, so "/a/b//" becomes "/a/b", but a lone "/" is kept. Load stores this
    // cleaned form as the project's folder.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.empty() || base[0] != '/')
        throw ProjectError("project folder \"" + folder + "\" is not an absolute path");
    file = base + "/" + Project::kFileName;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ProjectError("cannot open project file " + file + ": " + std::strerror(errno));
    return in;
}

}  // namespace

Project Project::LoadOrStart(const std::string& folder) {
    // Only a missing file starts a new project; one that exists but cannot be parsed throws from
    // Load and is not taken for an empty project. Nothing is written to disk here: the folder
    // "/p/Line1" just gives an unsaved project named "Line1".
    if (std::filesystem::exists(std::filesystem::path(folder) / kFileName))
        return Load(folder);
    Project project;
    project.folder = folder;
    project.name = std::filesystem::path(folder).filename().string();
    return project;
}

Project Project::Load(const std::string& folder) {
    std::string base;
    std::string file;
    std::ifstream in = OpenProjectFile(folder, base, file);
    Project project = ParseProject(in, file);
    // Reading lines ends in the same way at the end of the file and at a read error. Without this
    // test, a file cut off by an error between two sections would pass for a complete, shorter
    // project.
    if (in.bad())
        throw ProjectError("cannot read project file " + file);
    project.folder = base;
    return project;
}

std::map<uint32_t, std::string> Project::LoadNamespaces(const std::string& folder) {
    std::string base;
    std::string file;
    std::ifstream in = OpenProjectFile(folder, base, file);
    std::map<uint32_t, std::string> namespaces;
    // Only [namespace] sections are kept and interpreted. Other sections need well-formed lines
    // but are not judged, so this works even where ParseProject would refuse one of them.
    for (const Record& record : ReadRecords(in, file, "namespace")) {
        RecordReader r(record, file);
        ReadNamespace(r, file, namespaces);
        r.Finish();
    }
    if (in.bad())
        throw ProjectError("cannot read project file " + file);
    return namespaces;
}

std::string FormatProject(const Project& project) {
    std::ostringstream out;
    auto put = [&](const char* key, const std::string& value) {
        // The format has one line per value and no escapes: a value with a line break would be
        // read back as further keys or sections, and ReadRecords refuses a NUL.
        if (value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos)
            throw ProjectError(std::string("a value of \"") + key +
                               "\" holds a line break or NUL and cannot be stored");
        out << key << '=' << value << '\n';
    };
    out << "[project]\n";
    put("name", project.name);
    // Connections go before tags and alarms because ParseProject looks up the names as it meets
    // them.
    for (const auto& c : project.connections) {
        out << "\n[connection]\n";
        put("name", c.name);
        put("text", c.text);
        put("enabled", c.enabled ? "1" : "0");
        put("number", std::to_string(c.number));
        put("unit", std::to_string(c.unit));
    }
    for (const auto& t : project.tags) {
        out << "\n[tag]\n";
        put("name", t.name);
        put("connection", t.connection);
        put("address", t.address);
        put("type", std::to_string(t.type));
        put("bits", std::to_string(t.bits));
        put("cycle", std::to_string(t.cycle));
        // Tested for being set, not for its value: a conversion of 0 is written, an absent one is
        // not.
        if (t.conversion)
            put("conversion", std::to_string(*t.conversion));
        put("namespace", std::to_string(t.ns));
        if (t.write)
            put("write", *t.write);
    }
    for (const auto& [index, uri] : project.namespaces) {
        out << "\n[namespace]\n";
        put("index", std::to_string(index));
        put("uri", uri);
    }
    for (const auto& d : project.data) {
        out << "\n[data]\n";
        put("name", d.name);
        put("category", std::to_string(d.category));
        put("value", d.category == 5 ? std::to_string(d.number) : d.text);
    }
    for (const auto& a : project.alarms) {
        out << "\n[alarms]\n";
        put("connection", a.connection);
        put("item", std::to_string(a.item));
        put("notifier", a.notifier);
        put("namespace", std::to_string(a.ns));
        // Empty mappings and pv texts are left out, which reads back the same, as a missing key
        // gives an empty text.
        if (!a.mapping.empty())
            put("mapping", a.mapping);
        for (int i = 0; i < 9; ++i)
            if (!a.pv[i].empty())
                put(("pv" + std::to_string(i + 2)).c_str(), a.pv[i]);
        for (const auto& f : a.filters) {
            out << "\n[filter]\n";
            // Written signed, so 0xFFFFFFFF appears as -1; the parser turns it back into the same
            // 32 bits.
            put("id", std::to_string(static_cast<int32_t>(f.id)));
            put("order", std::to_string(f.order));
            // The conditions must follow their filter directly, before the next [filter] begins.
            for (const auto& c : f.conditions) {
                out << "\n[condition]\n";
                put("field", c.field);
                put("operator", AlarmOperatorText(c.op));
                put("value", c.value);
            }
        }
    }
    return out.str();
}

std::string FreeConnectionName(const Project& project, const std::string& chosen, const std::string& own) {
    auto taken = [&](const std::string& name) {
        // The connection's own present name does not count as taken, so a connection that is
        // renamed to what it is called already keeps its name.
        return name != own && std::any_of(project.connections.begin(), project.connections.end(),
                                          [&](const ProjectConnection& c) { return c.name == name; });
    };
    if (!taken(chosen))
        return chosen;
    // Counts up from 2 until a name is free: with "Line" and "Line_2" taken the answer is
    // "Line_3". As the connections are finite in number, the loop ends.
    for (size_t number = 2;; ++number) {
        const std::string suffix = "_" + std::to_string(number);
        // Shortens the chosen name so that the suffix still fits the limit: with "_2", at most
        // kConnectionNameSize - 3 bytes of it remain.
        size_t keep = std::min(chosen.size(), kConnectionNameSize - 1 - suffix.size());
        // Steps back while the first byte cut off is a UTF-8 continuation byte, so no character is
        // split. If the cut falls inside the two bytes C3 BC, it moves in front of C3 and the
        // whole character goes. An uncut name skips this, as there is no byte at `keep` to look
        // at.
        while (keep > 0 && keep < chosen.size() && (static_cast<unsigned char>(chosen[keep]) & 0xC0) == 0x80)
            --keep;
        const std::string name = chosen.substr(0, keep) + suffix;
        if (!taken(name))
            return name;
    }
}

// The whole text is made before the file is touched: a value that cannot be stored throws while
// the old file is still as it was.
void Project::Save() const { WriteProjectFile(FilePath(), FormatProject(*this)); }

std::string ReadProjectFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ProjectError("cannot read project file " + file);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only the input is tested. Copying an empty file sets the failure state of `bytes`, yet the
    // result is rightly an empty text.
    if (in.bad())
        throw ProjectError("cannot read project file " + file);
    return bytes.str();
}

void WriteProjectFile(const std::string& file, const std::string& bytes) {
    // The new text is written beside the file, in the same directory, so that the rename stays
    // within one file system and replaces the old file in one step. A reader finds either the old
    // content or the new one, not half of it.
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Pushes the buffered bytes out before the test; otherwise a full disk could show only
        // when the stream closes, where the error would go unseen. The stream closes at the end of
        // this block, ahead of the rename.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            throw ProjectError("cannot write project file " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        // Saved first because removing the temporary file may overwrite errno.
        const int error = errno;
        std::remove(temporary.c_str());
        throw ProjectError("cannot replace project file " + file + ": " + std::strerror(error));
    }
}

// True without a number means the connection uses no password item, true with a number names the
// item, and false means an item is called for but its key cannot be read.
// "a,b,c,1,e,OPCUA_PWD_7;x" gives true and 7.
bool ConnectionPasswordItem(const std::string& text, std::optional<uint32_t>& number) {
    number.reset();
    std::vector<std::string> fields;
    // Only the part before the first semicolon is split, or the whole text if there is none.
    const std::string head = text.substr(0, text.find(';'));
    for (size_t start = 0;;) {
        const size_t comma = head.find(',', start);
        // Empty fields are kept, as the fields are known by position: dropping one would shift the
        // fourth and the sixth.
        fields.push_back(head.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    auto trimmed = [](std::string field) {
        const size_t first = field.find_first_not_of(' ');
        const size_t last = field.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
    };
    if (fields.size() < 4 || trimmed(fields[3]) != "1")
        return true;
    const std::string key = fields.size() > 5 ? trimmed(fields[5]) : "";
    constexpr std::string_view kPrefix = "OPCUA_PWD_";
    // The prefix alone is not enough; at least one more character must follow it.
    if (key.size() <= kPrefix.size() || key.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(key.data() + kPrefix.size(), key.data() + key.size(), value);
    // The rest must be a decimal number that fits 32 bits: "OPCUA_PWD_7x" is refused, and `number`
    // then stays empty.
    if (ec != std::errc() || ptr != key.data() + key.size())
        return false;
    number = value;
    return true;
}

}  // namespace host

#include "platform/host/HostRegistry.h"

namespace host {
namespace {
constexpr wchar_t kProjectMgrKey[] = L"SOFTWARE\\Tessaro\\Tamzo\\Pexol\\ProjectMgr";
constexpr wchar_t kOpenProjectValue[] = L"OpenProject";
// One value per process that opened a project, named by its process id.
constexpr wchar_t kOpenProjectsKey[] = L"SOFTWARE\\Tessaro\\Tamzo\\Pexol\\ProjectMgr\\OpenProjects";

std::wstring ProcessValue(pid_t process) { return std::to_wstring(process); }

// The values of processes that ended go: a process that comes later under
// the same id must not find another's project open.
void ForgetEndedProcesses() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kOpenProjectsKey, 0, KEY_READ | KEY_WRITE, &opened) != ERROR_SUCCESS)
        return;
    // The names are collected first and deleted after the enumeration: deleting a value while
    // going by index would move the later ones and skip some.
    std::vector<std::wstring> ended;
    for (DWORD index = 0;; ++index) {
        wchar_t name[64] = {};
        // Set anew on each round, because the call replaces the buffer size with the length of the
        // name it found.
        DWORD size = 64;
        if (RegEnumValueW(opened, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::wstring text(name, size);
        // Values not named like a process id are left alone. At most nine digits, 999999999, are
        // converted, so neither stol nor the cast can overflow.
        const bool number =
            !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos && text.size() < 10;
        // Signal 0 sends nothing and only tests whether the process exists. Any error but ESRCH,
        // such as lacking permission for another user's process, means that it does, so its value
        // stays.
        if (number && kill(static_cast<pid_t>(std::stol(text)), 0) != 0 && errno == ESRCH)
            ended.push_back(text);
    }
    for (const std::wstring& name : ended)
        RegDeleteValueW(opened, name.c_str());
    RegCloseKey(opened);
}

}  // namespace

std::string OpenProjectFolder() {
    // Looks under the process id that com::CallOrigin gives, which need not be this process's own.
    // Without a value there, or with an empty one, the shared value decides.
    const std::string own =
        ReadRegistryText(HKEY_CURRENT_USER, kOpenProjectsKey, ProcessValue(com::CallOrigin()).c_str());
    return !own.empty() ? own : ReadRegistryText(HKEY_CURRENT_USER, kProjectMgrKey, kOpenProjectValue);
}

bool OpenProjectInThisProcess(const std::string& folder) {
    // Ended processes are cleared before the own value is written, so the key does not grow with
    // each process that ever opened a project. The shared value is not touched here.
    ForgetEndedProcesses();
    return WriteRegistryText(HKEY_CURRENT_USER, kOpenProjectsKey, ProcessValue(getpid()).c_str(), folder);
}

bool SetOpenProjectFolder(const std::string& folder) {
    // The process's own value goes first, and if it cannot be written the shared one is not
    // changed. Other processes with a value of their own keep their project; those without one see
    // the new folder through OpenProjectFolder.
    return OpenProjectInThisProcess(folder) &&
           WriteRegistryText(HKEY_CURRENT_USER, kProjectMgrKey, kOpenProjectValue, folder);
}

}  // namespace host
