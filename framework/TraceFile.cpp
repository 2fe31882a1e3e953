#include "framework/TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <stdexcept>
#include <string>

#include "framework/TextConvert.h"
#include "platform/winapi/Text.h"

namespace utils::trace_file {
namespace {

constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};

// File names reach the system as UTF-8; a name that cannot be converted
// names no file.
bool NativePath(const std::wstring& path, std::string& native) {
    try {
        native = WideToUtf8Strict(path);
        return !native.empty();
    } catch (const std::range_error&) {
        return false;
    }
}

void PutUnit(std::string& bytes, char16_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Trace files may hold what a user would not show everyone on the machine:
// a new one is made 0640 whatever the umask; an existing one keeps its mode.
int OpenTraceFile(const std::string& native, int flags) {
    const int fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd >= 0) {
        ::fchmod(fd, 0640);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return ::open(native.c_str(), flags | O_CLOEXEC);
}

}  // namespace

bool Append(const std::wstring& path, std::wstring_view record) {
    std::string native;
    if (!NativePath(path, native))
        return false;

    std::u16string units = winapi::WideToUtf16(record);
    if (units.size() > MaxRecordUnits) {
        size_t keep = MaxRecordUnits;
        // Never leave half a surrogate pair at the cut.
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF)
            --keep;
        units.resize(keep);
    }

    const int fd = OpenTraceFile(native, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    std::string bytes;
    bytes.reserve(units.size() * 2 + 4);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == 0)
        bytes.append(reinterpret_cast<const char*>(kByteOrderMark), sizeof kByteOrderMark);
    for (char16_t unit : units) {
        if (unit == u'\n')
            PutUnit(bytes, u'\r');
        PutUnit(bytes, unit);
    }
    const bool written = WriteAll(fd, bytes);
    return ::close(fd) == 0 && written;
}

void Truncate(const std::wstring& path) {
    std::string native;
    if (!NativePath(path, native))
        return;
    const int fd = OpenTraceFile(native, O_WRONLY | O_TRUNC);
    if (fd < 0)
        return;
    WriteAll(fd, std::string(reinterpret_cast<const char*>(kByteOrderMark), sizeof kByteOrderMark));
    ::close(fd);
}

std::wstring BackFileName(const std::wstring& path, int32_t index) {
    // Only a dot in the file name itself ends the base: a dot in a folder
    // name must not move back files into the parent folder.
    const size_t slash = path.find_last_of(L'/');
    const size_t dot = path.find_last_of(L'.');
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    std::wstring name = hasExtension ? path.substr(0, dot) : path;
    name += L'_';
    name += std::to_wstring(index);
    name += L".txt";
    return name;
}

namespace {

// The numbers below `limit` of the back files that exist beside `path`,
// highest first. Listing the folder keeps a rotation as cheap as the files
// there are, whatever back-file count the settings give.
std::vector<int32_t> ExistingBackFiles(const std::wstring& path, int32_t limit) {
    std::vector<int32_t> numbers;
    std::string first;
    if (!NativePath(BackFileName(path, 1), first))
        return numbers;
    const std::filesystem::path pattern(first);
    const std::string name = pattern.filename().string();
    const std::string prefix = name.substr(0, name.size() - std::string("1.txt").size());
    std::error_code ec;
    const std::filesystem::path folder = pattern.has_parent_path() ? pattern.parent_path() : ".";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (candidate.size() <= prefix.size() + 4 || candidate.compare(0, prefix.size(), prefix) != 0 ||
            candidate.compare(candidate.size() - 4, 4, ".txt") != 0)
            continue;
        const std::string digits = candidate.substr(prefix.size(), candidate.size() - prefix.size() - 4);
        if (digits.size() > 10 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long long number = std::stoll(digits);
        if (number >= 1 && number < limit)
            numbers.push_back(static_cast<int32_t>(number));
    }
    std::sort(numbers.rbegin(), numbers.rend());
    return numbers;
}

}  // namespace

void Rotate(const std::wstring& path, int32_t maxBackFiles) {
    if (maxBackFiles <= 1) {
        Truncate(path);
        return;
    }
    std::string newer, older;
    if (NativePath(BackFileName(path, maxBackFiles), older))
        std::remove(older.c_str());
    // Each back file moves one number up, the highest first, as a loop over
    // every number from maxBackFiles down would, without visiting the
    // numbers no file has.
    for (int32_t i : ExistingBackFiles(path, maxBackFiles)) {
        if (NativePath(BackFileName(path, i), newer) && NativePath(BackFileName(path, i + 1), older))
            std::rename(newer.c_str(), older.c_str());
    }
    if (NativePath(path, newer) && NativePath(BackFileName(path, 1), older))
        std::rename(newer.c_str(), older.c_str());
}

}  // namespace utils::trace_file
