// The host's engineering side for one connection: starts the channel
// library for configuration, opens its connection property sheet with
// ChnEditConnection for a new connection or an existing one, and stores the
// name and connection text the channel then gives in the project.
#pragma once

#include <cstdio>
#include <string>

#include "platform/host/Project.h"

namespace host {

struct ConnectionEditOptions {
    std::string library;     // the channel library, an absolute path
    std::string connection;  // the connection's name (for a new one: the name it starts with)
    bool isNew = false;
    std::string script;  // the scripted user's steps; empty: a person answers
};

// 0 when the connection was stored or left as it was (a name the sheet gave
// that another connection has is stored with the first free number, and
// `out` names both); 1 for a connection the project does not have (or has
// already, for a new one), a script that does not read or a step of it that
// failed; 2 when the channel cannot be loaded or refuses a call. What
// happened goes to `out`, faults to stderr. A run that stores nothing (a
// failure, a new connection cancelled) leaves the project file byte for
// byte as it was. The project is read again after the sheet: the tag
// browser may have stored the connection's password item in it meanwhile;
// a password item the connection named or was given, and that no
// connection names once it is stored, is removed.
int EditConnection(Project& project, const ConnectionEditOptions& options, std::FILE* out);

}  // namespace host
