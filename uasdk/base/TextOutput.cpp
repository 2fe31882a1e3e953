/*
 * Writes built-in values as readable text for traces. Most operators come in a narrow and a wide
 * form that share one template body, and the overloads WriteText and WriteUtf8 settle the
 * character conversion by stream type. Composite values are written through the operators of their
 * parts, so a DataValue reaches its variant, status code and timestamps that way. Variants and
 * data values can contain each other; the nesting guard in the variant operator ends that
 * recursion. Stream state is shared with the caller, so forms that switch to hexadecimal go back
 * to decimal before they return.
 */
#include "uasdk/base/TextOutput.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include "platform/winapi/Text.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/NestingGuard.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {
namespace {

// Byte-string bytes written per family.
template <class CharT>
constexpr size_t MaxBytesShown = sizeof(CharT) == 1 ? 16 : 8;

// Overload resolution on the stream picks the conversion, so the templates below can pass wide
// text without knowing which family they write to.
void WriteText(std::ostream& stream, const std::wstring& text) { stream << winapi::WideToUtf8(text); }
void WriteText(std::wostream& stream, const std::wstring& text) { stream << text; }
// For texts that are UTF-8 already. The wide overload converts the whole text, because a wide
// stream given a char pointer would widen byte by byte and break multi-byte characters.
void WriteUtf8(std::ostream& stream, const char* text) { stream << text; }
void WriteUtf8(std::wostream& stream, const char* text) { stream << winapi::Utf8ToWide(text); }

// Namespace 2 with the numeric id 1001 gives "2 : 1001". A null id leaves the stream untouched,
// which callers that append to it must expect.
template <class CharT>
void WriteNodeId(std::basic_ostream<CharT>& stream, const CNodeId& value) {
    switch (value.GetIdentifierType()) {
        case CNodeId::IdentifierNumeric:
            // std::dec keeps both numbers decimal even when the caller's stream was left in
            // hexadecimal.
            stream << std::dec << value.GetNamespaceIndex() << " : " << value.GetNumeric();
            break;
        case CNodeId::IdentifierString:
            stream << value.GetNamespaceIndex() << " : ";
            WriteText(stream, value.GetString());
            break;
        case CNodeId::IdentifierGuid:
            stream << value.GetNamespaceIndex() << " : " << value.GetGuid();
            break;
        case CNodeId::IdentifierOpaque:
            stream << value.GetNamespaceIndex() << " : " << value.GetOpaque();
            break;
        default:
            break;  // null: nothing at all
    }
}

// Node id "2 : 1001" without a URI on server 0 gives "2 : 1001 : 0". With a null node id the text
// starts with the separator, as in " : 0".
template <class CharT>
void WriteExpandedNodeId(std::basic_ostream<CharT>& stream, const CExpandedNodeId& value) {
    stream << value.GetNodeId();
    if (!value.GetNamespaceUri().empty()) {
        stream << " : ";
        WriteText(stream, value.GetNamespaceUri());
    }
    stream << " : " << value.GetServerIndex();
}

template <class CharT>
void WriteGuid(std::basic_ostream<CharT>& stream, const CGuid& value) {
    // A width holds for the next item alone, hence the repeated setw. It is a minimum, not a
    // limit: Data1 of 0x12345678 still shows all eight digits, while a Data1 of 1 is padded to
    // four places with the caller's fill character.
    stream << std::hex << std::setw(4) << value.Data1 << "." << std::setw(2) << value.Data2 << "." << std::setw(2)
           << value.Data3 << ".";
    // The eight bytes run together: each keeps both its digits, or a trace
    // would show a GUID no server has. The caller's fill stays.
    const CharT fill = stream.fill(CharT('0'));
    // The cast is needed because a uint8_t would be written as a character. Byte 10 comes out as
    // "0a".
    for (const uint8_t byte : value.Data4)
        stream << std::setw(2) << static_cast<unsigned>(byte);
    // Unlike the width, the fill character stays set on a stream until it is changed back.
    stream.fill(fill);
    stream << std::dec;
}

// The bytes 01 AB FF give "{CByteString 3 Bytes  1 ab ff}" with the default fill.
template <class CharT>
void WriteByteString(std::basic_ostream<CharT>& stream, const CByteString& value) {
    // The size goes out before std::hex takes effect, so the count is not hexadecimal while the
    // bytes after it are.
    stream << "{CByteString " << value.size() << " Bytes" << std::hex;
    const size_t shown = std::min(value.size(), MaxBytesShown<CharT>);
    // A byte has at most two hexadecimal digits, so width three also puts a blank between
    // neighbours.
    for (size_t i = 0; i < shown; ++i)
        stream << std::setw(3) << static_cast<unsigned>(value[i]);
    if (value.size() > shown)
        stream << "...";
    stream << std::dec << "}";
}

// Code 0x00000480 gives "Good DataValueInfoType Overflow": the masked part is zero, and the bits
// 0x400 and 0x80 add the two suffixes.
template <class CharT>
void WriteStatusCode(std::basic_ostream<CharT>& stream, const CStatusCode& value) {
    const uint32_t code = value.GetCode();
    // The table matches all 32 bits, so the low twelve info bits must go before the lookup or a
    // known code carrying them would not be found.
    const uint32_t masked = code & 0xFFFFF000u;
    if (masked == 0) {
        stream << "Good";
    } else if (const StatusCodeEntry* entry = FindStatusCodeEntry(masked)) {
        // A compile-time choice, since a narrow string cannot be written to a wide stream and the
        // other branch would not compile.
        if constexpr (sizeof(CharT) == 1)
            stream << entry->nameUtf8 << ", " << entry->textUtf8;
        else
            stream << entry->name << ", " << entry->text;
    } else {
        // Shows the whole code including its info bits, not the masked key, so nothing is lost for
        // a code the table does not know.
        stream << std::hex << code << std::dec << ", "
               << "unknown status code";
    }
    // Overflow is looked at only when 0x400 is set as well; 0x80 alone adds no text.
    if ((code & 0xFFFu) != 0 && (code & 0x400u) != 0) {
        stream << " DataValueInfoType";
        if ((code & 0x80u) != 0)
            stream << " Overflow";
    }
}

// A name "Pump" in namespace 1 gives "1 : Pump", a missing name "1 : empty".
template <class CharT>
void WriteQualifiedName(std::basic_ostream<CharT>& stream, const CQualifiedName& value) {
    stream << value.GetNamespaceIndex() << " : ";
    if (value.GetName().empty())
        stream << "empty";
    else
        WriteText(stream, value.GetName());
}

// Locale "en" with text "On" gives "en : On". Without a locale just "On" is written; a locale
// without text keeps its separator, "en : ".
template <class CharT>
void WriteLocalizedText(std::basic_ostream<CharT>& stream, const CLocalizedText& value) {
    if (!value.GetLocale().empty()) {
        WriteText(stream, value.GetLocale());
        stream << " : ";
    }
    if (!value.GetText().empty())
        WriteText(stream, value.GetText());
}

template <class CharT>
void WriteDateTime(std::basic_ostream<CharT>& stream, DateTime value) {
    std::tm calendar{};
    int32_t milliseconds = 0;
    // A time the calendar cannot express still yields a text, its raw tick count, instead of a
    // wrong date.
    if (!DateTimeToCalendar(value, calendar, milliseconds)) {
        stream << DateTimeToTicks(value) << " ticks";
        return;
    }
    // A private stream, so the caller's fill character stays.
    std::basic_ostringstream<CharT> text;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written as "2024.01". The width
    // is set anew for each field because it does not last.
    text << std::setfill(CharT('0')) << std::setw(2) << calendar.tm_year + 1900 << "." << std::setw(2)
         << calendar.tm_mon + 1 << "." << std::setw(2) << calendar.tm_mday << " " << std::setw(2) << calendar.tm_hour
         << ":" << std::setw(2) << calendar.tm_min << ":" << std::setw(2) << calendar.tm_sec << "." << std::setw(3)
         << milliseconds;
    // Going out as a single string, the text takes a width set by the caller as a whole, not on
    // its first field.
    stream << text.str();
}

template <class CharT>
void WriteExtensionObject(std::basic_ostream<CharT>& stream, const CExtensionObject& value) {
    stream << "{CExtensionObject: TypeId " << value.GetTypeId() << " }";
    // The body is asked for only when the encoding says it is a decoded object. With another
    // encoding the pointer stays null, so "empty" below means no decoded body, not necessarily no
    // data.
    const std::shared_ptr<IEncodeable> body =
        value.GetEncoding() == CExtensionObject::EncodingEncodeable ? value.GetEncodeable() : nullptr;
    if (body) {
        stream << "{CExtensionObject: Type ";
        // A type without a name leaves the part after "Type " blank, as a null pointer must not
        // reach the stream.
        if (const char* name = body->GetEncodeableType()->TypeName)
            WriteUtf8(stream, name);
        stream << "}";
    } else {
        stream << "{CExtensionObject - empty}";
    }
}

// The part both DataValue operators share. It closes the brace they opened. The picoseconds follow
// the milliseconds after a dot, so 500 ms and 20 ps end in ".500.20".
template <class CharT>
void WriteDataValueRest(std::basic_ostream<CharT>& stream, const CDataValue& value) {
    stream << ", StatusCode " << value.StatusCode << ", Source " << value.SourceTimestamp << "."
           << value.SourcePicoseconds << ", Server " << value.ServerTimestamp << "." << value.ServerPicoseconds << "}";
}

}  // namespace

// This pair and those below only choose the character type; the stream is returned so that calls
// can be chained.
std::ostream& operator<<(std::ostream& stream, const CNodeId& value) {
    WriteNodeId(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CNodeId& value) {
    WriteNodeId(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CExpandedNodeId& value) {
    WriteExpandedNodeId(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CExpandedNodeId& value) {
    WriteExpandedNodeId(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CGuid& value) {
    WriteGuid(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CGuid& value) {
    WriteGuid(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CByteString& value) {
    WriteByteString(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CByteString& value) {
    WriteByteString(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CStatusCode& value) {
    WriteStatusCode(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CStatusCode& value) {
    WriteStatusCode(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CQualifiedName& value) {
    WriteQualifiedName(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CQualifiedName& value) {
    WriteQualifiedName(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CLocalizedText& value) {
    WriteLocalizedText(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CLocalizedText& value) {
    WriteLocalizedText(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, DateTime value) {
    WriteDateTime(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, DateTime value) {
    WriteDateTime(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CExtensionObject& value) {
    WriteExtensionObject(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CExtensionObject& value) {
    WriteExtensionObject(stream, value);
    return stream;
}

// Recurses through the variant operator, which comes back here for a variant holding a DataValue.
// The depth is counted there, not here.
std::ostream& operator<<(std::ostream& stream, const CDataValue& value) {
    stream << "{CDataValue: Value " << value.Value;
    WriteDataValueRest(stream, value);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const CDataValue& value) {
    // The wide family has no variant text: the value part stays blank.
    stream << "{CDataValue: Value ";
    WriteDataValueRest(stream, value);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const CVariant& value) {
    // The guard lives until this call returns, so values written from inside it count as deeper.
    // TooDeep ends the text with "..." and does not throw, so a trace of a deeply nested value
    // still comes out.
    NestingGuard guard;
    if (guard.TooDeep())
        return stream << "...";
    // Leaving here for arrays and matrices lets the cases below rely on a scalar of the type they
    // name.
    if (value.GetArrayType() != ArrayKind_Scalar)
        return stream;
    switch (value.GetBuiltInType()) {
        case BuiltInType_Null:
            return stream << "empty";
        case BuiltInType_Boolean:
            // Words, whatever boolalpha setting the stream has.
            return stream << (value.GetBoolean() ? "true" : "false");
        case BuiltInType_SByte:
            // Widened because 8-bit integers are character types to a stream: a Byte of 65 has to
            // read "65", not "A".
            return stream << static_cast<int>(value.GetSByte());
        case BuiltInType_Byte:
            return stream << static_cast<unsigned>(value.GetByte());
        case BuiltInType_Int16:
            return stream << value.GetInt16();
        case BuiltInType_UInt16:
            return stream << value.GetUInt16();
        case BuiltInType_Int32:
            return stream << value.GetInt32();
        case BuiltInType_UInt32:
            return stream << value.GetUInt32();
        case BuiltInType_Int64:
            return stream << value.GetInt64();
        case BuiltInType_UInt64:
            return stream << value.GetUInt64();
        case BuiltInType_Float:
            return stream << value.GetFloat();
        case BuiltInType_Double:
            return stream << value.GetDouble();
        case BuiltInType_String:
            return stream << winapi::WideToUtf8(value.GetString());
        case BuiltInType_DateTime:
            return stream << value.GetDateTime();
        case BuiltInType_Guid:
            return stream << value.GetGuid();
        case BuiltInType_ByteString:
            return stream << value.GetByteString();
        case BuiltInType_XmlElement:
            return stream << value.GetXmlElement();
        case BuiltInType_NodeId:
            return stream << value.GetNodeId();
        case BuiltInType_ExpandedNodeId:
            return stream << value.GetExpandedNodeId();
        case BuiltInType_StatusCode:
            return stream << value.GetStatusCode();
        case BuiltInType_QualifiedName:
            return stream << value.GetQualifiedName();
        case BuiltInType_LocalizedText:
            return stream << value.GetLocalizedText();
        case BuiltInType_ExtensionObject:
            return stream << value.GetExtensionObject();
        case BuiltInType_DataValue:
            return stream << value.GetDataValue();
        case BuiltInType_Variant:
            return stream << value.Scalar<CVariant>();
        default:
            // Thrown in the middle of a text: when the variant sits in a DataValue, the opening
            // part is already in the stream and stays there.
            ThrowInvalidType();
    }
}

// Every field brings its own trailing ", ", so the text ends in "', }". A SymbolicId of -1 would
// read 4294967295 because of the cast to unsigned.
std::ostream& operator<<(std::ostream& stream, const CDiagnosticInfo& value) {
    if (value.IsEmpty())
        return stream << "{CDiagnosticInfo: empty}";
    stream << "{CDiagnosticInfo: "
           << "SymbolicId = '" << static_cast<uint32_t>(value.SymbolicId) << "', "
           << "NamespaceUri = '" << value.NamespaceUri << "', "
           << "LocalizedText = '" << value.LocalizedText << "', "
           << "Locale = '" << value.Locale << "', "
           << "AdditionalInfo = '" << winapi::WideToUtf8(value.AdditionalInfo) << "', "
           << "}";
    return stream;
}

}  // namespace Opc::Ua
