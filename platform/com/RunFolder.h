#pragma once
// Who may own the folders of the sockets and the servers behind them.
//
// <platform root>/run and run/com hold every server's socket and class
// links: whoever can write there can put a server of theirs in front of a
// client. So each folder must be a real folder (no link) owned by this user
// or root and open no wider than 0711; and the process a class link leads
// to must run as the user who made the link, this user or root.

#include <sys/types.h>

#include <string>

#include "platform/com/ComTypes.h"

namespace com::detail {

enum class FolderCheck { kFine, kMissing, kRefused };

// Checks run/ and run/com of the platform root, making them (0711) first
// when `create`; a refused folder is named on stderr.
FolderCheck CheckRunFolders(bool create);

// The checks of one folder; `owner` and `mode` as lstat gives them.
bool AcceptableOwner(uid_t owner);
bool AcceptableFolderMode(mode_t mode);

// True when the process at the other end of the connected socket fd runs
// as the owner of the class link it was reached by, and that owner is this
// user or root; otherwise names the refusal on stderr.
bool ServerIsTrusted(int fd, const std::string& link);

}  // namespace com::detail
