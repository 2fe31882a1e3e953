#pragma once

#include <string>
#include <string_view>

namespace utils {

// UTF-8 <-> wide text at the framework's boundaries (XML content, file
// names, narrow trace lines). Both throw std::range_error "bad conversion"
// on input that is not valid UTF-8 or not a Unicode scalar value.
std::string WideToUtf8Strict(std::wstring_view text);
std::wstring Utf8ToWideStrict(std::string_view text);

}  // namespace utils
