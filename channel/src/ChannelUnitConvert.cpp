// The conversions between the host's texts (UTF-8) and the channel's binary
// records of a connection and a tag address.

#include <cstring>
#include <string>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelError.h"
#include "channel/src/ChannelUnit.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "service/texts/ConnectionMapper.h"
#include "service/texts/NodeIdLimit.h"
#include "service/texts/TagMapper.h"

using namespace sarvel;

namespace {

constexpr wchar_t kMarker[] = L"<UA2>";
constexpr char kRawAddress[] = "RAW_OPC_CHN";
// Said with a node id beyond the longest one the tag sheet takes, so the
// engineer knows what to shorten.
const std::string kItemTooLong = " Wrong: " + winapi::WideToUtf8(qvtext::IdentifierTooLong()) + ".";

// UTF-8 from the host to wide text; false for a text that is not UTF-8.
bool ToWide(const char* text, const char* method, std::wstring& wide) {
    // With a length of -1 the call counts the NUL, so even an empty text gives 1 and a result of 0
    // can only mean failure. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here instead of being
    // turned into substitute characters.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length == 0) {
        DiagWrite(kDiagError, "%s MultiByteToWideChar FAILED, Error-Code=0x%08x", method, GetLastError());
        return false;
    }
    std::wstring buffer(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, buffer.data(), length) == 0) {
        DiagWrite(kDiagError, "%s MultiByteToWideChar FAILED, Error-Code=0x%08x", method, GetLastError());
        return false;
    }
    buffer.resize(static_cast<size_t>(length) - 1);  // without the NUL
    wide = std::move(buffer);
    return true;
}

// Wide text to UTF-8 with its NUL; false when it does not convert.
bool ToUtf8(const std::wstring& wide, const char* method, std::string& utf8) {
    // The size counts the terminating NUL: "abc" gives 4 bytes. Callers rely on this twice, when
    // they compare the size with the host's buffer and when they copy the text together with its
    // end. WC_ERR_INVALID_CHARS refuses unpaired surrogates instead of replacing them.
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string buffer(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length == 0 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(), -1, buffer.data(), length,
                                           nullptr, nullptr) == 0) {
        DiagWrite(kDiagError, "%s WideCharToMultiByte FAILED, Error-Code=0x%08x", method, GetLastError());
        return false;
    }
    utf8 = std::move(buffer);
    return true;
}

// An empty text gives an allocated BSTR of length 0, not a null pointer. The string goes to the
// record field it is assigned to; nothing in these conversions frees it.
BSTR Alloc(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// A null BSTR reads as an empty text, so callers can pass a field that was left unset without
// checking it first.
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

}  // namespace

BOOL CChannelUnit::ConvertConnectionToBinary(ConnectionBinaryRecord* out, const char* text, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::ConvertConnectionToBinary");
    DiagWrite(kDiagProgress, "> CChannelUnit::ConvertConnectionToBinary ");
    std::wstring wide;
    // The null checks must come first because ToWide reads the text. A text of 13 UTF-16 units is
    // refused without being parsed; one of 14 goes on to the mapper.
    if (!out || !text || !ToWide(text, "ChannelUnit::ConvertConnectionToBinary", wide) ||
        winapi::Utf16Length(wide) < 14) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConversion, " ");
        return FALSE;
    }
    QvConnectionMapper mapper;
    if (!mapper.Parse(wide) || !mapper.IsValid()) {
        // The field that is wrong, so the engineer need not guess.
        const std::string fault = winapi::WideToUtf8(QvConnectionMapper::Fault(wide));
        DiagWrite(kDiagError, "CChannelUnit::ConvertConnectionToBinary: wrong in the connection text: %s",
                  fault.c_str());
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConversion, (" Wrong: " + fault + ".").c_str());
        return FALSE;
    }
    // The record is written only after the text has been parsed and found valid, so a FALSE return
    // leaves it as the caller passed it.
    out->dwCallTimeout = static_cast<DWORD>(mapper.CallTimeout);
    out->dwBrowseTimeout = static_cast<DWORD>(mapper.BrowseTimeout);
    out->dwConnectionTimeout = static_cast<DWORD>(mapper.ConnectionTimeout);
    out->dwWriteWithoutIndex = static_cast<DWORD>(mapper.WriteWithoutIndex);
    // The user name and password the mapper holds are not passed on here, only the token type's
    // name.
    WriteEndpointDetails(mapper.Url, mapper.SecurityModeName, mapper.SecurityPolicyUri, mapper.UserTokenTypeName);
    // The server string is kept whole because ConvertConnectionToString parses it again for the
    // URL, security settings and user. The timeouts and the write option travel in the number
    // fields above instead, so a change to those fields reaches the text on the way back.
    out->bstrServer = Alloc(mapper.ServerString);
    out->bstrMarker = Alloc(kMarker);
    DiagWrite(kDiagProgress, "< CChannelUnit::ConvertConnectionToBinary ");
    return TRUE;
}

BOOL CChannelUnit::ConvertConnectionToString(char* out, ConnectionBinaryRecord* in, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::ConvertConnectionToString");
    DiagWrite(kDiagProgress, "> CChannelUnit::ConvertConnectionToString ");
    if (!in) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConversion, " ");
        return FALSE;
    }
    if (!out) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    const std::wstring server = Text(in->bstrServer);
    // Server string and marker are counted together and may reach 256 UTF-16 units. With the five
    // characters of kMarker, a server string of 251 units passes (256) and one of 252 is refused
    // (257). An empty or null server string is refused as well.
    if (server.empty() || winapi::Utf16Length(server) + winapi::Utf16Length(Text(in->bstrMarker)) >= 257) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConnectionText, " ");
        return FALSE;
    }
    // The host's buffer is made an empty text before anything is built, so it is terminated on
    // every path below, also when the UTF-8 conversion fails or the result is too long.
    out[0] = 0;
    std::wstring built;
    QvConnectionMapper mapper;
    if (mapper.ParseServerString(server)) {
        built = QvConnectionMapper::Build(
            mapper.Url, mapper.SecurityPolicy, mapper.SecurityMode, mapper.UserTokenType, mapper.UserName,
            mapper.Password, static_cast<int32_t>(in->dwCallTimeout), static_cast<int32_t>(in->dwBrowseTimeout),
            static_cast<int32_t>(in->dwConnectionTimeout), static_cast<int32_t>(in->dwWriteWithoutIndex));
    }
    std::string utf8;
    if (!ToUtf8(built, "ConvertConnectionToString", utf8)) {
        // The built text includes the password, so only its masked form may go to the diagnostics.
        DiagWrite(kDiagError, "WCHAR to TCHAR Conversion failed for changed connection %ls",
                  QvConnectionMapper::MaskPassword(built).c_str());
    } else if (utf8.size() > kChannelTextBufferSize) {
        // The host's buffer has no room for it: refuse rather than overrun.
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConnectionText, " ");
        return FALSE;
    } else {
        std::memcpy(out, utf8.data(), utf8.size());
    }
    DiagWrite(kDiagProgress, "< CChannelUnit::ConvertConnectionToString ");
    return TRUE;
}

BOOL CChannelUnit::ConvertVariableToBinary(VariableBinaryRecord* out, const char* text, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::ConvertVariableToBinary");
    DiagWrite(kDiagProgress, "> ConvertVariableToBinary (UTF-8) - (%s)", text);
    std::wstring wide;
    if (!out || !text || !ToWide(text, "ChannelUnit::ConvertVariableToBinary", wide)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConversion, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "  ConvertVariableToBinary (Unicode) - (%ls)", wide.c_str());
    // From here on a refused address leaves a reset record behind, not the caller's former
    // contents; only the failures above leave the record untouched. The branches below fill in
    // just the fields they know and rely on the reset for the others.
    ResetVariableRecord(*out);
    if (wide.empty()) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        DiagWrite(kDiagError, "< ConvertVariableToBinary:  empty variable address");
        return FALSE;
    }
    // The raw address is compared byte for byte with the host's own text, so case and surrounding
    // blanks matter. It must be caught before the mapper, which would otherwise be asked to parse
    // it as a node address.
    if (std::strcmp(text, kRawAddress) == 0) {
        out->dwRaw = 1;
        out->bstrItem = Alloc(L"RAW_OPC_CHN");
        DiagWrite(kDiagProgress, "< ConvertVariableToBinary");
        return TRUE;
    }
    QvTagMapper mapper;
    if (!mapper.Parse(wide)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    // The way back (ConvertVariableToString) holds to the same limit: a
    // record read here always converts back, Cancel of the tag sheet too.
    if (!qvtext::ItemNameFits(mapper.Item)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, kItemTooLong.c_str());
        DiagWrite(kDiagError, "< ConvertVariableToBinary:  node id too long");
        return FALSE;
    }
    out->bstrItem = Alloc(mapper.Item);
    // The two numbers are stored twice, as text and as DWORDs below. Data type 12 with value rank
    // -1 gives "12; -1", and dwM then holds 0xFFFFFFFF, which ConvertVariableToString casts back
    // to -1.
    out->bstrNumbers = Alloc(winapi::FormatW(L"%ld; %ld", mapper.DataType, mapper.ValueRank));
    out->bstrAddress = Alloc(wide);
    out->bstrDimensions = Alloc(mapper.IndexText);
    out->wAddressKind = 0;
    out->dwN = static_cast<DWORD>(mapper.DataType);
    out->dwM = static_cast<DWORD>(mapper.ValueRank);
    DiagWrite(kDiagProgress, "< ConvertVariableToBinary");
    return TRUE;
}

BOOL CChannelUnit::ConvertVariableToString(char* out, VariableBinaryRecord* in, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::ConvertVariableToString");
    DiagWrite(kDiagProgress, "> CChannelUnit::ConvertVariableToString ");
    if (!in) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgConversion, " ");
        return FALSE;
    }
    const std::wstring item = Text(in->bstrItem);
    // The item is held to the node-id limit of the tag sheet, apart from
    // the numbers: counted together, the longest node ids the sheet takes
    // would be refused here and the engineer's edit lost. The host's buffer
    // is checked on the built text below.
    if (!out || !qvtext::ItemNameFits(item)) {
        // Two causes share this branch. A missing output buffer gets the blank text; with a buffer
        // given, the item must be the cause, so the message names the limit.
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, out ? kItemTooLong.c_str() : " ");
        DiagWrite(kDiagProgress, "< CChannelUnit::ConvertVariableToString ");
        return FALSE;
    }
    // The text is built from dwN and dwM, not from bstrNumbers or bstrAddress: whoever changes the
    // data type or rank of a record must change the DWORDs for it to show here.
    const std::wstring built = QvTagMapper::Build(item, static_cast<int32_t>(in->dwN), static_cast<int32_t>(in->dwM),
                                                  Text(in->bstrDimensions));
    std::string utf8;
    const bool converted = ToUtf8(built, "ConvertVariableToString", utf8);
    if (!converted)
        DiagWrite(kDiagError, "WCHAR to TCHAR Conversion failed for changed datatype variable %ls", built.c_str());
    if (converted && utf8.size() > kChannelTextBufferSize) {
        // The host's buffer has no room for it: refuse rather than overrun.
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    // The buffer is first touched after the size check, so a text refused as too long leaves the
    // host's old text in place. If the conversion to UTF-8 failed, the host receives an empty text
    // and TRUE.
    out[0] = 0;
    if (converted)
        std::memcpy(out, utf8.data(), utf8.size());
    DiagWrite(kDiagProgress, "< CChannelUnit::ConvertVariableToString ");
    return TRUE;
}

BOOL CChannelUnit::BuildVariableAddress(VARIABLESTRUCT* base, VARIABLESTRUCT* target, ChannelErrorRecord* error) {
    DiagWrite(kDiagProgress, "> CChannelUnit::BuildVariableAddress");
    if (!base || !target || !base->pBinary || !target->pBinary) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    const std::wstring baseItem = Text(base->pBinary->bstrItem);
    const std::wstring name = winapi::Utf8ToWide(target->pszName ? target->pszName : "");
    // Only the last dot counts. For the name "Motor.Axis.Speed", a base item "Drive" gives
    // "Drive.Speed", while an empty base item gives "Motor.Axis", the part before that dot. A name
    // without a dot takes the base item unchanged.
    const size_t dot = name.rfind(L'.');
    std::wstring item = baseItem;
    if (dot != std::wstring::npos)
        item = baseItem.empty() ? name.substr(0, dot) : baseItem + L"." + name.substr(dot + 1);
    // Item and numbers are copied out of the base before the target is reset, so the call also
    // works when both variables share one binary record. Resetting first would lose the base's
    // texts in that case.
    const std::wstring numbers = Text(base->pBinary->bstrNumbers);
    ResetVariableRecord(*target->pBinary);
    // Only the item and the numbers text carry over from the base; apart from the address kind,
    // the target's other fields stay as the reset leaves them.
    target->pBinary->bstrItem = Alloc(item);
    target->pBinary->bstrNumbers = Alloc(numbers);
    target->pBinary->wAddressKind = 0;
    DiagWrite(kDiagProgress, "< CChannelUnit::BuildVariableAddress");
    return TRUE;
}
