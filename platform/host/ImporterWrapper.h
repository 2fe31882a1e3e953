// The engineering system's importer wrapper as the browser program meets
// it: the registration of a reader factory (an in-process call with a C++
// function pointer), and the test engineering system's driver interface,
// through which a process of its own has the wrapper inside the browser
// program make a reader, load a connection and read the objects back.
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"
#include "platform/host/Nimbra.h"

namespace Nimbra {

inline constexpr const wchar_t* kImporterWrapperProgId = L"QVPLCImporterWrapper.QVPLCImporterWrapper";
inline constexpr CLSID CLSID_ImporterWrapper = {
    0x5B1F7C20, 0x3A4E, 0x4D8B, {0x9C, 0x61, 0x2E, 0x7D, 0x40, 0xB3, 0x18, 0xA5}};
// The class of the driver interface's proxy and stub.
inline constexpr CLSID CLSID_ImporterWrapperProxyStub = {
    0x5B1F7C21, 0x3A4E, 0x4D8B, {0x9C, 0x61, 0x2E, 0x7D, 0x40, 0xB3, 0x18, 0xA5}};

// The factory the wrapper is given: a new reader through the pointer, 0.
using PlcReaderFactory = int (*)(std::shared_ptr<IPlcReader>* reader);

// The test engineering system's connection: a fixed identifier, name and
// type, and the host connection text it was given.
class FixedConnection : public IPlcConnection {
public:
    explicit FixedConnection(std::wstring parameters) : m_parameters(std::move(parameters)) {}
    HRESULT GetConnectionProperty(uint32_t number, std::wstring& value) override {
        switch (number) {
            case 10:
                value = L"1";
                break;
            case 11:
                value = L"ImportConnection";
                break;
            case 12:
                value = L"OPCUA";
                break;
            case 33:
                value = m_parameters;
                break;
            default:
                break;
        }
        return S_OK;
    }

private:
    std::wstring m_parameters;
};

// The property numbers a listing of the driver carries, in this order.
inline constexpr int32_t kListedProperties[] = {10, 11, 12, 21, 25, 28, 1000, 1004, 1005};

// A server's names may hold any character: a listing carries each value
// whole, with the tab and the line break that separate its fields and
// objects, the carriage return, NUL and the backslash itself written as
// \t \n \r \0 and \\.
inline constexpr std::pair<wchar_t, wchar_t> kListingEscapes[] = {
    {L'\\', L'\\'}, {L'\t', L't'}, {L'\n', L'n'}, {L'\r', L'r'}, {L'\0', L'0'}};

inline std::wstring EscapeListingValue(const std::wstring& value) {
    std::wstring escaped;
    escaped.reserve(value.size());
    for (wchar_t c : value) {
        const auto* escape = std::find_if(std::begin(kListingEscapes), std::end(kListingEscapes),
                                          [c](const auto& pair) { return pair.first == c; });
        if (escape == std::end(kListingEscapes)) {
            escaped += c;
        } else {
            escaped += L'\\';
            escaped += escape->second;
        }
    }
    return escaped;
}

// The value as it was before EscapeListingValue; a backslash before any
// other character (or at the end) stands for itself.
inline std::wstring UnescapeListingValue(std::wstring_view escaped) {
    std::wstring value;
    value.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        const auto* escape =
            escaped[i] != L'\\' || i + 1 == escaped.size()
                ? std::end(kListingEscapes)
                : std::find_if(std::begin(kListingEscapes), std::end(kListingEscapes),
                               [next = escaped[i + 1]](const auto& pair) { return pair.second == next; });
        if (escape == std::end(kListingEscapes)) {
            value += escaped[i];
        } else {
            value += escape->first;
            ++i;
        }
    }
    return value;
}

}  // namespace Nimbra

PEXOL_DEFINE_IID(IPlcReaderFactoryRegistration, 0xDEC945DF, 0x1A87, 0x49E4, 0x85, 0x45, 0x84, 0xF4, 0x24, 0x8C, 0x3A,
                 0x5D)
struct IPlcReaderFactoryRegistration : IUnknown {
    STDMETHOD(RegisterReaderFactory)(Nimbra::PlcReaderFactory factory) = 0;

protected:
    ~IPlcReaderFactoryRegistration() = default;
};

// One reader at a time, driven from the test engineering system. Results
// of the reader come back in *result; a listing has one line per object,
// "number=value" fields of kListedProperties separated by tabs, each value
// escaped by EscapeListingValue (numbers the object does not answer are
// left out). GetStatusText answers the status texts the reader gave its
// progress object during the driver's last call, one a line, each escaped
// by EscapeListingValue (empty: none): the first of a failed call is where
// a browser says what went wrong; a listing's are the tags a browser left
// out, each with its node id and why.
PEXOL_DEFINE_IID(IPlcImportDriver, 0x5B1F7C22, 0x3A4E, 0x4D8B, 0x9C, 0x61, 0x2E, 0x7D, 0x40, 0xB3, 0x18, 0xA5)
struct IPlcImportDriver : IUnknown {
    STDMETHOD(GetRegistrations)(LONG* count) = 0;
    STDMETHOD(CreateReader)(LONG* result) = 0;
    STDMETHOD(SetConnection)(BSTR parameters) = 0;
    STDMETHOD(SetProperty)(BSTR key, BSTR value, LONG* result) = 0;
    STDMETHOD(Load)(ULONG objectType, BSTR* errorText, LONG* result) = 0;
    STDMETHOD(GetObjects)(ULONG objectType, BSTR folderId, BSTR* listing, LONG* result) = 0;
    STDMETHOD(GetAllObjects)(ULONG objectType, BSTR* listing, LONG* result) = 0;
    STDMETHOD(ReleaseReader)() = 0;
    STDMETHOD(GetStatusText)(BSTR* text) = 0;

protected:
    ~IPlcImportDriver() = default;
};
