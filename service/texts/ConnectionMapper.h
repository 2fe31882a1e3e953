// QvConnectionMapper: the connection text the host stores for each OPC UA
// connection, e.g.
//   opc.tcp://srv:4840,3,8,1,user,password; <UA2>; 10000; 30000; 10000; 0
// parsed into typed fields and built back from them.
//
// Korvex, Sarvel and Brennic compile the same source; Sarvel's copy writes
// no trace lines.
#pragma once

#include <cstdint>
#include <string>

class QvConnectionMapper {
public:
    QvConnectionMapper();
    QvConnectionMapper(const QvConnectionMapper&) = default;
    QvConnectionMapper& operator=(const QvConnectionMapper&) = default;
    // Blanks the password before its memory is released.
    ~QvConnectionMapper();

    // The whole text: server part, ";", "<UA2>" with four settings, "<UA>"
    // with three, or "<UA>;" alone. Members reached before a failure keep
    // their new values; callers use a fresh mapper per text.
    bool Parse(const std::wstring& text);
    // Only the server part: URL, mode, policy, token type [, user, password].
    bool ParseServerString(const std::wstring& serverString);

    // Note the argument order: policy before mode, though the text writes
    // the mode first.
    static std::wstring Build(const std::wstring& url, int32_t securityPolicy, int32_t securityMode,
                              int32_t userTokenType, const std::wstring& userName, const std::wstring& password,
                              int32_t callTimeout, int32_t browseTimeout, int32_t connectionTimeout,
                              int32_t writeWithoutIndex);

    // The text (a whole connection text or its server part) with a password
    // given in it replaced by "********", for every place a connection text
    // is logged or shown. A key of the project data ("OPCUA_PWD_<n>") is no
    // secret and stays.
    static std::wstring MaskPassword(const std::wstring& text);

    // What is wrong with a connection text the channel refuses, naming the
    // field ("the security mode (0 to 3)"); empty for a text it takes. The
    // password is never part of the answer.
    static std::wstring Fault(const std::wstring& text);

    // The four settings are within what the channel accepts.
    bool IsValid() const;
    // The URL's host is "localhost" or this computer's NetBIOS name.
    bool IsLocalServer() const;
    // A local URL and the application name of the host product's own server.
    bool IsOwnLocalServer(const std::wstring& applicationName) const;

    // Texts of the process-wide tables; empty for an index without one.
    static std::wstring SecurityModeText(int32_t mode);
    static std::wstring SecurityPolicyUriText(int32_t policy);
    static std::wstring UserTokenTypeText(int32_t tokenType);

    std::wstring ServerString;
    std::wstring Url;
    int32_t SecurityMode = 0;
    std::wstring SecurityModeName;
    int32_t SecurityPolicy = 0;
    std::wstring SecurityPolicyUri;
    int32_t UserTokenType = 0;
    std::wstring UserTokenTypeName;
    std::wstring UserName;
    std::wstring Password;
    int32_t CallTimeout = 10000;
    int32_t BrowseTimeout = 30000;
    int32_t ConnectionTimeout = 10000;
    int32_t WriteWithoutIndex = 0;
};
