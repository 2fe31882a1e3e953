// The host's engineering side for one tag: starts the channel library for
// configuration, opens its tag property sheet for the tag with ChnEditVariable
// and stores the tag-address text the channel then gives for the record in
// the project.
#pragma once

#include <cstdio>
#include <string>

#include "platform/host/Project.h"

namespace host {

struct TagEditOptions {
    std::string library;  // the channel library, an absolute path
    std::string tag;      // NAME, or CONNECTION.NAME where names repeat
    std::string script;   // the scripted user's steps; empty: a person answers
};

// 0 when the address was stored or left as it was; 1 for a tag the project
// does not have (or cannot edit), a script that does not read or a step of
// it that failed (nothing is stored then); 2 when the channel cannot be
// loaded or refuses a call. What happened goes to `out`, faults to stderr.
int EditTag(Project& project, const TagEditOptions& options, std::FILE* out);

}  // namespace host
