// Text forms of built-in values for traces and value texts: narrow streams
// (texts in UTF-8; the message tracer) and wide streams (the service's value
// and node texts). Nothing parses these texts.
//
// They switch the stream to hexadecimal and back to decimal where a form
// needs it and leave other stream settings as they find them. Variant and
// DiagnosticInfo have a narrow form only; the wide DataValue form writes
// nothing for the value. Values nested deeper than MaxValueNestingDepth are
// written as "...".
//
// The DateTime operators are found by callers inside Opc::Ua or with
// `using Opc::Ua::operator<<;` (DateTime is a std::chrono type).
#pragma once

#include <ostream>

#include "uasdk/base/ByteString.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/Guid.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {

class CExtensionObject;
class CDataValue;
class CVariant;
class CDiagnosticInfo;

// "ns : id"; a null node id writes nothing.
std::ostream& operator<<(std::ostream& stream, const CNodeId& value);
std::wostream& operator<<(std::wostream& stream, const CNodeId& value);
// The node id, " : " and the URI when there is one, " : " and the server index.
std::ostream& operator<<(std::ostream& stream, const CExpandedNodeId& value);
std::wostream& operator<<(std::wostream& stream, const CExpandedNodeId& value);
// Hexadecimal Data1 (width 4).Data2 (width 2).Data3 (width 2).Data4 bytes.
std::ostream& operator<<(std::ostream& stream, const CGuid& value);
std::wostream& operator<<(std::wostream& stream, const CGuid& value);
// "{CByteString n Bytes" and the first 16 (narrow) or 8 (wide) bytes in
// hexadecimal, "..." when there are more, "}". Also for CXmlElement.
std::ostream& operator<<(std::ostream& stream, const CByteString& value);
std::wostream& operator<<(std::wostream& stream, const CByteString& value);
// "Good", or "Name, text", then " DataValueInfoType" and " Overflow" for
// the info bits.
std::ostream& operator<<(std::ostream& stream, const CStatusCode& value);
std::wostream& operator<<(std::wostream& stream, const CStatusCode& value);
// "ns : name" ("empty" for no name).
std::ostream& operator<<(std::ostream& stream, const CQualifiedName& value);
std::wostream& operator<<(std::wostream& stream, const CQualifiedName& value);
// "locale : text", parts left out when empty.
std::ostream& operator<<(std::ostream& stream, const CLocalizedText& value);
std::wostream& operator<<(std::wostream& stream, const CLocalizedText& value);
// UTC "YYYY.MM.DD hh:mm:ss.mmm"; a time beyond the calendar writes its tick
// count as "<n> ticks".
std::ostream& operator<<(std::ostream& stream, DateTime value);
std::wostream& operator<<(std::wostream& stream, DateTime value);
// "{CExtensionObject: TypeId <id> }" then "{CExtensionObject: Type <name>}"
// for a decoded body, "{CExtensionObject - empty}" otherwise.
std::ostream& operator<<(std::ostream& stream, const CExtensionObject& value);
std::wostream& operator<<(std::wostream& stream, const CExtensionObject& value);
// "{CDataValue: Value v, StatusCode s, Source t.ps, Server t.ps}".
std::ostream& operator<<(std::ostream& stream, const CDataValue& value);
std::wostream& operator<<(std::wostream& stream, const CDataValue& value);
// Scalars only (arrays and matrices write nothing); "empty" when empty.
// A type outside 0..24 throws CInvalidTypeException.
std::ostream& operator<<(std::ostream& stream, const CVariant& value);
// The four indexes and the additional info; the inner records are not written.
std::ostream& operator<<(std::ostream& stream, const CDiagnosticInfo& value);

}  // namespace Opc::Ua
