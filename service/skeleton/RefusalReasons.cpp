/*
 * Builds the sentences that tell a user why a connection was refused. A caller tests a status with
 * IsChannelRefusal before asking for ChannelRefusalText, which joins the status text with the
 * certificate file found on disk. The other two texts cover refusals made on this side and need no
 * disk access. StatusText supplies the status wording for both the channel and the server refusal.
 */
#include "service/skeleton/RefusalReasons.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/winapi/Format.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/stack/ServerRefusedException.h"

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

namespace QvDAS {

std::wstring StatusText(uint32_t status) {
    if (status == 0)
        return {};
    // The name is looked up by the upper 16 bits, as the lower 16 carry additional information
    // bits; the number printed keeps all 32. A code without a name yields the parenthesised number
    // alone, after a blank.
    const wchar_t* name = GetStatusCodeName(status & 0xFFFF0000u);
    return std::wstring(name && *name ? name : L"") + winapi::FormatW(L" (0x%08X)", static_cast<unsigned>(status));
}

bool IsChannelRefusal(uint32_t status) {
    const uint32_t code = status & 0xFFFF0000u;
    // This relies on the numeric order of the codes: the range also takes in
    // BadSecurityChecksFailed, which lies between the certificate codes. BadSecurityPolicyRejected
    // lies outside it and is tested by itself.
    return (code >= StatusCodes::BadCertificateInvalid && code <= StatusCodes::BadCertificateIssuerRevoked) ||
           code == StatusCodes::BadSecurityPolicyRejected;
}

// The answer gets less exact step by step: the file whose bytes equal the certificate in use, else
// the first .der file met, else the folder, else a general phrase.
std::wstring OwnCertificateFile() {
    namespace fs = std::filesystem;
    try {
        std::shared_ptr<IUaClientApplication> application = GetClientApplication();
        auto config = application->GetClientConfigMgt();
        auto secured = config ? config->get_SecuredApplication() : nullptr;
        if (!secured)
            return L"its certificate";
        const fs::path folder = fs::path(secured->ApplicationCertificate.StorePath) / "certs";
        // Stays empty without a stack or PKI provider; then no file can match and the first .der
        // file is the answer.
        CByteString own;
        if (std::shared_ptr<IStack> stack = application->GetStack())
            if (std::shared_ptr<IPkiProvider> pki = stack->get_PkiProvider())
                own = pki->get_ApplicationCertificate();
        std::wstring first;
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty loop instead of an
        // exception, and the folder's own path is returned below.
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().extension() != ".der")
                continue;
            if (first.empty())
                first = entry.path().wstring();
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Whole contents are compared, so the file's name does not matter. A file that cannot
            // be opened reads as empty and never equals a non-empty certificate.
            if (!own.empty() && bytes.size() == own.size() && std::equal(bytes.begin(), bytes.end(), own.data()))
                return entry.path().wstring();
        }
        return first.empty() ? folder.wstring() : first;
    } catch (...) {
        // This runs while a refusal is being reported; an exception from the lookup must not
        // replace that reason.
        return L"its certificate";
    }
}

std::wstring ChannelRefusalText(uint32_t status, const std::wstring& program) {
    return L"the server refused the connection, " + StatusText(status) + L": the server must trust " + program +
           L"'s certificate " + OwnCertificateFile();
}

std::wstring ServerRefusedText(const CServerRefusedException& refusal, const std::wstring& program) {
    std::wstring why;
    // What GetExpected holds depends on the mismatch: an application URI in the first case, the
    // endpoint chosen at discovery in the last.
    switch (refusal.GetMismatch()) {
        case CServerRefusedException::Mismatch::ApplicationUri:
            why = (refusal.GetFound().empty() ? std::wstring(L"its certificate names no application URI")
                                              : L"its certificate names the application URI " + refusal.GetFound()) +
                  L", but the server describes itself as " + refusal.GetExpected() +
                  L"; the server needs a certificate made for " + refusal.GetExpected();
            break;
        case CServerRefusedException::Mismatch::Certificate:
            why = L"the certificate it answered the session with differs from the one its endpoint gave at discovery";
            break;
        case CServerRefusedException::Mismatch::Endpoints:
            why = L"the endpoints it answered the session with do not hold the one chosen at discovery (" +
                  refusal.GetExpected() + L")";
            break;
    }
    return program + L" refused the server, " + StatusText(refusal.GetStatusCode()) + L": " + why;
}

std::wstring PasswordInClearText(const std::wstring& securityPolicyUri, const std::wstring& securityModeName) {
    return L"the password is not sent, it would travel in clear: neither the security policy " +
           (securityPolicyUri.empty() ? std::wstring(L"None") : securityPolicyUri) + L" with mode " + securityModeName +
           L" nor the server's user token policy encrypts it; choose a secured policy and mode";
}

}  // namespace QvDAS
