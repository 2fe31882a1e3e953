/*
 * Turns OPC UA values into COM VARIANTs and back, and maps status codes, OPC qualities and
 * HRESULTs onto one another. On the way out, UaValueToVariant works in a LocalVariant:
 * ValueToVariant picks the scalar or the array branch by the value's array kind, the branch fills
 * the local, and the result is moved to the caller at the end. On the way back, VariantToCVariant
 * switches on the VARIANT's own type. Allocation failures in the outward helpers travel as
 * exceptions and end as false in UaValueToVariant. No mutable state is shared, but narrow texts
 * depend on the calling thread's code page.
 */
#include "service/core/ValueConversion.h"

#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/SafeArray.h"
#include "platform/winapi/CodePage.h"
#include "framework/ServicePrint.h"
#include "service/texts/TagMapper.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/SafeArrayToByteString.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/base/Variant.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;

namespace QvDAS {
namespace {

// 1899-12-30 00:00 in FILETIME milliseconds, for dates coming from COM.
constexpr double OleDateEpochMilliseconds = 9435312000000.0;

// Owns a VARIANT until it is handed over; cleared on every other way out.
class LocalVariant {
public:
    // Starts as VT_EMPTY, so the destructor has nothing to free when a conversion stores no value.
    LocalVariant() { VariantInit(&m_value); }
    // Frees by vt: a BSTR, or a SAFEARRAY together with any BSTR elements. Helpers must therefore
    // keep vt and the pointer in step whenever something can throw.
    ~LocalVariant() { VariantClear(&m_value); }
    // A copy would hold the same BSTR or array pointer, and both destructors would free it.
    LocalVariant(const LocalVariant&) = delete;
    LocalVariant& operator=(const LocalVariant&) = delete;

    VARIANT* operator->() { return &m_value; }
    // The caller's VARIANT is overwritten, not cleared.
    void MoveTo(VARIANT& target) {
        // A plain struct copy: BSTR and array pointers change owner without their contents being
        // duplicated.
        target = m_value;
        // Back to VT_EMPTY; otherwise the destructor would free the memory that `target` now owns.
        VariantInit(&m_value);
    }

private:
    VARIANT m_value;
};

// The length is passed explicitly, so embedded null characters survive and an empty text gives a
// zero-length BSTR, not a null one. Failure is thrown, so a null result can't be mistaken for an
// empty text. The caller owns the BSTR.
BSTR NewBstr(const std::wstring& text) {
    BSTR result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (result == nullptr)
        throw std::bad_alloc();
    return result;
}

// Throws rather than returning null, so callers may set vt and use pvData without a check. The
// caller owns the array until it is stored in a LocalVariant.
SAFEARRAY* NewVector(VARTYPE type, size_t count) {
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(count));
    if (array == nullptr)
        throw std::bad_alloc();
    return array;
}

// A one-dimensional SAFEARRAY (lower bound 0) of the elements, each turned
// into its COM form by `convert`; stored into `target` once it is complete.
template <class T, class Element, class Convert>
void FillVector(const std::vector<T>& elements, VARTYPE type, LocalVariant& target, Convert convert) {
    // Created before vt is touched: if this throws, `target` is still VT_EMPTY. The array belongs
    // to `target` before the first element is converted, so an exception from `convert` leaves it
    // to the LocalVariant's destructor.
    SAFEARRAY* array = NewVector(type, elements.size());
    target->vt = static_cast<VARTYPE>(VT_ARRAY | type);
    target->parray = array;
    // Elements are written straight into the array's memory, so Element must have exactly the size
    // that `type` implies; nothing here checks it.
    auto* data = static_cast<Element*>(array->pvData);
    for (size_t i = 0; i < elements.size(); ++i)
        data[i] = convert(elements[i]);
}

template <class T>
void CopyVector(const std::vector<T>& elements, VARTYPE type, LocalVariant& target) {
    // For element types whose memory layout is already that of the COM type; the lambda only
    // copies.
    FillVector<T, T>(elements, type, target, [](const T& element) { return element; });
}

// An empty byte string leaves `target` at VT_EMPTY, and the callers still report success for it. A
// non-empty one becomes a VT_UI1 array with lower bound 0.
void ByteStringToVariant(const CByteString& bytes, LocalVariant& target) {
    if (bytes.empty())
        return;
    SAFEARRAY* array = NewVector(VT_UI1, bytes.size());
    target->vt = VT_ARRAY | VT_UI1;
    target->parray = array;
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(array->pvData));
}

// Decodes the element's bytes with the calling thread's ANSI code page, in two passes: the first
// call only measures, the second writes. Because the byte length is passed, the measured size
// includes no terminator. An empty element or a failed measurement gives an empty text.
std::wstring XmlElementText(const CXmlElement& element) {
    const auto* bytes = reinterpret_cast<const char*>(element.Data());
    const int length = static_cast<int>(element.size());
    const int size = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, length, text.data(), size);
    return text;
}

// Declared ahead because a DataValue scalar leads back from ScalarToVariant to this function.
bool ValueToVariant(const CVariant& value, LocalVariant& target);

// False where the value has no COM form; `target` stays VT_EMPTY then.
bool ScalarToVariant(const CVariant& value, LocalVariant& target) {
    switch (value.GetBuiltInType()) {
        case BuiltInType_Boolean:
            target->vt = VT_BOOL;
            // COM's true is -1 (all bits set), not 1, so the bool is mapped rather than cast.
            target->boolVal = value.GetBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
            return true;
        case BuiltInType_SByte:
            target->vt = VT_I1;
            target->cVal = static_cast<CHAR>(value.GetSByte());
            return true;
        case BuiltInType_Byte:
            target->vt = VT_UI1;
            target->bVal = value.GetByte();
            return true;
        case BuiltInType_Int16:
            target->vt = VT_I2;
            target->iVal = value.GetInt16();
            return true;
        case BuiltInType_UInt16:
            target->vt = VT_UI2;
            target->uiVal = value.GetUInt16();
            return true;
        case BuiltInType_Int32:
            target->vt = VT_I4;
            target->lVal = value.GetInt32();
            return true;
        case BuiltInType_UInt32:
            target->vt = VT_UI4;
            target->ulVal = value.GetUInt32();
            return true;
        case BuiltInType_Int64:
            target->vt = VT_I8;
            target->llVal = value.GetInt64();
            return true;
        case BuiltInType_UInt64:
            target->vt = VT_UI8;
            target->ullVal = value.GetUInt64();
            return true;
        case BuiltInType_Float:
            target->vt = VT_R4;
            target->fltVal = value.GetFloat();
            return true;
        case BuiltInType_Double:
            target->vt = VT_R8;
            target->dblVal = value.GetDouble();
            return true;
        case BuiltInType_String:
            // The BSTR is made before vt is set, here and in the other text cases: if NewBstr
            // throws, vt is still VT_EMPTY and VariantClear does not try to free an unset pointer.
            target->bstrVal = NewBstr(value.GetString());
            target->vt = VT_BSTR;
            return true;
        case BuiltInType_DateTime:
            // A scalar time goes out as a plain VT_R8 holding the OLE date number, whereas the
            // elements of a time array are typed VT_DATE.
            target->vt = VT_R8;
            target->dblVal = DateTimeToOleDate(value.GetDateTime());
            return true;
        case BuiltInType_Guid: {
            const std::wstring text = value.GetGuid().ToString();
            if (text.empty())
                return false;
            target->bstrVal = NewBstr(text);
            target->vt = VT_BSTR;
            return true;
        }
        case BuiltInType_ByteString:
            ByteStringToVariant(value.GetByteString(), target);
            return true;
        case BuiltInType_XmlElement:
            // An empty element counts as converted, but leaves VT_EMPTY rather than an empty BSTR.
            if (!value.GetXmlElement().empty()) {
                target->bstrVal = NewBstr(XmlElementText(value.GetXmlElement()));
                target->vt = VT_BSTR;
            }
            return true;
        case BuiltInType_NodeId:
            target->bstrVal = NewBstr(QvTagMapper::Encode(value.GetNodeId(), true));
            target->vt = VT_BSTR;
            return true;
        case BuiltInType_ExpandedNodeId:
            target->bstrVal = NewBstr(QvTagMapper::EncodeExpanded(value.GetExpandedNodeId()));
            target->vt = VT_BSTR;
            return true;
        case BuiltInType_StatusCode:
            // The raw 32-bit code goes out unchanged; no quality mapping happens here.
            target->vt = VT_UI4;
            target->ulVal = value.GetStatusCode().GetCode();
            return true;
        case BuiltInType_QualifiedName: {
            const CQualifiedName& name = value.GetQualifiedName();
            // Namespace index, colon, name: index 2 and name "Level" give "2:Level".
            target->bstrVal = NewBstr(std::to_wstring(name.GetNamespaceIndex()) + L":" + name.GetName());
            target->vt = VT_BSTR;
            return true;
        }
        case BuiltInType_LocalizedText: {
            const CLocalizedText& text = value.GetLocalizedText();
            // The locale comes first in parentheses, which stay even when it is empty: "(en)Pump"
            // or "()Pump".
            target->bstrVal = NewBstr(L"(" + text.GetLocale() + L")" + text.GetText());
            target->vt = VT_BSTR;
            return true;
        }
        case BuiltInType_ExtensionObject: {
            const CExtensionObject& object = value.GetExtensionObject();
            // The encoding decides which body may be read, so it is checked before either pointer
            // is dereferenced. Binary and XML bodies both go out as byte arrays; the XML is not
            // decoded to text here. A decoded object gives VT_EMPTY with success, and an object
            // with no body gives false.
            switch (object.GetEncoding()) {
                case CExtensionObject::EncodingBinary:
                    ByteStringToVariant(*object.GetBinaryBody(), target);
                    return true;
                case CExtensionObject::EncodingXml:
                    ByteStringToVariant(*object.GetXmlBody(), target);
                    return true;
                case CExtensionObject::EncodingEncodeable:
                    return true;
                default:
                    return false;
            }
        }
        case BuiltInType_DataValue:
            // Only the inner value is converted; its status and timestamps are not passed on.
            // Going through ValueToVariant lets an array inside the DataValue come out as a
            // SAFEARRAY.
            return ValueToVariant(value.GetDataValue().Value, target);
        default:
            // Null, Variant (no valid scalar value) and DiagnosticInfo.
            return false;
    }
}

// Array types not listed here give false and leave `target` at VT_EMPTY. Unlike an empty
// ByteString, an empty array of a listed type still becomes a SAFEARRAY, with zero elements.
bool ArrayToVariant(const CVariant& value, LocalVariant& target) {
    switch (value.GetBuiltInType()) {
        case BuiltInType_SByte:
            CopyVector(value.GetSByteArray(), VT_I1, target);
            return true;
        case BuiltInType_Byte:
            CopyVector(value.GetByteArray(), VT_UI1, target);
            return true;
        case BuiltInType_Int16:
            CopyVector(value.GetInt16Array(), VT_I2, target);
            return true;
        case BuiltInType_UInt16:
            CopyVector(value.GetUInt16Array(), VT_UI2, target);
            return true;
        case BuiltInType_Int32:
            CopyVector(value.GetInt32Array(), VT_I4, target);
            return true;
        case BuiltInType_UInt32:
            CopyVector(value.GetUInt32Array(), VT_UI4, target);
            return true;
        case BuiltInType_Int64:
            CopyVector(value.GetInt64Array(), VT_I8, target);
            return true;
        case BuiltInType_UInt64:
            CopyVector(value.GetUInt64Array(), VT_UI8, target);
            return true;
        case BuiltInType_Float:
            CopyVector(value.GetFloatArray(), VT_R4, target);
            return true;
        case BuiltInType_Double:
            CopyVector(value.GetDoubleArray(), VT_R8, target);
            return true;
        case BuiltInType_String: {
            // Elements start out null, so a failure half way leaves an array
            // that VariantClear frees completely.
            const auto& texts = value.GetStringArray();
            SAFEARRAY* array = NewVector(VT_BSTR, texts.size());
            target->vt = VT_ARRAY | VT_BSTR;
            // Attached to `target` before the loop, so that a NewBstr that throws on a later
            // element leaves the earlier BSTRs with an owner.
            target->parray = array;
            auto* data = static_cast<BSTR*>(array->pvData);
            for (size_t i = 0; i < texts.size(); ++i)
                data[i] = NewBstr(texts[i]);
            return true;
        }
        case BuiltInType_DateTime:
            // DATE is a double, the element size VT_DATE requires; each time goes through the same
            // DateTimeToOleDate as a scalar.
            FillVector<DateTime, DATE>(value.GetDateTimeArray(), VT_DATE, target, DateTimeToOleDate);
            return true;
        default:
            return false;
    }
}

bool ValueToVariant(const CVariant& value, LocalVariant& target) {
    if (value.GetArrayType() == ArrayKind_Scalar)
        return ScalarToVariant(value, target);
    if (value.GetArrayType() == ArrayKind_Array)
        return ArrayToVariant(value, target);
    // Neither scalar nor one-dimensional: a matrix is refused rather than flattened.
    return false;
}

}  // namespace

bool UaValueToVariant(const CVariant& value, VARIANT& result) {
    try {
        LocalVariant local;
        const bool converted = ValueToVariant(value, local);
        // Moved even when `converted` is false, so the caller then receives VT_EMPTY. An exception
        // skips this line, and the half-built value is freed with `local`.
        local.MoveTo(result);
        return converted;
    } catch (...) {
        // A failure half way is no value: the caller marks the item failed.
        return false;
    }
}

// Returns false for types without a case, with `value` left cleared. The result can differ in kind
// from what UaValueToVariant was given: a Byte array goes out as VT_ARRAY | VT_UI1 and comes back
// as a ByteString.
bool VariantToCVariant(const VARIANT& source, CVariant& value) {
    value.Clear();
    switch (source.vt) {
        case VT_EMPTY:
            // An empty VARIANT is a valid null value, not a failure.
            return true;
        case VT_I2:
            value.SetInt16(source.iVal);
            return true;
        case VT_I4:
            value.SetInt32(source.lVal);
            return true;
        case VT_R4:
            value.SetFloat(source.fltVal);
            return true;
        case VT_R8:
            value.SetDouble(source.dblVal);
            return true;
        case VT_DATE: {
            // Days become milliseconds, moved to the FILETIME epoch; the 0.5 makes the truncating
            // cast below round to the nearest millisecond. A date of 1.0 gives 86400000 + 0.5 +
            // 9435312000000 = 9435398400000.5, cut to 9435398400000.
            const double milliseconds = source.date * 86400000.0 + 0.5 + OleDateEpochMilliseconds;
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too. The check must precede the cast, since converting a negative or oversized
            // double to an unsigned integer is undefined.
            if (!(milliseconds >= 0.0 && milliseconds < 1.8e15))
                return false;
            // Milliseconds to FILETIME's 100-nanosecond units, 10000 to the millisecond.
            // Multiplying as an integer keeps the digits a double would lose at this size.
            const auto fileTime = static_cast<int64_t>(static_cast<uint64_t>(milliseconds) * 10000u);
            value.SetDateTime(FileTimeToDateTime(fileTime));
            return true;
        }
        case VT_BSTR:
            // A null BSTR is COM's other form of an empty string. SysStringLen rather than a
            // search for the terminator keeps embedded nulls.
            value.SetString(source.bstrVal == nullptr ? std::wstring()
                                                      : std::wstring(source.bstrVal, SysStringLen(source.bstrVal)));
            return true;
        case VT_BOOL:
            // Any nonzero value counts as true, not just VARIANT_TRUE.
            value.SetBoolean(source.boolVal != 0);
            return true;
        case VT_I1:
            value.SetSByte(static_cast<int8_t>(source.cVal));
            return true;
        case VT_UI1:
            value.SetByte(source.bVal);
            return true;
        case VT_UI2:
            value.SetUInt16(source.uiVal);
            return true;
        case VT_UI4:
            value.SetUInt32(source.ulVal);
            return true;
        // Signed and unsigned bytes are both taken as raw bytes. An exception from the copy is
        // caught here, and the value is cleared again so that a false return leaves nothing in it.
        case VT_ARRAY | VT_I1:
        case VT_ARRAY | VT_UI1:
            try {
                CByteString bytes;
                SafeArrayToByteString(source.parray, bytes);
                value.SetByteString(bytes);
                return true;
            } catch (...) {
                value.Clear();
                return false;
            }
        default:
            return false;
    }
}

// On an unknown type `builtInType` is left as the caller had it, while `isArray` has already been
// reset to false; read the type only after a true return.
bool VarTypeToBuiltInType(VARTYPE type, int32_t& builtInType, bool& isArray) {
    isArray = false;
    switch (type) {
        case VT_EMPTY:
            builtInType = BuiltInType_Null;
            return true;
        case VT_I2:
            builtInType = BuiltInType_Int16;
            return true;
        case VT_I4:
            builtInType = BuiltInType_Int32;
            return true;
        case VT_R4:
            builtInType = BuiltInType_Float;
            return true;
        case VT_R8:
            builtInType = BuiltInType_Double;
            return true;
        // Currency is a 64-bit integer scaled by 10000 in COM, so it shares the type of VT_I8.
        // Only the type is mapped; VariantToCVariant has no case for either.
        case VT_CY:
        case VT_I8:
            builtInType = BuiltInType_Int64;
            return true;
        case VT_UI8:
            builtInType = BuiltInType_UInt64;
            return true;
        case VT_DATE:
            builtInType = BuiltInType_DateTime;
            return true;
        case VT_BSTR:
            builtInType = BuiltInType_String;
            return true;
        case VT_BOOL:
            builtInType = BuiltInType_Boolean;
            return true;
        case VT_I1:
            builtInType = BuiltInType_SByte;
            return true;
        case VT_UI1:
            builtInType = BuiltInType_Byte;
            return true;
        case VT_UI2:
            builtInType = BuiltInType_UInt16;
            return true;
        case VT_UI4:
            builtInType = BuiltInType_UInt32;
            return true;
        case VT_ARRAY | VT_I1:
        case VT_ARRAY | VT_UI1:
            builtInType = BuiltInType_ByteString;
            isArray = true;
            return true;
        default:
            return false;
    }
}

// Looks for a row with exactly this 32-bit code, falls back to the severity bits, then adds the
// limit bits. For 0x40000100 no row matches, the severity gives 64, and limit 0x100 makes it 65.
uint16_t StatusCodeToQuality(uint32_t statusCode) {
    // All qualities here are multiples of 4, which leaves the two lowest bits free for the limit
    // added at the end. Severity need not carry over: UncertainNoCommunicationLastUsableValue
    // gives 20, whose top two quality bits are those of a bad quality.
    static constexpr struct {
        uint32_t code;
        uint16_t quality;
    } table[] = {
        {StatusCodes::Good, 192},
        {StatusCodes::GoodLocalOverride, 216},
        {0x40000000, 64},
        {StatusCodes::UncertainNoCommunicationLastUsableValue, 20},
        {StatusCodes::UncertainLastUsableValue, 68},
        {StatusCodes::UncertainInitialValue, 76},
        {StatusCodes::UncertainSensorNotAccurate, 80},
        {StatusCodes::UncertainEngineeringUnitsExceeded, 84},
        {StatusCodes::UncertainSubNormal, 88},
        {0x80000000, 0},
        {StatusCodes::BadNoCommunication, 24},
        {StatusCodes::BadWaitingForInitialData, 32},
        {StatusCodes::BadTypeMismatch, 128},
        {StatusCodes::BadConfigurationError, 4},
        {StatusCodes::BadNotConnected, 8},
        {StatusCodes::BadDeviceFailure, 12},
        {StatusCodes::BadSensorFailure, 16},
        {StatusCodes::BadOutOfService, 28},
    };
    uint16_t quality = 0;
    bool found = false;
    for (const auto& row : table) {
        if (row.code == statusCode) {
            quality = row.quality;
            found = true;
            break;
        }
    }
    // The top two bits hold the severity: 00 gives 192, 01 gives 64 and 10 gives 0. With both set,
    // the second test wins and the result is 64.
    if (!found)
        quality = (statusCode & 0xC0000000u) == 0 ? 192 : ((statusCode & 0x40000000u) != 0 ? 64 : 0);
    // Bits 8 and 9 of the status code become bits 0 and 1 of the quality, with the same meaning
    // for each combination.
    switch (statusCode & 0x300u) {
        case 0x100:
            quality |= 1;
            break;
        case 0x200:
            quality |= 2;
            break;
        case 0x300:
            quality |= 3;
            break;
        default:
            break;
    }
    return quality;
}

// The reverse lookup works on the quality without its limit bits, which are put back last. Quality
// 85 splits into 84 and limit 1: the row gives UncertainEngineeringUnitsExceeded, and SetLimitBits
// receives 0x100.
CStatusCode QualityToStatusCode(uint16_t quality) {
    static constexpr struct {
        uint16_t quality;
        uint32_t code;
    } table[] = {
        {0, 0x80000000},
        {4, StatusCodes::BadConfigurationError},
        {8, StatusCodes::BadNotConnected},
        {12, StatusCodes::BadDeviceFailure},
        {16, StatusCodes::BadSensorFailure},
        {20, StatusCodes::UncertainNoCommunicationLastUsableValue},
        {24, StatusCodes::BadNoCommunication},
        {28, StatusCodes::BadOutOfService},
        {32, StatusCodes::BadWaitingForInitialData},
        {64, 0x40000000},
        {68, StatusCodes::UncertainLastUsableValue},
        {76, StatusCodes::UncertainInitialValue},
        {80, StatusCodes::UncertainSensorNotAccurate},
        {84, StatusCodes::UncertainEngineeringUnitsExceeded},
        {88, StatusCodes::UncertainSubNormal},
        {128, StatusCodes::Good},
        {192, StatusCodes::Good},
        {216, StatusCodes::GoodLocalOverride},
    };
    // Drops the two limit bits and also the whole upper byte, so extra bits in the high half of a
    // quality don't affect the lookup.
    const uint16_t major = quality & 0xFC;
    uint32_t code = 0;
    bool found = false;
    for (const auto& row : table) {
        if (row.quality == major) {
            code = row.code;
            found = true;
            break;
        }
    }
    // For qualities without a row the major bits alone decide: 196 gives 0x00000000, 72 gives
    // 0x40000000. The row for 128 is found before this point, so it stays Good, while 132 ends up
    // as bad.
    if (!found) {
        // Major bits 10 are no OPC quality; they count as bad here.
        switch (quality & 0xC0) {
            case 0xC0:
                code = 0x00000000;
                break;
            case 0x40:
                code = 0x40000000;
                break;
            default:
                code = 0x80000000;
                break;
        }
    }
    CStatusCode status(code);
    const uint32_t limit = quality & 3u;
    if (limit != 0)
        status.SetLimitBits(limit << 8);
    return status;
}

// Many HRESULTs share one status code, so the original can't be recovered: S_FALSE becomes Good,
// which StatusCodeToHResult turns into S_OK.
CStatusCode HResultToStatusCode(HRESULT hr) {
    switch (hr) {
        case S_OK:
        case S_FALSE:
            return CStatusCode(StatusCodes::Good);
        case E_INVALIDARG:
            return CStatusCode(StatusCodes::BadInvalidArgument);
        case E_NOTIMPL:
            return CStatusCode(StatusCodes::BadNotImplemented);
        case E_OUTOFMEMORY:
            return CStatusCode(StatusCodes::BadOutOfMemory);
        // This group is wider than IsDisconnectError: E_ABORT, RPC_E_SERVERFAULT and
        // CO_E_OBJNOTCONNECTED report no communication here but do not count as a disconnect
        // there. Adding a code to one list does not add it to the other.
        case E_ABORT:
        case RPC_E_CONNECTION_TERMINATED:
        case RPC_E_SERVER_DIED:
        case RPC_E_CLIENT_DIED:
        case RPC_E_SERVERFAULT:
        case RPC_E_DISCONNECTED:
        case CO_E_OBJNOTCONNECTED:
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
            return CStatusCode(StatusCodes::BadNoCommunication);
        case DISP_E_TYPEMISMATCH:
        case DISP_E_BADVARTYPE:
        case DISP_E_OVERFLOW:
            return CStatusCode(StatusCodes::BadTypeMismatch);
        default:
            // Negative HRESULTs are failures. Success codes other than S_OK and S_FALSE become
            // plain uncertain.
            return CStatusCode(hr < 0 ? StatusCodes::BadUnexpectedError : 0x40000000);
    }
}

// Tests only the two severity bits, so limit or other detail bits on a good code still give S_OK.
HRESULT StatusCodeToHResult(uint32_t statusCode) { return (statusCode & 0xC0000000u) == 0 ? S_OK : E_FAIL; }

bool IsDisconnectError(HRESULT hr) {
    switch (hr) {
        case RPC_E_CONNECTION_TERMINATED:
        case RPC_E_SERVER_DIED:
        case RPC_E_CLIENT_DIED:
        case RPC_E_DISCONNECTED:
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
            return true;
        default:
            return false;
    }
}

// Writes the scalar through a wide stream, and turns an exception during formatting into a trace
// line and an empty text. An empty result can therefore also be an empty string value.
std::wstring UaVariantToString(const CVariant& value) {
    if (value.GetArrayType() != ArrayKind_Scalar)
        return {};
    try {
        std::wostringstream stream;
        switch (value.GetBuiltInType()) {
            case BuiltInType_Boolean:
                stream << (value.GetBoolean() ? 1 : 0);
                break;
            case BuiltInType_SByte:
                stream << static_cast<wchar_t>(value.GetSByte());
                break;
            case BuiltInType_Byte:
                stream << static_cast<unsigned>(value.GetByte());
                break;
            case BuiltInType_Int16:
                stream << value.GetInt16();
                break;
            case BuiltInType_UInt16:
                stream << value.GetUInt16();
                break;
            case BuiltInType_Int32:
                stream << value.GetInt32();
                break;
            case BuiltInType_UInt32:
                stream << value.GetUInt32();
                break;
            case BuiltInType_Int64:
                stream << value.GetInt64();
                break;
            case BuiltInType_UInt64:
                stream << value.GetUInt64();
                break;
            case BuiltInType_Float:
                // Default stream precision is six significant digits, here and for Double:
                // 1234567.0 reads 1.23457e+06 in the classic locale. Fine for a trace, but not for
                // restoring the value.
                stream << value.GetFloat();
                break;
            case BuiltInType_Double:
                stream << value.GetDouble();
                break;
            case BuiltInType_String:
                stream << value.GetString();
                break;
            case BuiltInType_DateTime:
                stream << value.GetDateTime();
                break;
            case BuiltInType_Guid:
                stream << value.GetGuid();
                break;
            case BuiltInType_ByteString:
                stream << value.GetByteString();
                break;
            case BuiltInType_XmlElement:
                stream << value.GetXmlElement();
                break;
            case BuiltInType_NodeId:
                stream << value.GetNodeId();
                break;
            case BuiltInType_ExpandedNodeId:
                stream << value.GetExpandedNodeId();
                break;
            case BuiltInType_StatusCode:
                stream << value.GetStatusCode().GetCode();
                break;
            case BuiltInType_QualifiedName:
                stream << value.GetQualifiedName();
                break;
            case BuiltInType_LocalizedText:
                stream << value.GetLocalizedText();
                break;
            case BuiltInType_ExtensionObject:
                stream << value.GetExtensionObject();
                break;
            case BuiltInType_DataValue:
                stream << value.GetDataValue();
                break;
            default:
                return {};
        }
        return stream.str();
    } catch (const std::exception& e) {
        // %hs because what() is a narrow string inside a wide format.
        TraceErrorPrintf(L"UaVariantToString: an exception was caught! type=%d (%hs)", value.GetBuiltInType(),
                         e.what());
    } catch (...) {
        TraceErrorPrintf(L"UaVariantToString: an exception was caught! type=%d ", value.GetBuiltInType());
    }
    return {};
}

// `text` is changed only on success; a failed conversion returns its HRESULT and leaves the
// caller's old content.
HRESULT VariantToWString(const VARIANT& value, std::wstring& text) {
    VARIANT copy;
    // VariantChangeType clears its destination before writing, so `copy` must hold a valid type
    // beforehand.
    VariantInit(&copy);
    const HRESULT hr = VariantChangeType(&copy, &value, 0, VT_BSTR);
    // A successful change may still yield a null BSTR, which the second branch treats as empty
    // text.
    if (SUCCEEDED(hr) && copy.bstrVal != nullptr)
        text.assign(copy.bstrVal, SysStringLen(copy.bstrVal));
    else if (SUCCEEDED(hr))
        text.clear();
    // Frees the BSTR made by the conversion; `value` itself is never modified.
    VariantClear(&copy);
    return hr;
}

// Goes through the wide text and then the calling thread's ANSI code page, so the same VARIANT can
// give different bytes on threads with different locales.
HRESULT VariantToAString(const VARIANT& value, std::string& text) {
    std::wstring wide;
    const HRESULT hr = VariantToWString(value, wide);
    if (FAILED(hr))
        return hr;
    text.clear();
    // WideCharToMultiByte rejects a length of 0, so an empty text is answered before the call.
    if (wide.empty())
        return hr;
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_THREAD_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    // When measuring fails, `text` stays empty and the HRESULT still reports the success of the
    // VARIANT conversion.
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_THREAD_ACP, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    }
    return hr;
}

// Meant for display, since the placeholders can't be told from a BSTR with the same content. BSTRs
// are read directly, without a conversion.
std::wstring VariantToText(const VARIANT& value) {
    switch (value.vt) {
        case VT_BSTR:
            return value.bstrVal == nullptr ? std::wstring() : std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
        // Changed to a BSTR, VT_EMPTY would give an empty text and VT_NULL would fail, and both
        // would look like an empty string; hence the placeholders.
        case VT_EMPTY:
            return L"<VT_EMPTY>";
        case VT_NULL:
            return L"<VT_NULL>";
        default: {
            std::wstring text;
            if (FAILED(VariantToWString(value, text)))
                return {};
            return text;
        }
    }
}

// Numbering starts at 1, so 0 gives "unknown" like any other unlisted value.
std::wstring StateEnumName(int32_t state) {
    switch (state) {
        case 1:
            return L"RUNNING";
        case 2:
            return L"FAIL";
        case 3:
            return L"NOCONFIG";
        case 4:
            return L"SUSPENDED";
        case 5:
            return L"COMM_FAULT";
        default:
            return L"unknown";
    }
}

}  // namespace QvDAS
