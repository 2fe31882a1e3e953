/*
 * Moves a connection between the host's binary record and its one-line text form, and unpacks what
 * the browser object reports. ConnectionText and WriteConnectionRecord share one field order, two
 * strings and then four numbers, so a change to one needs the same change in the other.
 * ReadEndpointElement turns one array of the endpoint list into a choice for the pages, and
 * OpenCertificateFolder asks the browser object for a path and hands it to the shell.
 */
#include "channel/src/dialogs/ConnectionRecord.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "channel/src/dialogs/ArrayElements.h"
#include "platform/ui/Desktop.h"
#include "platform/winapi/Text.h"

namespace sarvel {

namespace {

// Counted in UTF-8 bytes, with one byte of the field left for the terminating zero.
constexpr size_t kConnectionNameLength = kConnectionNameSize - 1;

// A record number written as decimal digits only (blanks before it
// skipped); anything else is no number, so the record keeps what it held.
bool DecimalValue(const std::wstring& field, DWORD& value) {
    const size_t start = field.find_first_not_of(L' ');
    const std::wstring text = start == std::wstring::npos ? std::wstring() : field.substr(start);
    // Ten digits are the length of 4294967295, the largest DWORD, and keep the 64-bit sum below
    // from overflowing. Leading zeros count too, so an eleven-digit "00000000005" is refused.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long number = 0;
    for (wchar_t ch : text) {
        if (ch < L'0' || ch > L'9')
            return false;
        number = number * 10 + static_cast<unsigned>(ch - L'0');
    }
    // Ten digits can still be too large: 4294967296 gets this far and is refused here.
    if (number > 0xFFFFFFFFull)
        return false;
    value = static_cast<DWORD>(number);
    return true;
}

// The record owns its strings, so the old one is freed before the new one takes its place;
// SysFreeString accepts a null field.
void ReplaceText(BSTR& field, const std::wstring& text) {
    SysFreeString(field);
    field = SysAllocString(text.c_str());
}

std::wstring BstrText(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

// A value above 0x7FFFFFFF comes out negative: 0xFFFFFFFF is written as "-1". DecimalValue refuses
// the minus sign, so writing that text back leaves the record's 0xFFFFFFFF as it was.
std::wstring ConnectionText(const ConnectionBinaryRecord& data) {
    // The host's numbers are the 32-bit signed values of the text.
    const auto number = [](DWORD value) { return std::to_wstring(static_cast<int32_t>(value)); };
    return BstrText(data.bstrServer) + L"; " + BstrText(data.bstrMarker) + L"; " + number(data.dwCallTimeout) + L"; " +
           number(data.dwBrowseTimeout) + L"; " + number(data.dwConnectionTimeout) + L"; " +
           number(data.dwWriteWithoutIndex);
}

void WriteConnectionRecord(HostConnectionRecord* record, const std::wstring& name, const std::wstring& text,
                           const OpcUaCommonDefinition& definitions) {
    if (!record || !record->pBinary || text.empty())
        return;
    std::string narrow = winapi::WideToUtf8(name);
    if (narrow.size() > kConnectionNameLength) {
        size_t end = kConnectionNameLength;
        // The byte at end is the first one dropped. If it is a continuation byte (binary
        // 10xxxxxx), the cut would split a character, so end moves back to that character's first
        // byte. With a limit of 33, a two-byte character at positions 32 and 33 moves end to 32
        // and is dropped whole.
        while (end > 0 && (static_cast<unsigned char>(narrow[end]) & 0xC0) == 0x80)
            --end;
        narrow.resize(end);
    }
    // The copy below brings no terminating zero; this fill supplies it and clears the rest of a
    // longer earlier name.
    std::fill(std::begin(record->szName), std::end(record->szName), '\0');
    std::copy(narrow.begin(), narrow.end(), record->szName);

    std::vector<std::wstring> fields;
    definitions.SplitText(text, L";", fields);
    ConnectionBinaryRecord& data = *record->pBinary;
    // Both strings are replaced together or not at all: a text with a single field leaves the two
    // as they were.
    if (fields.size() >= 2) {
        ReplaceText(data.bstrServer, fields[0]);
        ReplaceText(data.bstrMarker, fields[1]);
    }
    DWORD* numbers[] = {&data.dwCallTimeout, &data.dwBrowseTimeout, &data.dwConnectionTimeout,
                        &data.dwWriteWithoutIndex};
    for (size_t i = 0; i < std::size(numbers); ++i) {
        DWORD value = 0;
        // The numbers start at the third field, so i = 0 reads fields[2] and i = 3 reads
        // fields[5]. Each is judged alone; a bad one does not stop those after it.
        if (i + 2 < fields.size() && DecimalValue(fields[i + 2], value))
            *numbers[i] = value;
    }
}

bool ReadEndpointElement(const VARIANT& element, const OpcUaCommonDefinition& definitions, EndpointChoice& choice) {
    const std::vector<_variant_t> items = ArrayItems(element);
    // Checked before anything is written, so a refused element leaves the caller's choice
    // untouched. The fourth item, the transport, is not read.
    if (items.size() != 6)
        return false;
    choice.name = VariantText(items[0]);
    choice.url = VariantText(items[1]);
    choice.policyUri = VariantText(items[2]);
    choice.policy = definitions.GetSecurityPolicyFromUri(choice.policyUri);
    VARIANT number;
    VariantInit(&number);
    choice.mode = 0;
    // The mode may arrive in any type that converts to a 32-bit integer; if the conversion fails,
    // the mode stays 0.
    if (SUCCEEDED(VariantChangeType(&number, &items[4], 0, VT_I4)))
        choice.mode = definitions.IsKnownSecurityMode(number.lVal);
    VariantClear(&number);
    choice.kinds.clear();
    definitions.ReadUserTokenTypes(items[5], choice.kinds);
    return true;
}

bool OpenCertificateFolder(ICOpcUaBrowser& browser) {
    _variant_t path;
    const HRESULT hr = browser.GetPKICertificatePath(&path);
    const std::wstring folder = SUCCEEDED(hr) && path.vt == VT_BSTR ? VariantText(path) : std::wstring();
    if (folder.empty())
        return false;
    const auto opened =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
    // ShellExecuteW reports success as a value above 32; lower values are error codes.
    return opened > 32;
}

}  // namespace sarvel
