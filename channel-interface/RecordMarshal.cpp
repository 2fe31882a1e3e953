/*
 * Carries the channel interface's records over a marshalling stream, one field after another. Each
 * record type has one compile-time list of member pointers; WriteFields and ReadFields walk it and
 * hand each member to the WriteField or ReadField overload for its type. States go through
 * WriteState and ReadState, which check their range. A state out of range is noted on the writer
 * or reader with Fail; the functions themselves return nothing.
 */
#include "channel-interface/RecordMarshal.h"

namespace Ottwyn {
namespace {
constexpr int32_t kLargestState = 0x7FFF;
constexpr HRESULT kStateOutOfRange = HRESULT_FROM_WIN32(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
}  // namespace

void WriteState(com::MarshalWriter& w, tagSTATEENUM state) {
    const int32_t value = state;
    // Checked before the cast, which would otherwise wrap: -1 would go out as 65535 and 65536 as
    // 0. 32767 still passes; 32768 fails, and no value is written for it.
    if (value < 0 || value > kLargestState)
        return w.Fail(kStateOutOfRange);
    w.Write(static_cast<uint16_t>(value));
}

void ReadState(com::MarshalReader& r, tagSTATEENUM& state) {
    uint16_t value = 0;
    r.Read(value);
    if (value > kLargestState) {
        r.Fail(kStateOutOfRange);
        // The caller gets 0 together with the failure, so a number above 32767 does not end up in
        // the enumeration.
        value = 0;
    }
    state = static_cast<tagSTATEENUM>(value);
}

namespace {

// A record's fields, as member pointers in the type library's order.
template <auto... Members>
struct FieldList {
    // The comma fold calls visit strictly from left to right, so the list's order is the order on
    // the wire. Record is deduced as const when writing and as non-const when reading.
    template <class Record, class Visit>
    static void Each(Record& value, Visit&& visit) {
        (visit(value.*Members), ...);
    }
};

// Each record's one field list. Writing and reading walk the same list, so
// the two directions cannot drift apart.
template <class Record>
struct RecordFields;
template <>
struct RecordFields<tagVARIABLEIDENTIFIER> {
    using R = tagVARIABLEIDENTIFIER;
    using List = FieldList<&R::dwClientHandle, &R::bsName, &R::dwFlags, &R::dwDataSize>;
};
// The two Specified flags are plain fields here: quality and time stamp are sent even when their
// flag is zero, so the sequence of fields stays the same.
template <>
struct RecordFields<tagITEMVQT> {
    using R = tagITEMVQT;
    using List = FieldList<&R::vaDataValue, &R::bQualitySpecified, &R::wQuality, &R::wReserved, &R::bTimeStampSpecified,
                           &R::dwReserved, &R::ftTimeStamp>;
};
template <>
struct RecordFields<tagVARIABLERESULT> {
    using R = tagVARIABLERESULT;
    using List = FieldList<&R::dwClientHandle, &R::vaData, &R::ErrorCode, &R::dwQuality, &R::ftTimeStamp>;
};
template <>
struct RecordFields<ConnectionState> {
    using R = ConnectionState;
    using List = FieldList<&R::ftStartTime, &R::ftCurrentTime, &R::eConnState>;
};
template <>
struct RecordFields<ProviderState> {
    using R = ProviderState;
    using List = FieldList<&R::ftStartTime, &R::ftCurrentTime, &R::ePrvdrState>;
};

// One field either way: texts and states have their own forms on the
// wire, everything else goes as the stream writes its type.
template <class T>
void WriteField(com::MarshalWriter& w, const T& value) {
    w.Write(value);
}
// For a BSTR or a state the plain overload wins over the template, as both match exactly. A
// further overload must stand above WriteFields, or its lambda will not find it.
void WriteField(com::MarshalWriter& w, const BSTR& value) { w.WriteBstr(value); }
void WriteField(com::MarshalWriter& w, const tagSTATEENUM& value) { WriteState(w, value); }

template <class T>
void ReadField(com::MarshalReader& r, T& value) {
    r.Read(value);
}
void ReadField(com::MarshalReader& r, BSTR& value) { r.ReadBstr(value); }
void ReadField(com::MarshalReader& r, tagSTATEENUM& value) { ReadState(r, value); }

// The walk does not stop after a Fail: the fields that follow are still visited.
template <class Record>
void WriteFields(com::MarshalWriter& w, const Record& value) {
    RecordFields<Record>::List::Each(value, [&w](const auto& field) { WriteField(w, field); });
}

template <class Record>
void ReadFields(com::MarshalReader& r, Record& value) {
    RecordFields<Record>::List::Each(value, [&r](auto& field) { ReadField(r, field); });
}

}  // namespace

void WriteRecord(com::MarshalWriter& w, const tagVARIABLEIDENTIFIER& value) { WriteFields(w, value); }
void ReadRecord(com::MarshalReader& r, tagVARIABLEIDENTIFIER& value) { ReadFields(r, value); }
void WriteRecord(com::MarshalWriter& w, const tagITEMVQT& value) { WriteFields(w, value); }
void ReadRecord(com::MarshalReader& r, tagITEMVQT& value) { ReadFields(r, value); }
void WriteRecord(com::MarshalWriter& w, const tagVARIABLERESULT& value) { WriteFields(w, value); }
void ReadRecord(com::MarshalReader& r, tagVARIABLERESULT& value) { ReadFields(r, value); }
void WriteRecord(com::MarshalWriter& w, const ConnectionState& value) { WriteFields(w, value); }
void ReadRecord(com::MarshalReader& r, ConnectionState& value) { ReadFields(r, value); }
void WriteRecord(com::MarshalWriter& w, const ProviderState& value) { WriteFields(w, value); }
void ReadRecord(com::MarshalReader& r, ProviderState& value) { ReadFields(r, value); }

}  // namespace Ottwyn
