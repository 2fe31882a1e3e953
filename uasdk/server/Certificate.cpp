/*
 * Reads the application URI out of a certificate through the stack's parser and returns it as wide
 * text.
 */
#include "uasdk/server/Certificate.h"

#include "platform/uastack/opcua_certificate.h"
#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"

namespace Opc::Ua {

std::wstring CCertificate::GetApplicationUri(const CByteString& certificate) {
    // A view of the caller's bytes: the stack only reads them.
    OpcUa_ByteString view{static_cast<OpcUa_Int32>(certificate.size()), const_cast<OpcUa_Byte*>(certificate.data())};
    OpcUa_StringA uri = nullptr;
    const OpcUa_StatusCode status =
        OpcUa_Certificate_GetInfo(&view, nullptr, nullptr, nullptr, nullptr, &uri, nullptr, nullptr);
    // The text is copied and its buffer freed before the status check, because that check may
    // throw and would skip the release.
    std::string narrow = uri != nullptr ? std::string(uri) : std::string();
    OpcUa_Memory_Free(uri);
    ThrowIfBadStatus(status, "Could not get ApplicationUri.");
    return Utf8ToWide(narrow);
}

}  // namespace Opc::Ua
