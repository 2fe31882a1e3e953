#include "uasdk/base/StatusCodeTable.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/winapi/Text.h"
#include "uasdk/base/StatusCodeRows.h"

namespace Opc::Ua {
namespace {

constexpr const wchar_t* kUnknownW = L"unknown status code";
constexpr const char* kUnknownA = "unknown status code";

// Entries live in a deque that only grows, so a replaced entry keeps its
// storage: an exception made before the replacement still points into it.
struct Table {
    std::mutex lock;
    bool filled = false;
    std::map<uint32_t, const StatusCodeEntry*> codes;
    std::deque<StatusCodeEntry> entries;
};

Table& table() {
    static Table instance;
    return instance;
}

const StatusCodeEntry* MakeEntry(Table& t, const wchar_t* text, const wchar_t* name) {
    StatusCodeEntry entry{text, name, winapi::WideToUtf8(text), winapi::WideToUtf8(name)};
    return &t.entries.emplace_back(std::move(entry));
}

// Under the lock. Filling once, by a flag rather than by emptiness, keeps the
// standard codes even when a component adds its own before anyone looked up.
void FillLocked(Table& t) {
    if (t.filled)
        return;
    for (const auto& row : detail::StandardStatusCodeRows)
        t.codes[row.code] = MakeEntry(t, row.text, row.name);
    t.filled = true;
}

}  // namespace

void BuildStatusCodeTable() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    FillLocked(t);
}

const StatusCodeEntry* FindStatusCodeEntry(uint32_t code) {
    Table& t = table();
    // The search holds the lock too: the stack binding's additions may run
    // while other threads look codes up.
    std::lock_guard guard(t.lock);
    FillLocked(t);
    const auto found = t.codes.find(code);
    return found == t.codes.end() ? nullptr : found->second;
}

const wchar_t* GetStatusCodeText(uint32_t code) {
    const StatusCodeEntry* entry = FindStatusCodeEntry(code);
    return entry ? entry->text.c_str() : kUnknownW;
}

const wchar_t* GetStatusCodeName(uint32_t code) {
    const StatusCodeEntry* entry = FindStatusCodeEntry(code);
    return entry ? entry->name.c_str() : kUnknownW;
}

const char* GetStatusCodeTextUtf8(uint32_t code) {
    const StatusCodeEntry* entry = FindStatusCodeEntry(code);
    return entry ? entry->textUtf8.c_str() : kUnknownA;
}

void AddStatusCode(uint32_t code, const wchar_t* text, const wchar_t* name) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    FillLocked(t);
    const std::wstring_view newText = text ? text : L"";
    const std::wstring_view newName = name ? name : L"";
    auto& slot = t.codes[code];
    // Every start-up of the stack binding adds its codes again; an identical
    // entry is kept, so repeated start-ups do not grow the table's storage.
    if (slot && slot->text == newText && slot->name == newName)
        return;
    slot = MakeEntry(t, newText.data(), newName.data());
}

}  // namespace Opc::Ua
