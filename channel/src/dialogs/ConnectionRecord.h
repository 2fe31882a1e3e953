// What both first pages of the connection sheet do with the host's
// connection record and with the browser object's endpoint lists.
#pragma once

#include <string>
#include <vector>

#include "browser/BrennicLib.h"
#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "platform/com/ComUtil.h"
#include "platform/host/HostChannel.h"

namespace sarvel {

// The connection text the browser object reads: server text, protocol tag
// and the four numbers, as "%s; %s; %ld; %ld; %ld; %d".
std::wstring ConnectionText(const ConnectionBinaryRecord& data);

// Name (cut to the record's 33 characters, never inside a character) and
// the connection text's ";"-separated fields into the host record; a
// number missing from the text, or one that is no decimal number, keeps
// the record's value. Nothing for a missing record, data or text.
void WriteConnectionRecord(HostConnectionRecord* record, const std::wstring& name, const std::wstring& text,
                           const OpcUaCommonDefinition& definitions);

// One element of the browser object's endpoint list: (description, URL,
// policy URI, transport, mode, token kinds).
struct EndpointChoice {
    std::wstring name;
    std::wstring url;
    std::wstring policyUri;
    int policy = 0;  // 0: a policy without a text
    int mode = 0;    // 0: a mode without a text
    std::vector<int> kinds;
};
// False for an element that is not an array of exactly six items.
bool ReadEndpointElement(const VARIANT& element, const OpcUaCommonDefinition& definitions, EndpointChoice& choice);

// Shows the browser object's PKI certificate folder; false when the object
// names no folder (a failed call, no text, an empty one) or the shell could
// not open it (the shell opens existing folders only).
bool OpenCertificateFolder(ICOpcUaBrowser& browser);

}  // namespace sarvel
