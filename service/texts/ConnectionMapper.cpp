/*
 * Parses a connection text into fields, builds one from values, and masks or explains one. Parse
 * finds the settings by reading back from the end, takes the server part in front of them, has
 * ParseServerString split that at its commas, and stores the settings only if this succeeds. Fault
 * runs Parse on a mapper of its own and, on refusal, splits the text again to name a field.
 * MaskPassword goes by commas and markers alone, so it also serves texts that do not parse. The
 * local-server checks work on Url, which parsing fills.
 */
#include "service/texts/ConnectionMapper.h"

#include <array>
#include <optional>
#include <string_view>

#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "service/texts/TextScan.h"
#include "service/texts/TextsTrace.h"

using namespace qvtext;

namespace {

// ParseServerString and SecurityModeText test for 0 to 3 before indexing, so those bounds and this
// table change together.
constexpr std::array<const wchar_t*, 4> kSecurityModeNames = {L"Highest security mode", L"None", L"Sign",
                                                              L"SignAndEncrypt"};
// Indexes without a URI are accepted in the text but select no policy.
constexpr std::array<const wchar_t*, 9> kSecurityPolicyUris = {
    nullptr,
    L"http://opcfoundation.org/UA/SecurityPolicy#None",
    nullptr,
    L"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
    nullptr,
    nullptr,
    L"http://opcfoundation.org/UA/SecurityPolicy#Basic256",
    nullptr,
    L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"};
constexpr std::array<const wchar_t*, 4> kUserTokenTypeNames = {L"AnonymousIdentityToken", L"UserNameIdentityToken",
                                                               L"CertificateToken", L"IssuedIdentityToken"};

constexpr std::wstring_view kOwnServerName = L"Tessaro OPC UA Server for Pexol";

// The end is exclusive. The view from of() is valid only as long as the text behind it.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    std::wstring_view of(std::wstring_view text) const { return text.substr(begin, end - begin); }
};

// The texts are matched with the semantics of a leftmost, greedy
// regular-expression search, without the recursion a backtracking engine
// spends per character on "(.+)".

// "^\s*(.+);" where the ";" is at `semicolon`: the greedy "\s*" keeps the
// leading blanks out of the capture unless nothing else would remain, and
// "." takes no line end.
std::optional<Span> ServerPartBefore(std::wstring_view text, size_t semicolon) {
    const size_t lead = SkipSpaces(text, 0);
    if (semicolon > lead) {
        if (FirstLineEnd(text, lead) < semicolon)
            return std::nullopt;
        return Span{lead, semicolon};
    }
    // Only blanks stand before the ";", so the last one is given back to the capture: in "  ;"
    // lead is 2 and the result is the blank at 1.
    if (semicolon == lead && semicolon > 0 && !IsLineEnd(text[semicolon - 1])) {
        return Span{semicolon - 1, semicolon};
    }
    return std::nullopt;
}

// ";\s*<marker>(;\s*(\d+)){numbers.size()}$" at the end of the text: the
// position of its first ";" (the tail is read backwards, where every step is
// forced), or nothing.
template <size_t N>
std::optional<size_t> AnchoredTail(std::wstring_view text, std::wstring_view marker, std::array<Span, N>& numbers) {
    // In "a; <UA2>; 1; 2; 3; 0" the numbers are met as 0, 3, 2, 1 and fill numbers[3] down to
    // numbers[0]. After them pos is 8, just behind the marker, and the result is 1, the ";" after
    // "a".
    size_t pos = text.size();
    for (size_t i = N; i-- > 0;) {
        size_t start = pos;
        while (start > 0 && IsDigit(text[start - 1]))
            --start;
        // A blank behind a number, even at the end of the text, ends up here and refuses the tail.
        if (start == pos)
            return std::nullopt;
        numbers[i] = Span{start, pos};
        pos = start;
        while (pos > 0 && IsSpace(text[pos - 1]))
            --pos;
        if (pos == 0 || text[pos - 1] != L';')
            return std::nullopt;
        --pos;
    }
    // The size test comes first, or the subtraction would wrap below zero.
    if (pos < marker.size() || text.substr(pos - marker.size(), marker.size()) != marker) {
        return std::nullopt;
    }
    pos -= marker.size();
    while (pos > 0 && IsSpace(text[pos - 1]))
        --pos;
    if (pos == 0 || text[pos - 1] != L';')
        return std::nullopt;
    return pos - 1;
}

// ";\s*<UA>;" starting at `pos`.
bool OpenMarkerAt(std::wstring_view text, size_t pos) {
    if (text[pos] != L';')
        return false;
    const size_t p = SkipSpaces(text, pos + 1);
    return text.substr(p, 5) == L"<UA>;";
}

// "^\s*(.+);\s*<UA>;" (no end anchor): the last such ";" that the capture
// can reach.
std::optional<Span> OpenServerPart(std::wstring_view text) {
    const size_t lead = SkipSpaces(text, 0);
    const size_t reach = FirstLineEnd(text, lead);
    // Runs from reach - 1 down to lead + 1: the last marker on the line wins, as with a greedy
    // "(.+)", and the capture keeps at least one character.
    for (size_t pos = reach; pos-- > lead + 1;) {
        if (OpenMarkerAt(text, pos))
            return Span{lead, pos};
    }
    if (lead < text.size() && OpenMarkerAt(text, lead))
        return ServerPartBefore(text, lead);
    return std::nullopt;
}

// "^\s*([^,]+)" for the field before the first comma.
std::optional<std::wstring_view> UrlField(std::wstring_view field) {
    if (field.empty())
        return std::nullopt;
    const size_t lead = SkipSpaces(field, 0);
    // A field of blanks alone still yields its last blank, because "[^,]+" needs one character and
    // a blank will do.
    return field.substr(lead < field.size() ? lead : field.size() - 1);
}

bool AllDigits(std::wstring_view field) { return !field.empty() && SkipDigits(field, 0) == field.size(); }

template <size_t N>
void ReadNumbers(std::wstring_view text, const std::array<Span, N>& spans, int32_t* const (&targets)[N]) {
    // Spans and targets pair up by position; the shared N makes lists of different lengths fail to
    // compile.
    for (size_t i = 0; i < N; ++i)
        *targets[i] = ReadInt32(spans[i].of(text));
}

}  // namespace

QvConnectionMapper::QvConnectionMapper() = default;

QvConnectionMapper::~QvConnectionMapper() {
    // Through a volatile pointer, so the stores are not dropped as dead
    // writes to memory about to be released.
    volatile wchar_t* p = Password.data();
    for (size_t i = 0; i < Password.size(); ++i)
        p[i] = L' ';
}

std::wstring QvConnectionMapper::SecurityModeText(int32_t mode) {
    return mode >= 0 && mode < 4 ? kSecurityModeNames[mode] : L"";
}

std::wstring QvConnectionMapper::SecurityPolicyUriText(int32_t policy) {
    return policy >= 0 && policy < 9 && kSecurityPolicyUris[policy] ? kSecurityPolicyUris[policy] : L"";
}

std::wstring QvConnectionMapper::UserTokenTypeText(int32_t tokenType) {
    return tokenType >= 0 && tokenType < 4 ? kUserTokenTypeNames[tokenType] : L"";
}

bool QvConnectionMapper::Parse(const std::wstring& text) {
    const std::wstring_view t = text;
    std::optional<Span> server;
    std::array<Span, 4> numbers4;
    std::array<Span, 3> numbers3;
    int form = 0;
    // The anchored forms come first: the open form ignores what follows "<UA>;", so tried earlier
    // it would take a text with three settings and leave them unread. A tail whose server part
    // does not match falls through to the next form.
    if (auto e = AnchoredTail(t, L"<UA2>", numbers4); e && (server = ServerPartBefore(t, *e))) {
        form = 1;
    } else if (auto e3 = AnchoredTail(t, L"<UA>", numbers3); e3 && (server = ServerPartBefore(t, *e3))) {
        form = 2;
    } else if ((server = OpenServerPart(t))) {
        form = 3;
    }
    bool ok = form != 0;
    if (ok) {
        ServerString.assign(server->of(t));
        ok = ParseServerString(ServerString);
    }
    // Form 3 stores no settings and form 2 leaves WriteWithoutIndex alone; in a fresh mapper these
    // members then keep their defaults.
    if (ok && form == 1) {
        ReadNumbers(t, numbers4, {&CallTimeout, &BrowseTimeout, &ConnectionTimeout, &WriteWithoutIndex});
    } else if (ok && form == 2) {
        ReadNumbers(t, numbers3, {&CallTimeout, &BrowseTimeout, &ConnectionTimeout});
    }
    if (!ok) {
        // Never the whole text: it may hold the password.
        QV_TEXTS_TRACE_ERROR(L"invalid connection params: %ls \n", (Url + L",...").c_str());
    }
    // True says nothing about the range of the settings; IsValid and Fault judge that.
    return ok;
}

bool QvConnectionMapper::ParseServerString(const std::wstring& serverString) {
    const std::wstring_view s = serverString;
    // Neither form lets a comma into a field before the password, so the
    // fields are the pieces between the first commas.
    std::array<size_t, 5> commas{};
    size_t found = 0;
    // Stops at the fifth comma, so any further ones stay part of the password.
    for (size_t i = 0; i < s.size() && found < commas.size(); ++i) {
        if (s[i] == L',')
            commas[found++] = i;
    }
    auto field = [&](size_t i) {
        const size_t begin = i == 0 ? 0 : commas[i - 1] + 1;
        const size_t end = i < found ? commas[i] : s.size();
        return s.substr(begin, end - begin);
    };
    if (found < 3)
        return false;
    const std::optional<std::wstring_view> url = UrlField(field(0));
    if (!url || !AllDigits(field(1)) || !AllDigits(field(2)))
        return false;
    // Form 1 ends after the token type; form 2 adds a user name (no comma)
    // and a password that runs to the end of the line.
    const bool shortForm = found == 3 && AllDigits(field(3));
    // The user name needs a character, while the password may be empty but hold no line end.
    // Exactly four commas fit neither form.
    const bool longForm = !shortForm && found == 5 && AllDigits(field(3)) && !field(4).empty() &&
                          FirstLineEnd(s, commas[4] + 1) == s.size();
    if (!shortForm && !longForm)
        return false;

    Url.assign(*url);
    const int32_t mode = ReadInt32(field(1));
    if (mode < 0 || mode > 3)
        return false;
    SecurityMode = mode;
    SecurityModeName = kSecurityModeNames[mode];
    const int32_t policy = ReadInt32(field(2));
    if (policy < 0 || policy > 8)
        return false;
    SecurityPolicy = policy;
    // A policy without a URI leaves the member as it was, which is empty in a fresh mapper.
    if (kSecurityPolicyUris[policy])
        SecurityPolicyUri = kSecurityPolicyUris[policy];
    const int32_t token = ReadInt32(field(3));
    if (token < 0 || token > 1)
        return false;
    UserTokenType = token;
    UserTokenTypeName = kUserTokenTypeNames[token];
    if (token == 1) {
        if (!longForm)
            return false;
        UserName.assign(field(4));
        Password.assign(s.substr(commas[4] + 1));
    }
    return true;
}

std::wstring QvConnectionMapper::MaskPassword(const std::wstring& text) {
    // No field before the password holds a comma: it starts after the
    // fifth one and runs to the settings' marker or the end of the line.
    size_t begin = 0;
    for (int commas = 0; commas < 5; ++commas) {
        begin = text.find(L',', begin);
        if (begin == std::wstring::npos)
            return text;
        ++begin;
    }
    size_t end = text.find_first_of(L"\r\n", begin);
    if (end == std::wstring::npos)
        end = text.size();
    for (const wchar_t* marker : {L"<UA2>", L"<UA>"}) {
        const size_t found = text.rfind(marker, end);
        if (found != std::wstring::npos && found >= begin) {
            // The ";" before the marker stays in the output, and the test against begin keeps the
            // search out of the earlier fields. In "u,3,8,1,me,pw; <UA2>; ..." begin is 11, the
            // marker 15 and the ";" 13, so 11 up to 13 is masked.
            const size_t semicolon = text.rfind(L';', found);
            end = semicolon != std::wstring::npos && semicolon >= begin ? semicolon : found;
            break;
        }
    }
    const std::wstring_view password = std::wstring_view(text).substr(begin, end - begin);
    constexpr std::wstring_view kKey = L"OPCUA_PWD_";
    // The prefix is compared first, so the second substr cannot start past the end and throw.
    // "OPCUA_PWD_7" stays, "OPCUA_PWD_7x" and the bare prefix are masked.
    if (password.empty() || (password.substr(0, kKey.size()) == kKey && AllDigits(password.substr(kKey.size()))))
        return text;
    return text.substr(0, begin) + L"********" + text.substr(end);
}

std::wstring QvConnectionMapper::Fault(const std::wstring& text) {
    QvConnectionMapper mapper;
    if (mapper.Parse(text)) {
        // The text has parsed, so only the settings can be wrong. These limits repeat those of
        // IsValid and must change with them.
        if (mapper.CallTimeout < 10000)
            return L"the call time-out (at least 10000 ms)";
        if (mapper.BrowseTimeout < 30000)
            return L"the browse time-out (at least 30000 ms)";
        if (mapper.ConnectionTimeout < 10000)
            return L"the connection time-out (at least 10000 ms)";
        if (mapper.WriteWithoutIndex != 0 && mapper.WriteWithoutIndex != 1)
            return L"the write-without-index switch (0 or 1)";
        return L"";
    }
    // The fields before the password hold no comma and no ';'.
    const std::wstring_view t = text;
    // Without a ";" the head is the whole text. A password holding one is cut short here, which
    // does not matter, as only the presence of its field is tested.
    const std::wstring_view head = t.substr(0, t.find(L';'));
    std::array<std::wstring_view, 6> fields{};
    size_t count = 0;
    for (size_t begin = 0; count < fields.size();) {
        // Once five fields are stored the sixth takes the rest, commas included.
        const size_t comma = count + 1 < fields.size() ? head.find(L',', begin) : std::wstring_view::npos;
        fields[count++] =
            head.substr(begin, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - begin);
        if (comma == std::wstring_view::npos)
            break;
        begin = comma + 1;
    }
    // Three digits are enough for limits of 3, 8 and 1 and keep ReadInt32 far from overflow: "12"
    // passes the length test and fails against 8.
    auto number = [&](size_t i, int32_t highest) {
        return i < count && AllDigits(fields[i]) && fields[i].size() < 4 && ReadInt32(fields[i]) <= highest;
    };
    // The tests follow the order of the text and the first fault is reported; reading fields[3] as
    // a number further down relies on number(3, 1) having passed.
    if (count < 4)
        return L"the server part (URL, security mode, security policy and user token type, separated by commas)";
    if (!UrlField(fields[0]))
        return L"the server URL";
    if (!number(1, 3))
        return L"the security mode (0 to 3)";
    if (!number(2, 8))
        return L"the security policy (0 to 8)";
    if (!number(3, 1))
        return L"the user token type (0 anonymous, 1 user name and password)";
    if (ReadInt32(fields[3]) == 1 && (count < 6 || fields[4].empty()))
        return L"the user name and password (user token type 1 needs both)";
    if (ReadInt32(fields[3]) == 0 && count > 4)
        return L"the user token type (0 takes no user name or password)";
    // Reached by elimination: no test above objected to the server part.
    return L"the settings after the server part (\"; <UA2>; call; browse; connection; write without index\")";
}

std::wstring QvConnectionMapper::Build(const std::wstring& url, int32_t securityPolicy, int32_t securityMode,
                                       int32_t userTokenType, const std::wstring& userName,
                                       const std::wstring& password, int32_t callTimeout, int32_t browseTimeout,
                                       int32_t connectionTimeout, int32_t writeWithoutIndex) {
    // Parse splits at the first commas, so url and userName must hold none if the text is to be
    // read back.
    std::wstring text = url;
    text += L',';
    text += std::to_wstring(securityMode);
    text += L',';
    text += std::to_wstring(securityPolicy);
    if (userTokenType != 0) {
        text += L",1,";
        text += userName;
        text += L',';
        text += password;
        text += L';';
    } else {
        text += L",0;";
    }
    // With url "u", mode 3, policy 8 and token type 0 the result is "u,3,8,0; <UA2>; 10000; 30000;
    // 10000; 0" for the default settings, the first form Parse tries.
    text += L" <UA2>; ";
    text += std::to_wstring(callTimeout);
    text += L"; ";
    text += std::to_wstring(browseTimeout);
    text += L"; ";
    text += std::to_wstring(connectionTimeout);
    text += L"; ";
    text += std::to_wstring(writeWithoutIndex);
    return text;
}

// The member defaults lie exactly on these lower bounds, so they pass.
bool QvConnectionMapper::IsValid() const {
    return CallTimeout >= 10000 && BrowseTimeout >= 30000 && ConnectionTimeout >= 10000 &&
           (WriteWithoutIndex == 0 || WriteWithoutIndex == 1);
}

bool QvConnectionMapper::IsLocalServer() const {
    // "^opc.tcp://(.+):.*": the host runs to the last ":" of the line; the
    // unescaped "." of the scheme takes any character but a line end.
    const std::wstring_view url = Url;
    std::wstring host;
    constexpr size_t kHostStart = 10;
    if (url.size() > kHostStart && url.substr(0, 3) == L"opc" && !IsLineEnd(url[3]) && url.substr(4, 6) == L"tcp://") {
        const size_t reach = FirstLineEnd(url, kHostStart);
        for (size_t pos = reach; pos-- > kHostStart + 1;) {
            if (url[pos] == L':') {
                host.assign(url.substr(kHostStart, pos - kHostStart));
                break;
            }
        }
    }
    if (winapi::EqualsNoCase(host, L"localhost"))
        return true;

    // Room for the 15 characters of a NetBIOS name and the terminating zero.
    wchar_t computerName[16] = {};
    DWORD size = 16;
    if (!GetComputerNameW(computerName, &size))
        computerName[0] = L'\0';
    // Without the first test, an empty host would equal the empty name left by a failed call and
    // count as local.
    const bool isLocal = !host.empty() && winapi::EqualsNoCase(host, computerName);
    QV_TEXTS_TRACE_INFO(L"IsLocalServer: URL=%ls  hostname=%ls computerName=%ls  isLocal=%d", Url.c_str(), host.c_str(),
                        computerName, isLocal ? 1 : 0);
    return isLocal;
}

bool QvConnectionMapper::IsOwnLocalServer(const std::wstring& applicationName) const {
    // Called before the name is compared, so its trace line does not depend on applicationName.
    const bool isLocal = IsLocalServer();
    return isLocal && applicationName == kOwnServerName;
}
