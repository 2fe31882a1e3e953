/*
 * Lets one tag's address be edited in the channel's own tag sheet and stores the result in the
 * project. EditTag finds the tag, turns its stored address text into the channel's binary record,
 * has the sheet change that record and converts it back to text. The record and the channel's
 * error buffer are shared by these steps, so their order matters: the project is written only
 * after the sheet, the script and the conversion back have all succeeded.
 */
#include "platform/host/HostTagEdit.h"

#include <cstring>
#include <vector>

#include "platform/host/HostConfiguration.h"

namespace host {

namespace {

// The project's tag of that name, or of CONNECTION.NAME; -1 when there is
// none or the name alone is not enough.
int FindTag(const Project& project, const std::string& wanted, std::string& why) {
    // All matches are gathered before deciding, since a bare name may repeat: with T1 in
    // connections A and B, "T1" finds two and gives -1, while "A.T1" finds one. `why` is set only
    // when -1 is returned.
    std::vector<int> found;
    for (size_t i = 0; i < project.tags.size(); ++i) {
        const ProjectTag& t = project.tags[i];
        if (t.name == wanted || t.connection + "." + t.name == wanted)
            found.push_back(static_cast<int>(i));
    }
    if (found.size() == 1)
        return found.front();
    why = found.empty() ? "the project has no tag " + wanted
                        : "tag " + wanted + " is in several connections: give CONNECTION." + wanted;
    return -1;
}

}  // namespace

int EditTag(Project& project, const TagEditOptions& options, std::FILE* out) {
    std::string why;
    const int index = FindTag(project, options.tag, why);
    // The index is tested first, so -1 is never cast to size_t and used as a subscript.
    if (index < 0 || project.tags[static_cast<size_t>(index)].IsRaw()) {
        std::fprintf(
            stderr, "pexol-host: %s\n",
            index < 0 ? why.c_str() : ("tag " + options.tag + " is an alarm tag: its address is fixed").c_str());
        return 1;
    }
    ProjectTag& tag = project.tags[static_cast<size_t>(index)];

    ui::ScriptedUser user;
    if (!LoadScript(user, options.script))
        return 1;

    try {
        ConfigurationChannel channel(options.library);
        channel.Start();
        HostConnectionRecord connection{};
        // copy adds no terminator; the zeroed record and the limit of one less than
        // kConnectionNameSize supply it, and a longer name is cut.
        tag.connection.copy(connection.szName, kConnectionNameSize - 1);
        std::string name = tag.name;
        VARIABLESTRUCT variable{};
        variable.pszName = name.data();
        variable.dwBits = tag.bits;
        // Bits are rounded up to whole bytes: 1 gives 1, 12 gives 2.
        variable.dwDataSize = (tag.bits + 7) / 8;
        variable.pConnection = &connection;
        variable.pBinary = channel.Binary();
        // An address the channel cannot read is edited from an empty node id.
        const DWORD reset =
            channel.Table().pfnConvertVariableToBinary(0, variable.pBinary, tag.address.c_str(), &channel.Error()) ? 0
                                                                                                                   : 1;
        if (reset)
            std::fprintf(out, "tag %s: the stored address does not read (%s); editing from an empty node id\n",
                         tag.name.c_str(), ChannelErrorText(channel.Error()).c_str());
        {
            ui::ScriptedUser::Scope scope(user);
            channel.Check(
                channel.Table().pfnEditVariable(0, reinterpret_cast<DWORD_PTR>(&variable), reset, &channel.Error()),
                "ChnEditVariable");
        }
        user.ReportStepsLeft(L"the tag sheet");
        if (!user.Failures().empty()) {
            std::fprintf(stderr, "pexol-host: the script failed; the project is left as it was\n");
            return 1;
        }
        // A record without an item names no node: the sheet was cancelled
        // after it started from an empty node id, and the stored address is
        // all there is.
        if (!variable.pBinary->bstrItem || SysStringLen(variable.pBinary->bstrItem) == 0) {
            std::fprintf(out, "tag %s: address unchanged: %s\n", tag.name.c_str(), tag.address.c_str());
            return 0;
        }
        // One zeroed char beyond the channel's buffer size keeps the text terminated even if it
        // fills the buffer.
        std::vector<char> text(kChannelTextBufferSize + 1, '\0');
        channel.Check(channel.Table().pfnConvertVariableToString(0, text.data(), variable.pBinary, &channel.Error()),
                      "ChnConvertVariableToString");
        const std::string address(text.data());
        // An empty text counts as no change, so it cannot overwrite a stored address.
        if (address.empty() || address == tag.address) {
            std::fprintf(out, "tag %s: address unchanged: %s\n", tag.name.c_str(), tag.address.c_str());
            return 0;
        }
        tag.address = address;
        project.Save();
        std::fprintf(out, "tag %s: address stored: %s\n", tag.name.c_str(), address.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-host: %s\n", e.what());
        return 2;
    }
}

}  // namespace host
