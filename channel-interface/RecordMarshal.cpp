#include "channel-interface/RecordMarshal.h"

namespace Ottwyn {
namespace {
constexpr int32_t kLargestState = 0x7FFF;
constexpr HRESULT kStateOutOfRange = HRESULT_FROM_WIN32(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
}  // namespace

void WriteState(com::MarshalWriter& w, tagSTATEENUM state) {
    const int32_t value = state;
    if (value < 0 || value > kLargestState)
        return w.Fail(kStateOutOfRange);
    w.Write(static_cast<uint16_t>(value));
}

void ReadState(com::MarshalReader& r, tagSTATEENUM& state) {
    uint16_t value = 0;
    r.Read(value);
    if (value > kLargestState) {
        r.Fail(kStateOutOfRange);
        value = 0;
    }
    state = static_cast<tagSTATEENUM>(value);
}

void WriteRecord(com::MarshalWriter& w, const tagVARIABLEIDENTIFIER& value) {
    w.Write(value.dwClientHandle);
    w.WriteBstr(value.bsName);
    w.Write(value.dwFlags);
    w.Write(value.dwDataSize);
}

void ReadRecord(com::MarshalReader& r, tagVARIABLEIDENTIFIER& value) {
    r.Read(value.dwClientHandle);
    r.ReadBstr(value.bsName);
    r.Read(value.dwFlags);
    r.Read(value.dwDataSize);
}

void WriteRecord(com::MarshalWriter& w, const tagITEMVQT& value) {
    w.WriteVariant(value.vaDataValue);
    w.Write(value.bQualitySpecified);
    w.Write(value.wQuality);
    w.Write(value.wReserved);
    w.Write(value.bTimeStampSpecified);
    w.Write(value.dwReserved);
    w.Write(value.ftTimeStamp);
}

void ReadRecord(com::MarshalReader& r, tagITEMVQT& value) {
    r.ReadVariant(value.vaDataValue);
    r.Read(value.bQualitySpecified);
    r.Read(value.wQuality);
    r.Read(value.wReserved);
    r.Read(value.bTimeStampSpecified);
    r.Read(value.dwReserved);
    r.Read(value.ftTimeStamp);
}

void WriteRecord(com::MarshalWriter& w, const tagVARIABLERESULT& value) {
    w.Write(value.dwClientHandle);
    w.WriteVariant(value.vaData);
    w.Write(value.ErrorCode);
    w.Write(value.dwQuality);
    w.Write(value.ftTimeStamp);
}

void ReadRecord(com::MarshalReader& r, tagVARIABLERESULT& value) {
    r.Read(value.dwClientHandle);
    r.ReadVariant(value.vaData);
    r.Read(value.ErrorCode);
    r.Read(value.dwQuality);
    r.Read(value.ftTimeStamp);
}

void WriteRecord(com::MarshalWriter& w, const ConnectionState& value) {
    w.Write(value.ftStartTime);
    w.Write(value.ftCurrentTime);
    WriteState(w, value.eConnState);
}

void ReadRecord(com::MarshalReader& r, ConnectionState& value) {
    r.Read(value.ftStartTime);
    r.Read(value.ftCurrentTime);
    ReadState(r, value.eConnState);
}

void WriteRecord(com::MarshalWriter& w, const ProviderState& value) {
    w.Write(value.ftStartTime);
    w.Write(value.ftCurrentTime);
    WriteState(w, value.ePrvdrState);
}

void ReadRecord(com::MarshalReader& r, ProviderState& value) {
    r.Read(value.ftStartTime);
    r.Read(value.ftCurrentTime);
    ReadState(r, value.ePrvdrState);
}

}  // namespace Ottwyn
