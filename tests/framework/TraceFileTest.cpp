#include "framework/TraceFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace tf = utils::trace_file;

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trace_file_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(TraceFileNames, BackFileNames) {
    struct Case {
        const wchar_t* path;
        int32_t index;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"/logs/Trace.log", 1, L"/logs/Trace_1.txt"},
        {L"/logs/Trace.log", 12, L"/logs/Trace_12.txt"},
        {L"/logs/Trace", 1, L"/logs/Trace_1.txt"},        // no dot: the whole path
        {L"/logs/Trace.a.b", 2, L"/logs/Trace.a_2.txt"},  // only the last dot ends the base
        {L"/logs.d/Trace", 1, L"/logs.d/Trace_1.txt"},    // a dot in a folder name is no extension
        {L"Trace.txt", 3, L"Trace_3.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tf::BackFileName(c.path, c.index), c.expected) << c.path;
}

// A new file starts with FF FE; records follow as UTF-16LE with CR LF line
// ends, characters beyond the BMP as surrogate pairs; appending to an
// existing file adds no second mark.
TEST_F(TraceFileTest, RecordBytes) {
    const fs::path path = dir_ / "Trace.log";
    ASSERT_TRUE(tf::Append(path.wstring(), L"A\u00e9\n"));
    ASSERT_TRUE(tf::Append(path.wstring(), L"\U0001F600\n"));
    const std::string expected(
        "\xFF\xFE"
        "A\0\xE9\0\r\0\n\0"
        "\x3D\xD8\x00\xDE\r\0\n\0",
        2 + 8 + 8);
    EXPECT_EQ(Bytes(path), expected);
}

TEST_F(TraceFileTest, LongRecordIsCutToMaxUnits) {
    const fs::path path = dir_ / "Trace.log";
    ASSERT_TRUE(tf::Append(path.wstring(), std::wstring(5000, L'x') + L"\n"));
    EXPECT_EQ(Bytes(path).size(), 2 + 2 * tf::MaxRecordUnits);  // cut before the line feed

    // A cut that would split a surrogate pair drops the whole character.
    const fs::path other = dir_ / "Other.log";
    ASSERT_TRUE(tf::Append(other.wstring(), std::wstring(tf::MaxRecordUnits - 1, L'x') + L"\U0001F600"));
    const std::string bytes = Bytes(other);
    EXPECT_EQ(bytes.size(), 2 + 2 * (tf::MaxRecordUnits - 1));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("x\0", 2));
}

// A new trace file is 0640 under any umask, from either call that makes
// one; a file that exists keeps the mode it has.
TEST_F(TraceFileTest, NewFilesAreReadableByOwnerAndGroupOnlyWhateverTheUmask) {
    struct stat info {};
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        const mode_t previous = ::umask(mask);
        const fs::path appended = dir_ / "Appended.log";
        const fs::path truncated = dir_ / "Truncated.log";
        const bool made = tf::Append(appended.wstring(), L"x\n");
        tf::Truncate(truncated.wstring());
        ::umask(previous);
        ASSERT_TRUE(made);
        for (const fs::path& path : {appended, truncated}) {
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u) << path << " umask " << mask;
        }
        fs::permissions(appended, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(tf::Append(appended.wstring(), L"y\n"));
        tf::Truncate(appended.wstring());
        ASSERT_EQ(::stat(appended.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        fs::remove(appended);
        fs::remove(truncated);
    }
}

TEST_F(TraceFileTest, UnopenableFileLosesTheRecord) {
    EXPECT_FALSE(tf::Append((dir_ / "missing" / "Trace.log").wstring(), L"x\n"));
    EXPECT_FALSE(tf::Append(L"", L"x\n"));
    EXPECT_FALSE(tf::Append(dir_.wstring(), L"x\n"));  // a folder
}

// With one back file or none, rotation empties the file to its mark and
// keeps nothing else.
TEST_F(TraceFileTest, RotateWithoutBackFilesTruncates) {
    for (int32_t maxBackFiles : {-1, 0, 1}) {
        const fs::path path = dir_ / "Trace.log";
        ASSERT_TRUE(tf::Append(path.wstring(), L"old\n"));
        tf::Rotate(path.wstring(), maxBackFiles);
        EXPECT_EQ(Bytes(path), "\xFF\xFE") << maxBackFiles;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
        ASSERT_TRUE(tf::Append(path.wstring(), L"n"));
        EXPECT_EQ(Bytes(path), std::string("\xFF\xFEn\0", 4));
        fs::remove(path);
    }
}

TEST_F(TraceFileTest, RotateShiftsBackFilesAndDropsTheOldest) {
    const fs::path path = dir_ / "Trace.log";
    for (const wchar_t* name : {L"c", L"b", L"a"}) {
        tf::Rotate(path.wstring(), 3);
        ASSERT_TRUE(tf::Append(path.wstring(), name));
    }
    // Trace.log: a, _1: b, _2: c; one more rotation with a stale _3.
    std::ofstream(dir_ / "Trace_3.txt") << "stale";
    std::ofstream(dir_ / "Trace_4.txt") << "beyond";
    tf::Rotate(path.wstring(), 3);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Bytes(dir_ / "Trace_1.txt"), std::string("\xFF\xFE"
                                                       "a\0",
                                                       4));
    EXPECT_EQ(Bytes(dir_ / "Trace_2.txt"), std::string("\xFF\xFE"
                                                       "b\0",
                                                       4));
    EXPECT_EQ(Bytes(dir_ / "Trace_3.txt"), std::string("\xFF\xFE"
                                                       "c\0",
                                                       4));
    EXPECT_EQ(Bytes(dir_ / "Trace_4.txt"), "beyond");  // not ours to touch
}

// A back-file count near the largest a setting can hold rotates the files
// there are, with gaps kept, instead of stepping through every number.
TEST_F(TraceFileTest, RotateWithAHugeBackFileCountMovesOnlyExistingFiles) {
    const fs::path path = dir_ / "Trace.log";
    ASSERT_TRUE(tf::Append(path.wstring(), L"new"));
    std::ofstream(dir_ / "Trace_1.txt") << "one";
    std::ofstream(dir_ / "Trace_3.txt") << "three";
    std::ofstream(dir_ / "Trace_x.txt") << "other";
    tf::Rotate(path.wstring(), 2147483647);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Bytes(dir_ / "Trace_1.txt"), std::string("\xFF\xFE"
                                                       "n\0e\0w\0",
                                                       8));
    EXPECT_EQ(Bytes(dir_ / "Trace_2.txt"), "one");
    EXPECT_FALSE(fs::exists(dir_ / "Trace_3.txt"));
    EXPECT_EQ(Bytes(dir_ / "Trace_4.txt"), "three");
    EXPECT_EQ(Bytes(dir_ / "Trace_x.txt"), "other");
}

}  // namespace
