// The reasons korvex and brennic both give for a connection that did not
// come up, in the same words: a server's refusal of the secure channel,
// naming the file of the program's own certificate that the server must
// trust, a server refused here for an answer that differs from discovery,
// and a password refused here because it would travel in clear;
// with the status text both use in their reasons.
#pragma once

#include <cstdint>
#include <string>

namespace Opc::Ua {
class CServerRefusedException;
}

namespace QvDAS {

// The status with which the SDK refuses to send a password in clear
// (BadSecurityModeInsufficient).
inline constexpr uint32_t kPasswordInClearRefused = 0x80E60000u;

// The status's name, then its code in hexadecimal within parentheses;
// empty for no status.
std::wstring StatusText(uint32_t status);
// A server's refusal of the secure channel that a certificate it does not
// trust gives: the security checks, and the certificate and policy codes.
bool IsChannelRefusal(uint32_t status);
// The file of the process's own certificate, as the user hands it to a
// server: the one in the own store's certs folder holding the certificate
// the process's client application presents.
std::wstring OwnCertificateFile();
// The reason for a refusal of the channel (IsChannelRefusal): the status
// and the certificate file of `program` that the server must trust.
std::wstring ChannelRefusalText(uint32_t status, const std::wstring& program);
// The reason for a server that `program` itself refused as the session was
// created: its answer did not match what discovery gave (both application
// URIs, or what differed), with the status.
std::wstring ServerRefusedText(const Opc::Ua::CServerRefusedException& refusal, const std::wstring& program);
// The reason for a password that is not sent, since neither the channel
// (its policy URI, empty for None, and mode name) nor the server's user
// token policy would encrypt it.
std::wstring PasswordInClearText(const std::wstring& securityPolicyUri, const std::wstring& securityModeName);

}  // namespace QvDAS
