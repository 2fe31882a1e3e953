#include "platform/winapi/TrustedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace winapi {

std::string UntrustedFileReason(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return "cannot examine '" + path + "': " + std::strerror(errno);
    const bool owner_fine = info.st_uid == ::geteuid() || info.st_uid == 0;
    const bool mode_fine = (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (owner_fine && mode_fine)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string text = "'" + path + "' belongs to uid " + std::to_string(info.st_uid) + " with mode " + mode + ": ";
    text += owner_fine ? "writable by others than its owner, refused"
                       : "neither this user (uid " + std::to_string(::geteuid()) + ") nor root, refused";
    return text;
}

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder found in place of one this process would make: it must belong to
// this user or root and be no wider than `mode`. Ours is narrowed to it;
// another's is refused, since its owner could put files of theirs in it.
std::string CheckExistingFolder(const std::string& path, const struct stat& info, mode_t mode) {
    if (!S_ISDIR(info.st_mode))
        return "'" + path + "' is no folder";
    const uid_t self = ::geteuid();
    if (info.st_uid != self && info.st_uid != 0)
        return "'" + path + "' belongs to uid " + std::to_string(info.st_uid) + ", neither this user (uid " +
               std::to_string(self) + ") nor root, refused";
    const mode_t wider = info.st_mode & 07777 & ~mode;
    if (wider == 0)
        return {};
    if (info.st_uid != self)
        return "'" + path + "' has mode " + ModeText(info.st_mode) + ", wider than " + ModeText(mode) +
               ", and belongs to root, refused";
    if (::chmod(path.c_str(), info.st_mode & 07777 & mode) != 0)
        return "'" + path + "' has mode " + ModeText(info.st_mode) + ", wider than " + ModeText(mode) +
               ", and cannot be narrowed: " + std::strerror(errno);
    return {};
}

}  // namespace

std::string MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty())
        return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return CheckExistingFolder(path, info, mode);
    const size_t slash = path.find_last_of('/', path.size() - 2);
    if (slash != std::string::npos && slash > 0) {
        // A folder above that is already there is someone's choice (the
        // platform root, a home or temporary folder) and stays as it is.
        struct stat above {};
        const std::string parent = path.substr(0, slash);
        if (::stat(parent.c_str(), &above) != 0) {
            std::string fault = MakeFolders(parent, mode);
            if (!fault.empty())
                return fault;
        } else if (!S_ISDIR(above.st_mode)) {
            return "'" + parent + "' is no folder";
        }
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        if (errno != EEXIST)
            return "cannot create '" + path + "': " + std::strerror(errno);
        // Another process made it meanwhile: it is held to the same rule.
        if (::stat(path.c_str(), &info) != 0)
            return "cannot examine '" + path + "': " + std::strerror(errno);
        return CheckExistingFolder(path, info, mode);
    }
    // mkdir takes the umask away from the mode; the folder gets it whole.
    if (::chmod(path.c_str(), mode) != 0)
        return "cannot set the mode of '" + path + "': " + std::strerror(errno);
    return {};
}

}  // namespace winapi
