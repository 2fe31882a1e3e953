/*
 * Packs a time, a severity word and a message into a SAFEARRAY of VARIANTs, and maps OPC UA status
 * codes to numbered texts. The VARIANT overload of TraceInformation copies its message into a BSTR
 * and calls the SAFEARRAY overload, which adds the current UTC time and lets BuildTraceInformation
 * fill the array through PutItemText. A failure on that path leaves no partial array: the caller
 * gets null, or an empty VARIANT. StatusCodeText is separate and turns a code into a text number
 * before asking the resource library.
 */
#include "browser/TraceInformation.h"

#include "browser/OpcUaResLib.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/winapi/Format.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace QvUaBrowser {

namespace {

// The words are fixed English, unlike the status texts, which follow the current language. A
// severity outside the three constants still gets a word, so the array item is not left empty.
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
    // Taking the length from the string keeps embedded null characters. An empty text gives a
    // zero-length BSTR, not null, so null here means out of memory.
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    LONG indices[2] = {item, 0};
    const HRESULT hr = SafeArrayPutElement(array, indices, &value);
    // SafeArrayPutElement stores its own copy of the VARIANT and its string, so the local one is
    // freed whether or not the call succeeded.
    VariantClear(&value);
    return hr;
}

namespace {

namespace StatusCodes = Opc::Ua::StatusCodes;

struct StatusText {
    uint32_t code;
    unsigned textId;
};

// Searched from the top by exact code, so a code may stand in only one row to have an effect. The
// text numbers must exist in the language modules that TheResLib() loads.
constexpr StatusText kStatusTexts[] = {
    {StatusCodes::BadCommunicationError, 60001},
    {StatusCodes::BadTimeout, 60002},
    {StatusCodes::BadSessionIdInvalid, 60003},
    {StatusCodes::BadInvalidState, 60004},
    {StatusCodes::BadNodeIdInvalid, 60005},
    {0x90010000u, 60006},
    {StatusCodes::BadConnectionRejected, 60007},
    {StatusCodes::BadSecurityChecksFailed, 70001},
    {StatusCodes::BadCertificateTimeInvalid, 70002},
    {StatusCodes::BadCertificateIssuerTimeInvalid, 70003},
    {StatusCodes::BadCertificateHostNameInvalid, 70004},
    {StatusCodes::BadCertificateUriInvalid, 70005},
    {StatusCodes::BadCertificateUseNotAllowed, 70006},
    {StatusCodes::BadCertificateIssuerUseNotAllowed, 70007},
    {StatusCodes::BadCertificateUntrusted, 70008},
    {StatusCodes::BadCertificateRevocationUnknown, 70009},
    {StatusCodes::BadCertificateIssuerRevocationUnknown, 70010},
    {StatusCodes::BadCertificateRevoked, 70011},
    {StatusCodes::BadCertificateIssuerRevoked, 70012},
    {StatusCodes::BadSecureChannelIdInvalid, 70013},
    {StatusCodes::BadNonceInvalid, 70014},
    {StatusCodes::BadServerUriInvalid, 70015},
    {StatusCodes::BadTooManySessions, 70016},
    {StatusCodes::BadUserAccessDenied, 70017},
    {StatusCodes::BadIdentityTokenInvalid, 70018},
    {StatusCodes::BadIdentityTokenRejected, 70019},
    {StatusCodes::BadUserSignatureInvalid, 70020},
    {StatusCodes::BadApplicationSignatureInvalid, 70021},
    {StatusCodes::BadNoValidCertificates, 70022},
    {StatusCodes::BadIdentityChangeNotSupported, 70023},
};
constexpr unsigned kUnknownStatusText = 60000;

}  // namespace

SAFEARRAY* BuildTraceInformation(const SYSTEMTIME& utc, int severity, const std::wstring& message) {
    // Each bound is an element count followed by a lower bound: three rows and one column, both
    // counted from 0. PutItemText relies on this when it stores at {item, 0}.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {1, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!array)
        return nullptr;
    // The year is not padded, the other fields are: 5 March 2024, 7:08:09 and 4 ms gives
    // "2024-03-05 07:08:09.004".
    const std::wstring time = winapi::FormatW(L"%d-%02d-%02d %02d:%02d:%02d.%03d", utc.wYear, utc.wMonth, utc.wDay,
                                              utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    if (FAILED(PutItemText(array, 0, time)) || FAILED(PutItemText(array, 1, SeverityWord(severity))) ||
        FAILED(PutItemText(array, 2, message))) {
        // Destroying the array also clears the items stored before the failure.
        SafeArrayDestroy(array);
        return nullptr;
    }
    return array;
}

void TraceInformation(SAFEARRAY*& array, int severity, BSTR message) {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    // A null message becomes an empty text. The copy must be made before SysFreeString, because
    // the BSTR belongs to this function and is gone afterwards.
    const std::wstring text = message ? std::wstring(message, SysStringLen(message)) : std::wstring();
    SysFreeString(message);
    array = BuildTraceInformation(utc, severity, text);
}

void TraceInformation(VARIANT* traceInfo, int severity, const std::wstring& message) {
    if (!traceInfo)
        return;
    SAFEARRAY* array = nullptr;
    // If this allocation fails, the null BSTR is treated as an empty message, so the array is
    // still built, only without its text.
    TraceInformation(array, severity, SysAllocStringLen(message.data(), static_cast<UINT>(message.size())));
    // Earlier content is overwritten, not released, so the caller passes an uninitialised or empty
    // VARIANT. It stays VT_EMPTY when no array could be built; otherwise it owns the array, and
    // VariantClear destroys it.
    VariantInit(traceInfo);
    if (!array)
        return;
    traceInfo->vt = VT_ARRAY | VT_VARIANT;
    traceInfo->parray = array;
}

unsigned StatusCodeTextId(uint32_t statusCode) {
    // BadTimeout gives 60002, for example. Bits are not masked off, so the same code with extra
    // low bits set matches no row and gives 60000.
    for (const StatusText& entry : kStatusTexts)
        if (entry.code == statusCode)
            return entry.textId;
    return kUnknownStatusText;
}

bool StatusCodeText(uint32_t statusCode, std::wstring& text) {
    return TheResLib().LoadString(StatusCodeTextId(statusCode), text);
}

}  // namespace QvUaBrowser
