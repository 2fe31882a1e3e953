// Reading trace files in tests, and the check that a trace holds no secret.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winapi/Text.h"

namespace pexol::test {

// The raw bytes of a file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A trace file's text: UTF-16LE after its byte-order mark, CR LF kept.
inline std::wstring ReadTraceFile(const std::filesystem::path& path) {
    const std::string bytes = ReadFileBytes(path);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0)
        return {};
    return winapi::Utf16LeBytesToWide(bytes.data() + 2, bytes.size() - 2);
}

// The records of a trace file, each without its CR LF.
inline std::vector<std::wstring> ReadTraceLines(const std::filesystem::path& path) {
    const std::wstring text = ReadTraceFile(path);
    std::vector<std::wstring> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find(L"\r\n", begin);
        if (end == std::wstring::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
    return lines;
}

// The trace file and its numbered back files ("<base>_<n>.txt") that exist.
inline std::vector<std::filesystem::path> TraceFileSet(const std::filesystem::path& traceFile) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    if (fs::exists(traceFile))
        files.push_back(traceFile);
    const fs::path folder = traceFile.has_parent_path() ? traceFile.parent_path() : fs::path(".");
    const std::string stem = (traceFile.has_extension() ? traceFile.stem() : traceFile.filename()).string() + "_";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
            name.compare(name.size() - 4, 4, ".txt") == 0)
            files.push_back(entry.path());
    }
    return files;
}

// Fails the test when the trace file or any of its back files holds the
// secret, as UTF-16 text or as raw UTF-8 bytes.
inline void ExpectTraceFileLacks(const std::filesystem::path& traceFile, std::wstring_view secret) {
    ASSERT_FALSE(secret.empty());
    const std::string utf8 = winapi::WideToUtf8(secret);
    for (const auto& file : TraceFileSet(traceFile)) {
        EXPECT_EQ(ReadTraceFile(file).find(secret), std::wstring::npos) << file << " holds the secret";
        EXPECT_EQ(ReadFileBytes(file).find(utf8), std::string::npos) << file << " holds the secret";
    }
}

}  // namespace pexol::test
