// CTypeMapper: converts SDK values to the stack's structures for one stack
// call and takes the stack's results over into SDK values.
//
// Towards the stack (ToStack) UTF-8 texts and GUID blocks are new blocks the
// stack structure owns, while byte strings, XML elements, opaque node ids
// and extension-object bodies are lent: Release detaches them again before
// the structure is cleared, and the SDK value must outlive the structure.
// From the stack (FromStack) buffers are adopted where the SDK value can,
// and what the stack structure still owns is left for its Clear.
//
// Text: SDK strings are wide (one code point per wchar_t; a surrogate pair
// held as two units counts as its code point), stack strings UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/uastack/opcua_stacktypes.h"
#include "platform/uastack/opcua_types.h"

namespace Opc::Ua {

class CByteString;
class CGuid;
class CNodeId;
class CExpandedNodeId;
class CQualifiedName;
class CLocalizedText;
class CDiagnosticInfo;
class CExtensionObject;

// UTF-8 of a wide text into a new block of the stack's heap, NUL-terminated;
// `length` gets its byte count. A lone surrogate or a value beyond U+10FFFF
// throws std::range_error "bad conversion".
char* WideToStackUtf8(std::wstring_view text, uint32_t& length);
// The same UTF-8 into `out`, which it replaces: for a caller that lends the
// text to the stack for one call and keeps `out` for the next.
void WideToStackUtf8(std::wstring_view text, std::string& out);

class CTypeMapper {
public:
    // An empty text leaves the stack string null.
    void ToStack(const std::wstring& value, OpcUa_String& target) const;
    // An empty byte string (or XML element) leaves the target null.
    void ToStack(const CByteString& value, OpcUa_ByteString& target) const;
    void ToStack(const CGuid& value, OpcUa_Guid& target) const;
    void ToStack(const CNodeId& value, OpcUa_NodeId& target) const;
    void ToStack(const CExpandedNodeId& value, OpcUa_ExpandedNodeId& target) const;
    void ToStack(const CQualifiedName& value, OpcUa_QualifiedName& target) const;
    void ToStack(const CLocalizedText& value, OpcUa_LocalizedText& target) const;
    void ToStack(const CDiagnosticInfo& value, OpcUa_DiagnosticInfo& target) const;
    void ToStack(const CExtensionObject& value, OpcUa_ExtensionObject& target) const;
    void ToStack(const std::wstring& algorithm, const CByteString& signature, OpcUa_SignatureData& target) const;

    // Detach what ToStack lent.
    void Release(OpcUa_String& value) const;
    void Release(OpcUa_ByteString& value) const;
    void Release(OpcUa_NodeId& value) const;
    void Release(OpcUa_ExpandedNodeId& value) const;
    void Release(OpcUa_QualifiedName& value) const;
    void Release(OpcUa_LocalizedText& value) const;
    void Release(OpcUa_DiagnosticInfo& value) const;
    void Release(OpcUa_ExtensionObject& value) const;
    void Release(OpcUa_SignatureData& value) const;

    // A null or empty stack string or byte string leaves the target as it
    // was. Ill-formed UTF-8 becomes U+FFFD: text from a peer never fails.
    void FromStack(OpcUa_String& value, std::wstring& target) const;
    void FromStack(OpcUa_ByteString& value, CByteString& target) const;
    void FromStack(const OpcUa_Guid& value, CGuid& target) const;
    void FromStack(OpcUa_NodeId& value, CNodeId& target) const;
    void FromStack(OpcUa_ExpandedNodeId& value, CExpandedNodeId& target) const;
    void FromStack(OpcUa_QualifiedName& value, CQualifiedName& target) const;
    void FromStack(OpcUa_LocalizedText& value, CLocalizedText& target) const;
    void FromStack(OpcUa_DiagnosticInfo& value, CDiagnosticInfo& target) const;
    void FromStack(OpcUa_ExtensionObject& value, CExtensionObject& target) const;
};

}  // namespace Opc::Ua
