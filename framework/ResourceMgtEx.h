#pragma once

#include "framework/ResourceMgt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace utils {

// Resource management with the locale and text operations the server-side
// session code asks for. The placeholder operations keep their slots for
// those callers and leave their arguments alone.
class IResourceMgtEx : public IResourceMgt {
public:
    // The application's available locale ids.
    virtual void get_LocaleIds(std::vector<std::wstring>& localeIds) = 0;
    // The resource management's own locale id: nothing is written.
    virtual void Placeholder1(std::wstring& localeId) = 0;
    virtual void Placeholder2(std::wstring& argument) = 0;
    // The first requested locale that is available; the first available one
    // when nothing is requested; "en-US" when nothing matches or nothing is
    // available. Exact, case-sensitive comparison.
    virtual void SelectLocale(const std::vector<std::wstring>& requested, std::wstring& locale) = 0;
    virtual void Placeholder3(const std::wstring& first, std::wstring& second) = 0;
    // The text for a locale id: always empty.
    virtual std::wstring get_Text(const std::wstring& localeId) = 0;
    // Always -1.
    virtual int32_t get_TextId(const std::wstring& localeId, const std::wstring& text) = 0;
    virtual void Placeholder4(std::wstring& argument) = 0;
    // Copies the default text into text and returns false.
    virtual bool find_Text(int32_t textId, const std::wstring& localeId, int32_t selector,
                           const std::wstring& defaultText, std::wstring& text) = 0;
    // One empty text for the whole process.
    virtual const std::wstring& get_EmptyText(const std::wstring& localeId) = 0;
};

}  // namespace utils
