// The connection text: a table of texts parsed and built back, the checks
// of the settings, the local-server test, and a comparison with the
// regular expressions that define the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <random>
#include <regex>
#include <string>

#include "platform/winapi/System.h"
#include "service/texts/ConnectionMapper.h"

namespace {

// The URI expected for policy number 1. The one below belongs to number 8.
const std::wstring kNoneUri = L"http://opcfoundation.org/UA/SecurityPolicy#None";
const std::wstring kSha256Uri = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// One row of the table: a text, the fields Parse must take from it, and the text Build must make
// of those fields.
struct ConnectionCase {
    const wchar_t* text;
    const wchar_t* url;
    // In the order of the text, mode before policy. Build takes these two the other way round.
    int32_t mode, policy, token;
    const wchar_t* user;
    const wchar_t* password;
    // The values expected after parsing, not always numbers from the text. A <UA> text with three
    // numbers leaves writeWithoutIndex at 0, and one in the open form leaves the defaults 10000,
    // 30000, 10000 and 0.
    int32_t call, browse, connection, writeWithoutIndex;
    // Differs from text where the input is not in the form Build writes: "<UA>; 15000; 40000;
    // 20000" comes back as "<UA2>; 15000; 40000; 20000; 0", with one space after each ";" of the
    // settings.
    const wchar_t* builtBack;  // Build of the parsed fields
};

const ConnectionCase kConnectionCases[] = {
    {L"opc.tcp://srv:4840,1,1,0; <UA2>; 15000; 40000; 20000; 1", L"opc.tcp://srv:4840", 1, 1, 0, L"", L"", 15000, 40000,
     20000, 1, L"opc.tcp://srv:4840,1,1,0; <UA2>; 15000; 40000; 20000; 1"},
    {L"opc.tcp://srv:4840,1,1,0; <UA>; 15000; 40000; 20000", L"opc.tcp://srv:4840", 1, 1, 0, L"", L"", 15000, 40000,
     20000, 0, L"opc.tcp://srv:4840,1,1,0; <UA2>; 15000; 40000; 20000; 0"},
    {L"opc.tcp://srv:4840,1,1,0; <UA>;", L"opc.tcp://srv:4840", 1, 1, 0, L"", L"", 10000, 30000, 10000, 0,
     L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0"},
    // Nothing may follow the last number of the two closed forms; the open
    // form then still matches and the numbers are ignored.
    {L"opc.tcp://srv:4840,1,1,0; <UA>; 15000; 40000; 20000 ", L"opc.tcp://srv:4840", 1, 1, 0, L"", L"", 10000, 30000,
     10000, 0, L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0"},
    {L"opc.tcp://srv:4840,1,1,0; <UA>; anything", L"opc.tcp://srv:4840", 1, 1, 0, L"", L"", 10000, 30000, 10000, 0,
     L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0"},
    {L"opc.tcp://srv:4840,1,1,0;<UA2>;1;2;3;4", L"opc.tcp://srv:4840", 1, 1, 0, L"", L"", 1, 2, 3, 4,
     L"opc.tcp://srv:4840,1,1,0; <UA2>; 1; 2; 3; 4"},
    {L" \t opc.tcp://h:1 ,3,8,0;\t<UA2>;\t1; 2;  3;   4", L"opc.tcp://h:1 ", 3, 8, 0, L"", L"", 1, 2, 3, 4,
     L"opc.tcp://h:1 ,3,8,0; <UA2>; 1; 2; 3; 4"},
    // Out-of-range numbers read as the largest 32-bit value.
    {L"opc.tcp://h:1,0,0,0; <UA2>; 99999999999; 0; 0; 0", L"opc.tcp://h:1", 0, 0, 0, L"", L"", 2147483647, 0, 0, 0,
     L"opc.tcp://h:1,0,0,0; <UA2>; 2147483647; 0; 0; 0"},
    {L"opc.tcp://h:1,0,2,0; <UA>;", L"opc.tcp://h:1", 0, 2, 0, L"", L"", 10000, 30000, 10000, 0,
     L"opc.tcp://h:1,0,2,0; <UA2>; 10000; 30000; 10000; 0"},
    {L"opc.tcp://h:1,3,8,1,u,a,b;c; <UA2>; 10000; 30000; 10000; 0", L"opc.tcp://h:1", 3, 8, 1, L"u", L"a,b;c", 10000,
     30000, 10000, 0, L"opc.tcp://h:1,3,8,1,u,a,b;c; <UA2>; 10000; 30000; 10000; 0"},
    {L"opc.tcp://h:1,3,8,1,u,; <UA>;", L"opc.tcp://h:1", 3, 8, 1, L"u", L"", 10000, 30000, 10000, 0,
     L"opc.tcp://h:1,3,8,1,u,; <UA2>; 10000; 30000; 10000; 0"},
    // With token type 0 a user name and password are accepted and ignored.
    {L"opc.tcp://h:1,3,8,0,u,p; <UA>;", L"opc.tcp://h:1", 3, 8, 0, L"", L"", 10000, 30000, 10000, 0,
     L"opc.tcp://h:1,3,8,0; <UA2>; 10000; 30000; 10000; 0"},
    // White space after a ";" may hold line ends; the server part may not.
    {L"opc.tcp://h:1,1,1,0;\n<UA2>;\n1;\n2;\n3;\n4", L"opc.tcp://h:1", 1, 1, 0, L"", L"", 1, 2, 3, 4,
     L"opc.tcp://h:1,1,1,0; <UA2>; 1; 2; 3; 4"},
};

// A <UA2> text has no open form to fall back on, so a trailing space or a missing fourth number
// refuses it. The other rows break the server part: mode above 3, policy above 8, token type above
// 1, token type 1 without both a user name and the comma before the password, an empty URL, a
// missing field, or a line end before the ";".
const wchar_t* const kRejectedConnections[] = {
    L"opc.tcp://srv:4840,1,1,0; <UA2>; 15000; 40000; 20000; 1 ",
    L"opc.tcp://srv:4840,1,1,0; <UA2>; 1; 2; 3",
    L"opc.tcp://h:1,4,1,0; <UA>;",
    L"opc.tcp://h:1,1,9,0; <UA>;",
    L"opc.tcp://h:1,1,1,2; <UA>;",
    L"opc.tcp://h:1,1,1,1; <UA>;",
    L"opc.tcp://h:1,1,1,1,u; <UA>;",
    L"opc.tcp://h:1,3,8,1,,p; <UA>;",
    L"opc.tcp://h:1,3,8; <UA>;",
    L"opc.tcp://h:1,3,8,0,x; <UA>;",
    L"opc.tcp://h:1,-1,8,0; <UA>;",
    L",1,1,0; <UA>;",
    L"; <UA>;",
    L"<UA>;",
    L"",
    L"opc.tcp://h:1,1,1,0\n; <UA>;",
};

TEST(ConnectionMapperTest, ParsesTheTableAndBuildsItBack) {
    for (const ConnectionCase& c : kConnectionCases) {
        // Adds the row's text to a failure of the checks below, which otherwise show only the
        // differing values.
        SCOPED_TRACE(testing::Message() << "text: " << c.text);
        QvConnectionMapper mapper;
        ASSERT_TRUE(mapper.Parse(c.text));
        EXPECT_EQ(mapper.Url, c.url);
        EXPECT_EQ(mapper.SecurityMode, c.mode);
        // Compares the field with the static lookup, so this shows only that the two agree. The
        // literal names and URIs are checked in TablesNameModesPoliciesAndTokens.
        EXPECT_EQ(mapper.SecurityModeName, QvConnectionMapper::SecurityModeText(c.mode));
        EXPECT_EQ(mapper.SecurityPolicy, c.policy);
        EXPECT_EQ(mapper.SecurityPolicyUri, QvConnectionMapper::SecurityPolicyUriText(c.policy));
        EXPECT_EQ(mapper.UserTokenType, c.token);
        EXPECT_EQ(mapper.UserName, c.user);
        EXPECT_EQ(mapper.Password, c.password);
        EXPECT_EQ(mapper.CallTimeout, c.call);
        EXPECT_EQ(mapper.BrowseTimeout, c.browse);
        EXPECT_EQ(mapper.ConnectionTimeout, c.connection);
        EXPECT_EQ(mapper.WriteWithoutIndex, c.writeWithoutIndex);
        // The policy is passed before the mode. Swapping the two would still compile, as both are
        // integers, and rows such as 3,8 would then come back as 8,3.
        const std::wstring built =
            QvConnectionMapper::Build(mapper.Url, mapper.SecurityPolicy, mapper.SecurityMode, mapper.UserTokenType,
                                      mapper.UserName, mapper.Password, mapper.CallTimeout, mapper.BrowseTimeout,
                                      mapper.ConnectionTimeout, mapper.WriteWithoutIndex);
        EXPECT_EQ(built, c.builtBack);
        // The built text must itself be accepted. URL and password are compared again because they
        // are free text and may hold the format's own separators, such as the password "a,b;c".
        QvConnectionMapper again;
        ASSERT_TRUE(again.Parse(built));
        EXPECT_EQ(again.Url, mapper.Url);
        EXPECT_EQ(again.Password, mapper.Password);
    }
}

TEST(ConnectionMapperTest, RejectsTheMalformedTexts) {
    for (const wchar_t* text : kRejectedConnections) {
        QvConnectionMapper mapper;
        // PrintToString escapes the text, so that a line end or a trailing space, the very reason
        // some rows are refused, can be seen in the message.
        EXPECT_FALSE(mapper.Parse(text)) << testing::PrintToString(std::wstring(text));
    }
}

// One mapper is used for the three parses on purpose: the last one checks what remains from the
// one before it, so their order matters.
TEST(ConnectionMapperTest, TablesNameModesPoliciesAndTokens) {
    QvConnectionMapper mapper;
    ASSERT_TRUE(mapper.Parse(L"opc.tcp://h:1,0,8,1,u,p; <UA>;"));
    EXPECT_EQ(mapper.SecurityModeName, L"Highest security mode");
    EXPECT_EQ(mapper.SecurityPolicyUri, kSha256Uri);
    EXPECT_EQ(mapper.UserTokenTypeName, L"UserNameIdentityToken");
    // Takes the server part alone, without the marker and the settings that Parse requires.
    ASSERT_TRUE(mapper.ParseServerString(L"opc.tcp://h:1,3,1,0"));
    EXPECT_EQ(mapper.SecurityModeName, L"SignAndEncrypt");
    EXPECT_EQ(mapper.SecurityPolicyUri, kNoneUri);
    EXPECT_EQ(mapper.UserTokenTypeName, L"AnonymousIdentityToken");
    // A policy without a URI keeps the URI already set.
    ASSERT_TRUE(mapper.ParseServerString(L"opc.tcp://h:1,3,5,0"));
    // The policy number itself is taken over. Only the URI stays behind, here that of policy 1
    // from the parse before.
    EXPECT_EQ(mapper.SecurityPolicy, 5);
    EXPECT_EQ(mapper.SecurityPolicyUri, kNoneUri);
    EXPECT_EQ(QvConnectionMapper::SecurityPolicyUriText(3),
              L"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15");
    EXPECT_EQ(QvConnectionMapper::SecurityPolicyUriText(6), L"http://opcfoundation.org/UA/SecurityPolicy#Basic256");
    // Token types 2 and 3 have names, although a connection text with a token type above 1 is
    // refused.
    EXPECT_EQ(QvConnectionMapper::UserTokenTypeText(2), L"CertificateToken");
    EXPECT_EQ(QvConnectionMapper::UserTokenTypeText(3), L"IssuedIdentityToken");
}

// The arguments 8, 3 are policy and mode, and appear in the text as ",3,8".
TEST(ConnectionMapperTest, BuildWritesTheModeBeforeThePolicy) {
    EXPECT_EQ(QvConnectionMapper::Build(L"opc.tcp://h:4840", 8, 3, 1, L"u", L"p", 10000, 30000, 10000, 0),
              L"opc.tcp://h:4840,3,8,1,u,p; <UA2>; 10000; 30000; 10000; 0");
    // With token type 0 the user name and password passed in are left out of the text.
    EXPECT_EQ(QvConnectionMapper::Build(L"opc.tcp://h:4840", 8, 3, 0, L"u", L"p", 10000, 30000, 10000, 0),
              L"opc.tcp://h:4840,3,8,0; <UA2>; 10000; 30000; 10000; 0");
    // Build does not check its arguments: -1 is written as it stands, though Parse, which takes
    // digits only, would refuse the result.
    EXPECT_EQ(QvConnectionMapper::Build(L"u", 0, 0, 0, L"", L"", -1, 0, 0, 0), L"u,0,0,0; <UA2>; -1; 0; 0; 0");
}

// Parse judges the form and leaves the range of the settings to IsValid. The browse and connection
// time-outs are tested right at their lower limits: 30000 passes and 29999 fails, 10000 passes and
// 9999 fails. The switch must be 0 or 1. The last row reads as 2147483647 three times and is still
// valid.
TEST(ConnectionMapperTest, IsValidChecksTheFourSettings) {
    struct Case {
        const wchar_t* numbers;
        bool valid;
    } cases[] = {
        {L"10000; 30000; 10000; 0", true},
        {L"10000; 30000; 10000; 1", true},
        {L"500; 30000; 10000; 0", false},
        {L"10000; 29999; 10000; 0", false},
        {L"10000; 30000; 9999; 0", false},
        {L"10000; 30000; 10000; 2", false},
        {L"99999999999; 99999999999; 99999999999; 1", true},
    };
    for (const Case& c : cases) {
        QvConnectionMapper mapper;
        // Asserted, so that a false from IsValid below comes from the range of a number and not
        // from a text that was never parsed.
        ASSERT_TRUE(mapper.Parse(std::wstring(L"opc.tcp://h:1,1,1,0; <UA2>; ") + c.numbers)) << c.numbers;
        EXPECT_EQ(mapper.IsValid(), c.valid) << c.numbers;
    }
}

std::wstring ComputerName() {
    wchar_t name[16] = {};
    // The capacity in characters, not bytes, and it includes the terminating null. If the call
    // fails, the zeroed buffer gives an empty name, on which the caller stops.
    DWORD size = 16;
    EXPECT_TRUE(GetComputerNameW(name, &size));
    return name;
}

// Gives a spelling that differs from the original in each cased letter, to show that the host is
// compared without regard to case. Digits and hyphens have no case and stay as they are.
std::wstring SwapCase(std::wstring text) {
    for (wchar_t& c : text)
        c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
    return text;
}

TEST(ConnectionMapperTest, LocalServerIsLocalhostOrThisComputer) {
    const std::wstring computer = ComputerName();
    ASSERT_FALSE(computer.empty());
    struct Case {
        std::wstring url;
        bool local;
    } cases[] = {
        {L"opc.tcp://LOCALHOST:4840", true},
        {L"opc.tcp://localhost:4840/path:x", false},  // the host runs to the last ":"
        {L"opc.tcp://" + SwapCase(computer) + L":4840", true},
        {L"opc.tcp://" + computer + L":4840", true},
        {L"opc.tcp://127.0.0.1:4840", false},
        {L"opc.tcp://localhost", false},
        {L"OPC.TCP://localhost:4840", false},
        {L"opc.tcp://:4840", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        QvConnectionMapper mapper;
        // Set directly rather than parsed, so that the empty URL, which Parse refuses, can be
        // tried too.
        mapper.Url = c.url;
        EXPECT_EQ(mapper.IsLocalServer(), c.local) << c.url;
    }
}

// Both conditions are needed: the exact name fails with a remote URL, and a local URL fails with a
// name in another case.
TEST(ConnectionMapperTest, OwnLocalServerNeedsALocalUrlAndTheExactName) {
    QvConnectionMapper mapper;
    mapper.Url = L"opc.tcp://localhost:4840";
    EXPECT_TRUE(mapper.IsOwnLocalServer(L"Tessaro OPC UA Server for Pexol"));
    EXPECT_FALSE(mapper.IsOwnLocalServer(L"tessaro opc ua server for pexol"));
    mapper.Url = L"opc.tcp://remote.example:4840";
    EXPECT_FALSE(mapper.IsOwnLocalServer(L"Tessaro OPC UA Server for Pexol"));
}

TEST(ConnectionMapperTest, DestructionBlanksThePassword) {
    // A short password lives inside the object, so its storage can be
    // looked at after destruction.
    alignas(QvConnectionMapper) unsigned char storage[sizeof(QvConnectionMapper)];
    // Built in a plain byte array, which outlives the object and can be read after its destructor
    // has run.
    auto* mapper = new (storage) QvConnectionMapper;
    ASSERT_TRUE(mapper->Parse(L"opc.tcp://h:1,3,8,1,u,pw; <UA>;"));
    const wchar_t* held = mapper->Password.data();
    // These two checks make sure that the characters lie inside the object. If the string kept
    // "pw" on the heap, the offset below would mean nothing, and the test stops here.
    ASSERT_GE(reinterpret_cast<const unsigned char*>(held), storage);
    ASSERT_LT(reinterpret_cast<const unsigned char*>(held), storage + sizeof storage);
    // Kept as an offset, so that the bytes are later read from the array and not through a pointer
    // into a destroyed string.
    const size_t offset = reinterpret_cast<const unsigned char*>(held) - storage;
    // Called by hand because placement new has no matching delete here. It ends the object but
    // leaves its storage in place.
    mapper->~QvConnectionMapper();
    // Two characters, the length of "pw". Both must have been overwritten with spaces.
    wchar_t after[2];
    std::memcpy(after, storage + offset, sizeof after);
    EXPECT_EQ(after[0], L' ');
    EXPECT_EQ(after[1], L' ');
}

// The mask is eight asterisks whatever the password's length, so the length does not show either.
// The rest of the text is kept as given: a <UA> text stays <UA> and is not rebuilt in the <UA2>
// form.
TEST(ConnectionMapperTest, MaskPasswordHidesAPasswordGivenInTheText) {
    struct Case {
        const wchar_t* text;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"opc.tcp://srv:4840,3,8,1,user,s3cret; <UA2>; 10000; 30000; 10000; 0",
         L"opc.tcp://srv:4840,3,8,1,user,********; <UA2>; 10000; 30000; 10000; 0"},
        // The password runs to the settings: commas and semicolons are its own.
        {L"opc.tcp://srv:4840,3,8,1,user,a,b;c; <UA>; 10000; 30000; 10000",
         L"opc.tcp://srv:4840,3,8,1,user,********; <UA>; 10000; 30000; 10000"},
        // The server part alone, as the channel keeps it.
        {L"opc.tcp://srv:4840,3,8,1,user,s3cret", L"opc.tcp://srv:4840,3,8,1,user,********"},
        {L"opc.tcp://srv:4840,3,8,1,user,s3cret\nnext", L"opc.tcp://srv:4840,3,8,1,user,********\nnext"},
        // A key of the project data, no password, anonymous: as given.
        {L"opc.tcp://srv:4840,1,1,1,u,OPCUA_PWD_5; <UA2>; 10000; 30000; 10000; 0",
         L"opc.tcp://srv:4840,1,1,1,u,OPCUA_PWD_5; <UA2>; 10000; 30000; 10000; 0"},
        {L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
         L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0"},
        {L"opc.tcp://srv:4840,1,1,1,u,; <UA2>; 10000; 30000; 10000; 0",
         L"opc.tcp://srv:4840,1,1,1,u,; <UA2>; 10000; 30000; 10000; 0"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvConnectionMapper::MaskPassword(c.text), c.shown);
}

// Fault covers more than Parse: a call time-out of 500 parses and fails only in IsValid, yet is
// named here. A token type of 2 is reported as such even when a user name and password follow it.
TEST(ConnectionMapperTest, FaultNamesTheWrongField) {
    struct Case {
        const wchar_t* text;
        const wchar_t* fault;  // its start
    };
    const Case cases[] = {
        {L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", L""},
        {L"opc.tcp://srv:4840,7,1,0; <UA2>; 10000; 30000; 10000; 0", L"the security mode"},
        {L"opc.tcp://srv:4840,x,1,0; <UA2>; 10000; 30000; 10000; 0", L"the security mode"},
        {L"opc.tcp://srv:4840,1,9,0; <UA2>; 10000; 30000; 10000; 0", L"the security policy"},
        {L"opc.tcp://srv:4840,1,1,2; <UA2>; 10000; 30000; 10000; 0", L"the user token type"},
        {L"opc.tcp://srv:4840,1,1,1; <UA2>; 10000; 30000; 10000; 0", L"the user name and password"},
        {L"opc.tcp://srv:4840,1,1,1,,pw; <UA2>; 10000; 30000; 10000; 0", L"the user name and password"},
        {L"opc.tcp://srv:4840,1,1,2,u,pw; <UA2>; 10000; 30000; 10000; 0", L"the user token type"},
        {L"opc.tcp://srv:4840; <UA2>; 10000; 30000; 10000; 0", L"the server part"},
        {L"opc.tcp://srv:4840,1,1,0; <UA2>; 500; 30000; 10000; 0", L"the call time-out"},
        {L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000; 30000; 10000; 5", L"the write-without-index switch"},
        {L"opc.tcp://srv:4840,1,1,0; <UA2>; 10000", L"the settings after the server part"},
        {L"", L"the server part"},
    };
    for (const Case& c : cases) {
        const std::wstring fault = QvConnectionMapper::Fault(c.text);
        // Compares only the start, which names the field, so the rest of the message can change
        // freely. For a good text this compares two empty strings and proves nothing, hence the
        // next check.
        EXPECT_EQ(fault.substr(0, std::wcslen(c.fault)), c.fault) << std::wstring(c.text).size();
        EXPECT_EQ(fault.empty(), *c.fault == 0);
        // Two rows carry the password "pw". A message may name the password field but must not
        // quote its value.
        EXPECT_EQ(fault.find(L"pw"), std::wstring::npos);
    }
}

// A regular expression engine that recurses for each character can exhaust the stack on texts of
// this size, so the parser must get by without that.
TEST(ConnectionMapperTest, LongTextsParseWithoutDeepRecursion) {
    const std::wstring host(1'000'000, L'a');
    QvConnectionMapper mapper;
    ASSERT_TRUE(mapper.Parse(L"opc.tcp://" + host + L":1,1,1,1,u," + std::wstring(100'000, L';') +
                             L"; <UA2>; 10000; 30000; 10000; 0"));
    EXPECT_EQ(mapper.Url.size(), host.size() + 12);
    // The server part ends at the last ";" before the marker, so the 100,000 semicolons in front
    // of that one belong to the password.
    EXPECT_EQ(mapper.Password, std::wstring(100'000, L';'));
    QvConnectionMapper spaces;
    EXPECT_FALSE(spaces.Parse(std::wstring(1'000'000, L' ') + L";"));
    // Each of the 500,000 semicolons could start the separator before a marker that never comes.
    // Rescanning the spaces after each one would take some 250 billion steps.
    EXPECT_FALSE(spaces.Parse(std::wstring(500'000, L';') + std::wstring(500'000, L' ')));
}

// The format's definition: the patterns, applied by std::regex.
struct Oracle {
    // Set only once the whole text has been accepted. On a refusal the other fields may be partly
    // filled and are not to be read.
    bool ok = false;
    std::wstring server, url, user, password;
    int32_t mode = 0, policy = 0, token = 0;
    // The defaults for settings the text does not give, in the order call, browse, connection and
    // write without index.
    int32_t numbers[4] = {10000, 30000, 10000, 0};
};

int32_t OracleNumber(const std::wstring& digits) {
    // More than 10 digits are not converted at all, since std::stoll throws when the value does
    // not fit. Up to 10 digits fit in a long long and are then capped: 2147483648 becomes
    // 2147483647.
    return digits.size() > 10 ? INT32_MAX : static_cast<int32_t>(std::min<long long>(std::stoll(digits), INT32_MAX));
}

bool OracleServer(const std::wstring& text, Oracle& o) {
    // Static, so that each pattern is compiled once and not in each of the 40,000 rounds.
    static const std::wregex s1(LR"(^\s*([^,]+),(\d+),(\d+),(\d+)$)");
    // The user name ends at the first comma and cannot be empty. The password takes the rest,
    // commas included, but "." matches no line end, so a password with one refuses the text.
    static const std::wregex s2(LR"(^\s*([^,]+),(\d+),(\d+),(\d+),([^,]+),(.*)$)");
    std::wsmatch m;
    bool second = false;
    if (!std::regex_search(text, m, s1)) {
        if (!std::regex_search(text, m, s2))
            return false;
        second = true;
    }
    o.url = m[1];
    const int32_t mode = OracleNumber(m[2]), policy = OracleNumber(m[3]), token = OracleNumber(m[4]);
    // The patterns admit digits only, so no number is negative and an upper limit is enough.
    if (mode > 3)
        return false;
    o.mode = mode;
    if (policy > 8)
        return false;
    o.policy = policy;
    if (token > 1)
        return false;
    o.token = token;
    // The user name and password are taken only for token type 1. For type 0 the second pattern
    // may have matched them, but they are dropped.
    if (token == 1) {
        if (!second)
            return false;
        o.user = m[5];
        o.password = m[6];
    }
    return true;
}

Oracle OracleParse(const std::wstring& text) {
    static const std::wregex p1(LR"(^\s*(.+);\s*<UA2>;\s*(\d+);\s*(\d+);\s*(\d+);\s*(\d+)$)");
    static const std::wregex p2(LR"(^\s*(.+);\s*<UA>;\s*(\d+);\s*(\d+);\s*(\d+)$)");
    // Has no "$", so anything may follow the marker. It therefore also matches what p2 matches and
    // must be tried last, or the three numbers would be lost.
    static const std::wregex p3(LR"(^\s*(.+);\s*<UA>;)");
    Oracle o;
    std::wsmatch m;
    int form = 0;
    if (std::regex_search(text, m, p1))
        form = 1;
    else if (std::regex_search(text, m, p2))
        form = 2;
    else if (std::regex_search(text, m, p3))
        form = 3;
    if (form == 0)
        return o;
    o.server = m[1];
    // The text passed is o.server itself, by reference, while o is being filled. This works
    // because OracleServer never assigns server.
    if (!OracleServer(o.server, o))
        return o;
    // Group 1 is the server part, so the numbers start at group 2. Form 2 fills the first three
    // and leaves the fourth at 0, and form 3 leaves the four defaults.
    for (int i = 0; i < (form == 1 ? 4 : form == 2 ? 3 : 0); ++i)
        o.numbers[i] = OracleNumber(m[i + 2]);
    o.ok = true;
    return o;
}

TEST(ConnectionMapperTest, AcceptsExactlyWhatThePatternsAccept) {
    // Texts near the format: its parts, each drawn from valid and broken
    // variants, then now and then one more piece somewhere.
    const std::vector<std::vector<std::wstring>> parts = {
        {L"", L"", L" ", L"\t", L"\n", L" \r"},
        {L"opc.tcp://h:1", L"opc.tcp://h:1", L"", L" ", L"a;b", L"x\ny", L"u,v"},
        {L",1", L",0", L",3"},
        {L",1", L",8", L",9", L",12"},
        {L",0", L",1", L",1", L",2"},
        {L"", L"", L",u", L",", L",u,p", L",u,p,q", L",u,a;b", L",u,\n", L",,p"},
        {L";", L"; ", L";\n", L"", L";;"},
        {L"<UA2>", L"<UA>", L"<UA>", L"<UA3>", L""},
        {L";", L"; 1; 2; 3", L";1;2;3;4", L"; 10000;\t30000; 10000; 1", L"; 99999999999; 1; 1", L";x", L""},
        {L"", L"", L"", L" ", L";", L"; junk", L"\n"},
    };
    // Inserted anywhere, these can split a number or a marker, add a field, or put a line end
    // where none is allowed.
    const std::vector<std::wstring> extras = {L",", L";", L" ", L"\n", L"\r", L"<UA>;", L"1", L"-"};
    // A fixed seed, so that a text that fails comes up again in the next run.
    std::mt19937 random(12345);
    int accepted = 0;
    for (int round = 0; round < 40000; ++round) {
        std::wstring text;
        // A variant listed twice is drawn twice as often: the plain URL comes up in 2 of 7 draws.
        // This keeps enough of the texts acceptable.
        for (const auto& choices : parts)
            text += choices[random() % choices.size()];
        if (random() % 3 == 0)
            text.insert(random() % (text.size() + 1), extras[random() % extras.size()]);
        const Oracle expected = OracleParse(text);
        QvConnectionMapper mapper;
        const bool ok = mapper.Parse(text);
        // Stops at the first difference, with the text escaped in the message.
        ASSERT_EQ(ok, expected.ok) << testing::PrintToString(text);
        // The patterns say nothing about the fields after a refusal, so these are not compared.
        if (!ok)
            continue;
        ++accepted;
        // The server part is compared before its fields, so a wrong split between it and the
        // settings shows up here first.
        ASSERT_EQ(mapper.ServerString, expected.server) << testing::PrintToString(text);
        ASSERT_EQ(mapper.Url, expected.url) << testing::PrintToString(text);
        ASSERT_EQ(mapper.SecurityMode, expected.mode);
        ASSERT_EQ(mapper.SecurityPolicy, expected.policy);
        ASSERT_EQ(mapper.UserTokenType, expected.token);
        ASSERT_EQ(mapper.UserName, expected.user) << testing::PrintToString(text);
        ASSERT_EQ(mapper.Password, expected.password) << testing::PrintToString(text);
        ASSERT_EQ(mapper.CallTimeout, expected.numbers[0]);
        ASSERT_EQ(mapper.BrowseTimeout, expected.numbers[1]);
        ASSERT_EQ(mapper.ConnectionTimeout, expected.numbers[2]);
        ASSERT_EQ(mapper.WriteWithoutIndex, expected.numbers[3]);
    }
    // The pieces are chosen so that a fair share of the texts is accepted.
    EXPECT_GT(accepted, 500);
}

}  // namespace
