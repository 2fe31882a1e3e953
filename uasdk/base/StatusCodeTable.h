// The process-wide table of OPC UA status codes: symbolic name and
// description text of every standard code, in wide and UTF-8 form. It fills
// itself with the standard codes on the first lookup; the stack binding adds
// the stack's own codes at start-up.
#pragma once

#include <cstdint>
#include <string>

namespace Opc::Ua {

// An entry and all four of its texts live until the process ends, also after
// the entry is replaced: exceptions keep pointers to the UTF-8 text.
struct StatusCodeEntry {
    std::wstring text;
    std::wstring name;
    std::string textUtf8;
    std::string nameUtf8;
};

// Lookups match all 32 bits: a caller holding a code with info bits clears
// the low bits first. Unknown codes give "unknown status code". Returned
// pointers stay valid for the life of the process.
const wchar_t* GetStatusCodeText(uint32_t code);
const wchar_t* GetStatusCodeName(uint32_t code);
const char* GetStatusCodeTextUtf8(uint32_t code);
// Null when the code is not in the table.
const StatusCodeEntry* FindStatusCodeEntry(uint32_t code);

// Enters or replaces the entry of a code. The texts are copied.
void AddStatusCode(uint32_t code, const wchar_t* text, const wchar_t* name);

// Fills the table with the standard codes when it is empty; every lookup
// calls it first.
void BuildStatusCodeTable();

}  // namespace Opc::Ua
