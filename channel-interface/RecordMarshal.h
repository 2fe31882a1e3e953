#pragma once
// How the channel interface's records cross between processes: field by
// field in the library's order, so the memory layout of either side does
// not matter. A state travels as 16 bits, as the type library's
// enumerations do; a state that does not fit (or a peer's 16 bits above
// 32767) fails the call with HRESULT_FROM_WIN32(RPC_X_ENUM_VALUE_OUT_OF_RANGE).

#include "channel-interface/Ottwyn.h"
#include "platform/com/Marshal.h"

namespace Ottwyn {

inline constexpr DWORD RPC_X_ENUM_VALUE_OUT_OF_RANGE = 1781;

void WriteState(com::MarshalWriter& w, tagSTATEENUM state);
void ReadState(com::MarshalReader& r, tagSTATEENUM& state);

void WriteRecord(com::MarshalWriter& w, const tagVARIABLEIDENTIFIER& value);
void ReadRecord(com::MarshalReader& r, tagVARIABLEIDENTIFIER& value);
void WriteRecord(com::MarshalWriter& w, const tagITEMVQT& value);
void ReadRecord(com::MarshalReader& r, tagITEMVQT& value);
void WriteRecord(com::MarshalWriter& w, const tagVARIABLERESULT& value);
void ReadRecord(com::MarshalReader& r, tagVARIABLERESULT& value);
void WriteRecord(com::MarshalWriter& w, const ConnectionState& value);
void ReadRecord(com::MarshalReader& r, ConnectionState& value);
void WriteRecord(com::MarshalWriter& w, const ProviderState& value);
void ReadRecord(com::MarshalReader& r, ProviderState& value);

}  // namespace Ottwyn
