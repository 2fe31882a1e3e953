/*
 * Lower-cases wide text in place through the locale's ctype facet and reports search results as
 * signed positions.
 */
#include "uasdk/base/WideString.h"

namespace Opc::Ua {

void WStringToLower(std::wstring& text, const std::locale& locale) {
    if (text.empty())
        return;
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
    ctype.tolower(text.data(), text.data() + text.size());
}

std::ptrdiff_t WStringFind(const std::wstring& text, const wchar_t* characters, size_t start, size_t count) {
    if (characters == nullptr)
        return -1;
    const size_t position = text.find(characters, start, count);
    // npos is the largest size_t, so it is mapped to -1 explicitly before the narrowing to signed.
    return position == std::wstring::npos ? -1 : static_cast<std::ptrdiff_t>(position);
}

}  // namespace Opc::Ua
