// The host project on disk: what the simulated host's runtime, its project
// manager and its data manager read. The format is in README.md beside this
// file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct ProjectConnection {
    std::string name;  // at most 33 bytes
    std::string text;  // the connection text, UTF-8
    bool enabled = true;
    uint32_t number = 0;  // the data manager's number of the connection object
    uint16_t unit = 0;    // the channel unit it belongs to (the object's short number)
};

struct ProjectTag {
    std::string name;
    std::string connection;
    std::string address;                 // the tag-address text, UTF-8
    uint32_t type = 6;                   // host data type
    uint32_t bits = 32;                  // size of the value in bits
    uint32_t cycle = 1000;               // read cycle in ms; 0: one read at start
    std::optional<uint32_t> conversion;  // format-conversion target index
    uint32_t ns = 0;                     // host namespace number
    std::optional<std::string> write;    // a value written once at start
    bool IsRaw() const;
};

// A condition of an alarm filter: an event field compared with a value.
struct ProjectAlarmCondition {
    std::string field;  // EventType, SourceName, ConditionName, Severity
    uint32_t op = 0;    // 0 = 1 != 2 > 3 < 4 >= 5 <= 6 like 7 range
    std::string value;
};

struct ProjectAlarmFilter {
    uint32_t id = 0;     // FilterId: reported in the alarms it matches; 0 or below reports none
    uint32_t order = 0;  // of several matching filters the lowest wins
    std::vector<ProjectAlarmCondition> conditions;
};

// The alarms of one notifier node that the host's alarm system subscribes
// through a connection's alarm tag.
struct ProjectAlarmSubscription {
    std::string connection;
    uint32_t item = 0;     // the host's item id
    std::string notifier;  // item name of the notifier node
    uint32_t ns = 0;       // host namespace number standing for the notifier's namespace
    std::string mapping;   // the attribute mapping's name
    std::string pv[9];     // event fields delivered as process texts 1 to 9 (PV2 to PV10)
    std::vector<ProjectAlarmFilter> filters;
};

struct ProjectDataItem {
    std::string name;
    uint32_t category = 8;  // 5: integer, 8: text
    int32_t number = 0;     // category 5
    std::string text;       // category 8
};

// A failure to read or write the project: the text names the file (and the
// line where it applies).
class ProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ProjectError(const std::string& text, std::string reason) : std::runtime_error(text), reason_(std::move(reason)) {}
    // What is wrong without the file and line: for a text that was never
    // written, whose lines nobody can look up. The whole text when the
    // error names no line.
    std::string Reason() const { return reason_.empty() ? what() : reason_; }

private:
    std::string reason_;
};

class Project {
public:
    // The project file inside a project folder.
    static constexpr const char* kFileName = "project.pexol";

    // Reads folder/project.pexol; throws ProjectError.
    static Project Load(const std::string& folder);
    // The project of folder, or, where it has none yet, a new one named after
    // the folder (written only when it is saved); throws ProjectError.
    static Project LoadOrStart(const std::string& folder);
    // Only the namespace table of folder/project.pexol, read without the
    // rest of the project (other records are checked line by line, not
    // kept); throws ProjectError.
    static std::map<uint32_t, std::string> LoadNamespaces(const std::string& folder);
    // Writes the project whole into folder/project.pexol (a new file moved
    // over the old one, so a failure leaves the old file as it was).
    void Save() const;

    std::string folder;  // absolute, without a trailing '/'
    std::string name;
    std::vector<ProjectConnection> connections;
    std::vector<ProjectTag> tags;
    std::map<uint32_t, std::string> namespaces;  // host namespace number -> URI
    std::vector<ProjectDataItem> data;
    std::vector<ProjectAlarmSubscription> alarms;

    std::string FilePath() const { return folder + "/" + kFileName; }
    const ProjectConnection* FindConnection(const std::string& connectionName) const;
    ProjectDataItem* FindData(const std::string& itemName, uint32_t category);
    const ProjectDataItem* FindData(const std::string& itemName, uint32_t category) const;
};

// Reads project text (as Load does) for the file named `file` in messages.
Project ParseProject(const std::string& text, const std::string& file);
Project ParseProject(std::istream& in, const std::string& file);
std::string FormatProject(const Project& project);
// An alarm condition's operator as the project writes it ("=", ">=", "range"
// …, or its code 0 to 7); false for anything else.
bool ParseAlarmOperator(const std::string& text, uint32_t& op);
const char* AlarmOperatorText(uint32_t op);

// The project file's bytes as they are; throws ProjectError.
std::string ReadProjectFile(const std::string& file);
// Replaces the file with `bytes` whole (a new file moved over the old one,
// so a failure leaves the old file as it was); throws ProjectError.
void WriteProjectFile(const std::string& file, const std::string& bytes);

// The password item a connection text names ("url,mode,policy,1,user,
// OPCUA_PWD_<n>; …"): true with its number n, or true with none for a text
// without a user login; false for a text that holds a password itself.
bool ConnectionPasswordItem(const std::string& text, std::optional<uint32_t>& number);

// The name a connection is stored under: the one the sheet chose, else,
// when another connection of the project has it, that name with the first
// free number ("Plant_2", "Plant_3" ...), cut at a whole UTF-8 character so
// that it stays within the host's 33 bytes. `own` is the name of the
// connection being edited (empty for a new one).
std::string FreeConnectionName(const Project& project, const std::string& chosen, const std::string& own);

}  // namespace host

namespace host {

// The open project is a process's own: the project manager, the data
// manager and every program answer a call with the project of the process
// whose call chain it is (com::CallOrigin), so two hosts with two projects
// open in one platform root each store into their own, whatever the other
// opens meanwhile. The folders are kept in the registry
// (HKEY_CURRENT_USER\SOFTWARE\Tessaro\Tamzo\Pexol\ProjectMgr\OpenProjects,
// one value per process, named by its id). Work a program does on its own
// threads for a caller it served earlier names that caller
// (com::CallOriginScope: korvex connecting and mapping a host's tags); work
// for no caller gets the project the host opened last (ProjectMgr value
// "OpenProject").

// The folder of the open project, as said above; empty when none is open.
std::string OpenProjectFolder();
// Opens the project in folder for this process and its calls alone ("":
// none), as the engineering system's import does.
bool OpenProjectInThisProcess(const std::string& folder);
// Opens the project in folder for this process and as the host's project
// for the work of programs that serve no caller ("" closes it).
bool SetOpenProjectFolder(const std::string& folder);

}  // namespace host
