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

std::string MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty())
        return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? std::string() : "'" + path + "' is no folder";
    const size_t slash = path.find_last_of('/', path.size() - 2);
    if (slash != std::string::npos && slash > 0) {
        std::string fault = MakeFolders(path.substr(0, slash), mode);
        if (!fault.empty())
            return fault;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return {};  // another process made it meanwhile
        return "cannot create '" + path + "': " + std::strerror(errno);
    }
    // mkdir takes the umask away from the mode; the folder gets it whole.
    if (::chmod(path.c_str(), mode) != 0)
        return "cannot set the mode of '" + path + "': " + std::strerror(errno);
    return {};
}

}  // namespace winapi
