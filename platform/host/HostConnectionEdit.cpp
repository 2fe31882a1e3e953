#include "platform/host/HostConnectionEdit.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/HostConfiguration.h"

namespace host {

namespace {

ProjectConnection* FindConnection(Project& project, const std::string& name) {
    for (ProjectConnection& connection : project.connections)
        if (connection.name == name)
            return &connection;
    return nullptr;
}

// A new connection gets the next free number of the data manager's
// connection objects: its password item is named after it.
uint32_t NextConnectionNumber(const Project& project) {
    uint32_t highest = 0;
    for (const ProjectConnection& connection : project.connections)
        highest = std::max(highest, connection.number);
    return highest + 1;
}

// The project as it is on disk now, less a new connection that was not
// stored.
Project Reread(const Project& project, const std::string& dropped) {
    Project fresh = Project::Load(project.folder);
    if (!dropped.empty())
        std::erase_if(fresh.connections, [&](const ProjectConnection& c) { return c.name == dropped; });
    return fresh;
}

// The connection's stored password item as it stands in the project: the
// sheet writes a new password there, not into the connection's text.
std::optional<ProjectDataItem> PasswordItem(const Project& project, uint32_t connectionNumber) {
    const std::string key = "OPCUA_PWD_" + std::to_string(connectionNumber);
    for (const ProjectDataItem& item : project.data)
        if (item.name == key)
            return item;
    return std::nullopt;
}

// Password items the connection named before the sheet, or that were
// made for it meanwhile, go when no connection of the project names them
// now: a password stays only where a connection logs on with it. True when
// one went.
bool DropUnnamedPasswords(Project& project, uint32_t connectionNumber, const std::string& oldText) {
    std::set<std::string> candidates = {"OPCUA_PWD_" + std::to_string(connectionNumber)};
    std::optional<uint32_t> named;
    if (ConnectionPasswordItem(oldText, named) && named)
        candidates.insert("OPCUA_PWD_" + std::to_string(*named));
    for (const ProjectConnection& connection : project.connections)
        if (ConnectionPasswordItem(connection.text, named) && named)
            candidates.erase("OPCUA_PWD_" + std::to_string(*named));
    return std::erase_if(project.data, [&](const ProjectDataItem& item) { return candidates.count(item.name) != 0; }) >
           0;
}

// A run that stores nothing leaves the file as it found it, byte for
// byte: the new connection that was there while the sheet was open and a
// password item the tag browser stored meanwhile go with it.
// The project file as it was: a file that was not there goes again.
void Restore(Project& project, const std::optional<std::string>& bytes) {
    const std::string file = project.FilePath();
    if (!bytes) {
        std::filesystem::remove(file);
        return;
    }
    if (ReadProjectFile(file) != *bytes)
        WriteProjectFile(file, *bytes);
    project = Project::Load(project.folder);
}

// "password changed", naming the other connections that log on with the
// same item: their log-on changed with it.
std::string PasswordChangedWords(const Project& project, uint32_t connectionNumber, const std::string& own) {
    std::string others;
    std::optional<uint32_t> named;
    for (const ProjectConnection& connection : project.connections)
        if (connection.name != own && ConnectionPasswordItem(connection.text, named) && named == connectionNumber)
            others += (others.empty() ? "" : ", ") + connection.name;
    return others.empty() ? "password changed" : "password changed (also used by " + others + ")";
}

bool SameItem(const std::optional<ProjectDataItem>& a, const std::optional<ProjectDataItem>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->category == b->category && a->number == b->number && a->text == b->text);
}

}  // namespace

int EditConnection(Project& project, const ConnectionEditOptions& options, std::FILE* out) {
    const std::string& name = options.connection;
    if (name.empty() || name.size() >= kConnectionNameSize) {
        std::fprintf(stderr, "pexol-host: a connection name has 1 to %zu bytes: \"%s\"\n", kConnectionNameSize - 1,
                     name.c_str());
        return 1;
    }
    const ProjectConnection* existing = FindConnection(project, name);
    if (options.isNew == (existing != nullptr)) {
        std::fprintf(stderr, "pexol-host: %s\n",
                     options.isNew ? ("the project has a connection " + name + " already").c_str()
                                   : ("the project has no connection " + name).c_str());
        return 1;
    }
    ui::ScriptedUser user;
    if (!LoadScript(user, options.script))
        return 1;

    // A new connection is in the project file while the sheet is open; it
    // stays only when stored. A project without a file yet (a new one, as
    // an import starts one) gets it in its folder, and loses it again
    // unless the connection is stored.
    std::optional<std::string> before;
    try {
        if (std::filesystem::exists(project.FilePath()) || !options.isNew)
            before = ReadProjectFile(project.FilePath());
        else
            std::filesystem::create_directories(project.folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-host: %s\n", e.what());
        return 1;
    }
    uint32_t number = 0;
    try {
        ConfigurationChannel channel(options.library);
        channel.Start();
        const ChannelEntryPoints& table = channel.Table();
        HostConnectionRecord record{};
        name.copy(record.szName, kConnectionNameSize - 1);
        record.pBinary = channel.ConnectionBinary();
        std::string oldText;
        std::optional<ProjectDataItem> oldPassword;
        if (options.isNew) {
            // The tag browser finds the connection's number (for its password
            // item) in the open project: the connection is there, without a
            // text, while the sheet is open.
            number = NextConnectionNumber(project);
            ProjectConnection opened;
            opened.name = name;
            opened.number = number;
            project.connections.push_back(opened);
            project.Save();
        } else {
            oldText = existing->text;
            number = existing->number;
            oldPassword = PasswordItem(project, number);
            channel.Check(table.pfnConvertConnectionToBinary(0, record.pBinary, oldText.c_str(), &channel.Error()),
                          "ChnConvertConnectionToBinary");
        }
        const std::string dropped = options.isNew ? name : std::string();
        BOOL edited = FALSE;
        {
            ui::ScriptedUser::Scope scope(user);
            edited = table.pfnEditConnection(0, reinterpret_cast<const char*>(&record), 0, 0, options.isNew ? 1 : 0,
                                             &channel.Error());
        }
        user.ReportStepsLeft(L"the connection sheet");
        if (!edited || !user.Failures().empty()) {
            Restore(project, before);
            if (!edited)
                channel.Check(false, "ChnEditConnection");
            std::fprintf(stderr, "pexol-host: the script failed; the project is left as it was\n");
            return 1;
        }
        // The first page wrote the record only on OK.
        std::string text;
        if (record.pBinary->bstrServer) {
            std::vector<char> buffer(kChannelTextBufferSize + 1, '\0');
            channel.Check(table.pfnConvertConnectionToString(0, buffer.data(), record.pBinary, &channel.Error()),
                          "ChnConvertConnectionToString");
            text = buffer.data();
        }
        const std::string chosenName(record.szName, strnlen(record.szName, kConnectionNameSize - 1));
        if (text.empty()) {
            Restore(project, before);
            std::fprintf(out, "connection %s: %s\n", name.c_str(), options.isNew ? "not stored" : "unchanged");
            return 0;
        }
        project = Reread(project, dropped);
        const bool passwordChanged = !options.isNew && !SameItem(oldPassword, PasswordItem(project, number));
        if (text == oldText && chosenName == name) {
            // The file holds what the tag browser stored; it is written
            // only for a password item that goes.
            if (DropUnnamedPasswords(project, number, oldText))
                project.Save();
            std::fprintf(out, "connection %s: %s\n", name.c_str(),
                         options.isNew     ? "not stored"
                         : passwordChanged ? PasswordChangedWords(project, number, name).c_str()
                                           : "unchanged");
            return 0;
        }
        // A new connection is the one the engineer named: the sheet's first
        // page shows and writes NAME, and whatever else a channel wrote
        // into the record is not taken in its place.
        const std::string wanted = options.isNew ? name : chosenName;
        const std::string newName = FreeConnectionName(project, wanted, options.isNew ? std::string() : name);
        if (newName != wanted)
            std::fprintf(out, "connection %s: the project has a connection %s already; stored as %s\n", newName.c_str(),
                         wanted.c_str(), newName.c_str());
        if (options.isNew) {
            ProjectConnection stored;
            stored.name = newName;
            stored.text = text;
            stored.number = number;  // the one its password item is named after
            project.connections.push_back(stored);
        } else {
            ProjectConnection* connection = FindConnection(project, name);
            connection->name = newName;
            connection->text = text;
            for (ProjectTag& tag : project.tags)
                if (tag.connection == name)
                    tag.connection = newName;
        }
        DropUnnamedPasswords(project, number, oldText);
        project.Save();
        std::fprintf(out, "connection %s: stored: %s\n", newName.c_str(), text.c_str());
        // A password typed and then dropped with its login changed nothing.
        if (passwordChanged && PasswordItem(project, number))
            std::fprintf(out, "connection %s: %s\n", newName.c_str(),
                         PasswordChangedWords(project, number, newName).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-host: %s\n", e.what());
        try {
            Restore(project, before);
        } catch (const std::exception& again) {
            std::fprintf(stderr, "pexol-host: %s\n", again.what());
        }
        return 2;
    }
}

}  // namespace host
