// Files whose content decides what runs (registry hives, the service
// database): whoever can write them can make a process of this user, or
// root, start a program of theirs. Such a file must belong to this user or
// root and be writable by its owner alone; the folders that hold them are
// made with fixed modes, never ones the umask leaves wider.
#pragma once

#include <sys/types.h>

#include <string>

namespace winapi {

// Empty when the open file `fd` (named `path`) may be trusted, else why not,
// naming the file, its owner and its mode.
std::string UntrustedFileReason(int fd, const std::string& path);

// Makes `path` and any missing folders above it; a folder made here gets
// exactly `mode` whatever the umask. When `path` itself is already there it
// must belong to this user or root: one of this user's wider than `mode` is
// narrowed to it, one of another user, or root's wider than `mode`, is
// refused. Folders above `path` that are already there are left as they
// are. Empty on success, else the fault naming the folder and why.
std::string MakeFolders(const std::string& path, mode_t mode);

}  // namespace winapi
