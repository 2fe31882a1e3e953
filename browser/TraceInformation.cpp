#include "browser/TraceInformation.h"

#include "browser/OpcUaResLib.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/winapi/Format.h"

namespace QvUaBrowser {

namespace {

const wchar_t* SeverityWord(int severity) {
    switch (severity) {
        case kSeverityWarning:
            return L"Warning";
        case kSeverityError:
            return L"Error";
        case kSeverityInformation:
            return L"Information";
        default:
            return L"Unknown Message";
    }
}

}  // namespace

HRESULT PutItemText(SAFEARRAY* array, LONG item, const std::wstring& text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    LONG indices[2] = {item, 0};
    const HRESULT hr = SafeArrayPutElement(array, indices, &value);
    VariantClear(&value);
    return hr;
}

namespace {

struct StatusText {
    uint32_t code;
    unsigned textId;
};

constexpr StatusText kStatusTexts[] = {
    {0x80050000u, 60001}, {0x800A0000u, 60002}, {0x80250000u, 60003}, {0x80AF0000u, 60004}, {0x80330000u, 60005},
    {0x90010000u, 60006}, {0x80130000u, 70001}, {0x80140000u, 70002}, {0x80150000u, 70003}, {0x80160000u, 70004},
    {0x80170000u, 70005}, {0x80180000u, 70006}, {0x80190000u, 70007}, {0x801A0000u, 70008}, {0x801B0000u, 70009},
    {0x801C0000u, 70010}, {0x801D0000u, 70011}, {0x801E0000u, 70012}, {0x80220000u, 70013}, {0x80240000u, 70014},
    {0x804F0000u, 70015}, {0x80560000u, 70016}, {0x801F0000u, 70017}, {0x80200000u, 70018}, {0x80210000u, 70019},
    {0x80570000u, 70020}, {0x80580000u, 70021}, {0x80590000u, 70022}, {0x80C60000u, 70023},
};
constexpr unsigned kUnknownStatusText = 60000;

}  // namespace

SAFEARRAY* BuildTraceInformation(const SYSTEMTIME& utc, int severity, const std::wstring& message) {
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {1, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!array)
        return nullptr;
    const std::wstring time = winapi::FormatW(L"%d-%02d-%02d %02d:%02d:%02d.%03d", utc.wYear, utc.wMonth, utc.wDay,
                                              utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    if (FAILED(PutItemText(array, 0, time)) || FAILED(PutItemText(array, 1, SeverityWord(severity))) ||
        FAILED(PutItemText(array, 2, message))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    return array;
}

void TraceInformation(SAFEARRAY*& array, int severity, BSTR message) {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    const std::wstring text = message ? std::wstring(message, SysStringLen(message)) : std::wstring();
    SysFreeString(message);
    array = BuildTraceInformation(utc, severity, text);
}

void TraceInformation(VARIANT* traceInfo, int severity, const std::wstring& message) {
    if (!traceInfo)
        return;
    SAFEARRAY* array = nullptr;
    TraceInformation(array, severity, SysAllocStringLen(message.data(), static_cast<UINT>(message.size())));
    VariantInit(traceInfo);
    if (!array)
        return;
    traceInfo->vt = VT_ARRAY | VT_VARIANT;
    traceInfo->parray = array;
}

unsigned StatusCodeTextId(uint32_t statusCode) {
    for (const StatusText& entry : kStatusTexts)
        if (entry.code == statusCode)
            return entry.textId;
    return kUnknownStatusText;
}

bool StatusCodeText(uint32_t statusCode, std::wstring& text) {
    return TheResLib().LoadString(StatusCodeTextId(statusCode), text);
}

}  // namespace QvUaBrowser
