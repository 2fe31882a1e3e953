#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// The trace file as the trace service keeps it: UTF-16LE text with a
// byte-order mark and CR LF line ends on every platform, so that a file
// reads the same wherever it was written, opened and closed for every
// record.
namespace trace_file {

// Longest record in UTF-16 units; longer records are cut.
inline constexpr size_t MaxRecordUnits = 4095;

// Appends one record as formatted (the caller supplies its line feed). A new
// or empty file starts with the byte-order mark. Returns false when the file
// cannot be opened or written; the record is then lost.
bool Append(const std::wstring& path, std::wstring_view record);

// Creates or empties the file, leaving only the byte-order mark.
void Truncate(const std::wstring& path);

// Name of numbered back file `index`: the path up to the last "." of its
// file name (the whole path without one), then "_<index>.txt".
std::wstring BackFileName(const std::wstring& path, int32_t index);

// Starts a new file: with maxBackFiles <= 1 the file is emptied; otherwise
// back files shift up by one (the oldest is deleted) and the file becomes
// back file 1. Failures to delete or rename are ignored.
void Rotate(const std::wstring& path, int32_t maxBackFiles);

}  // namespace trace_file
}  // namespace utils
