// Values between the service's VARIANTs and the host's value bytes, and the
// read and write results handed to the unit.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Time.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace sarvel {

using namespace Ottwyn;

namespace {

constexpr double kOleDateFloor = -0.00053688;
// BadTypeMismatch: a value the host's type cannot hold.
constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadTypeMismatch);

// The bytes a scalar VARIANT type occupies in its value field.
size_t ValueBytes(VARTYPE type) {
    switch (type) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_R8:
        case VT_I8:
        case VT_UI8:
        case VT_DATE:
        case VT_CY:
            return 8;
        default:
            return 4;
    }
}

bool IsNumericScalar(VARTYPE type) {
    switch (type) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_DATE:
            return true;
        default:
            return false;
    }
}

// Major quality bits 00.
bool IsBadQuality(DWORD quality) { return (quality & 0xC0) == 0; }

void* Zeroed(size_t size) { return std::calloc(std::max<size_t>(size, 1), 1); }

// A variable that holds one value of its host type (a text, or a number no
// wider than one value), not a run of elements.
bool HoldsOneValue(const VariableBinaryRecord* record, VARIABLESTRUCT* variable, const VARIANT& value) {
    if (!record)
        return false;
    // A raw tag holds the bytes of one byte string or structure, not those
    // of many run together.
    if (record->wValueType & VT_ARRAY)
        return record->wValueType == (VT_ARRAY | VT_UI1) && value.vt == (VT_ARRAY | VT_VARIANT);
    if (record->dwHostDataType == kHostText8 || record->dwHostDataType == kHostText16)
        return value.vt != (VT_ARRAY | VT_UI1);  // a ByteString's bytes as they are
    const DWORD bits = LoadHostBits(variable);
    return bits > 0 && bits <= 8 * ValueBytes(record->wValueType);
}

// The first element of a one-dimensional SAFEARRAY as a scalar VARIANT.
bool FirstElement(const VARIANT& value, VARIANT& element) {
    VariantInit(&element);
    SAFEARRAY* array = value.parray;
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)) || upper < lower)
        return false;
    const VARTYPE type = static_cast<VARTYPE>(value.vt & ~VT_ARRAY);
    if (type == VT_VARIANT)
        return SUCCEEDED(SafeArrayGetElement(array, &lower, &element));
    if (type == VT_DECIMAL || type == VT_RECORD || type == VT_UNKNOWN || type == VT_DISPATCH ||
        array->cbElements > sizeof(element.llVal))
        return false;
    // SafeArrayGetElement copies a BSTR element and fills the value field.
    if (FAILED(SafeArrayGetElement(array, &lower, &element.bVal)))
        return false;
    element.vt = type;
    return true;
}

}  // namespace

DWORD LoadHostBits(VARIABLESTRUCT* variable) {
    return std::atomic_ref<DWORD>(variable->dwBits).load(std::memory_order_relaxed);
}

void StoreHostBits(VARIABLESTRUCT* variable, DWORD bits) {
    std::atomic_ref<DWORD>(variable->dwBits).store(bits, std::memory_order_relaxed);
}

double FileTimeToOleDate(const FILETIME* time) {
    if (!time)
        return kOleDateFloor;
    const uint64_t ticks = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    const double days = (static_cast<double>(ticks) - 94353120000000000.0) / 864000000000.0;
    return days < kOleDateFloor ? kOleDateFloor : days;
}

DWORD CConnection::VarTypeBits(VARTYPE type) {
    switch (type) {
        case VT_I2:
        case VT_BOOL:
        case VT_UI2:
            return 16;
        case VT_R8:
        case VT_I8:
        case VT_UI8:
            return 64;
        case VT_I1:
        case VT_UI1:
            return 8;
        default:
            return 32;
    }
}

bool CConnection::CheckReadType(const VariableBinaryRecord* record) {
    if (!record)
        return false;
    bool accepted = true;
    switch (record->dwN) {
        case 14:
        case 16:
        case 17:
        case 18:
        case 20:
        case 21:
            accepted = record->dwHostDataType == kHostText8 || record->dwHostDataType == kHostText16 ||
                       record->dwHostDataType == kHostRaw;
            break;
        case 22:
            accepted = record->dwHostDataType == kHostRaw;
            break;
        case 25:
            accepted = false;
            break;
        default:
            break;
    }
    if (!accepted) {
        const char* name = record->pVariable && record->pVariable->pszName ? record->pVariable->pszName : "";
        DiagWrite(kDiagError,
                  "Variable %s in Connection %s is not mapped to the proper DM type. Supports only Rawtype and "
                  "Text-Tag type",
                  name, Name());
    }
    return accepted;
}

bool CConnection::CheckWriteType(const VariableBinaryRecord* record) {
    if (!record)
        return false;
    switch (record->dwN) {
        case 14:
        case 16:
        case 17:
        case 18:
        case 20:
        case 21:
        case 22:
        case 25: {
            const char* name = record->pVariable && record->pVariable->pszName ? record->pVariable->pszName : "";
            DiagWrite(kDiagWarning, "Variable %s in Connection %s. Does not support writing.", name, Name());
            return false;
        }
        default:
            return true;
    }
}

// ---- VARIANT to host bytes -----------------------------------------------------------

BOOL CConnection::GetData(VARIABLESTRUCT* variable, const VARIANT& value, void** bytes, DWORD* bits) {
    *bytes = nullptr;
    const VariableBinaryRecord* record = variable->pBinary;
    const char* name = variable->pszName ? variable->pszName : "";
    *bits = LoadHostBits(variable);
    size_t size = (static_cast<size_t>(*bits) + 7) / 8;
    const DWORD hostType = record ? record->dwHostDataType : 0;
    const VARTYPE valueType = record ? record->wValueType : 0;
    if (value.vt == VT_EMPTY) {
        DiagWrite(kDiagError, "GetData():Empty Value type for Variable %s in Connection %s", name, Name());
        return FALSE;
    }
    if (value.vt & VT_ARRAY) {
        // A variable of one value takes an array's first element, whatever
        // the element type, converted as that element alone would be.
        if (HoldsOneValue(record, variable, value)) {
            VARIANT first;
            if (!FirstElement(value, first)) {
                DiagWrite(kDiagError, "GetData(): Variable %s in Connection %s holds one value; the array has none",
                          name, Name());
                return FALSE;
            }
            const BOOL taken = GetData(variable, first, bytes, bits);
            VariantClear(&first);
            return taken;
        }
        GetArrayData(variable, value, bytes, bits);
        return *bytes ? TRUE : FALSE;
    }
    // A text variable of another value type: its text.
    VARIANT text;
    VariantInit(&text);
    const VARIANT* source = &value;
    if (valueType == VT_BSTR && value.vt != VT_BSTR) {
        if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
            return FALSE;
        source = &text;
    }
    if (source->vt == VT_BSTR) {
        const std::wstring wide = source->bstrVal ? std::wstring(source->bstrVal, SysStringLen(source->bstrVal)) : L"";
        if (hostType == kHostText16) {
            void* buffer = Zeroed(size);
            const std::u16string units = winapi::WideToUtf16(wide);
            std::memcpy(buffer, units.data(), std::min(size, units.size() * sizeof(char16_t)));
            if (ChannelDiagnostics && ChannelDiagnostics->CompareFlags(kDiagVariableValue))
                DiagWrite(kDiagVariableValue, "  | %s (DM_VARTYPE_TEXT_16): %s", name,
                          winapi::WideToUtf8(wide).c_str());
            *bytes = buffer;
        } else {
            const std::string converted = winapi::WideToUtf8(wide);
            if (size == 0) {
                // The size field counts bits like everywhere else.
                size = converted.size() + 2;
                *bits = static_cast<DWORD>(size * 8);
            }
            auto* buffer = static_cast<char*>(Zeroed(size + 1));
            std::memcpy(buffer, converted.data(), std::min(size, converted.size()));
            if (ChannelDiagnostics && ChannelDiagnostics->CompareFlags(kDiagVariableValue))
                DiagWrite(kDiagVariableValue, "  | %s (DM_VARTYPE_TEXT_8): %s", name, buffer);
            *bytes = buffer;
        }
        VariantClear(&text);
        return TRUE;
    }
    if (valueType == (VT_ARRAY | VT_UI1)) {
        *bits = VarTypeBits(source->vt);
        void* buffer = Zeroed(*bits / 8);
        std::memcpy(buffer, &source->bVal, std::min<size_t>(*bits / 8, ValueBytes(source->vt)));
        *bytes = buffer;
        return TRUE;
    }
    // The host's type decides: the value is converted to it and the buffer
    // has the host variable's size, whatever type the server sent.
    VARIANT converted;
    VariantInit(&converted);
    if (IsNumericScalar(valueType) && valueType != source->vt) {
        if (FAILED(VariantChangeType(&converted, source, 0, valueType))) {
            DiagWrite(kDiagError, "GetData(): value of Variable %s in Connection %s cannot be converted", name, Name());
            return FALSE;
        }
        source = &converted;
    }
    if (!IsNumericScalar(source->vt))
        return FALSE;
    const size_t width = ValueBytes(source->vt);
    if (size == 0) {
        // A variable without a size takes the value's own, handed with it.
        size = width;
        *bits = static_cast<DWORD>(width * 8);
    }
    // A tag of many values has no room filled by one: its other elements
    // would be zeros the server never sent.
    if (size > width) {
        DiagWrite(kDiagError, "GetData(): Variable %s in Connection %s holds %u values; the server sent one", name,
                  Name(), static_cast<unsigned>(size / width));
        VariantClear(&converted);
        return FALSE;
    }
    void* buffer = Zeroed(size);
    std::memcpy(buffer, &source->bVal, std::min(size, width));
    VariantClear(&converted);
    *bytes = buffer;
    return TRUE;
}

void CConnection::GetArrayData(VARIABLESTRUCT* variable, const VARIANT& value, void** bytes, DWORD* bits) {
    *bytes = nullptr;
    *bits = LoadHostBits(variable);
    SAFEARRAY* array = value.parray;
    if (!array)
        return;
    LONG lower = 0, upper = -1;
    const UINT dims = SafeArrayGetDim(array);
    if (dims == 0 || FAILED(SafeArrayGetLBound(array, dims, &lower)) || FAILED(SafeArrayGetUBound(array, dims, &upper)))
        return;
    const size_t available = upper >= lower ? static_cast<size_t>(int64_t{upper} - lower + 1) : 0;
    size_t element = 0;
    switch (value.vt & ~VT_ARRAY) {
        case VT_UI1:
        case VT_I1:
            element = 1;
            break;
        case VT_I2:
        case VT_UI2:
            element = 2;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
            element = 4;
            break;
        // Booleans as VARIANT_BOOLs and dates as OLE dates, as their scalars
        // come.
        case VT_BOOL:
            element = 2;
            break;
        case VT_R8:
        case VT_DATE:
            element = 8;
            break;
        default:
            // No host form (texts, 64-bit integers …): not converted, never
            // a run of zeros the server did not send.
            return;
    }
    size_t n = available;
    if (element == 1) {
        *bits = static_cast<DWORD>(8 * n);
    } else if (element > 1) {
        if (*bits == 0)
            *bits = static_cast<DWORD>(element * 8 * n);
        else
            n = *bits / (element * 8);
    }
    // A tag of more elements than the server sent is not converted: the
    // host's record carries no count shorter than the tag, and the rest of
    // it would be zeros the server never sent shown good.
    if (n > available) {
        DiagWrite(kDiagError, "GetData(): Variable %s in Connection %s holds %u values; the server sent %u",
                  variable->pszName ? variable->pszName : "", Name(), static_cast<unsigned>(n),
                  static_cast<unsigned>(available));
        return;
    }
    const size_t size = (static_cast<size_t>(*bits) + 7) / 8;
    auto* buffer = static_cast<BYTE*>(Zeroed(size));
    const size_t copied = std::min(n, size / element);
    // A vector's elements lie side by side: an alarm telegram of many
    // kilobytes is copied at once rather than element by element.
    void* data = nullptr;
    if (copied && dims == 1 && SafeArrayGetElemsize(array) == element && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::memcpy(buffer, data, copied * element);
        SafeArrayUnaccessData(array);
    } else {
        for (size_t i = 0; i < copied; ++i) {
            LONG index = lower + static_cast<LONG>(i);
            SafeArrayGetElement(array, &index, buffer + i * element);
        }
    }
    *bytes = buffer;
}

// ---- Host bytes to VARIANT -----------------------------------------------------------

BOOL CConnection::WriteData(VariableBinaryRecord* record, VARIANT* out, const HostWriteValue* value) {
    if (!record || !out || !value || !value->pValue)
        return FALSE;
    VariantInit(out);
    const VARTYPE type = (record->wAddressKind & VT_ARRAY) ? record->wAddressKind : record->wValueType;
    const size_t size = (static_cast<size_t>(value->dwBits) + 7) / 8;
    const auto* bytes = static_cast<const BYTE*>(value->pValue);
    if (type == VT_BSTR) {
        std::wstring text;
        if (record->dwHostDataType == kHostText16) {
            std::u16string units(size / 2, u'\0');
            std::memcpy(units.data(), bytes, units.size() * sizeof(char16_t));
            const size_t end = units.find(u'\0');
            text = winapi::Utf16ToWide(units.substr(0, end));
        } else {
            const size_t length = strnlen(reinterpret_cast<const char*>(bytes), size);
            const int n = length
                              ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                                                    static_cast<int>(length), nullptr, 0)
                              : 0;
            if (n <= 0) {
                DiagWrite(kDiagError, "CConnection::Write MultiByteToWideChar FAILED [hr=0x%08x] in Connection %s",
                          static_cast<unsigned>(GetLastError()), Name());
                return FALSE;
            }
            text.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                                static_cast<int>(length), text.data(), n);
        }
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return TRUE;
    }
    if (type & VT_ARRAY) {
        const VARTYPE elementType = type & ~VT_ARRAY;
        const size_t elementBits = VarTypeBits(elementType);
        const size_t count = (static_cast<size_t>(value->dwBits) + elementBits - 1) / elementBits;
        SAFEARRAY* array = SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(count));
        if (!array)
            return FALSE;
        const size_t elementSize = SafeArrayGetElemsize(array);
        // The last element may be only partly given: the rest stays zero.
        std::memcpy(array->pvData, bytes, std::min(size, count * elementSize));
        out->vt = type;
        out->parray = array;
        return TRUE;
    }
    if (type == VT_BOOL) {
        out->vt = VT_BOOL;
        out->boolVal = size > 0 && bytes[0] ? VARIANT_TRUE : VARIANT_FALSE;
        return TRUE;
    }
    if (!IsNumericScalar(type) || size == 0)
        return FALSE;
    out->vt = type;
    out->ullVal = 0;
    std::memcpy(&out->bVal, bytes, std::min<size_t>(size, sizeof out->ullVal));
    return TRUE;
}

// ---- Results to the unit -------------------------------------------------------------

namespace {

// What read and write results say differently on their common way to the
// unit.
struct ResultRoad {
    bool read;
    const char* enter;
    const char* exit;
    const char* unknownHandle;       // diagnostics, with the handle and the connection
    const char* unknownHandleTrace;  // debugger trace, with the handle
    const char* failedHandOver;      // with the count
    DWORD kind;                      // of OnReadWriteEvent
};

constexpr ResultRoad kReadRoad{true,
                               "> CConnection::OnDataChange() \"%s\", TID='%d', %d variables",
                               "< CConnection::OnDataChange()",
                               "OnDataChange:Invalid variable handle %d ",
                               "OnDataChange:Invalid variable handle %d ",
                               "OnDataChange:Exception in Repling to DM.Variable Count %d",
                               1};
constexpr ResultRoad kWriteRoad{false,
                                "> CConnection::OnWriteComplete() \"%s\", TID='%d', %d variables",
                                "< CConnection::OnWriteComplete()",
                                "OnWriteComplete:Invalid variable handle %d in Connection %s",
                                "OnWriteComplete:Invalid variable handle %d",
                                "OnWriteComplete: exception while handing %d results to the unit",
                                2};

}  // namespace

int CConnection::OnDataChange(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    return HandOverResults(true, transactionId, count, results, true);
}

int CConnection::OnWriteComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    return HandOverResults(false, transactionId, count, results, true);
}

HostReadResult* CConnection::MakeReadRecord(const tagVARIABLERESULT& result, VARIABLESTRUCT* variable,
                                            DWORD transactionId, DWORD* bits) {
    auto* host = static_cast<HostReadResult*>(std::calloc(1, sizeof(HostReadResult)));
    auto* quality = static_cast<WORD*>(std::malloc(sizeof(WORD)));
    auto* time = static_cast<double*>(std::malloc(sizeof(double)));
    if (!host || !quality || !time) {
        std::free(host);
        std::free(quality);
        std::free(time);
        return nullptr;
    }
    void* bytes = nullptr;
    // A failure korvex names itself (a namespace the server lacks) comes
    // with its text where a value would be: the reason, never a value.
    const bool reasonGiven = FAILED(result.ErrorCode) && result.vaData.vt == VT_BSTR;
    const bool converted = !reasonGiven && GetData(variable, result.vaData, &bytes, bits);
    // What went wrong, named once per tag and change; a failed acknowledge
    // every time.
    if (FAILED(result.ErrorCode)) {
        if (!ReportFailedAcknowledges(result))
            ReportItemError(result.dwClientHandle, result.ErrorCode, "read", &result.vaData);
    } else {
        // A sound telegram may still answer an acknowledge that the server
        // answered with an Uncertain status: that one is named too.
        if (result.ErrorCode != S_OK)
            ReportFailedAcknowledges(result);
        if (!converted)
            ReportItemError(result.dwClientHandle, kTypeMismatch, "conversion to the host type");
        else
            ClearItemError(result.dwClientHandle);
    }
    if (converted) {
        *quality = result.dwQuality;
        host->wStatus = 0;
    } else {
        std::free(bytes);
        bytes = nullptr;
        // No value, no size: what the conversion may have reckoned must not
        // become the variable's size, or every later value would be cut.
        *bits = kHostBitsKept;
        // A result without a value keeps the service's bad quality (no
        // communication, not connected …): the operator sees why. Quality 4,
        // configuration error, is for a value the host's type cannot hold.
        *quality =
            (result.vaData.vt == VT_EMPTY || reasonGiven) && IsBadQuality(result.dwQuality) ? result.dwQuality : 4;
        host->wStatus = 0x400;
    }
    host->pValue = bytes;
    host->dwTransactionId = transactionId;
    host->pQuality = quality;
    *time = FileTimeToOleDate(&result.ftTimeStamp);
    host->pTimeStamp = time;
    return host;
}

HostWriteResult* CConnection::MakeWriteRecord(const tagVARIABLERESULT& result, VARIABLESTRUCT* variable,
                                              DWORD transactionId) {
    auto* host = static_cast<HostWriteResult*>(std::calloc(1, sizeof(HostWriteResult)));
    if (!host)
        return nullptr;
    host->wStatus = result.ErrorCode >= 0 ? 0 : (result.dwQuality ? result.dwQuality : 0x400);
    // Every refused write is named in a line of its own.
    if (FAILED(result.ErrorCode)) {
        const std::string reason = WriteFailureText(result.ErrorCode);
        if (m_endAsked) {
            // The host or the channel ended the connection while the write was
            // under way: its failure is the stop's, not an error.
            ReportWriteFailure(variable, transactionId, reason + " (the connection was ended meanwhile)",
                               kDiagProgress);
        } else {
            ReportWriteFailure(variable, transactionId, reason, kDiagError);
            WriteItemErrorCounters(result.ErrorCode, ErrorName(result.ErrorCode),
                                   std::string("write of tag ") + (variable->pszName ? variable->pszName : ""));
        }
    }
    host->dwTransactionId = transactionId;
    return host;
}

int CConnection::HandOverResults(bool read, DWORD transactionId, DWORD count, tagVARIABLERESULT* results,
                                 bool fromService) {
    const ResultRoad& road = read ? kReadRoad : kWriteRoad;
    DiagWrite(kDiagProgress, road.enter, Name(), static_cast<int>(transactionId), static_cast<int>(count));
    const DiagExitLine exit(road.exit);
    // A one-time read or a write the host is waiting for is answered even
    // by a connection that was disabled or ended since.
    const OpenItems answered = TakeAnswered(read, transactionId, results, count);
    const bool closed = m_terminated || VariableCount() == 0 || !m_enabled;
    if (!results || !m_unit || (closed && answered.empty())) {
        ChannelDebugTrace(0, "Connection [%hs] deleted before ReadCall is made", Name());
        DiagWrite(m_endAsked ? kDiagProgress : kDiagError, "Connection [%hs] deleted before ReadCall is made", Name());
        return 0;
    }
    // Results the channel made up itself say nothing of the service: a
    // dead service's failing calls must not keep its watchdog quiet.
    if (fromService) {
        const DWORD now = ChannelTicks();
        if (read) {
            Counter(m_counters[kTimeBetweenCallbacks], static_cast<int>(now - m_lastCallbackTick.exchange(now)));
            Counter(m_counters[kLastCallbackTime], LocalTimeText().c_str());
        }
        m_unit->OnKeepAlive(now);
    }
    if (read)
        Increment(m_counters[kDataChanges]);
    VariableList variables;
    std::vector<HostReadResult*> reads;
    std::vector<HostWriteResult*> writes;
    std::vector<DWORD> bits;
    variables.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        const tagVARIABLERESULT& result = results[i];
        VARIABLESTRUCT* variable = nullptr;
        if (read && fromService && ReportValuesLost(result))
            continue;
        if (const auto open = answered.find(result.dwClientHandle); open != answered.end()) {
            variable = open->second;
        } else if (closed) {
            continue;
        } else {
            VariableBinaryRecord* record = FindRecord(result.dwClientHandle);
            if (!record) {
                DiagWrite(kDiagError, road.unknownHandle, static_cast<int>(result.dwClientHandle), Name());
                ChannelDebugTrace(0, road.unknownHandleTrace, static_cast<int>(result.dwClientHandle));
                continue;
            }
            // A record without its host variable cannot be delivered; the
            // results after it still are.
            variable = record->pVariable;
        }
        if (!variable)
            continue;
        if (read) {
            DWORD size = 0;
            HostReadResult* record = MakeReadRecord(result, variable, transactionId, &size);
            if (!record)
                break;
            reads.push_back(record);
            bits.push_back(size);
        } else {
            HostWriteResult* record = MakeWriteRecord(result, variable, transactionId);
            if (!record)
                break;
            writes.push_back(record);
        }
        variables.push_back(variable);
    }
    int handed = 0;
    const DWORD n = static_cast<DWORD>(variables.size());
    if (n) {
        try {
            handed = m_unit->OnReadWriteEvent(variables.data(), read ? nullptr : writes.data(),
                                              read ? reads.data() : nullptr, n, road.kind, read ? bits.data() : nullptr)
                         ? 1
                         : 0;
        } catch (...) {
            ChannelDebugTrace(kTraceErr, road.failedHandOver, static_cast<int>(n));
            DiagWrite(kDiagError, road.failedHandOver, static_cast<int>(n));
            DiagWriteException("src\\HostValues", __LINE__);
        }
        if (read)
            Counter(m_counters[kDataChangeTags], static_cast<int>(n));
    }
    if (!handed) {
        for (HostReadResult* record : reads)
            FreeHostReadResult(record);
        for (HostWriteResult* record : writes)
            FreeHostWriteResult(record);
    }
    return handed;
}

}  // namespace sarvel
