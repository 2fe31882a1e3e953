/*
 * Decides by ownership and permission bits whether the socket folders and the server behind a
 * connection may be used. CheckRunFolders goes from the outer folder to the inner one and stops at
 * the first that is not fine; ServerIsTrusted compares the uid of the connected peer with the
 * owner of the link. Both rely on AcceptableOwner, and each refusal is written to stderr where it
 * is found.
 */
#include "platform/com/RunFolder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/winapi/System.h"

namespace com::detail {
namespace {

// Always said on stderr: a refused folder stops every server and client of
// the user until someone mends it, and the HRESULT alone does not say where.
void Complain(const std::string& text) {
    const std::string line = "COM: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

FolderCheck CheckFolder(const std::string& path, bool create) {
    // EEXIST is no failure here: a folder that was already there goes through the same checks as a
    // new one.
    if (create && mkdir(path.c_str(), 0711) != 0 && errno != EEXIST) {
        Complain("cannot create " + path + ": " + std::strerror(errno));
        return FolderCheck::kRefused;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return FolderCheck::kMissing;
        Complain("cannot examine " + path + ": " + std::strerror(errno));
        return FolderCheck::kRefused;
    }
    if (!S_ISDIR(info.st_mode)) {
        Complain(path + " is no folder: refused");
        return FolderCheck::kRefused;
    }
    if (!AcceptableOwner(info.st_uid)) {
        Complain(path + " belongs to uid " + std::to_string(info.st_uid) + ", neither this user nor root: refused");
        return FolderCheck::kRefused;
    }
    if (!AcceptableFolderMode(info.st_mode)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        Complain(path + " has mode " + mode + ", wider than 0711: refused");
        return FolderCheck::kRefused;
    }
    return FolderCheck::kFine;
}

}  // namespace

bool AcceptableOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

// Set-id and sticky bits are masked out first. Mode 0755 leaves 0044 and fails; 0700 leaves 0 and
// passes.
bool AcceptableFolderMode(mode_t mode) { return (mode & 0777 & ~mode_t{0711}) == 0; }

FolderCheck CheckRunFolders(bool create) {
    const std::string run = winapi::PlatformRoot() + "/run";
    const FolderCheck outer = CheckFolder(run, create);
    if (outer != FolderCheck::kFine)
        return outer;
    return CheckFolder(run + "/com", create);
}

bool ServerIsTrusted(int fd, const std::string& link) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        Complain("cannot learn who serves " + link + ": refused");
        return false;
    }
    struct stat info {};
    if (lstat(link.c_str(), &info) != 0) {
        // The server withdrew the class meanwhile: nobody vouches for the socket.
        Complain(link + " vanished while connecting: refused");
        return false;
    }
    // Both tests count: a process of this user behind a link owned by root passes the first and
    // fails the second.
    if (!AcceptableOwner(peer.uid) || peer.uid != info.st_uid) {
        Complain("the server behind " + link + " runs as uid " + std::to_string(peer.uid) +
                 ", the link belongs to uid " + std::to_string(info.st_uid) + ": refused");
        return false;
    }
    return true;
}

}  // namespace com::detail
