// The folders that hold files deciding what runs: made with their mode
// whatever the umask, and one already there of another user, or wider than
// the mode, is not taken as it is.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/winapi/TrustedFile.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Umask.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(MakeFolders, MissingFoldersGetTheirModeWholeWhateverTheUmask) {
    TempRoot root;
    const ScopedUmask open(0);
    const std::string inner = root.File("a/b/c");
    EXPECT_EQ(winapi::MakeFolders(inner, 0750), "");
    EXPECT_EQ(ModeOf(root.File("a")), 0750u);
    EXPECT_EQ(ModeOf(root.File("a/b")), 0750u);
    EXPECT_EQ(ModeOf(inner), 0750u);
    EXPECT_EQ(ModeOf(root.path()), 0700u) << "a folder above that was there stays as it is";
}

TEST(MakeFolders, AnOwnFolderAlreadyThereIsNarrowedToTheModeNeverWidened) {
    TempRoot root;
    const struct {
        mode_t found, after;
    } rows[] = {{0777, 0755}, {0775, 0755}, {01777, 0755}, {0700, 0700}, {0755, 0755}, {0711, 0711}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.found));
        const std::string folder = root.File("found" + std::to_string(row.found));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.found), 0);
        EXPECT_EQ(winapi::MakeFolders(folder, 0755), "");
        EXPECT_EQ(ModeOf(folder), row.after);
    }
}

TEST(MakeFolders, AFolderOfAnotherUserOrAFileInItsPlaceIsRefusedWithTheReason) {
    TempRoot root;
    root.Write("plain", "x");
    EXPECT_EQ(winapi::MakeFolders(root.File("plain"), 0755), "'" + root.File("plain") + "' is no folder");
    EXPECT_EQ(winapi::MakeFolders(root.File("plain/below"), 0755), "'" + root.File("plain") + "' is no folder");

    // Only root can give a folder to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no folder of another user can be made here";
    const std::string other = root.File("other");
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
    EXPECT_EQ(winapi::MakeFolders(other, 0755),
              "'" + other + "' belongs to uid 4242, neither this user (uid 0) nor root, refused");
    EXPECT_EQ(ModeOf(other), 0700u) << "another's folder is left alone";
}

}  // namespace
